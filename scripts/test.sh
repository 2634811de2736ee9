#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer that fails on any report;
# holds the sources to clang-format, clang-tidy and their first comments
# (scripts/lint.sh); builds for arm64 and armhf and runs their tests under
# qemu-user; then runs the fuzz targets for a short while. Every step runs whatever an
# earlier one gave, and the last line is the verdict of them all.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
corvane_install_deps $corvane_test_packages $corvane_cross_packages

# The builds and their tests are the presets of CMakePresets.json.
# CORVANE_JOBS caps the parallel jobs on a shared machine.
jobs=${CORVANE_JOBS:-$(nproc)}
fuzz_seconds=${CORVANE_FUZZ_SECONDS:-15}
status=0 passed=0 failed=0 skipped=0 summary=""
results=$(mktemp -d "${TMPDIR:-/tmp}/corvane-test.XXXXXX")
trap 'rm -rf "$results"' EXIT

# The first count NAME="N" in a JUnit file; sed stops there itself, as a
# reader that closed the pipe early would fail the run under pipefail.
junit_count() {
  sed -n "/^[[:space:]]*$1=\"[0-9]*\"/{s/^[[:space:]]*$1=\"\([0-9]*\)\".*/\1/p;q}" "$2"
}

# run_preset NAME [TEST_JOBS]: builds and tests one preset (its tests
# TEST_JOBS at once, by default as many as the build's jobs), and adds its
# counts, taken from ctest's JUnit report, to the verdict. A step that fails
# before any test runs counts as one failure, so the verdict never reads
# "0 failed" after a failed build.
run_preset() {
  local preset=$1 junit=$results/$1.xml test_jobs=${2:-$jobs}
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; }; then
    status=1 failed=$((failed + 1)) summary="$summary, $preset build failed"
    return
  fi
  ctest --preset "$preset" -j "$test_jobs" --output-junit "$junit" || status=1
  if [ ! -f "$junit" ]; then
    status=1 failed=$((failed + 1)) summary="$summary, $preset tests did not run"
    return
  fi
  local total fail skip disabled
  total=$(junit_count tests "$junit")
  fail=$(junit_count failures "$junit")
  skip=$(junit_count skipped "$junit")
  disabled=$(junit_count disabled "$junit")
  skip=$((skip + disabled))
  local pass=$((total - fail - skip))
  passed=$((passed + pass)) failed=$((failed + fail)) skipped=$((skipped + skip))
  summary="$summary, $preset $pass/$fail/$skip"
}

run_preset ci

# The layout and the checks, over the ci build's compile database.
lint_start=$SECONDS
if CORVANE_JOBS=$jobs scripts/lint.sh build/ci; then
  summary="$summary, lint clean in $((SECONDS - lint_start)) s"
else
  status=1 failed=$((failed + 1)) summary="$summary, lint FAILED (scripts/lint.sh says which step)"
fi

# The JVM is not built for the sanitizers, so its tests stay in the first run.
# The test preset sets the sanitizers' options.
run_preset sanitize

# cross_ready QEMU: whether the kernel runs the target's programs through
# qemu-user, as help2man and the tests need; as root, it first mounts
# binfmt_misc and enables qemu's entry where they are not yet.
cross_ready() {
  local misc=/proc/sys/fs/binfmt_misc
  if [ "$(id -u)" = 0 ] && [ ! -e "$misc/$1" ]; then
    [ -e "$misc/register" ] || mount -t binfmt_misc binfmt_misc "$misc" 2> /dev/null || true
    update-binfmts --enable "$1" > /dev/null 2>&1 || true
  fi
  grep -qx enabled "$misc/$1" 2> /dev/null
}

# The Raspberry Pi's two ABIs, cross-built, their tests under qemu-user.
for leg in arm64:qemu-aarch64 armhf:qemu-arm; do
  preset=${leg%%:*} qemu=${leg#*:}
  if cross_ready "$qemu"; then
    run_preset "$preset"
  else
    echo "$preset skipped: binfmt_misc does not run $qemu here (it needs root, or its entry enabled)"
    summary="$summary, $preset skipped (no $qemu in binfmt_misc)"
  fi
done

# Windows: the mingw-w64 build and its tests under wine64, in a fresh prefix
# of their own with one wineserver kept for the run (scripts/wine-prefix.sh),
# ended for that prefix only. Four tests at once: with fifteen, now and then
# one of Wine's processes ended before its first line (about one run in ten
# here), with four none did in tens of runs, and the tests take seconds
# either way.
windows_prefix=$PWD/build/windows/wine
if scripts/wine-prefix.sh "$windows_prefix"; then
  run_preset windows 4
  WINEPREFIX=$windows_prefix "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k || true
else
  status=1 failed=$((failed + 1)) summary="$summary, windows: no Wine prefix"
fi

# The fuzz targets, briefly: a clang build of their own. scripts/fuzz.sh 600
# runs them longer.
if scripts/fuzz.sh "$fuzz_seconds" | tee "$results/fuzz.log"; then
  targets=$(grep -c -E '^fuzz_[a-z_]+: ' "$results/fuzz.log" || true)
  summary="$summary, fuzz $targets targets $fuzz_seconds s each"
else
  status=1 failed=$((failed + 1)) summary="$summary, fuzz FAILED"
fi

# One line, also readable as "N passed, N failed" by whoever looks only for that.
elapsed=$SECONDS
echo "verdict: $passed passed, $failed failed, $skipped skipped (${summary#, }, $((elapsed / 60)) min $((elapsed % 60)) s)"
exit "$status"
