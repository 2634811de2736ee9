// SPDX-License-Identifier: MIT
// The report-level stick's answers held to a recording: a script of feature
// reports and input reports run on the class and, through hidapi's functions,
// on the hidapi-level front-end, both compared with the recording byte for
// byte.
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
	std::vector<uint8_t> data;         // a set's report; a get's report ID alone
	int result;                        // the length taken or answered, or -1
	std::vector<uint8_t> answer = {};  // a get's answer, as far as it is recorded
};

// Power up with RDS, tune to the station, poll STATUSRSSI through the tune,
// then the LED, the scratch report and the requests the stick refuses.
const std::vector<Step> kScript = {
	{true, {3, 0x00, 0x01}, 3},                     // POWERCFG: ENABLE
	{true, {5, 0x10, 0x00}, 3},                     // SYSCONFIG1: RDS
	{true, {6, 0x00, 0x0F}, 3},                     // SYSCONFIG2: band 87.5-108, 200 kHz
	{true, {4, 0x80, 0x1A}, 3},                     // CHANNEL: TUNE to 92.7 MHz
	{false, {11}, 3, {11, 0x00, 0x08}},             // still tuning
	{false, {11}, 3, {11, 0x49, 0x2D}},             // tuned: STC set
	{false, {12}, 3, {12, 0x00, 0x1A}},             // READCHAN
	{true, {4, 0x00, 0x1A}, 3},                     // TUNE clear
	{false, {11}, 3, {11, 0x09, 0x2D}},             // STC cleared with TUNE
	{false, {1}, 3, {1, 0x12, 0x42}},               // DEVICEID
	{false, {2}, 3, {2, 0x12, 0x53}},               // CHIPID
	{false, {3}, 3, {3, 0x00, 0x01}},               // POWERCFG as set
	{true, {19, 0x35, 0x01}, 3},                    // LED on
	{true, {19, 0x34, 0x01}, -1},                   // not the LED command: refused
	{true, {1, 0x12}, -1},                          // too short: refused
	{true, {17, 0x00, 0x00}, -1},                   // register report 17 does not exist
	{false, {20}, 64, {20, 21, 3, 0, 0, 0, 0, 0}},  // scratch: the versions, zeros after
	{false, {19}, -1},
	{false, {18}, -1},
	{false, {0}, -1},  // nothing to get
};

// The first input reports: report 18, then registers 10 to 15 high byte first.
const std::vector<std::vector<uint8_t>> kFirstReports = {
	{0x12, 0x89, 0x2D, 0x00, 0x1A, 0x22, 0x05, 0x25, 0x43, 0x73, 0x74, 0x61, 0x6E},
	{0x12, 0x89, 0x2D, 0x00, 0x1A, 0x22, 0x05, 0x05, 0x48, 0xA6, 0xA8, 0x52, 0x41},
	{0x12, 0x89, 0x2D, 0x00, 0x1A, 0x22, 0x05, 0x05, 0x49, 0xAA, 0xBB, 0x44, 0x49},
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
			EXPECT_EQ(step.result, stick.set_feature(step.data.data(), step.data.size()));
			EXPECT_EQ(step.result,
				  hid_send_feature_report(dev, step.data.data(), step.data.size()));
			continue;
		}
		uint8_t through_hidapi[64] = {step.data[0]};
		uint8_t got[64] = {};
		ASSERT_EQ(step.result, stick.get_feature(step.data[0], got, sizeof got));
		ASSERT_EQ(step.result, hid_get_feature_report(dev, through_hidapi, sizeof through_hidapi));
		const size_t n = step.answer.size();
		EXPECT_EQ(step.answer, std::vector<uint8_t>(got, got + n));
		EXPECT_EQ(step.answer, std::vector<uint8_t>(through_hidapi, through_hidapi + n));
	}
	EXPECT_EQ(corvane_sim_led_state(), stick.chip().led());

	// The groups as they come, wrapping past the capture's end: the first
	// ones as recorded, and all of them alike through hidapi's read.
	std::vector<std::vector<uint8_t>> reports;
	for (size_t i = 0; i < 40; ++i) {
		uint8_t through_hidapi[64] = {};
		ASSERT_EQ(corvane_sim::kRdsReportLength,
			  hid_read(dev, through_hidapi, sizeof through_hidapi));
		const corvane_sim::InputReport got = stick.next_input_report(corvane_sim::Chip::Clock::now());
		reports.emplace_back(got.begin(), got.end());
		ASSERT_EQ(
			std::vector<uint8_t>(through_hidapi, through_hidapi + corvane_sim::kRdsReportLength),
			reports.back())
			<< "report " << i;
	}
	for (size_t i = 0; i < kFirstReports.size(); ++i)
		EXPECT_EQ(kFirstReports[i], reports.at(i)) << "report " << i;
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
