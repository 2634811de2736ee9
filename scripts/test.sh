#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer that fails on any report;
# then runs the fuzz targets for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
corvane_install_deps $corvane_test_packages

# The builds and their tests are the presets of CMakePresets.json.
# CORVANE_JOBS caps the parallel jobs on a shared machine.
jobs=${CORVANE_JOBS:-$(nproc)}
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

# The JVM is not built for the sanitizers, so its tests stay in the first run.
# The test preset sets the sanitizers' options.
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

# The fuzz targets, briefly: a clang build of their own. scripts/fuzz.sh 600
# runs them longer.
scripts/fuzz.sh "${CORVANE_FUZZ_SECONDS:-15}"
