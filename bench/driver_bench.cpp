// SPDX-License-Identifier: MIT
// What the driver's operations cost against the simulated stick at fast
// pace: time per call, and as counters the transfers each call makes.
//
//   corvane_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "corvane_test_receiver.h"
#include "corvane_test_stdout.h"
#include "fastest.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace corvane_bench;
using namespace corvane_test;

namespace {

void set_transfer_counters(benchmark::State &state, const TransferCounts &c)
{
	state.counters["feature_gets"] = static_cast<double>(c.feature_gets);
	state.counters["feature_sets"] = static_cast<double>(c.feature_sets);
	state.counters["input_reads"] = static_cast<double>(c.input_reads);
}

enum class PollCase { NewGroup, Repeat, NoRds };

// One poll a call. The result mix is reported as fractions of the polls.
void BM_ReadRds(benchmark::State &state, PollCase which)
{
	StdoutCapture quiet(StdoutCapture::Keep::Nothing);  // the open lines would bury the figures
	switch (which) {
	case PollCase::NewGroup:
		configure_looping_station();
		break;
	// Every group comes in two reports: new, then a repeat.
	case PollCase::Repeat:
		configure_looping_station("station freq=93400 repeat=2\n");
		break;
	case PollCase::NoRds:
		configure_looping_station();
		break;
	}
	TunedReceiver receiver(which == PollCase::NoRds ? kEmptyChannel_kHz : kStation_kHz);
	corvane_device *dev = receiver.get();
	corvane_reading reading{};
	for (int i = 0; i < 1000; i++)  // warm-up
		corvane_read_rds(dev, &reading);
	const TransferCounts per_poll = count_transfers([&] { corvane_read_rds(dev, &reading); });

	long fresh = 0, repeats = 0, no_rds = 0, failed = 0;
	for ([[maybe_unused]] auto _ : state) {
		const int32_t result = corvane_read_rds(dev, &reading);
		benchmark::DoNotOptimize(reading);
		fresh += result == 0;
		repeats += result == CORVANE_RDS_REPEAT;
		no_rds += result == CORVANE_RDS_NOT_READY;
		failed += result < 0 && result != CORVANE_RDS_REPEAT && result != CORVANE_RDS_NOT_READY;
	}
	if (failed > 0)
		state.SkipWithError("a poll failed");
	set_transfer_counters(state, per_poll);
	const auto share = benchmark::Counter::kAvgIterations;
	state.counters["new"] = benchmark::Counter(static_cast<double>(fresh), share);
	state.counters["repeat"] = benchmark::Counter(static_cast<double>(repeats), share);
	state.counters["no_rds"] = benchmark::Counter(static_cast<double>(no_rds), share);
}
BENCHMARK_CAPTURE(BM_ReadRds, new_group, PollCase::NewGroup)->Apply(with_fastest);
BENCHMARK_CAPTURE(BM_ReadRds, repeat2, PollCase::Repeat)->Apply(with_fastest);
BENCHMARK_CAPTURE(BM_ReadRds, no_rds, PollCase::NoRds)->Apply(with_fastest);

// Open, power up and close, as a host's open would (close frees the record).
// The transfer counters are those of open and power-up.
void BM_OpenStart(benchmark::State &state)
{
	StdoutCapture quiet(StdoutCapture::Keep::Nothing);
	configure_looping_station();
	corvane_device *dev = nullptr;
	const TransferCounts per_open = count_transfers([&] {
		corvane_open(&dev, 0);
		corvane_start(dev, 1, 0, 1);
	});
	corvane_close(dev);

	for ([[maybe_unused]] auto _ : state) {
		dev = nullptr;
		if (corvane_open(&dev, 0) != 0 || corvane_start(dev, 1, 0, 1) != 0) {
			state.SkipWithError("open or power-up failed");
			corvane_close(dev);
			break;
		}
		corvane_close(dev);
	}
	set_transfer_counters(state, per_open);
}
BENCHMARK(BM_OpenStart)->Apply(with_fastest);

// A whole tune: the CHANNEL write, the status reads until STC, the end of
// the tune. The argument is the simulator's "tune reads".
void BM_SetFreq(benchmark::State &state)
{
	StdoutCapture quiet(StdoutCapture::Keep::Nothing);
	configure_looping_station("tune reads=" + std::to_string(state.range(0)) + "\n");
	TunedReceiver receiver;
	corvane_device *dev = receiver.get();
	const TransferCounts per_tune = count_transfers([&] { corvane_set_freq(dev, kStation_kHz); });

	for ([[maybe_unused]] auto _ : state) {
		if (corvane_set_freq(dev, kStation_kHz) != 0) {
			state.SkipWithError("tune failed");
			break;
		}
	}
	set_transfer_counters(state, per_tune);
}
BENCHMARK(BM_SetFreq)->ArgName("tune_reads")->Arg(2)->Arg(10)->Apply(with_fastest);

// Only the seek start is timed (with the clock read around it, see
// BM_ClockPair); the poll that ends the seek runs outside the timing so that
// every start begins a new seek in the chip.
void BM_StartSeek(benchmark::State &state)
{
	using Clock = std::chrono::steady_clock;
	StdoutCapture quiet(StdoutCapture::Keep::Nothing);
	configure_looping_station("seek reports=1\n");
	TunedReceiver receiver;
	corvane_device *dev = receiver.get();
	corvane_reading reading{};
	const TransferCounts per_start = count_transfers([&] { corvane_start_seek(dev, 1, 1); });
	corvane_read_rds(dev, &reading);

	for ([[maybe_unused]] auto _ : state) {
		const auto begin = Clock::now();
		const int32_t result = corvane_start_seek(dev, 1, 1);
		const auto end = Clock::now();
		state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
		if (result != 0) {
			state.SkipWithError("seek start failed");
			break;
		}
		corvane_read_rds(dev, &reading);
	}
	set_transfer_counters(state, per_start);
}
BENCHMARK(BM_StartSeek)->UseManualTime()->Apply(with_fastest);

// What two clock reads cost, timed the same way: the part of BM_StartSeek
// that is not the seek start.
void BM_ClockPair(benchmark::State &state)
{
	using Clock = std::chrono::steady_clock;
	for ([[maybe_unused]] auto _ : state) {
		const auto begin = Clock::now();
		const auto end = Clock::now();
		state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
	}
}
BENCHMARK(BM_ClockPair)->UseManualTime()->Apply(with_fastest);

}  // namespace

BENCHMARK_MAIN();
