// SPDX-License-Identifier: MIT
// The host binding run natively, over a stand-in for the JNI functions and
// the simulated receiver, so that the sanitizers watch it: a thousand opens
// leak nothing and hold one handle, every poll result reaches the fields it
// should, a host that breaks the contract gets an exception, not a crash, and
// one that calls from two threads at once frees no record still in use.
#include "corvane_sim.h"
#include "corvane_test_fixture.h"
#include "fake_jni_host.h"
#include "registers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace {

using fake_jni::Class;
using namespace corvane;

// The shared fixture, with the binding's own JNI objects; what the binding
// opens it keeps in its process-wide record, not in dev_.
class Binding : public corvane_test::SimulatedReceiver, protected fake_jni::Host {
protected:
	void SetUp() override
	{
		SimulatedReceiver::SetUp();
		configure("station freq=100.0\n");
	}

	static void plant(uint16_t status, uint16_t a, uint16_t b, uint16_t c, uint16_t d)
	{
		corvane_sim_set_register(STATUSRSSI, status);
		corvane_sim_set_register(READCHAN, 125);  // 100.0 MHz
		const uint16_t blocks[] = {a, b, c, d};
		for (int i = 0; i < 4; i++)
			corvane_sim_set_register(RDSA + i, blocks[i]);
	}
};

TEST_F(Binding, BeforeAnyOpenNothingReachesTheReceiver)
{
	EXPECT_EQ(set_frequency(100000), -19);
	EXPECT_EQ(Java_mervale_rds_input_NativeTunerGroupReader_seek(env.env(), self(), JNI_TRUE), JNI_FALSE);
	EXPECT_EQ(read_tuner(), -19);
	EXPECT_EQ(reader.data.groupReady, JNI_FALSE);
	EXPECT_EQ(reader.data.rssi, -7) << "only groupReady is written";
	EXPECT_EQ(corvane_sim_transcript_size(), 0u);
	Java_mervale_rds_input_NativeTunerGroupReader_getDeviceName(env.env(), self());
	EXPECT_EQ(env.last_string, "Corvane");
}

// Opens that succeed, find no receiver, are refused, or fail at power-up, in
// turn: after each, at most the one handle of the record kept is open, every
// device list is freed, and the kept record works. LeakSanitizer checks at
// exit that every replaced record was freed.
TEST_F(Binding, AThousandOpensHoldOneHandleAndLeakNothing)
{
	enum Kind { Works, NoReceiver, Refused, PowerUpFails, KindCount };
	bool have_record = false, powered = false;
	for (int i = 0; i < 1000; i++) {
		const Kind kind = static_cast<Kind>(i % KindCount);
		SCOPED_TRACE("open " + std::to_string(i) + ", kind " + std::to_string(kind));
		corvane_sim_reset();
		configure("pace fast\nstation freq=100.0\n");
		if (kind == NoReceiver)
			configure("devices none\n");
		if (kind == Refused)
			configure("refuse-open 1\n");
		if (kind == PowerUpFails)
			corvane_sim_fail_nth(CORVANE_SIM_SET, 1, -1);

		EXPECT_EQ(open(), kind == Works);
		if (kind == Works || kind == PowerUpFails) {
			have_record = true;
			powered = kind == Works;
		}
		EXPECT_EQ(corvane_sim_open_handles(), have_record ? 1 : 0);
		EXPECT_LE(corvane_sim_peak_open_handles(), 2)
			<< "the old handle closes once the new one is open";
		EXPECT_EQ(corvane_sim_live_enumerations(), 0);

		// A failed open keeps the record before it, working or not.
		EXPECT_EQ(set_frequency(100000), powered ? 100000 : -19);
		// Planted registers reach the chip of the newest handle only.
		if (kind == Works) {
			plant(STATUSRSSI_RDSR, 0x2205, 0x0548, static_cast<uint16_t>(i), 0x5241);
			EXPECT_EQ(read_tuner(), 0);
		}
	}
	EXPECT_EQ(env.calls_while_pending, 0);
}

// A reader thread that polls, as a host's loop does, until told to stop;
// meanwhile `other` calls from this thread what the contract forbids to
// overlap. Every poll must give a result of its own (a group, a repeat or
// none; never a failed read of a handle closed under it).
void while_a_reader_polls(const std::function<void()> &other)
{
	std::atomic<bool> stop{false};
	std::atomic<int> polls{0}, failed{0};
	std::thread reader([&] {
		fake_jni::Env env;
		fake_jni::HostReader self;
		while (!stop) {
			const jint result = Java_mervale_rds_input_NativeTunerGroupReader_readTuner(
				env.env(), self.object());
			if (result != 0 && result != -3 && result != -5)
				failed++;
			polls++;
		}
		EXPECT_EQ(env.calls_while_pending, 0);
	});
	while (polls == 0)
		std::this_thread::yield();
	other();
	stop = true;
	reader.join();
	EXPECT_EQ(failed, 0) << "of " << polls << " polls";
}

