// SPDX-License-Identifier: MIT
// The driver and the host binding over the system's own hidapi (libusb or
// hidraw, as this binary is linked), with the stick emulated at its device
// nodes in this very process. Each test runs in a process of its own.
#include "corvane.h"
#include "corvane_internal.h"
#include "corvane_sim.h"
#include "corvane_test_stdout.h"
#include "fake_jni_host.h"
#include "mervale_rds_input_NativeTunerGroupReader.h"
#include "testbed.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using corvane_sim::nodes::Backend;
using corvane_sim::nodes::NodeFault;
using corvane_sim::nodes::NodeTransfer;

constexpr Backend kBackend = CORVANE_TEST_HIDRAW ? Backend::Hidraw : Backend::Libusb;
constexpr const char *kOpenFailed =
	"Opening device 10C4:818A failed. Make sure you have the necessary permissions.\n";
constexpr int32_t kCapture_kHz = 94000;
constexpr int32_t kSilent_kHz = 101100;
// Reads enough to drain what hidapi queued before a change took effect.
constexpr int kPatience = 400;

class Nodes : public ::testing::Test {
protected:
	void SetUp() override
	{
		settings_ = corvane_sim::default_settings();
		std::vector<corvane_sim::FaultRequest> faults;
		std::string error;
		const std::string config = std::string("pace fast\nstation freq=") +
					   std::to_string(kCapture_kHz) + " file=\"" + CORVANE_TEST_CAPTURE +
					   "\"\nstation freq=" + std::to_string(kSilent_kHz) + "\n";
		ASSERT_TRUE(corvane_sim::apply_config(config, "test", settings_, faults, error)) << error;
		nodes_ = std::make_unique<corvane_sim::nodes::Testbed>(&settings_, kBackend);
		ASSERT_TRUE(nodes_->start(error)) << error;
	}

	void TearDown() override
	{
		corvane_close(dev_);  // the binding's record stays open, as a host keeps it
	}

	void start_capture() { capture_.emplace(); }

	std::string stop_capture()
	{
		std::string text = capture_->text();
		capture_.reset();
		return text;
	}

	void open_and_start()
	{
		ASSERT_EQ(corvane_open(&dev_, 0), 0);
		ASSERT_EQ(corvane_start(dev_, 1, 0, 1), 0);
	}

	// Polls until a new group comes; its result, or the first failure.
	int32_t next_group(corvane_reading &r)
	{
		for (int i = 0; i < kPatience; ++i) {
			const int32_t result = corvane_read_rds(dev_, &r);
			if (result != CORVANE_RDS_NOT_READY && result != CORVANE_RDS_REPEAT)
				return result;
		}
		return CORVANE_RDS_NOT_READY;
	}

	// readTuner until a group arrives; its result, or the first failure.
	jint read_group()
	{
		for (int i = 0; i < kPatience; ++i) {
			const jint result = host_.read_tuner();
			if (result != CORVANE_RDS_NOT_READY && result != CORVANE_RDS_REPEAT)
				return result;
		}
		return CORVANE_RDS_NOT_READY;
	}

	corvane_sim::Settings settings_;
	std::unique_ptr<corvane_sim::nodes::Testbed> nodes_;
	std::optional<corvane_test::StdoutCapture> capture_;
	corvane_device *dev_ = nullptr;
	fake_jni::Host host_;
};

// A set of register `reg`, as the stick receives it: 17 bytes, the value high byte first.
NodeTransfer set_of(int reg, uint16_t value)
{
	std::vector<unsigned char> d(17, 0);
	d[0] = static_cast<unsigned char>(reg + 1);
	d[1] = static_cast<unsigned char>(value >> 8);
	d[2] = static_cast<unsigned char>(value & 0xFF);
	return {true, d};
}

// Sets in full; gets by their ID and the length of the answer, as the
// registers' contents at power-up are the chip's business.
std::string describe(const std::vector<NodeTransfer> &transfers)
{
	std::string s;
	char buf[48];
	for (const NodeTransfer &t : transfers) {
		if (!t.set) {
			std::snprintf(buf, sizeof buf, "get %u: %zu bytes\n", t.data.empty() ? 0u : t.data[0],
				      t.data.size());
			s += buf;
			continue;
		}
		s += "set";
		for (unsigned char c : t.data) {
			std::snprintf(buf, sizeof buf, " %02X", c);
			s += buf;
		}
		s += "\n";
	}
	return s;
}

