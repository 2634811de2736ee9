// SPDX-License-Identifier: MIT
// The transfers each operation makes, exactly: every extra USB round trip
// costs a millisecond or more on a real stick, so a change here is a
// regression even when the benchmarks look fine.
#include "corvane_test_fixture.h"

#include <gtest/gtest.h>

namespace corvane_test {
// Found by gtest through the type's namespace.
void PrintTo(const TransferCounts &c, std::ostream *os)
{
	*os << c.feature_gets << " gets, " << c.feature_sets << " sets, " << c.input_reads << " reads";
}
}  // namespace corvane_test

using namespace corvane_test;

namespace {

constexpr unsigned char kScratchReportId = 20;

long scratch_reads()
{
	long n = 0;
	for (size_t i = 0; i < corvane_sim_transcript_size(); i++) {
		corvane_sim_transfer t;
		if (corvane_sim_transcript_get(i, &t) == 0 && t.kind == CORVANE_SIM_GET &&
		    t.sent[0] == kScratchReportId)
			n++;
	}
	return n;
}

class TransferCountsTest : public SimulatedReceiver {
protected:
	void SetUp() override
	{
		SimulatedReceiver::SetUp();
		configure_looping_station("seek reports=1\n");
	}
};

TEST_F(TransferCountsTest, OpenAndPowerUpTake16RegisterReads4WritesAndTheScratchRead)
{
	corvane_device *dev = nullptr;
	const TransferCounts c = count_transfers([&] {
		ASSERT_EQ(corvane_open(&dev, 0), 0);
		ASSERT_EQ(corvane_start(dev, 1, 0, 1), 0);
	});
	corvane_close(dev);
	EXPECT_EQ(c, (TransferCounts{17, 4, 0}));
	EXPECT_EQ(c.feature_transfers(), 21);
	EXPECT_EQ(scratch_reads(), 1);
}

TEST_F(TransferCountsTest, SeekStartIsOneWrite)
{
	TunedReceiver receiver;
	EXPECT_EQ(count_transfers([&] { ASSERT_EQ(corvane_start_seek(receiver.get(), 1, 1), 0); }),
		  (TransferCounts{0, 1, 0}));
}

// A poll is one input read; the one that sees a seek ended also writes
// POWERCFG and CHANNEL.
TEST_F(TransferCountsTest, PollIsOneReadAndEndingASeekAddsTwoWrites)
{
	TunedReceiver receiver;
	corvane_reading reading{};
	EXPECT_EQ(count_transfers([&] { corvane_read_rds(receiver.get(), &reading); }),
		  (TransferCounts{0, 0, 1}));

	ASSERT_EQ(corvane_start_seek(receiver.get(), 1, 1), 0);
	EXPECT_EQ(count_transfers([&] { corvane_read_rds(receiver.get(), &reading); }),
		  (TransferCounts{0, 2, 1}));
}

struct TuneCase {
	int chip_reads;  // the simulator's "tune reads"
	long status_reads;
};

void PrintTo(const TuneCase &c, std::ostream *os)
{
	*os << "tune reads=" << c.chip_reads;
}

class TuneTransfers : public TransferCountsTest, public ::testing::WithParamInterface<TuneCase> {};

// Two CHANNEL writes around the status reads until STC.
TEST_P(TuneTransfers, TwoWritesAndTheStatusReadsUntilComplete)
{
	configure_looping_station("tune reads=" + std::to_string(GetParam().chip_reads) + "\n");
	TunedReceiver receiver;
	EXPECT_EQ(count_transfers([&] { ASSERT_EQ(corvane_set_freq(receiver.get(), kStation_kHz), 0); }),
		  (TransferCounts{GetParam().status_reads, 2, 0}));
}

INSTANTIATE_TEST_SUITE_P(Tune, TuneTransfers,
			 ::testing::Values(TuneCase{1, 1}, TuneCase{2, 2}, TuneCase{7, 7},
					   // Complete at the CHANNEL write: one read still sees it.
					   TuneCase{0, 1}),
			 [](const ::testing::TestParamInfo<TuneCase> &info) {
				 return "reads" + std::to_string(info.param.chip_reads);
			 });

}  // namespace