// A "reconnect" button: each open replaces the record the reader is waiting
// on. The replaced record stays until the reader's call returns, then is
// closed and freed: AddressSanitizer sees no use after free, LeakSanitizer
// no record left behind, and only the newest handle stays open.
TEST_F(Binding, ReopensWhileAReaderPollsFreeNoRecordInUse)
{
	ASSERT_TRUE(open());
	ASSERT_EQ(set_frequency(100000), 100000);
	int failed_opens = 0;
	while_a_reader_polls([&] {
		for (int i = 0; i < 2000; i++)
			failed_opens += !open();
	});
	EXPECT_EQ(failed_opens, 0);
	EXPECT_EQ(corvane_sim_open_handles(), 1);
	EXPECT_EQ(set_frequency(100000), 100000) << "the newest record works";
}

// Tunes and seeks from another thread than the reader's: each is carried out
// whole, the reader's take of its report held back meanwhile. A tune whose
// completion shows first in the reader's report is still ended by the tune
// itself once its own status read shows it complete, never by the reader in
// the middle (which would leave the tune to wait out its limit).
TEST_F(Binding, TunesAndSeeksWhileAReaderPollsComplete)
{
	// Input reports count towards a tune too: the reader sees many of them.
	configure("station freq=101.0\ntune reads=20\n");
	ASSERT_TRUE(open());
	corvane_sim_transcript_clear();
	int wrong_tunes = 0, failed_seeks = 0;
	start_capture();
	while_a_reader_polls([&] {
		for (int i = 0; i < 1000; i++) {
			const jint kHz = i % 2 ? 101000 : 100000;
			wrong_tunes += set_frequency(kHz) != kHz;
			failed_seeks += Java_mervale_rds_input_NativeTunerGroupReader_seek(
						env.env(), self(), i % 3 ? JNI_TRUE : JNI_FALSE) != JNI_TRUE;
		}
	});
	EXPECT_EQ(stop_capture(), "") << "no tune waited out its limit";
	EXPECT_EQ(wrong_tunes, 0);
	EXPECT_EQ(failed_seeks, 0);

	// The transcript's oldest transfers may be gone: look from the first tune on.
	constexpr uint8_t kChannelReport = CHANNEL + 1, kStatusReport = STATUSRSSI + 1;
	constexpr uint8_t kTuneHigh = CHANNEL_TUNE >> 8, kStcHigh = STATUSRSSI_STC >> 8;
	bool tuning = false, complete = false;
	int tunes = 0, ended_early = 0;
	for (size_t i = 0; i < corvane_sim_transcript_size(); i++) {
		corvane_sim_transfer t;
		ASSERT_EQ(corvane_sim_transcript_get(i, &t), 0);
		if (t.kind == CORVANE_SIM_SET && t.sent[0] == kChannelReport) {
			if (t.sent[1] & kTuneHigh) {
				tuning = true;
				complete = false;
				tunes++;
			} else if (tuning) {
				ended_early += !complete;
				tuning = false;
			}
		} else if (tuning && t.kind == CORVANE_SIM_GET && t.sent[0] == kStatusReport) {
			complete = (t.reply[1] & kStcHigh) != 0;
		}
	}
	EXPECT_GT(tunes, 10);
	EXPECT_EQ(ended_early, 0) << "tunes ended before their own status read showed them complete";
}

struct PollCase {
	const char *name;
	const char *fault;  // simulator configuration for the poll, or ""
	int repeat;         // plant the last group again
	uint16_t status;
	jint result;
	bool fields_written;
};

void PrintTo(const PollCase &c, std::ostream *os)
{
	*os << c.name;
}

class BindingPoll : public Binding, public ::testing::WithParamInterface<PollCase> {};

TEST_P(BindingPoll, WritesWhatThePollFilled)
{
	const PollCase &c = GetParam();
	ASSERT_TRUE(open());
	ASSERT_EQ(set_frequency(100000), 100000);
	plant(STATUSRSSI_RDSR, 0x2205, 0x0548, 0xA6A8, 0x5241);
	const jint first = read_tuner();  // -5 when an earlier test in this process polled it
	ASSERT_TRUE(first == 0 || first == -5) << first;
	reader.data = fake_jni::TunerData();
	reader.data.block = &reader.block;
	reader.data.err = &reader.err;
	reader.block = fake_jni::ShortArray(4);
	reader.err = fake_jni::ShortArray(4);

	if (*c.fault != '\0')
		configure(c.fault);
	if (c.repeat)
		plant(c.status, 0x2205, 0x0548, 0xA6A8, 0x5241);
	else
		plant(c.status, 0xFFFF, 0x8000, 0x0001, 0x4449);
	EXPECT_EQ(read_tuner(), c.result);
	EXPECT_EQ(reader.data.groupReady, c.result == 0 ? JNI_TRUE : JNI_FALSE);
	if (c.fields_written) {
		const std::vector<jshort> expected =
			c.repeat ? std::vector<jshort>{0x2205, 0x0548, -22872, 0x5241}
				 : std::vector<jshort>{-1, -32768, 1, 0x4449};
		EXPECT_EQ(reader.block.values, expected);
		EXPECT_EQ(reader.err.values, std::vector<jshort>(4, 0));
		EXPECT_EQ(reader.data.rdsSynchronized, JNI_TRUE);
		EXPECT_EQ(reader.data.stereo, JNI_TRUE);
		EXPECT_EQ(reader.data.rssi, 42 * 873);
		EXPECT_EQ(reader.data.frequency, 100000);
	} else {
		EXPECT_EQ(reader.block.values, std::vector<jshort>(4, 0x7777));
		EXPECT_EQ(reader.data.rssi, -7);
		EXPECT_EQ(reader.data.frequency, -7);
		EXPECT_EQ(reader.data.stereo, 7);
	}
	EXPECT_EQ(env.pending, "");
}

