#!/usr/bin/env bash
# Measures what the library costs, against the simulated receiver at fast
# pace, in a Release build in build/bench: the driver's operations (Google
# Benchmark, medians of repetitions, with the transfers each makes), readTuner
# in a JVM beside its floor, and the instructions of one poll under callgrind.
# docs/performance.md explains the figures.
#
#   scripts/bench.sh              everything (about a minute and a half)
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
  corvane corvane_sim corvane_host corvane_jvm_bench corvane_bench_floor >/dev/null

echo "== Native: time per call (median and fastest of $repetitions repetitions) and transfers per call"
"$build/bench/corvane_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/native.json" --benchmark_out_format=json 2>&1 |
  grep -E '^(Benchmark|-+$|BM_.*_(median|min) )'

echo
echo "== JVM: readTuner against its floor, interleaved rounds"
# The driver's open lines go to the same output; only the figures are shown.
sh "$build/bench/jvm/run-jvm-bench.sh" --rounds "$jvm_rounds" --calls "$jvm_calls" |
  grep -E '^(JVM benchmark|  )'

echo
echo "== callgrind: instructions per poll ($polls polls, corvane_read_rds and all it calls)"
for which in new_group repeat2 no_rds; do
  out="$build/callgrind.$which.out"
  collected=$(valgrind --tool=callgrind --toggle-collect=corvane_read_rds --callgrind-out-file="$out" \
      "$build/bench/corvane_poll_loop" "$polls" "$which" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  awk -v w="$which" -v c="$collected" -v n="$polls" \
    'BEGIN { printf "  %-10s %7.1f instructions a poll\n", w, c / n }'
done
