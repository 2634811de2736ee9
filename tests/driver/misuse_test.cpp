// SPDX-License-Identifier: MIT
// Calls the driver refuses before touching the receiver: no record, a record
// that was never powered up, a frequency outside the band, null outputs.
#include "driver_test_support.h"

using namespace corvane_test;

namespace {

TEST_F(SimulatedReceiver, NullRecordIsRefusedByEveryOperation)
{
	corvane_reading reading{};
	int32_t freq = 0;
	EXPECT_EQ(corvane_open(nullptr, 0), CORVANE_ERR_NULL);
	EXPECT_EQ(corvane_start(nullptr, 1, 0, 1), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_set_freq(nullptr, 100000), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_get_freq(nullptr, &freq), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_start_seek(nullptr, 1, 1), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_read_rds(nullptr, &reading), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_set_led_state(nullptr, 1), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_get_scratch_page_versions(nullptr), CORVANE_ERR_NODEV);

	// A record that corvane_open did not fill has no handle.
	corvane_device blank{};
	EXPECT_EQ(corvane_start(&blank, 1, 0, 1), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_set_led_state(&blank, 1), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_sim_transcript_size(), 0u);
}

TEST_F(SimulatedReceiver, RecordNeverPoweredUpCannotTuneSeekOrPoll)
{
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	corvane_sim_fail_nth(CORVANE_SIM_SET, 1, -1);  // power-up fails at POWERCFG
	ASSERT_EQ(corvane_start(dev_, 1, 0, 1), -2);
	ASSERT_EQ(dev_->spacing, 0);
	corvane_sim_transcript_clear();

	corvane_reading reading{};
	int32_t freq = 12345;
	EXPECT_EQ(corvane_set_freq(dev_, 100000), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_get_freq(dev_, &freq), CORVANE_ERR_NODEV);
	EXPECT_EQ(freq, 12345);
	EXPECT_EQ(corvane_start_seek(dev_, 1, 1), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_read_rds(dev_, &reading), CORVANE_ERR_NODEV);
	EXPECT_EQ(corvane_sim_transcript_size(), 0u);

	// A later start that succeeds makes the record usable.
	ASSERT_EQ(corvane_start(dev_, 1, 0, 1), 0);
	EXPECT_EQ(corvane_set_freq(dev_, 100000), 0);
}

TEST_F(SimulatedReceiver, NullOutputsAreRefused)
{
	open_and_start();
	EXPECT_EQ(corvane_get_freq(dev_, nullptr), CORVANE_ERR_NULL);
	EXPECT_EQ(corvane_read_rds(dev_, nullptr), CORVANE_ERR_NULL);
	EXPECT_EQ(corvane_sim_transcript_size(), 0u);
}

TEST_F(SimulatedReceiver, CloseReleasesTheHandle)
{
	configure("exclusive 1\n");
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	corvane_device *second = nullptr;
	start_capture();
	EXPECT_EQ(corvane_open(&second, 0), -1);
	stop_capture();
	corvane_close(dev_);
	dev_ = nullptr;
	ASSERT_EQ(corvane_open(&dev_, 0), 0);
	corvane_close(nullptr);  // ignored
}

}  // namespace
