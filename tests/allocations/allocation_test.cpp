// SPDX-License-Identifier: MIT
// The poll, the tune and the seek start allocate nothing once warmed up:
// neither the driver nor the simulated stick under it, since the count covers
// the whole process. A host polls some eleven times a second for as long as
// it runs, so an allocation per poll is churn the library has no need of.
#include "counting_allocator.h"
#include "corvane_test_fixture.h"
#include "registers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace corvane_test;

namespace {

// Past a full transcript: it keeps the last CORVANE_SIM_TRANSCRIPT_MAX
// transfers, and dropping the oldest must not free either.
constexpr int kWarmUpRounds = CORVANE_SIM_TRANSCRIPT_MAX + 100;
constexpr int kCountedRounds = 2000;

TEST(CountingAllocator, SeesAllocationsOfTheTestAndOfTheSimulator)
{
	corvane_alloc::start_counting();
	auto *p = new int(7);
	asm volatile("" : : "r"(p) : "memory");  // kept, not folded away
	delete p;
	const corvane_alloc::Tally own = corvane_alloc::stop_counting();
	EXPECT_EQ(own.allocations, 1);
	EXPECT_EQ(own.frees, 1);

	// Parsing configuration text builds strings inside libcorvane_sim.so.
	corvane_alloc::start_counting();
	configure_looping_station();
	const corvane_alloc::Tally sim = corvane_alloc::stop_counting();
	EXPECT_GT(sim.allocations, 0);
}

struct Case {
	const char *name;
	const char *config;  // added after the station
	int32_t freq;        // tuned to before the rounds
	// One round: `prepare` runs uncounted, then `act` counted. act gives
	// true when the call took the path the case is about.
	std::function<void(corvane_device *)> prepare;
	std::function<bool(corvane_device *)> act;
};

void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

int32_t poll(corvane_device *dev)
{
	corvane_reading reading{};
	return corvane_read_rds(dev, &reading);
}

const Case kCases[] = {
	{"poll_new_group", "", kStation_kHz, [](corvane_device *) {},
	 [](corvane_device *dev) { return poll(dev) == 0; }},
	// Each group twice: the uncounted poll takes it in, the counted one repeats it.
	{"poll_repeat", "station freq=93400 repeat=2\n", kStation_kHz, [](corvane_device *dev) { poll(dev); },
	 [](corvane_device *dev) { return poll(dev) == CORVANE_RDS_REPEAT; }},
	{"poll_no_rds", "", kEmptyChannel_kHz, [](corvane_device *) {},
	 [](corvane_device *dev) { return poll(dev) == CORVANE_RDS_NOT_READY; }},
	{"poll_ending_a_seek", "seek reports=1\n", kStation_kHz,
	 [](corvane_device *dev) { corvane_start_seek(dev, 1, 1); },
	 [](corvane_device *dev) {
		 poll(dev);
		 return (dev->registers[corvane::POWERCFG] & corvane::POWERCFG_SEEK) == 0;
	 }},
	{"tune", "tune reads=2\n", kStation_kHz, [](corvane_device *) {},
	 [](corvane_device *dev) { return corvane_set_freq(dev, kStation_kHz) == 0; }},
	// The uncounted poll ends the last seek, so each start begins a new one.
	{"seek_start", "seek reports=1\n", kStation_kHz, [](corvane_device *dev) { poll(dev); },
	 [](corvane_device *dev) { return corvane_start_seek(dev, 1, 1) == 0; }},
};

class NoAllocation : public SimulatedReceiver, public ::testing::WithParamInterface<Case> {};

TEST_P(NoAllocation, InSteadyState)
{
	const Case &c = GetParam();
	configure_looping_station(c.config);
	TunedReceiver receiver(c.freq);
	corvane_device *dev = receiver.get();
	for (int i = 0; i < kWarmUpRounds; i++) {
		c.prepare(dev);
		c.act(dev);
	}

	corvane_alloc::Tally total;
	int on_path = 0;
	for (int i = 0; i < kCountedRounds; i++) {
		c.prepare(dev);
		corvane_alloc::start_counting();
		const bool took_path = c.act(dev);
		const corvane_alloc::Tally t = corvane_alloc::stop_counting();
		total.allocations += t.allocations;
		total.frees += t.frees;
		on_path += took_path;
	}
	EXPECT_EQ(on_path, kCountedRounds) << "the calls did not take the path of the case";
	EXPECT_EQ(total.allocations, 0) << "in " << kCountedRounds << " calls";
	EXPECT_EQ(total.frees, 0) << "in " << kCountedRounds << " calls";
}

INSTANTIATE_TEST_SUITE_P(Calls, NoAllocation, ::testing::ValuesIn(kCases),
			 [](const ::testing::TestParamInfo<Case> &info) {
				 return std::string(info.param.name);
			 });

}  // namespace
