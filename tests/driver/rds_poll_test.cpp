// SPDX-License-Identifier: MIT
// The RDS and status poll: decoding a report, ending a seek or tune, and
// telling a new group from a repeated one.
#include "driver_test_support.h"
#include "registers.h"

#include <cstdint>
#include <cstring>

using namespace corvane;
using namespace corvane_test;

namespace {

// BBC Radio 4, 2015-09-27 (data/rds/bbc-radio-4.hex).
constexpr const char *kGroup1 = "C204 1120 80E1 DDC0";
constexpr const char *kGroup2 = "C204 E132 4E72 C911";
// Differs from kGroup2 in block D alone, so a comparison that stopped at block C would take it for
// a repeat.
constexpr const char *kGroup2OtherD = "C204 E132 4E72 C912";

// POWERCFG as the driver leaves it after power-up: unmuted, RDS verbose, enabled.
constexpr uint16_t kPoweredUp = POWERCFG_DMUTE | POWERCFG_RDSM | POWERCFG_ENABLE;

// Fills the reading with 0xAB, padding included, so a field the poll did not write stands out and
// an untouched reading can be checked byte for byte.
corvane_reading poisoned_reading()
{
	corvane_reading r;
	memset(&r, 0xAB, sizeof r);
	return r;
}

// Fixture for the poll tests. Each test scripts what the simulated receiver plays, tunes to it,
// then calls poll() and compares the result code, the reading, the driver's register shadow in
// dev_ and the transfers recorded.
class Poll : public SimulatedReceiver {
protected:
	// One station at 100.0 MHz playing `groups`, tuned to.
	void tune_to_station(const std::vector<std::string> &groups, const std::string &options = "")
	{
		std::string text = "station freq=100.0 rssi=42 stereo=1 " + options + "\n";
		for (const auto &g : groups)
			text += "group freq=100.0 " + g + "\n";
		configure(text);
		open_and_start();
		ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
		// Drops the transfers of power-up and tuning, so what a test finds in the transcript
		// afterwards comes from its polls.
		corvane_sim_transcript_clear();
	}

	int32_t poll()
	{
		// Poisoned again before each poll, so a value left from the previous reading cannot
		// satisfy an expectation.
		reading_ = poisoned_reading();
		return corvane_read_rds(dev_, &reading_);
	}

	corvane_reading reading_{};
};

TEST_F(Poll, NewGroupThenRepeatThenChangeInBlockD)
{
	// The station hands out one group per poll, in this order. The second equals the first and
	// gives the repeat; the fourth differs from the third in block D and must count as new.
	tune_to_station({kGroup1, kGroup1, kGroup2, kGroup2OtherD});

	EXPECT_EQ(poll(), 0);
	EXPECT_EQ(reading_.block[0], 0xC204);
	EXPECT_EQ(reading_.block[1], 0x1120);
	EXPECT_EQ(reading_.block[2], 0x80E1);
	EXPECT_EQ(reading_.block[3], 0xDDC0);
	for (int16_t e : reading_.err)
		EXPECT_EQ(e, 0);
	EXPECT_EQ(reading_.rds_synchronized, 1);
	EXPECT_EQ(reading_.stereo, 1);
	EXPECT_EQ(reading_.rssi, 42);
	EXPECT_EQ(reading_.frequency, 100000);

	// A repeat still fills the whole reading.
	EXPECT_EQ(poll(), CORVANE_RDS_REPEAT);
	EXPECT_EQ(reading_.block[3], 0xDDC0);
	EXPECT_EQ(reading_.rssi, 42);
	EXPECT_EQ(reading_.frequency, 100000);

	EXPECT_EQ(poll(), 0);
	EXPECT_EQ(reading_.block[1], 0xE132);
	EXPECT_EQ(poll(), 0);
	EXPECT_EQ(reading_.block[3], 0xC912);
	// Nothing was written: no tune or seek had ended.
	EXPECT_TRUE(transfers(CORVANE_SIM_SET).empty());
}

TEST_F(Poll, FirstGroupOfZerosEqualsTheInitialMemory)
{
	// The remembered group starts as four zero blocks, so a first group of zeros compares equal
	// and is reported as a repeat. The second differs in its last bit and is new.
	tune_to_station({"0000 0000 0000 0000", "0000 0000 0000 0001"});
	EXPECT_EQ(poll(), CORVANE_RDS_REPEAT);
	EXPECT_EQ(poll(), 0);
}

TEST_F(Poll, ReportWithoutGroupIsCompleteAndLeavesTheMemoryAlone)
{
	// With end=idle the station has nothing more to send after its one group, so the second poll
	// gets a report without RDS data.
	tune_to_station({kGroup1}, "end=idle");
	EXPECT_EQ(poll(), 0);
	EXPECT_EQ(poll(), CORVANE_RDS_NOT_READY);
	// Every field is written, the blocks as the registers hold them.
	EXPECT_EQ(reading_.rssi, 42);
	EXPECT_EQ(reading_.stereo, 1);
	EXPECT_EQ(reading_.frequency, 100000);
	EXPECT_LE(reading_.rds_synchronized, 1);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(reading_.block[i], dev_->registers[RDSA + i]);
		EXPECT_LE(reading_.err[i], 3);
	}
}