constexpr uint16_t kStatus = STATUSRSSI_RDSS | STATUSRSSI_ST | 42;
INSTANTIATE_TEST_SUITE_P(Results, BindingPoll,
			 ::testing::Values(PollCase{"NewGroup", "", 0, STATUSRSSI_RDSR | kStatus, 0, true},
					   PollCase{"Repeat", "", 1, STATUSRSSI_RDSR | kStatus, -5, true},
					   PollCase{"NoRds", "", 0, kStatus, -3, true},
					   PollCase{"FailedRead", "fail op=read nth=1\n", 0,
						    STATUSRSSI_RDSR | kStatus, -22, false},
					   PollCase{"ShortRead", "short-read nth=1 length=12\n", 0,
						    STATUSRSSI_RDSR | kStatus, -102, false},
					   // hidapi's timed read gives 0 bytes for it, as for a
					   // slice with no report
					   PollCase{"EmptyRead", "short-read nth=1 length=0\n", 0,
						    STATUSRSSI_RDSR | kStatus, -90, false}),
			 [](const ::testing::TestParamInfo<PollCase> &info) {
				 return std::string(info.param.name);
			 });

// A host whose objects break the contract: the exception the JVM would raise
// is left pending, no JNI call follows it, and nothing is half written.
TEST_F(Binding, HostThatBreaksTheContractGetsAnExceptionBack)
{
	ASSERT_TRUE(open());
	ASSERT_EQ(set_frequency(100000), 100000);

	struct Case {
		const char *name;
		void (*breakit)(fake_jni::Reader &, fake_jni::TunerData &, fake_jni::ShortArray &);
		const char *exception;
	} const cases[] = {
		{"no TunerData",
		 [](fake_jni::Reader &r, fake_jni::TunerData &, fake_jni::ShortArray &) { r.data = nullptr; },
		 "java/lang/NullPointerException"},
		{"no block array",
		 [](fake_jni::Reader &, fake_jni::TunerData &d, fake_jni::ShortArray &) {
			 d.block = nullptr;
		 },
		 "java/lang/NullPointerException"},
		{"err array of three",
		 [](fake_jni::Reader &, fake_jni::TunerData &d, fake_jni::ShortArray &shorter) {
			 d.err = &shorter;
		 },
		 "java/lang/ArrayIndexOutOfBoundsException"},
		{"class without stereo",
		 [](fake_jni::Reader &, fake_jni::TunerData &d, fake_jni::ShortArray &) {
			 d.cls = Class::LackingStereo;
		 },
		 "java/lang/NoSuchFieldError"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A host of its own for each case, so that no exception is left pending.
		fake_jni::Env case_env;
		fake_jni::HostReader host;
		fake_jni::ShortArray shorter(3);
		c.breakit(host.reader, host.data, shorter);

		plant(STATUSRSSI_RDSR | kStatus, 0x2205, 0x0548, 0xA6A8, static_cast<uint16_t>(&c - cases));
		EXPECT_EQ(Java_mervale_rds_input_NativeTunerGroupReader_readTuner(case_env.env(),
										  host.object()),
			  0)
			<< "the poll's result still comes back";
		EXPECT_EQ(case_env.pending, c.exception);
		EXPECT_EQ(case_env.calls_while_pending, 0);
		EXPECT_EQ(host.data.groupReady, 7) << "no field after the failing step is written";
		EXPECT_EQ(host.data.rssi, -7);
	}
}

TEST_F(Binding, ArraysLongerThanFourKeepTheirTail)
{
	fake_jni::ShortArray block(8), err(8);
	reader.data.block = &block;
	reader.data.err = &err;
	ASSERT_TRUE(open());
	ASSERT_EQ(set_frequency(100000), 100000);
	plant(STATUSRSSI_RDSR | kStatus, 0x2205, 0x0548, 0xA6A8, 0x5241);
	EXPECT_EQ(read_tuner(), 0);
	EXPECT_EQ(block.values,
		  (std::vector<jshort>{0x2205, 0x0548, -22872, 0x5241, 0x7777, 0x7777, 0x7777, 0x7777}));
	EXPECT_EQ(err.values, (std::vector<jshort>{0, 0, 0, 0, 0x7777, 0x7777, 0x7777, 0x7777}));
}

}  // namespace
