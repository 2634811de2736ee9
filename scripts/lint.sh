#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds the tree to its layout and its checks, and fails on any finding:
# clang-format on every tracked C and C++ file, clang-tidy over a build's
# compile database, and a first comment in every source file saying its job.
# Each step that fails says so and prints the command that shows it.
#
# Usage: scripts/lint.sh [BUILD_DIR]
# BUILD_DIR (default build/ci, from cmake --preset ci) must be configured:
# clang-tidy reads its compile_commands.json. CORVANE_JOBS caps the jobs.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$(pwd -P)
build=${1:-build/ci}
jobs=${CORVANE_JOBS:-$(nproc)}
status=0
failed=""
for tool in clang-format run-clang-tidy python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint: no $tool; Debian: apt-get install -y clang-format clang-tidy python3" >&2
    exit 1
  fi
done

# fail STEP COMMAND: records a failed step and how to see its findings.
fail() {
  status=1 failed="$failed $1"
  echo "lint: $1 FAILED; see it with: $2"
}

# Layout. Folders whose own .clang-format disables it (javac's headers) are
# passed over by clang-format itself.
start=$SECONDS
mapfile -t sources < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
unformatted=()
for file in "${sources[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -eq 0 ]; then
  echo "lint: clang-format: ${#sources[@]} files laid out ($((SECONDS - start)) s)"
else
  printf 'lint: clang-format: not laid out: %s\n' "${unformatted[@]}"
  fail clang-format "clang-format --dry-run ${unformatted[0]}  (clang-format -i FILE lays it out)"
fi

# clang-tidy over the tree's own translation units and headers: not the
# system's (clang-tidy leaves those out), not what the build generates, nor
# the checked-in copy of javac's header in JNIBackends/Corvane/jni/ that a
# build without Java compiles against.
start=$SECONDS
if [ ! -f "$build/compile_commands.json" ]; then
  fail clang-tidy "cmake --preset ci  (no $build/compile_commands.json to check)"
else
  build_abs=$(cd "$build" && pwd -P)
  ours="^(?!${build_abs}/)${root}/"
  headers="^${root}/(JNIBackends/Corvane/[^/]+|(input|simulator|tools|tests|fuzz|bench)/.*)$"
  log=$(mktemp "${TMPDIR:-/tmp}/corvane-tidy.XXXXXX")
  run-clang-tidy -p "$build" -quiet -j "$jobs" -header-filter "$headers" "$ours" >"$log" 2>&1
  tidy_status=$?
  findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E ': (warning|error): ' | sed "s|^${root}/||" | sort -u)
  if [ "$tidy_status" -eq 0 ] && [ -z "$findings" ]; then
    echo "lint: clang-tidy: no finding ($((SECONDS - start)) s)"
  else
    # No finding line but a failure: a translation unit that did not compile.
    if [ -n "$findings" ]; then
      echo "$findings"
    else
      sed 's/\x1b\[[0-9;]*m//g' "$log" | tail -n 20
    fi
    fail clang-tidy "clang-tidy -p $build FILE  (or: run-clang-tidy -p $build -quiet 'REGEX')"
  fi
  rm -f "$log"
fi

# Every source file opens with what it is for.
if python3 scripts/first_comment.py; then
  echo "lint: first comments: every source file says its job"
else
  fail "first-comment" "python3 scripts/first_comment.py"
fi

if [ "$status" -eq 0 ]; then
  echo "lint: clean"
else
  echo "lint: failed:$failed"
fi
exit "$status"
