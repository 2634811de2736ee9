#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (the driver's and corvane-xdrd's parsers')
# with clang and runs each one for a while (default 20 s, all at once) on a
# scratch copy of its seed corpus and regression inputs; the repository is
# never written to.
# Exits non-zero when any target finds a crash, a sanitizer report, a leak or
# a timeout, and says where the input that caused it was kept.
#
#   scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
corvane_install_deps $corvane_test_packages

seconds=${1:-20}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds per target, default 20]" >&2
  exit 2
fi
targets="fuzz_poll fuzz_discovery fuzz_tuning fuzz_xdr_commands fuzz_xdr_login fuzz_http_request"
build=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_JAVA=OFF -DCORVANE_BENCHMARKS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fuzz.XXXXXX")
pids=""
for target in $targets; do
  mkdir -p "$work/$target/corpus" "$work/$target/found"
  cp fuzz/corpus/$target/* "$work/$target/corpus/"
  if [ -d fuzz/regressions/$target ]; then
    cp fuzz/regressions/$target/* "$work/$target/corpus/" 2>/dev/null || true
  fi
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target/found/" "$work/$target/corpus" \
    >"$work/$target/log" 2>&1 &
  pids="$pids $!"
done

failed=0
set -- $pids
for target in $targets; do
  status=0
  wait "$1" || status=$?
  shift
  # The last coverage line says how far the run got.
  echo "$target: $(grep -E '^#[0-9]+' "$work/$target/log" | tail -n 1)"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$target/found")" ]; then
    failed=1
    echo "$target: FAULT (exit $status); its log follows" >&2
    grep -vE '^#[0-9]+' "$work/$target/log" | tail -n 60 >&2
    for input in "$work/$target/found"/*; do
      [ -e "$input" ] && echo "$target: input kept in $input" >&2
    done
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: faults found; logs and inputs are in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzz: no fault in $seconds s per target"
