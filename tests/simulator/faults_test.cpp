// SPDX-License-Identifier: MIT
// Injected faults and the transcript of transfers.
#include <cstring>

#include "sim_test.h"

using namespace sim_test;

namespace {

using FaultTest = SimTest;

// Each kind of transfer has its own count, starting when the fault is set. The sets already made
// by power_up do not count, and the three gets do not use up the fault waiting for the first set.
TEST_F(FaultTest, NthTransferOfAKindFailsOnce)
{
	power_up();
	corvane_sim_fail_nth(CORVANE_SIM_GET, 2, -7);
	corvane_sim_fail_nth(CORVANE_SIM_SET, 1, -1);
	// The first byte is the report ID, which is the register number plus one, so these gets read
	// register 0.
	unsigned char buf[17] = {1};
	EXPECT_EQ(3, hid_get_feature_report(stick_, buf, sizeof buf));
	buf[0] = 1;
	EXPECT_EQ(-7, hid_get_feature_report(stick_, buf, sizeof buf));
	EXPECT_EQ(3, hid_get_feature_report(stick_, buf, sizeof buf));
	EXPECT_EQ(-1, set(6, 0x006A));
	EXPECT_EQ(0, get(6)) << "a failed set does not reach the chip";
	EXPECT_EQ(17, set(6, 0x006A));
	EXPECT_EQ(0x006A, get(6));
}

TEST_F(FaultTest, EveryTransferFailsUntilStopped)
{
	power_up();
	corvane_sim_fail_all(CORVANE_SIM_READ, -1);
	EXPECT_EQ(-1, read().length);
	EXPECT_EQ(-1, read().length);
	// A value of 0 ends the standing fault, and the next read gives a full report again.
	corvane_sim_fail_all(CORVANE_SIM_READ, 0);
	EXPECT_EQ(13, read().length);
}

TEST_F(FaultTest, ShortReadsAndFailedOpens)
{
	// The open fault is used up by the hid_open below, so the one in power_up succeeds. The two
	// read faults share one count: full, 12 bytes, then -1.
	configure("short-read nth=2 length=12\nfail op=open nth=1\nfail op=read nth=3 value=-1");
	EXPECT_EQ(nullptr, hid_open(0x10C4, 0x818A, nullptr));
	power_up();
	EXPECT_EQ(13, read().length);
	EXPECT_EQ(12, read().length);
	EXPECT_EQ(-1, read().length);
	// Counting starts afresh here: nth=1 is the next read, although three have gone before.
	corvane_sim_short_read(1, 0);
	EXPECT_EQ(0, read().length);
	EXPECT_EQ(13, read().length);
}

TEST_F(FaultTest, TranscriptHoldsTheBytesOfEachTransfer)
{
	power_up();
	// Drops the open and the register writes of power_up, so that index 0 is the set that follows.
	corvane_sim_transcript_clear();
	set(POWERCFG, kPowerUp);
	EXPECT_EQ(0x1253, get(CHIPID));
	corvane_sim_fail_nth(CORVANE_SIM_GET, 1, -3);
	unsigned char buf[17] = {11};
	hid_get_feature_report(stick_, buf, sizeof buf);
	read();
	// Closed here so that the close is recorded as the fifth entry; the null pointer keeps
	// TearDown from closing the handle again.
	hid_close(stick_);
	stick_ = nullptr;

	ASSERT_EQ(5u, corvane_sim_transcript_size());
	corvane_sim_transfer t{};
	ASSERT_EQ(0, corvane_sim_transcript_get(0, &t));
	EXPECT_EQ(CORVANE_SIM_SET, t.kind);
	EXPECT_EQ(17, t.result);
	EXPECT_EQ(17u, t.length);
	// ID 3 is register 2 plus one, followed by the value 0x4801 with its high byte first. The
	// comparison covers all 17 bytes, so the unused rest must be zero.
	const unsigned char sent[17] = {0x03, 0x48, 0x01};
	EXPECT_EQ(0, std::memcmp(sent, t.sent, sizeof sent));

	ASSERT_EQ(0, corvane_sim_transcript_get(1, &t));
	EXPECT_EQ(CORVANE_SIM_GET, t.kind);
	EXPECT_EQ(0x02, t.sent[0]);
	EXPECT_EQ(0, t.sent[1]);
	const unsigned char reply[17] = {0x02, 0x12, 0x53};
	EXPECT_EQ(0, std::memcmp(reply, t.reply, sizeof reply));

	ASSERT_EQ(0, corvane_sim_transcript_get(2, &t));
	// A failed transfer is recorded too, with the injected value as its result.
	EXPECT_EQ(-3, t.result);
	ASSERT_EQ(0, corvane_sim_transcript_get(3, &t));
	EXPECT_EQ(CORVANE_SIM_READ, t.kind);
	EXPECT_EQ(13, t.result);
	EXPECT_EQ(0x12, t.reply[0]);
	ASSERT_EQ(0, corvane_sim_transcript_get(4, &t));
	EXPECT_EQ(CORVANE_SIM_CLOSE, t.kind);
	EXPECT_EQ(-1, corvane_sim_transcript_get(5, &t));
}

TEST_F(FaultTest, TranscriptKeepsTheLatestTransfers)
{
	power_up();
	corvane_sim_transcript_clear();
	// Writes the values 0 to MAX + 9, so each entry shows its place in the sequence: after ten are
	// dropped, index 0 holds 10 and the last index MAX + 9.
	for (int i = 0; i < CORVANE_SIM_TRANSCRIPT_MAX + 10; ++i)
		set(6, static_cast<uint16_t>(i));
	ASSERT_EQ(static_cast<size_t>(CORVANE_SIM_TRANSCRIPT_MAX), corvane_sim_transcript_size());
	corvane_sim_transfer t{};
	ASSERT_EQ(0, corvane_sim_transcript_get(0, &t));
	EXPECT_EQ(10, t.sent[1] << 8 | t.sent[2]) << "the oldest ten were dropped";
	ASSERT_EQ(0, corvane_sim_transcript_get(CORVANE_SIM_TRANSCRIPT_MAX - 1, &t));
	EXPECT_EQ(CORVANE_SIM_TRANSCRIPT_MAX + 9, t.sent[1] << 8 | t.sent[2]);
}

TEST_F(FaultTest, CountsHandlesAndListsStillHeld)
{
	// Counts are compared with what was open at the start, not with zero.
	const int before = corvane_sim_open_handles();
	const long lists = corvane_sim_live_enumerations();
	hid_device_info *list = hid_enumerate(0, 0);
	EXPECT_EQ(lists + 1, corvane_sim_live_enumerations());
	hid_device *a = hid_open(0x10C4, 0x818A, nullptr);
	hid_device *b = hid_open(0x10C4, 0x818A, nullptr);
	EXPECT_EQ(before + 2, corvane_sim_open_handles());
	hid_close(a);
	hid_close(b);
	hid_free_enumeration(list);
	EXPECT_EQ(before, corvane_sim_open_handles());
	// The peak stays at its height after both closes. It can be compared with before because the
	// reset in SetUp started it from the handles open then.
	EXPECT_EQ(before + 2, corvane_sim_peak_open_handles());
	EXPECT_EQ(lists, corvane_sim_live_enumerations());
	corvane_sim_reset();
	EXPECT_EQ(before, corvane_sim_peak_open_handles()) << "a reset starts the peak from what is open";
}

}  // namespace
