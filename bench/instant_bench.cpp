// SPDX-License-Identifier: MIT
// The driver's own time a poll: corvane_read_rds over the instant hidapi
// stand-in (instant_hidapi.c), whose hid_read copies 13 bytes and returns,
// so what is left is the driver's decoding and comparison. BM_ReadRds/new_group
// of corvane_bench is the same poll against the simulated stick.
//
//   corvane_bench_instant --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include "corvane_test_receiver.h"
#include "corvane_test_stdout.h"
#include "fastest.h"

#include <benchmark/benchmark.h>

using namespace corvane_bench;
using namespace corvane_test;

namespace {

// One poll a call, every one a new group; "new" is their share of the polls.
void BM_ReadRdsInstant(benchmark::State &state)
{
	StdoutCapture quiet(StdoutCapture::Keep::Nothing);  // the open lines would bury the figures
	TunedReceiver receiver;
	corvane_device *dev = receiver.get();
	corvane_reading reading{};
	for (int i = 0; i < 1000; i++)  // warm-up
		corvane_read_rds(dev, &reading);

	long fresh = 0;
	for ([[maybe_unused]] auto _ : state) {
		fresh += corvane_read_rds(dev, &reading) == 0;
		benchmark::DoNotOptimize(reading);
	}
	state.counters["new"] =
		benchmark::Counter(static_cast<double>(fresh), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadRdsInstant)->Apply(with_fastest);

}  // namespace

BENCHMARK_MAIN();