TEST_F(Nodes, OpenAndPowerUpSendTheExactTransfers)
{
	start_capture();
	open_and_start();
	const std::string out = stop_capture();

	// Every register read, the four settings written, then the scratch page.
	std::vector<NodeTransfer> expected;
	expected.reserve(16 + 5);
	for (int reg = 0; reg < 16; ++reg) {
		expected.push_back(
			{false, std::vector<unsigned char>(3, static_cast<unsigned char>(reg + 1))});
	}
	expected.push_back(set_of(2, 0x4801));  // DMUTE, RDSM, ENABLE
	expected.push_back(set_of(4, 0x1800));  // RDS, 50 us de-emphasis
	expected.push_back(set_of(5, 0x101F));  // seek threshold, 87.5-108 MHz, 100 kHz, volume 15
	expected.push_back(set_of(6, 0x006A));  // seek SNR and impulse thresholds
	expected.push_back({false, std::vector<unsigned char>(64, 20)});
	const std::vector<NodeTransfer> seen = nodes_->transfers();
	EXPECT_EQ(describe(expected), describe(seen));
	ASSERT_GE(seen.size(), 2u);
	// The identification, high byte first, as the driver printed it.
	EXPECT_EQ(seen[0].data, (std::vector<unsigned char>{1, 0x12, 0x42}));
	EXPECT_EQ(seen[1].data, (std::vector<unsigned char>{2, 0x12, 0x53}));
	EXPECT_NE(out.find("] 10C4:818A "), std::string::npos) << out;
	EXPECT_NE(out.find("Versions: sw=15, hw=2\nPart number:     0x1 (Si4700/01/02/03)\n"),
		  std::string::npos)
		<< out;
	EXPECT_NE(out.find("Device type:     0x9 (Si4703)\nCorvane firmware: 19\n"), std::string::npos)
		<< out;

	if (kBackend == Backend::Libusb) {
		// hidapi took the interface from the kernel's driver, and gives it back on close.
		EXPECT_FALSE(nodes_->driver_bound());
		corvane_close(dev_);
		dev_ = nullptr;
		EXPECT_TRUE(nodes_->driver_bound());
	}
}

TEST_F(Nodes, ALongRunKeepsOnlyTheLastTransfers)
{
	start_capture();
	open_and_start();
	stop_capture();
	int32_t kHz = 0;
	for (int i = 0; i < CORVANE_SIM_TRANSCRIPT_MAX; ++i)
		ASSERT_EQ(corvane_get_freq(dev_, &kHz), 0);
	const std::vector<NodeTransfer> seen = nodes_->transfers();
	ASSERT_EQ(seen.size(), static_cast<size_t>(CORVANE_SIM_TRANSCRIPT_MAX));
	// The power-up's transfers are the oldest, and gone: only reads are left.
	EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const NodeTransfer &t) { return t.set; }));
}

TEST_F(Nodes, TuneAndSeek)
{
	start_capture();
	open_and_start();
	stop_capture();
	ASSERT_EQ(corvane_set_freq(dev_, kCapture_kHz), 0);
	int32_t kHz = 0;
	ASSERT_EQ(corvane_get_freq(dev_, &kHz), 0);
	EXPECT_EQ(kHz, kCapture_kHz);
	corvane_reading r{};
	ASSERT_EQ(next_group(r), 0);
	std::vector<corvane_sim::Group> groups;
	std::string error;
	ASSERT_TRUE(corvane_sim::load_capture(CORVANE_TEST_CAPTURE, groups, error)) << error;
	// One of the capture's groups, its blocks in their places (which one
	// depends on how many hidapi queued meanwhile).
	const auto same = [&](const corvane_sim::Group &g) {
		return std::equal(g.block.begin(), g.block.end(), std::begin(r.block));
	};
	EXPECT_NE(std::find_if(groups.begin(), groups.end(), same), groups.end())
		<< std::hex << r.block[0] << " " << r.block[1] << " " << r.block[2] << " " << r.block[3];
	EXPECT_EQ(r.frequency, kCapture_kHz);

	// Up from the capture's station, the seek stops at the next one. hidapi
	// may still hold reports from the end of the tune, which show a finished
	// operation: the first of them ends the seek before the chip moved, so a
	// seek that stayed put is started once more.
	for (int attempt = 0; attempt < 3 && r.frequency != kSilent_kHz; ++attempt) {
		ASSERT_EQ(corvane_start_seek(dev_, 1, 1), 0);
		for (int i = 0; i < kPatience && r.frequency != kSilent_kHz; ++i)
			ASSERT_LE(corvane_read_rds(dev_, &r), 0);
	}
	EXPECT_EQ(r.frequency, kSilent_kHz);
	ASSERT_EQ(corvane_get_freq(dev_, &kHz), 0);
	EXPECT_EQ(kHz, kSilent_kHz);
}

