// SPDX-License-Identifier: MIT
// The one receiver fixture: a reset stick for each test, and whatever it
// left open closed after it.
#include "corvane_test_fixture.h"

#include "registers.h"

namespace corvane_test {
namespace {

using namespace corvane;

constexpr unsigned short kVendorId = 0x10C4;
constexpr unsigned short kProductId = 0x818A;
// The most status reads a tune() waits for STC.
constexpr int kTuneStatusReads = 10;

}  // namespace

void SimulatedReceiver::SetUp()
{
	corvane_sim_reset();
	configure("pace fast\n");
}

void SimulatedReceiver::TearDown()
{
	capture_.reset();
	corvane_close(dev_);
	if (stick_ != nullptr)
		hid_close(stick_);
}

void SimulatedReceiver::configure(const std::string &text)
{
	const auto error = add_configuration(text);
	ASSERT_FALSE(error) << *error;
}

void SimulatedReceiver::start_capture()
{
	capture_.emplace();
}

std::string SimulatedReceiver::stop_capture()
{
	std::string out = capture_ ? capture_->text() : std::string();
	capture_.reset();
	return out;
}

void SimulatedReceiver::open_and_start(uint8_t space, uint8_t band, uint8_t de)
{
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	ASSERT_EQ(corvane_start(dev_, space, band, de), 0);
	corvane_sim_transcript_clear();
}

void SimulatedReceiver::power_up(int band, int space)
{
	stick_ = hid_open(kVendorId, kProductId, nullptr);
	ASSERT_NE(nullptr, stick_);
	set(POWERCFG, POWERCFG_DMUTE | POWERCFG_RDSM | POWERCFG_ENABLE);
	set(SYSCONFIG1, SYSCONFIG1_RDS);
	// Seek threshold 16 and volume 15, as the driver sets them.
	set(SYSCONFIG2, static_cast<uint16_t>(16 << SYSCONFIG2_SEEKTH_SHIFT | band << SYSCONFIG2_BAND_SHIFT |
					      space << SYSCONFIG2_SPACE_SHIFT | SYSCONFIG2_VOLUME));
}

int SimulatedReceiver::set(int reg, uint16_t value)
{
	unsigned char buf[REGISTER_REPORT_LENGTH] = {static_cast<unsigned char>(reg + 1),
						     static_cast<unsigned char>(value >> 8),
						     static_cast<unsigned char>(value & 0xFF)};
	return hid_send_feature_report(stick_, buf, sizeof buf);
}

uint16_t SimulatedReceiver::get(int reg)
{
	unsigned char buf[REGISTER_REPORT_LENGTH] = {static_cast<unsigned char>(reg + 1)};
	// The stick answers with its 3-byte feature report, ID included, however
	// large the buffer.
	constexpr int kStickFeatureReportLength = 3;
	EXPECT_EQ(kStickFeatureReportLength, hid_get_feature_report(stick_, buf, sizeof buf));
	return static_cast<uint16_t>(buf[1] << 8 | buf[2]);
}

Report SimulatedReceiver::read(int timeout_ms)
{
	unsigned char buf[RDS_REPORT_LENGTH] = {RDS_REPORT_ID};
	Report r;
	r.length = hid_read_timeout(stick_, buf, sizeof buf, timeout_ms);
	for (size_t i = 0; i < r.regs.size(); ++i)
		r.regs[i] = static_cast<uint16_t>(buf[1 + 2 * i] << 8 | buf[2 + 2 * i]);
	return r;
}

void SimulatedReceiver::tune(int channel)
{
	set(CHANNEL, static_cast<uint16_t>(CHANNEL_TUNE | channel));
	for (int i = 0; i < kTuneStatusReads && !(get(STATUSRSSI) & STATUSRSSI_STC); ++i) {
	}
	set(CHANNEL, static_cast<uint16_t>(channel));
}

}  // namespace corvane_test
