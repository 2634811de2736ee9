// SPDX-License-Identifier: MIT
// The report-level stick answers as the hidapi-level front-end does: the
// same script of feature reports and input reports run on both, byte for
// byte, so that the front-ends built on it cannot drift from the oldest one.
#include "report_stick.h"

#include "corvane_sim.h"
#include "corvane_test_receiver.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <string>
#include <vector>

namespace {

using corvane_sim::ReportStick;

struct Step {
	bool set;
	std::vector<uint8_t> data;  // a set's report; a get's report ID alone
};

// Power up with RDS, tune to the station, poll STATUSRSSI through the tune,
// then the LED, the scratch report and the requests the stick refuses.
const std::vector<Step> kScript = {
	{true, {3, 0x00, 0x01}},    // POWERCFG: ENABLE
	{true, {5, 0x10, 0x00}},    // SYSCONFIG1: RDS
	{true, {6, 0x00, 0x0F}},    // SYSCONFIG2: band 87.5-108, 200 kHz
	{true, {4, 0x80, 0x1A}},    // CHANNEL: TUNE to 92.7 MHz
	{false, {11}}, {false, {11}}, {false, {12}},
	{true, {4, 0x00, 0x1A}},    // TUNE clear
	{false, {11}}, {false, {1}}, {false, {2}}, {false, {3}},
	{true, {19, 0x35, 0x01}},   // LED on
	{true, {19, 0x34, 0x01}},   // not the LED command: refused
	{true, {1, 0x12}},          // too short: refused
	{true, {17, 0x00, 0x00}},   // register report 17 does not exist
	{false, {20}},              // scratch: the versions
	{false, {19}}, {false, {18}}, {false, {0}},  // nothing to get
};

std::string config_text()
{
	return "pace fast\nversions sw=21 hw=3\nstation freq=92700 file=" +
	       corvane_test::capture_path("radio-f1.hex") + " end=loop\n";
}

TEST(ReportStick, AnswersLikeTheHidapiFrontEnd)
{
	corvane_sim_reset();
	ASSERT_EQ(std::nullopt, corvane_test::add_configuration(config_text()));
	hid_device *dev = hid_open(0x10C4, 0x818A, nullptr);
	ASSERT_NE(nullptr, dev);

	corvane_sim::Settings settings = corvane_sim::default_settings();
	std::vector<corvane_sim::FaultRequest> faults;
	std::string error;
	ASSERT_TRUE(corvane_sim::apply_config(config_text(), "test", settings, faults, error)) << error;
	ReportStick stick(&settings, 0);

	for (size_t i = 0; i < kScript.size(); ++i) {
		const Step &step = kScript[i];
		SCOPED_TRACE("step " + std::to_string(i));
		if (step.set) {
			EXPECT_EQ(hid_send_feature_report(dev, step.data.data(), step.data.size()),
				  stick.set_feature(step.data.data(), step.data.size()));
			continue;
		}
		uint8_t expected[64] = {step.data[0]};
		uint8_t got[64] = {};
		const int n = hid_get_feature_report(dev, expected, sizeof expected);
		ASSERT_EQ(n, stick.get_feature(step.data[0], got, sizeof got));
		if (n > 0) {
			EXPECT_EQ(std::vector<uint8_t>(expected, expected + n), std::vector<uint8_t>(got, got + n));
		}
	}
	EXPECT_EQ(corvane_sim_led_state(), stick.chip().led());

	// The groups as they come, wrapping past the capture's end.
	for (int i = 0; i < 40; ++i) {
		uint8_t expected[64] = {};
		ASSERT_EQ(corvane_sim::kRdsReportLength, hid_read(dev, expected, sizeof expected));
		const corvane_sim::InputReport got = stick.next_input_report(corvane_sim::Chip::Clock::now());
		ASSERT_EQ(std::vector<uint8_t>(expected, expected + corvane_sim::kRdsReportLength),
			  std::vector<uint8_t>(got.begin(), got.end())) << "report " << i;
	}
	hid_close(dev);
}

// A control transfer with a smaller buffer gets the report cut, ID first.
TEST(ReportStick, GetIsCutToTheRequestedLength)
{
	corvane_sim::Settings settings = corvane_sim::default_settings();
	ReportStick stick(&settings, 0);
	uint8_t out[64] = {};
	EXPECT_EQ(2, stick.get_feature(1, out, 2));
	EXPECT_EQ((std::vector<uint8_t>{1, 0x12, 0}), std::vector<uint8_t>(out, out + 3));
	EXPECT_EQ(64, stick.get_feature(20, out, sizeof out));
	EXPECT_EQ(15, out[1]);
	EXPECT_EQ(2, out[2]);
}

}  // namespace