// Faults at the device: what the driver returns and prints for each.
TEST_F(Nodes, DeviceFaults)
{
	start_capture();
	open_and_start();
	stop_capture();
	struct Case {
		const char *name;
		NodeFault fault;
		int32_t expected;
		const char *line;  // printed by the driver, or empty
	};
	const Case cases[] = {
		{"stalled CHANNEL set",
		 {NodeFault::Kind::Stall, 4, 1, 0},
		 CORVANE_ERR_XFER,
		 "corvane_set_report: hid_send_feature_report returned -1\n"},
		{"stalled READCHAN get",
		 {NodeFault::Kind::Stall, 12, 1, 0},
		 CORVANE_ERR_XFER,
		 "corvane_get_report: hid_get_feature_report returned -1\n"},
		{"input report cut to 7 bytes", {NodeFault::Kind::Short, 18, 1, 7}, -97, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		nodes_->add_fault(c.fault);
		start_capture();
		int32_t result = 0;
		if (c.fault.report_id == 4) {
			result = corvane_set_freq(dev_, kCapture_kHz);
		} else if (c.fault.report_id == 12) {
			int32_t kHz = 0;
			result = corvane_get_freq(dev_, &kHz);
		} else {
			// Reports hidapi queued before the fault come first.
			corvane_reading r{};
			for (int i = 0; i < kPatience && (result == 0 || result == CORVANE_RDS_NOT_READY ||
							  result == CORVANE_RDS_REPEAT);
			     ++i)
				result = corvane_read_rds(dev_, &r);
		}
		const std::string out = stop_capture();
		EXPECT_EQ(result, c.expected);
		EXPECT_EQ(out, c.line);
	}
}

TEST_F(Nodes, RefusedDetachFailsTheOpen)
{
	if (kBackend != Backend::Libusb)
		GTEST_SKIP() << "only the libusb backend detaches a kernel driver";
	nodes_->refuse_detach(true);
	start_capture();
	EXPECT_NE(corvane_open(&dev_, 0), 0);
	const std::string out = stop_capture();
	EXPECT_EQ(dev_, nullptr);
	EXPECT_NE(out.find(kOpenFailed), std::string::npos) << out;
	EXPECT_TRUE(nodes_->driver_bound());
}

TEST_F(Nodes, UnplugFailsReadsAndOpenWorksAfterReplug)
{
	ASSERT_TRUE(host_.open());
	ASSERT_EQ(host_.set_frequency(kCapture_kHz), kCapture_kHz);
	ASSERT_EQ(read_group(), 0);
	nodes_->unplug();
	// Groups hidapi took in before the unplug still come; then the reads fail.
	jint result = 0;
	for (int i = 0; i < kPatience && result >= CORVANE_RDS_REPEAT; ++i)
		result = host_.read_tuner();
	EXPECT_EQ(result, CORVANE_ERR_XFER);
	EXPECT_EQ(host_.read_tuner(), CORVANE_ERR_XFER);  // and stay failed

	std::string error;
	ASSERT_TRUE(nodes_->replug(error)) << error;
	ASSERT_TRUE(host_.open());
	EXPECT_EQ(host_.set_frequency(kCapture_kHz), kCapture_kHz);
	EXPECT_EQ(read_group(), 0);
	EXPECT_EQ(host_.reader.data.frequency, kCapture_kHz);
}

// A host that breaks the one-call-at-a-time rule when the stick goes:
// threads in readTuner, then one seeking as well, on one handle. Every call
// fails with its own code and the process lives on. (hidapi's hidraw
// backend replaces a handle's error text on each call: two calls failing at
// once on one handle freed it twice, in about half the runs of this test.)
TEST_F(Nodes, UnplugUnderReadersAndASeek)
{
	ASSERT_TRUE(host_.open());
	ASSERT_EQ(host_.set_frequency(kCapture_kHz), kCapture_kHz);
	ASSERT_EQ(read_group(), 0);
	// Failed calls return at once, so each phase has the threads fail side by
	// side thousands of times. A seek's transfer is slower than a failed read
	// and would thin out the readers' overlaps, hence a phase without it.
	constexpr auto kPhase = std::chrono::seconds(1);
	// More readers than two make a double free on one handle likelier.
	constexpr int kReaders = 4;
	std::atomic<bool> stop{false}, unplugged{false};
	std::atomic<int> wrong{0}, failed_reads{0};
	const auto reader = [&] {
		fake_jni::Env env;
		fake_jni::HostReader self;
		bool failed = false;
		while (!stop) {
			const jint result = Java_mervale_rds_input_NativeTunerGroupReader_readTuner(
				env.env(), self.object());
			if (result == CORVANE_ERR_XFER) {
				wrong += !unplugged;
				failed = true;
				++failed_reads;
			} else if (result != 0 && result != CORVANE_RDS_NOT_READY &&
				   result != CORVANE_RDS_REPEAT) {
				++wrong;
			} else {
				wrong += failed;  // no report once the handle has failed
			}
		}
	};
	start_capture();  // each failed seek prints its line
	std::vector<std::thread> readers;
	readers.reserve(kReaders);
	for (int i = 0; i < kReaders; ++i)
		readers.emplace_back(reader);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	unplugged = true;
	nodes_->unplug();
	std::this_thread::sleep_for(kPhase);
	int seeks = 0, failed_seeks = 0;
	for (const auto end = std::chrono::steady_clock::now() + kPhase;
	     std::chrono::steady_clock::now() < end; ++seeks) {
		failed_seeks += Java_mervale_rds_input_NativeTunerGroupReader_seek(
					host_.env.env(), host_.self(), JNI_TRUE) == JNI_FALSE;
	}
	stop = true;
	for (std::thread &t : readers)
		t.join();
	const std::string out = stop_capture();
	EXPECT_EQ(wrong, 0);
	EXPECT_GT(failed_reads, 0);
	EXPECT_GT(seeks, 0);
	EXPECT_EQ(failed_seeks, seeks);
	EXPECT_NE(out.find("corvane_set_report: hid_send_feature_report returned -1\n"), std::string::npos);
	EXPECT_EQ(host_.read_tuner(), CORVANE_ERR_XFER);
}

TEST_F(Nodes, SecondOpenInTheSameProcess)
{
	start_capture();
	ASSERT_TRUE(host_.open());
	ASSERT_EQ(host_.set_frequency(kCapture_kHz), kCapture_kHz);
	const std::string before = stop_capture();
	start_capture();
	const bool again = host_.open();
	const std::string out = stop_capture();
	if (kBackend == Backend::Libusb) {
		// The first handle still holds the interface: the kernel refuses a second claim.
		EXPECT_FALSE(again);
		EXPECT_NE(out.find(kOpenFailed), std::string::npos) << out;
	} else {
		// hidraw lets any number of handles share the node.
		EXPECT_TRUE(again);
		ASSERT_EQ(host_.set_frequency(kCapture_kHz), kCapture_kHz);
	}
	// Either way the record in use keeps working.
	EXPECT_EQ(read_group(), 0);
	EXPECT_EQ(host_.reader.data.frequency, kCapture_kHz);
}

}  // namespace