// The remembered group outlives a retune: after two reports without a group at 95.0 MHz, the same
// group heard again at 100.0 MHz is still a repeat.
TEST_F(Poll, RepeatIsRecognisedAcrossReportsWithoutGroup)
{
	configure("station freq=100.0 rssi=42 end=loop\n"
		  "group freq=100.0 C204 1120 80E1 DDC0\n");
	open_and_start();
	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	EXPECT_EQ(poll(), 0);
	ASSERT_EQ(corvane_set_freq(dev_, 95000), 0);  // no station here
	EXPECT_EQ(poll(), CORVANE_RDS_NOT_READY);
	EXPECT_EQ(poll(), CORVANE_RDS_NOT_READY);
	EXPECT_EQ(reading_.frequency, 95000);
	EXPECT_EQ(reading_.rds_synchronized, 0);
	EXPECT_EQ(reading_.rssi, 8);
	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	EXPECT_EQ(poll(), CORVANE_RDS_REPEAT);
}

// Registers planted in the next input report, for bit patterns a station
// does not produce on its own.
void plant_report(uint16_t status, uint16_t readchan, uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
	// In the order of the registers from STATUSRSSI upwards: status, channel read back, then
	// blocks A to D.
	const uint16_t regs[6] = {status, readchan, a, b, c, d};
	for (int i = 0; i < 6; i++)
		corvane_sim_set_register(STATUSRSSI + i, regs[i]);
}

TEST_F(Poll, DecodesEveryFieldOfTheReport)
{
	open_and_start();
	// Block A's error level sits in the status register beside the signal strength; those of B, C
	// and D share READCHAN with the channel. Channel 125 at 100 kHz spacing from 87500 is 87500 +
	// 125 * 100 = 100000 kHz.
	plant_report(STATUSRSSI_RDSR | STATUSRSSI_RDSS | STATUSRSSI_ST | 1 << STATUSRSSI_BLERA_SHIFT | 42,
		     3 << READCHAN_BLERB_SHIFT | 2 << READCHAN_BLERC_SHIFT | 1 << READCHAN_BLERD_SHIFT | 125,
		     0xFFFF, 0x8000, 0x0001, 0x7FFF);
	EXPECT_EQ(poll(), 0);
	EXPECT_EQ(reading_.err[0], 1);
	EXPECT_EQ(reading_.err[1], 3);
	EXPECT_EQ(reading_.err[2], 2);
	EXPECT_EQ(reading_.err[3], 1);
	EXPECT_EQ(reading_.rds_synchronized, 1);
	EXPECT_EQ(reading_.stereo, 1);
	EXPECT_EQ(reading_.rssi, 42);
	EXPECT_EQ(reading_.frequency, 100000);
	// 0xFFFF and 0x8000 have the top bit set: a block read as a signed 16-bit value would come out
	// negative and fail here.
	EXPECT_EQ(reading_.block[0], 0xFFFF);
	EXPECT_EQ(reading_.block[1], 0x8000);
	EXPECT_EQ(reading_.block[2], 0x0001);
	EXPECT_EQ(reading_.block[3], 0x7FFF);
	EXPECT_TRUE(transfers(CORVANE_SIM_SET).empty());
}

// SFBL is planted without STC, so the failure bit by itself has to end the operation.
TEST_F(Poll, SeekFailureAloneEndsTheSeekAndKeepsTheOtherBits)
{
	open_and_start();
	// Set straight in the shadow, with no transfer, as if a seek and a tune were both under way.
	// SEEKUP and channel 125 are there to show that ending them clears just SEEK and TUNE.
	dev_->registers[POWERCFG] = kPoweredUp | POWERCFG_SEEK | POWERCFG_SEEKUP;
	dev_->registers[CHANNEL] = CHANNEL_TUNE | 125;
	plant_report(STATUSRSSI_SFBL | 20, 125, 0, 0, 0, 0);  // no RDS
	EXPECT_EQ(poll(), CORVANE_RDS_NOT_READY);
	std::vector<Bytes> writes;
	for (const auto &t : transfers(CORVANE_SIM_SET))
		writes.push_back(sent(t));
	// POWERCFG goes out first, then CHANNEL; the comparison fixes both the order and the exact
	// bytes.
	EXPECT_EQ(writes, (std::vector<Bytes>{register_report(POWERCFG, kPoweredUp | POWERCFG_SEEKUP),
					      register_report(CHANNEL, 125)}));
}

