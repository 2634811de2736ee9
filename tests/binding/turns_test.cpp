// SPDX-License-Identifier: MIT
// The binding's calls from several threads over the cued hidapi stand-in,
// which sees any thread come into hidapi on a handle while another is inside
// and holds a call inside on cue: so the interleavings that matter happen
// in every run, not in a few. No two threads are ever inside hidapi on one
// handle, a tune or seek does not wait for a reader that has nothing to
// read beyond the slice it came in, calls waiting go one at a time in the
// order they came, a report is decoded in its reader's own turn, and an
// empty report ends the read.
#include "cued_hidapi.h"
#include "fake_jni.h"
#include "mervale_rds_input_NativeTunerGroupReader.h"
#include "registers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using corvane::POWERCFG;
using corvane::STATUSRSSI_RDSR;
using corvane::STATUSRSSI_STC;

constexpr jint k_kHz = 94000;

// One host thread with its own reader object, running one call.
class HostThread {
public:
	explicit HostThread(std::function<jint(JNIEnv *, jobject)> call)
	{
		thread_ = std::thread([this, call = std::move(call)] {
			tid_ = gettid();
			result_ = call(env_.env(), reader_.object());
			done_ = true;
		});
	}
	~HostThread() { join(); }
	HostThread(const HostThread &) = delete;
	HostThread &operator=(const HostThread &) = delete;

	bool done() const { return done_; }

