#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures what the library costs, in a Release build in build/bench: the
# driver's operations against the simulated receiver at fast pace (Google
# Benchmark, medians of repetitions, with the transfers each makes) and the
# poll over the instant hidapi stand-in (the driver alone), readTuner in a JVM
# beside its floor over each of the two, and the instructions of one poll
# under callgrind over each. docs/performance.md explains the figures.
#
#   scripts/bench.sh              everything (about two minutes)
#   REPETITIONS=10 JVM_ROUNDS=40 scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
corvane_install_deps $corvane_test_packages valgrind

repetitions=${REPETITIONS:-10}
jvm_rounds=${JVM_ROUNDS:-20}
jvm_calls=${JVM_CALLS:-100000}
polls=${CALLGRIND_POLLS:-100000}

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target corvane_bench corvane_poll_loop \
  corvane_bench_instant corvane_poll_loop_instant corvane_instant_hidapi \
  corvane corvane_sim corvane_host corvane_jvm_bench corvane_bench_floor >/dev/null

echo "== Native: time per call (median and fastest of $repetitions repetitions) and transfers per call"
"$build/bench/corvane_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/native.json" --benchmark_out_format=json 2>&1 |
  grep -E '^(Benchmark|-+$|BM_.*_(median|min) )'
echo "-- the same poll over the instant hidapi stand-in: the driver's own time"
"$build/bench/corvane_bench_instant" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/native-instant.json" --benchmark_out_format=json 2>&1 |
  grep -E '^BM_.*_(median|min) '

# The driver's open lines go to the same output; only the figures are shown.
for hidapi in sim instant; do
  echo
  case $hidapi in
    sim) echo "== JVM: readTuner against its floor over the simulated receiver, interleaved rounds" ;;
    instant) echo "== JVM: readTuner against its floor over the instant hidapi stand-in (the library alone)" ;;
  esac
  sh "$build/bench/jvm/run-jvm-bench.sh" --hidapi "$hidapi" --rounds "$jvm_rounds" --calls "$jvm_calls" |
    grep -E '^(JVM benchmark|  )'
done

echo
echo "== callgrind: instructions per poll ($polls polls, corvane_read_rds and all it calls)"
# $1 names the case, the rest is the command; prints the instructions a poll.
instructions_a_poll() {
  local which=$1 collected
  shift
  collected=$(valgrind --tool=callgrind --toggle-collect=corvane_read_rds \
      --callgrind-out-file="$build/callgrind.$which.out" "$@" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  awk -v w="$which" -v c="$collected" -v n="$polls" \
    'BEGIN { printf "  %-10s %7.1f instructions a poll\n", w, c / n }'
}
for which in new_group repeat2 no_rds; do
  instructions_a_poll "$which" "$build/bench/corvane_poll_loop" "$polls" "$which"
done
instructions_a_poll instant "$build/bench/corvane_poll_loop_instant" "$polls"