TEST_F(Poll, LostBlockHasErrorLevelThree)
{
	// The dashes stand for a block that was not received: it reads as 0x0000 with level 3, while
	// errors=1 gives the other three blocks level 1.
	tune_to_station({"C204 ---- 80E1 DDC0"}, "errors=1");
	EXPECT_EQ(poll(), 0);
	EXPECT_EQ(reading_.block[1], 0x0000);
	EXPECT_EQ(reading_.err[0], 1);
	EXPECT_EQ(reading_.err[1], 3);
	EXPECT_EQ(reading_.err[2], 1);
	EXPECT_EQ(reading_.err[3], 1);
}

TEST_F(Poll, FirmwareBelow13ReportsAllOrNothing)
{
	configure("chip deviceid=0x1242 chipid=0x124C\n"  // Si4703, firmware 12
		  "station freq=100.0 rssi=42\n"
		  "group freq=100.0 C204 1120 80E1 DDC0\n");
	open_and_start();
	// Makes sure the chip line took effect; otherwise the test would exercise the decoding for
	// newer firmware.
	ASSERT_EQ(dev_->firmware, 12);

	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	EXPECT_EQ(poll(), 0);
	// RDS sync alone sets bit 11, which old firmware counts as errors.
	for (int16_t e : reading_.err)
		EXPECT_EQ(e, 3);

	// Without a station there is no RDS sync, so the bit is clear and the four levels drop from 3
	// to 0 together.
	ASSERT_EQ(corvane_set_freq(dev_, 95000), 0);
	EXPECT_EQ(poll(), CORVANE_RDS_NOT_READY);
	for (int16_t e : reading_.err)
		EXPECT_EQ(e, 0);
}

TEST_F(Poll, EndOfSeekClearsSeekThenTune)
{
	configure("station freq=101.0 rssi=50\n");
	open_and_start();
	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	// Wrapping and upwards, from 100.0 MHz to the station at 101.0 MHz.
	ASSERT_EQ(corvane_start_seek(dev_, 1, 1), 0);
	corvane_sim_transcript_clear();

	EXPECT_EQ(poll(), CORVANE_RDS_NOT_READY);
	EXPECT_EQ(reading_.frequency, 101000);
	std::vector<Bytes> writes;
	for (const auto &t : transfers(CORVANE_SIM_SET))
		writes.push_back(sent(t));
	// CHANNEL still holds 125 from the tune to 100.0 MHz. The reading gives the station found,
	// 101000 kHz, but the driver does not copy that channel, 135, into CHANNEL.
	EXPECT_EQ(writes, (std::vector<Bytes>{register_report(POWERCFG, kPoweredUp | POWERCFG_SEEKUP),
					      register_report(CHANNEL, 125)}));
	EXPECT_EQ(dev_->registers[POWERCFG] & POWERCFG_SEEK, 0);
	EXPECT_EQ(dev_->registers[CHANNEL] & CHANNEL_TUNE, 0);
}

TEST_F(Poll, FailedSeekAtTheBandEdgeIsEndedToo)
{
	open_and_start();  // no stations at all
	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	ASSERT_EQ(corvane_start_seek(dev_, 0, 1), 0);
	corvane_sim_transcript_clear();

	int32_t result = 1;
	// Polls until POWERCFG is written, five times at most, so the result checked is that of the
	// poll that ended the seek and a seek that never ends cannot hang the test.
	for (int i = 0; i < 5 && writes_of(POWERCFG).empty(); i++)
		result = poll();
	EXPECT_EQ(result, CORVANE_RDS_NOT_READY);
	EXPECT_EQ(writes_of(POWERCFG), std::vector<uint16_t>{kPoweredUp | POWERCFG_SKMODE | POWERCFG_SEEKUP});
	EXPECT_EQ(writes_of(CHANNEL).size(), 1u);
}