	// Whether the thread sleeps, as it does once it waits for its turn; the
	// calls here sleep nowhere else before their turn. Asked a few times
	// over, so that a moment's sleep on the way is not taken for the wait.
	bool waits() const
	{
		for (int i = 0; i < 3; i++) {
			if (tid_ == 0 || done_ || !sleeps())
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return true;
	}
	void join()
	{
		if (thread_.joinable())
			thread_.join();
	}
	jint result()
	{
		join();
		return result_;
	}

private:
	bool sleeps() const
	{
		std::ifstream stat("/proc/self/task/" + std::to_string(tid_) + "/stat");
		std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
		const size_t name_end = text.rfind(") ");
		return name_end != std::string::npos && name_end + 2 < text.size() &&
		       text[name_end + 2] == 'S';
	}

	std::atomic<pid_t> tid_{0};
	fake_jni::Env env_;
	fake_jni::HostReader reader_;
	std::atomic<bool> done_{false};
	jint result_ = 0;
	std::thread thread_;
};

jint read_tuner(JNIEnv *env, jobject self)
{
	return Java_mervale_rds_input_NativeTunerGroupReader_readTuner(env, self);
}

jint tune(JNIEnv *env, jobject self)
{
	return Java_mervale_rds_input_NativeTunerGroupReader_setFrequency(env, self, k_kHz);
}

jint seek(JNIEnv *env, jobject self)
{
	return Java_mervale_rds_input_NativeTunerGroupReader_seek(env, self, JNI_TRUE);
}

class Turns : public ::testing::Test {
protected:
	void SetUp() override
	{
		cued_hidapi::reset();
		fake_jni::Env env;
		fake_jni::Reader self;
		ASSERT_EQ(Java_mervale_rds_input_NativeTunerGroupReader_open(
				  env.env(), reinterpret_cast<jobject>(&self)),
			  JNI_TRUE);
		ASSERT_EQ(tune(env.env(), reinterpret_cast<jobject>(&self)), k_kHz);
	}
};

// A reader waits with nothing to read; another thread tunes, seeks or reads
// too. The tune and the seek are done before any report comes, and the
// handle is never used by two threads at once.
TEST_F(Turns, AWaitingReaderSharesTheHandleInTurns)
{
	struct Case {
		const char *name;
		jint (*call)(JNIEnv *, jobject);
		jint result;
		bool waits_for_a_report;
	};
	const Case cases[] = {
		{"tune", tune, k_kHz, false},
		{"seek", seek, JNI_TRUE, false},
		{"second reader", read_tuner, 0, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		cued_hidapi::reset();
		HostThread reader(read_tuner);
		ASSERT_TRUE(cued_hidapi::wait_until([] { return cued_hidapi::readers_inside() == 1; }));
		HostThread other(c.call);
		if (c.waits_for_a_report) {
			// Each reader has been inside, and neither has a report.
			EXPECT_TRUE(cued_hidapi::wait_until(
				[] { return cued_hidapi::reader_threads_seen() == 2; }));
		} else {
			EXPECT_TRUE(cued_hidapi::wait_until([&] { return other.done(); }))
				<< "the " << c.name << " waited for the reader's report";
		}
		EXPECT_FALSE(reader.done());
		const int reports = c.waits_for_a_report ? 2 : 1;
		for (int i = 0; i < reports; i++)
			cued_hidapi::queue_report(STATUSRSSI_RDSR);  // each a group of its own
		EXPECT_EQ(reader.result(), 0);
		EXPECT_EQ(other.result(), c.result);
		EXPECT_EQ(cued_hidapi::overlaps(), 0);
	}
}

// The reader's report shows a seek finished, so its decoding writes
// POWERCFG; that write stays inside hidapi while a tune comes (a second is
// time enough for the tune to arrive on a loaded machine). The tune waits
// for the decoding to end rather than run beside it.
TEST_F(Turns, AReportIsDecodedInItsReadersTurn)
{
	cued_hidapi::pause_next_set(POWERCFG + 1, 1s);
	cued_hidapi::queue_report(STATUSRSSI_RDSR | STATUSRSSI_STC);
	HostThread reader(read_tuner);
	ASSERT_TRUE(cued_hidapi::wait_until(cued_hidapi::paused));
	HostThread tuner(tune);
	EXPECT_EQ(tuner.result(), k_kHz);
	EXPECT_EQ(reader.result(), 0);
	EXPECT_EQ(cued_hidapi::overlaps(), 0);
}

// Calls that came while the reader waited run after it has decoded its
// report, one at a time, in the order they came: a tune, a seek, and a
// second reader. The report shows a seek finished, so its decoding writes
// POWERCFG and CHANNEL before the tune's own writes.
TEST_F(Turns, CallsWaitingForAReaderRunAfterItsReportInTheOrderTheyCame)
{
	cued_hidapi::reset();
	cued_hidapi::hold_next_read();
	HostThread reader(read_tuner);
	ASSERT_TRUE(cued_hidapi::wait_until(cued_hidapi::read_held));
	std::vector<std::unique_ptr<HostThread>> waiting;
	for (auto *call : {tune, seek, read_tuner}) {
		waiting.push_back(std::make_unique<HostThread>(call));
		ASSERT_TRUE(cued_hidapi::wait_until([&] { return waiting.back()->waits(); }));
	}
	cued_hidapi::queue_report(STATUSRSSI_RDSR | STATUSRSSI_STC);
	cued_hidapi::queue_report(STATUSRSSI_RDSR);
	EXPECT_EQ(reader.result(), 0);
	EXPECT_EQ(waiting[0]->result(), k_kHz);
	EXPECT_EQ(waiting[1]->result(), JNI_TRUE);
	EXPECT_EQ(waiting[2]->result(), 0);
	std::vector<std::string> writes;
	for (const cued_hidapi::Set &set : cued_hidapi::sets())
		writes.push_back(set.what);
	EXPECT_EQ(writes, (std::vector<std::string>{"POWERCFG", "CHANNEL", "CHANNEL+TUNE", "CHANNEL",
						    "POWERCFG+SEEK"}));
	EXPECT_EQ(cued_hidapi::overlaps(), 0);
}

// Calls that come while a reader waits on a silent stick go as soon as the
// reader's slice ends, before its next read, in the order they came: a
// tune, a seek, then a second reader, whose read is that next one. The
// slice is as short as docs/threads.md says.
TEST_F(Turns, CallsWaitingWhenASliceEndsRunBeforeTheNextRead)
{
	cued_hidapi::reset();
	cued_hidapi::hold_next_read();
	HostThread reader(read_tuner);
	ASSERT_TRUE(cued_hidapi::wait_until(cued_hidapi::read_held));
	const int held_read = cued_hidapi::reads_started();
	std::vector<std::unique_ptr<HostThread>> waiting;
	for (auto *call : {tune, seek, read_tuner}) {
		waiting.push_back(std::make_unique<HostThread>(call));
		ASSERT_TRUE(cued_hidapi::wait_until([&] { return waiting.back()->waits(); }));
	}
	cued_hidapi::release_read();
	EXPECT_EQ(waiting[0]->result(), k_kHz);
	EXPECT_EQ(waiting[1]->result(), JNI_TRUE);
	std::vector<std::string> writes;
	for (const cued_hidapi::Set &set : cued_hidapi::sets()) {
		writes.push_back(set.what);
		EXPECT_EQ(set.reads_before, held_read)
			<< set.what << " waited for more than the slice it came in";
	}
	EXPECT_EQ(writes, (std::vector<std::string>{"CHANNEL+TUNE", "CHANNEL", "POWERCFG+SEEK"}));
	EXPECT_LE(cued_hidapi::longest_read_timeout(), 10);
	cued_hidapi::queue_report(STATUSRSSI_RDSR);
	cued_hidapi::queue_report(STATUSRSSI_RDSR);
	EXPECT_EQ(reader.result(), 0);
	EXPECT_EQ(waiting[2]->result(), 0);
	EXPECT_EQ(cued_hidapi::overlaps(), 0);
}

// A stick that answers with empty reports: each read returns the wrong
// count at once rather than waiting on for a report that may never come.
TEST_F(Turns, AnEmptyReportIsAWrongCountNotAWait)
{
	cued_hidapi::reset();
	for (int i = 0; i < 2; i++) {
		cued_hidapi::queue_empty_report();
		HostThread reader(read_tuner);
		const bool returned = cued_hidapi::wait_until([&] { return reader.done(); });
		if (!returned)
			cued_hidapi::queue_report(STATUSRSSI_RDSR);  // lets it end
		EXPECT_TRUE(returned) << "readTuner waits on after an empty report";
		EXPECT_EQ(reader.result(), -90);
	}
	cued_hidapi::queue_report(STATUSRSSI_RDSR);
	EXPECT_EQ(HostThread(read_tuner).result(), 0);
}

}  // namespace
