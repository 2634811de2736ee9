// sim_test.h - a fixture that opens the simulated stick and talks registers.
#ifndef CORVANE_SIM_TEST_H
#define CORVANE_SIM_TEST_H

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <hidapi.h>

#include "corvane_sim.h"

namespace sim_test {

enum : int { kDeviceId = 0, kChipId = 1, kPowerCfg = 2, kChannel = 3, kSysConfig1 = 4, kSysConfig2 = 5,
	     kStatusRssi = 10, kReadChan = 11 };

constexpr uint16_t kPowerUp = 0x4801;  // DMUTE, RDSM, ENABLE
constexpr uint16_t kSkMode = 0x0400;
constexpr uint16_t kSeekUp = 0x0200;
constexpr uint16_t kSeek = 0x0100;
constexpr uint16_t kTune = 0x8000;
constexpr uint16_t kRdsOn = 0x1000;
constexpr uint16_t kRdsr = 0x8000;
constexpr uint16_t kStc = 0x4000;
constexpr uint16_t kSfBl = 0x2000;
constexpr uint16_t kRdss = 0x0800;
constexpr uint16_t kStereo = 0x0100;
constexpr uint16_t kRssi = 0x00FF;
constexpr uint16_t kChan = 0x03FF;

inline uint16_t sysconfig2(int band, int space)
{
	return static_cast<uint16_t>(0x1000 | band << 6 | space << 4 | 0x000F);
}

// Registers 10 to 15 of one input report.
struct Report {
	int length = 0;
	std::array<uint16_t, 6> regs{};
	uint16_t status() const { return regs[0]; }
	uint16_t readchan() const { return regs[1]; }
	std::array<uint16_t, 4> blocks() const { return {regs[2], regs[3], regs[4], regs[5]}; }
};

class SimTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		corvane_sim_reset();
		configure("pace fast");
	}

	void TearDown() override
	{
		if (dev_) {
			hid_close(dev_);
		}
	}

	void configure(const std::string &text)
	{
		char err[512] = "";
		ASSERT_EQ(0, corvane_sim_configure(text.c_str(), nullptr, err, sizeof err)) << err;
	}

	// Opens the stick and powers it up as the driver does: band 0, 100 kHz.
	void power_up(int band = 0, int space = 1)
	{
		dev_ = hid_open(0x10C4, 0x818A, nullptr);
		ASSERT_NE(nullptr, dev_);
		set(kPowerCfg, kPowerUp);
		set(kSysConfig1, kRdsOn);
		set(kSysConfig2, sysconfig2(band, space));
	}

	int set(int reg, uint16_t value)
	{
		unsigned char buf[17] = {static_cast<unsigned char>(reg + 1), static_cast<unsigned char>(value >> 8),
					 static_cast<unsigned char>(value & 0xFF)};
		return hid_send_feature_report(dev_, buf, sizeof buf);
	}

	uint16_t get(int reg)
	{
		unsigned char buf[17] = {static_cast<unsigned char>(reg + 1)};
		EXPECT_EQ(3, hid_get_feature_report(dev_, buf, sizeof buf));  // the stick's report, ID included
		return static_cast<uint16_t>(buf[1] << 8 | buf[2]);
	}

	Report read(int timeout_ms = -1)
	{
		unsigned char buf[13] = {18};
		Report r;
		r.length = hid_read_timeout(dev_, buf, sizeof buf, timeout_ms);
		for (int i = 0; i < 6; ++i) {
			r.regs[i] = static_cast<uint16_t>(buf[1 + 2 * i] << 8 | buf[2 + 2 * i]);
		}
		return r;
	}

	// Tunes to `channel` and waits for STC by status reads, then ends the tune.
	void tune(int channel)
	{
		set(kChannel, static_cast<uint16_t>(kTune | channel));
		for (int i = 0; i < 10 && !(get(kStatusRssi) & kStc); ++i) {
		}
		set(kChannel, static_cast<uint16_t>(channel));
	}

	hid_device *dev_ = nullptr;
};

}  // namespace sim_test

#endif