TEST_F(Poll, GroupInTheReportThatEndsTheSeekIsStillCompared)
{
	// One report is enough for this seek, so seek completion and the first group arrive together.
	// Ending the seek must not make the poll skip the group.
	configure("seek reports=1\n"
		  "station freq=101.0 rssi=50\n"
		  "group freq=101.0 C204 1120 80E1 DDC0\n");
	open_and_start();
	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	ASSERT_EQ(corvane_start_seek(dev_, 1, 1), 0);
	corvane_sim_transcript_clear();

	EXPECT_EQ(poll(), 0);
	// Checks the scenario itself: without STC in this report, the test would not cover the
	// combined case.
	ASSERT_NE(dev_->registers[STATUSRSSI] & STATUSRSSI_STC, 0)
		<< "STC in the report that carries the group";
	EXPECT_EQ(reading_.block[0], 0xC204);
	EXPECT_EQ(writes_of(POWERCFG), std::vector<uint16_t>{kPoweredUp | POWERCFG_SEEKUP});
	EXPECT_EQ(writes_of(CHANNEL), std::vector<uint16_t>{125});
}

TEST_F(Poll, FailedWriteAtTheEndOfASeekIsIgnored)
{
	configure("station freq=101.0 rssi=50\n");
	open_and_start();
	ASSERT_EQ(corvane_set_freq(dev_, 100000), 0);
	ASSERT_EQ(corvane_start_seek(dev_, 1, 1), 0);
	// Armed after the seek has started, so it hits the first write of the poll, the one that
	// clears SEEK. The poll's result stays that of the report, and the shadow has SEEK cleared
	// although the write failed.
	corvane_sim_fail_nth(CORVANE_SIM_SET, 1, -6);
	start_capture();
	EXPECT_EQ(poll(), CORVANE_RDS_NOT_READY);
	EXPECT_EQ(stop_capture(), "corvane_set_report: hid_send_feature_report returned -6\n");
	EXPECT_EQ(dev_->registers[POWERCFG] & POWERCFG_SEEK, 0);
}

struct BadRead {
	const char *what;
	int returns;  // what hid_read returns: 0 to 12 bytes of a report, else only the count
	// CORVANE_ERR_XFER for a negative return; for a wrong count n it is -(n + 90), so 12 gives
	// -102 and 64 gives -154.
	int32_t result;
};

void PrintTo(const BadRead &c, std::ostream *os)
{
	*os << c.what;
}

class BadReads : public Poll, public ::testing::WithParamInterface<BadRead> {};

TEST_P(BadReads, ChangeNothing)
{
	// Both later groups differ from the first, so the last poll finds a new one even if the bad
	// read used one up.
	tune_to_station({kGroup1, kGroup2, kGroup2OtherD});
	ASSERT_EQ(poll(), 0);
	uint16_t before[16];
	memcpy(before, dev_->registers, sizeof before);

	const int returns = GetParam().returns;
	// A whole report is 13 bytes: the report number and six 16-bit registers. Shorter counts can
	// be simulated as real short reads; the rest just replace the return value.
	if (returns >= 0 && returns < 13)
		corvane_sim_short_read(1, returns);
	else
		corvane_sim_fail_nth(CORVANE_SIM_READ, 1, returns);
	corvane_sim_transcript_clear();
	start_capture();
	EXPECT_EQ(poll(), GetParam().result);
	EXPECT_EQ(stop_capture(), "");

	corvane_reading untouched = poisoned_reading();
	// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): every byte, padding too, as poisoned
	EXPECT_EQ(memcmp(&reading_, &untouched, sizeof reading_), 0);
	EXPECT_EQ(memcmp(before, dev_->registers, sizeof before), 0);
	// A bad read must not lead to register writes or to reading registers another way.
	EXPECT_EQ(transfers(CORVANE_SIM_SET).size() + transfers(CORVANE_SIM_GET).size(), 0u);
	// The memory of the last group is unchanged: the next one is still new.
	EXPECT_EQ(poll(), 0);
}

INSTANTIATE_TEST_SUITE_P(Poll, BadReads,
			 ::testing::Values(BadRead{"failed", -1, CORVANE_ERR_XFER},
					   BadRead{"twelve_bytes", 12, -102}, BadRead{"empty", 0, -90},
					   BadRead{"longer_than_a_report", 64, -154},
					   BadRead{"largest_count_with_a_code", INT32_MAX - 90, -INT32_MAX},
					   // -(n + 90) would overflow: the most negative code instead
					   BadRead{"int_max", INT32_MAX, INT32_MIN}),
			 [](const auto &info) { return std::string(info.param.what); });

}  // namespace
