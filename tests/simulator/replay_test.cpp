// SPDX-License-Identifier: MIT
// Replay of captured RDS groups through input reports, and their pace.
#include <chrono>
#include <cstring>

#include "sim_test.h"

using namespace sim_test;

namespace {

using Blocks = std::array<uint16_t, 4>;

// YLE X3M, 2016-09-15: the four groups that complete its PS.
const Blocks kX3m[] = {{0x6204, 0x0130, 0x966B, 0x594C},
		       {0x6204, 0x0131, 0x93CD, 0x4520},
		       {0x6204, 0x0132, 0xE472, 0x5833},
		       {0x6204, 0x0137, 0x966B, 0x4D20}};

// Error level of block A, 0 to 3, from bits 10 and 9 of the status register.
int blera(uint16_t status)
{
	return (status >> 9) & 3;
}
// Error levels of blocks B, C and D, from the top down in bits 15 to 10 of READCHAN; the channel
// is in the bits below.
std::array<int, 3> blerbcd(uint16_t readchan)
{
	return {readchan >> 14, (readchan >> 12) & 3, (readchan >> 10) & 3};
}

class ReplayTest : public SimTest {
protected:
	// The argument is a file name with any further station keys after it, since it ends the
	// station line. The text is added to the configuration, so a test can set the pace or the chip
	// first.
	void start(const std::string &station)
	{
		configure("tune reads=1\nstation freq=94.0 file=" + corvane_test::capture_path(station));
		power_up();
		tune(65);
	}
};

TEST_F(ReplayTest, GroupsComeInOrderEachRepeatedThenLoop)
{
	start("yle-x3m.hex repeat=2 end=loop rssi=40");
	// Two passes of four groups with two copies each make 16 reports; the ninth must be the first
	// group again.
	for (int pass = 0; pass < 2; ++pass) {
		for (const Blocks &g : kX3m) {
			for (int copy = 0; copy < 2; ++copy) {
				const Report r = read();
				ASSERT_EQ(13, r.length);
				EXPECT_EQ(g, r.blocks());
				// The whole register is compared, so this also requires error level 0 for block A,
				// as the READCHAN check does for the others.
				EXPECT_EQ(STATUSRSSI_RDSR | STATUSRSSI_RDSS | STATUSRSSI_ST | 40, r.status());
				EXPECT_EQ(65, r.readchan());
			}
		}
	}
}

TEST_F(ReplayTest, MissingBlocksAreZeroWithErrorLevelThree)
{
	// radio-lora.hex line 5: "4001 ---- 4001 4C4F".
	start("radio-lora.hex errors=1");
	// Steps over the four groups ahead of the one with the gap, checking that errors=1 reaches
	// every block of them.
	for (int i = 0; i < 4; ++i) {
		const Report r = read();
		EXPECT_EQ(1, blera(r.status()));
		EXPECT_EQ((std::array<int, 3>{1, 1, 1}), blerbcd(r.readchan()));
	}
	const Report r = read();
	EXPECT_EQ((Blocks{0x4001, 0x0000, 0x4001, 0x4C4F}), r.blocks());
	EXPECT_EQ(1, blera(r.status()));
	// Only the missing block B rises to level 3; its neighbours keep the level 1 of the station
	// line.
	EXPECT_EQ((std::array<int, 3>{3, 1, 1}), blerbcd(r.readchan()));
}

TEST_F(ReplayTest, IdleEndKeepsReportingWithoutGroups)
{
	start("yle-x3m.hex end=idle");
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(STATUSRSSI_RDSR, read().status() & STATUSRSSI_RDSR);
	for (int i = 0; i < 3; ++i) {
		// Even without waiting a report is there, full length but with RDSR clear.
		const Report r = read(0);
		EXPECT_EQ(13, r.length);
		EXPECT_EQ(0, r.status() & STATUSRSSI_RDSR);
	}
}

TEST_F(ReplayTest, SilentEndSendsNothingUntilTheChipIsRetuned)
{
	start("yle-x3m.hex end=silent");
	for (int i = 0; i < 4; ++i)
		ASSERT_EQ(13, read().length);
	const auto before = std::chrono::steady_clock::now();
	EXPECT_EQ(0, read(60).length);
	// The read must use up its whole timeout before giving 0; an early return would fail here.
	EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(60));
	tune(65);
	EXPECT_EQ(kX3m[0], read(0).blocks()) << "a new tune starts the capture over";
}

TEST_F(ReplayTest, PartsWithoutAnRdsDecoderSendNoGroups)
{
	for (const char *chipid : {"0x1053", "0x1013"}) {  // Si4702, Si4700
		configure(std::string("chip deviceid=0x1242 chipid=") + chipid);
		start("yle-x3m.hex rssi=40");
		const Report r = read();
		EXPECT_EQ(STATUSRSSI_ST | 40, r.status()) << chipid << ": no RDSR, no RDSS";
		// The handle is closed before the reset, and the null pointer leaves nothing for TearDown
		// after the last pass. The reset also clears the chip line before the next one is added.
		hid_close(stick_);
		stick_ = nullptr;
		corvane_sim_reset();
	}
}

TEST_F(ReplayTest, GroupLinesAndNonBlockingReads)
{
	configure("tune reads=1\ngroup freq=94000 C204 1120 ---- DDC0\nstation freq=94000 stereo=0");
	power_up();
	tune(65);
	ASSERT_EQ(0, hid_set_nonblocking(stick_, 1));
	unsigned char buf[13] = {18};
	ASSERT_EQ(13, hid_read(stick_, buf, sizeof buf));
	// Status 0x882D is RDSR and RDSS with RSSI 45 and no stereo bit, as stereo=0 asks. READCHAN
	// 0x3041 is level 3 for the missing block C over channel 65, and that block's two bytes are
	// zero.
	const unsigned char expected[13] = {0x12, 0x88, 0x2D, 0x30, 0x41, 0xC2, 0x04,
					    0x11, 0x20, 0,    0,    0xDD, 0xC0};
	EXPECT_EQ(0, std::memcmp(expected, buf, sizeof buf));
}

TEST_F(ReplayTest, RealtimePaceSpacesReportsAndHonoursTimeouts)
{
	// Replaces the fast pace that SetUp configured; start then adds its station to it.
	configure("pace realtime");
	start("yle-x3m.hex");
	const auto start = std::chrono::steady_clock::now();
	ASSERT_EQ(13, read().length);
	EXPECT_EQ(0, read(20).length) << "the next group is 87.6 ms away";
	ASSERT_EQ(13, read().length);
	ASSERT_EQ(13, read().length);
	// Three reports span two gaps of 87.6 ms, or 175.2 ms; the bound is rounded down to 174.
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * 87));
}

}  // namespace
