// SPDX-License-Identifier: MIT
// Tuning, reading the frequency back, and starting a seek.
#include "driver_test_support.h"
#include "registers.h"

#include <climits>

using namespace corvane;
using namespace corvane_test;

namespace {

// One tune: the spacing and band codes given to open_and_start, the frequency asked for in kHz,
// and the channel number expected in CHANNEL.
struct ChannelCase {
	uint8_t space, band;
	int32_t freq;
	uint16_t channel;
	int32_t tuned;  // frequency read back
};

// GoogleTest calls this when it prints a parameter, for example space1_band0_87500. The int casts
// matter: uint8_t would be streamed as a character.
void PrintTo(const ChannelCase &c, std::ostream *os)
{
	*os << "space" << int(c.space) << "_band" << int(c.band) << "_" << c.freq;
}

class Channels : public SimulatedReceiver, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(Channels, TuneWritesTheChannelAndReadsItsFrequencyBack)
{
	const ChannelCase &c = GetParam();
	open_and_start(c.space, c.band, 1);
	ASSERT_EQ(corvane_set_freq(dev_, c.freq), 0);
	EXPECT_EQ(writes_of(CHANNEL), (std::vector<uint16_t>{uint16_t(CHANNEL_TUNE | c.channel), c.channel}));

	int32_t freq = -1;
	ASSERT_EQ(corvane_get_freq(dev_, &freq), 0);
	EXPECT_EQ(freq, c.tuned);
}

// The channel is the distance from the band's bottom divided by the spacing, rounded down. Band 0
// starts at 87500 and bands 1 and 2 at 76000; spacings 0, 1 and 2 are 200, 100 and 50 kHz. So
// 108000 at spacing 0 is 20500 / 200 = 102, which reads back as 87500 + 102 * 200 = 107900.
INSTANTIATE_TEST_SUITE_P(
	SetFreq, Channels,
	::testing::Values(ChannelCase{1, 0, 87500, 0, 87500}, ChannelCase{1, 0, 108000, 205, 108000},
			  // Between two channels: the lower one.
			  ChannelCase{1, 0, 100050, 125, 100000}, ChannelCase{2, 1, 108000, 640, 108000},
			  ChannelCase{2, 1, 90000, 280, 90000}, ChannelCase{2, 2, 90000, 280, 90000},
			  ChannelCase{0, 0, 108000, 102, 107900}, ChannelCase{0, 0, 87699, 0, 87500}));

TEST_F(SimulatedReceiver, TuneKeepsTheUpperChannelBits)
{
	// Set before the open, so that the driver's shadow starts with these bits; 100000 is channel
	// 125 (0x7D), which must be merged in below them.
	corvane_sim_set_register(CHANNEL, 0x0C00);  // bits 11 and 10
	open_and_start();
	ASSERT_EQ(dev_->registers[CHANNEL], 0x0C00);
	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	EXPECT_EQ(writes_of(CHANNEL), (std::vector<uint16_t>{0x8C7D, 0x0C7D}));
}

TEST_F(SimulatedReceiver, TuneCompleteAtOnceTakesOneStatusRead)
{
	configure("tune reads=1\n");
	open_and_start();
	start_capture();
	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	EXPECT_EQ(stop_capture(), "");
	EXPECT_EQ(reads_of(STATUSRSSI), 1u);
	EXPECT_EQ(transfers(CORVANE_SIM_SET).size(), 2u);
	EXPECT_EQ(dev_->registers[CHANNEL] & CHANNEL_TUNE, 0);
}

TEST_F(SimulatedReceiver, TuneThatNeverCompletesGivesUpOnceAndEndsTheTune)
{
	configure("tune reads=never\n");
	open_and_start();
	start_capture();
	// The call still reports success: the timeout shows in the printed line alone, and TUNE is
	// cleared all the same.
	EXPECT_EQ(corvane_set_freq(dev_, 100000), 0);
	EXPECT_EQ(stop_capture(), "tune does not complete\n");
	EXPECT_GT(reads_of(STATUSRSSI), 100u);  // comfortably beyond a real tune
	EXPECT_EQ(writes_of(CHANNEL), (std::vector<uint16_t>{0x807D, 0x007D}));
}

TEST_F(SimulatedReceiver, FailedStatusReadEndsTheWaitQuietly)
{
	configure("tune reads=never\n");
	open_and_start();
	// The count starts here, so the third status poll fails. The wait ends there with the
	// transfer's own message and no line about the tune, and the result stays 0.
	corvane_sim_fail_nth(CORVANE_SIM_GET, 3, -4);
	start_capture();
	EXPECT_EQ(corvane_set_freq(dev_, 100000), 0);
	EXPECT_EQ(stop_capture(), "corvane_get_report: hid_get_feature_report returned -4\n");
	EXPECT_EQ(reads_of(STATUSRSSI), 3u);
	EXPECT_EQ(writes_of(CHANNEL), (std::vector<uint16_t>{0x807D, 0x007D}));
}

TEST_F(SimulatedReceiver, FailedFirstChannelWriteReturnsAtOnce)
{
	open_and_start();
	corvane_sim_fail_nth(CORVANE_SIM_SET, 1, -3);
	EXPECT_EQ(corvane_set_freq(dev_, 100000), CORVANE_ERR_XFER);
	EXPECT_EQ(reads_of(STATUSRSSI), 0u);
	EXPECT_EQ(transfers(CORVANE_SIM_SET).size(), 1u);
	EXPECT_EQ(dev_->registers[CHANNEL], 0x807D);

	// The next tune replaces the channel and sets TUNE anyway.
	ASSERT_EQ(corvane_set_freq(dev_, 90000), 0);
	EXPECT_EQ(dev_->registers[CHANNEL], 25);
}

TEST_F(SimulatedReceiver, FailedFinalChannelWriteIsTheResult)
{
	open_and_start();
	// The second SET is the write that clears TUNE; the shadow has it clear even though that write
	// failed.
	corvane_sim_fail_nth(CORVANE_SIM_SET, 2, -3);
	EXPECT_EQ(corvane_set_freq(dev_, 100000), CORVANE_ERR_XFER);
	EXPECT_EQ(dev_->registers[CHANNEL], 0x007D);
}

TEST_F(SimulatedReceiver, FrequencyOutsideTheBandIsRefusedBeforeAnythingIsSent)
{
	open_and_start();
	// One kHz beyond either edge, then values far out; INT_MIN would overflow if the band's bottom
	// were subtracted before the range check.
	for (int32_t freq : {87499, 108001, 0, -100000, INT_MIN, INT_MAX})
		EXPECT_EQ(corvane_set_freq(dev_, freq), CORVANE_ERR_RANGE) << freq;
	EXPECT_EQ(corvane_sim_transcript_size(), 0u);
	EXPECT_EQ(dev_->registers[CHANNEL] & CHANNEL_TUNE, 0);
}

TEST_F(SimulatedReceiver, FailedFrequencyReadStillGivesTheShadowsChannel)
{
	open_and_start();
	ASSERT_EQ(corvane_set_freq(dev_, 95000), 0);
	int32_t freq = 0;
	ASSERT_EQ(corvane_get_freq(dev_, &freq), 0);
	ASSERT_EQ(freq, 95000);

	corvane_sim_fail_nth(CORVANE_SIM_GET, 1, -2);
	start_capture();
	// Cleared so that the 95000 below must come from the failing call itself.
	freq = 0;
	EXPECT_EQ(corvane_get_freq(dev_, &freq), CORVANE_ERR_XFER);
	EXPECT_EQ(stop_capture(), "corvane_get_report: hid_get_feature_report returned -2\n");
	EXPECT_EQ(freq, 95000);
}

struct SeekCase {
	int32_t wrap, up;
	uint16_t written;
};

void PrintTo(const SeekCase &c, std::ostream *os)
{
	*os << "wrap" << c.wrap << "_up" << c.up;
}

class SeekStart : public SimulatedReceiver, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekStart, WritesPowercfgWithSeekAndTheDirection)
{
	open_and_start();
	// The value the start leaves; the seek bits are added to it. SEEK is 0x0100, SEEKUP 0x0200 and
	// SKMODE 0x0400, so an upward seek without wrapping gives 0x4801 + 0x0700 = 0x4F01.
	ASSERT_EQ(dev_->registers[POWERCFG], 0x4801);
	EXPECT_EQ(corvane_start_seek(dev_, GetParam().wrap, GetParam().up), 0);
	// A single write: the call starts the seek and neither waits for it nor clears SEEK.
	EXPECT_EQ(writes_of(POWERCFG), std::vector<uint16_t>{GetParam().written});
}

INSTANTIATE_TEST_SUITE_P(Seek, SeekStart,
			 ::testing::Values(SeekCase{1, 1, 0x4B01},    // SEEKUP, wrapping
					   SeekCase{1, 0, 0x4901},    // down, wrapping
					   SeekCase{0, 1, 0x4F01},    // SKMODE and SEEKUP
					   SeekCase{0, 0, 0x4D01},    // SKMODE
					   SeekCase{2, 2, 0x4D01}));  // only 1 means yes

TEST_F(SimulatedReceiver, FailedSeekWriteKeepsTheBitsInTheShadow)
{
	open_and_start();
	corvane_sim_fail_nth(CORVANE_SIM_SET, 1, -1);
	EXPECT_EQ(corvane_start_seek(dev_, 1, 1), CORVANE_ERR_XFER);
	EXPECT_EQ(dev_->registers[POWERCFG], 0x4B01);
}

}  // namespace