namespace {

// Each attached device of the configuration is a stick of its own.
TEST(NodesSticks, EveryAttachedDeviceIsAStick)
{
	corvane_sim::Settings settings = corvane_sim::default_settings();
	std::vector<corvane_sim::FaultRequest> faults;
	std::string error;
	ASSERT_TRUE(corvane_sim::apply_config(
		"pace fast\n"
		"device vid=10C4 pid=818A manufacturer=\"Silicon Labs\" serial=first\n"
		"device vid=10C4 pid=818A product=\"FM Radio\" serial=second\n",
		"test", settings, faults, error))
		<< error;
	corvane_sim::nodes::Testbed nodes(&settings, kBackend);
	ASSERT_TRUE(nodes.start(error)) << error;
	corvane_test::StdoutCapture capture;
	corvane_device *dev = nullptr;
	const int32_t result = corvane_open(&dev, 1);
	if (result == 0)
		corvane_close(dev);
	const std::string out = capture.text();
	EXPECT_EQ(result, 0);
	// The strings come from each stick's own descriptors (or uevent).
	EXPECT_NE(out.find("V='Silicon Labs' P='(null)' SN='first'\n"), std::string::npos) << out;
	EXPECT_NE(out.find("V='(null)' P='FM Radio' SN='second'\n"), std::string::npos) << out;
}

}  // namespace

namespace {

// hidraw's hid_read_timeout polls the node before it reads: the node shows a
// report while one is due, nothing while the station is silent, and its end
// once the stick is pulled.
TEST(NodesPoll, TimedReadsSeeWhatIsDue)
{
	if (kBackend != Backend::Hidraw)
		GTEST_SKIP() << "libusb's hidapi waits on its own queue, not on the node";
	corvane_sim::Settings settings = corvane_sim::default_settings();
	std::vector<corvane_sim::FaultRequest> faults;
	std::string error;
	ASSERT_TRUE(corvane_sim::apply_config("pace realtime\n", "test", settings, faults, error)) << error;
	corvane_sim::nodes::Testbed nodes(&settings, kBackend);
	ASSERT_TRUE(nodes.start(error)) << error;
	hid_device *h = hid_open(0x10C4, 0x818A, nullptr);
	ASSERT_NE(h, nullptr);
	unsigned char report[13] = {18};
	// The first report is due at once, the next 1/11.4 s later.
	EXPECT_EQ(hid_read_timeout(h, report, sizeof report, 1000), 13);
	EXPECT_EQ(hid_read_timeout(h, report, sizeof report, 5), 0);
	EXPECT_EQ(hid_read_timeout(h, report, sizeof report, 1000), 13);
	// A node whose stick is gone shows it, so the read fails rather than time out.
	nodes.unplug();
	EXPECT_EQ(hid_read_timeout(h, report, sizeof report, 1000), -1);
	hid_close(h);
}

}  // namespace
