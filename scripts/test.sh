#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer that fails on any report;
# then runs the fuzz targets for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
corvane_install_deps $corvane_test_packages

jobs=$(nproc)
cmake -S . -B build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON
cmake --build build/ci -j "$jobs"
ctest --test-dir build/ci --output-on-failure -j "$jobs" --timeout 300

# The JVM is not built for the sanitizers, so its tests stay in the first run.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCORVANE_WERROR=ON \
  -DCORVANE_SANITIZE=ON -DCORVANE_JAVA=OFF
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 300

# The fuzz targets, briefly: a clang build of their own. scripts/fuzz.sh 600
# runs them longer.
scripts/fuzz.sh "${CORVANE_FUZZ_SECONDS:-15}"
