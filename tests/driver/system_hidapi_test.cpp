// SPDX-License-Identifier: MIT
// The shipped library with the system's real hidapi, on a machine without a
// receiver stick.
#include "corvane.h"
#include "corvane_test_platform.h"
#include "corvane_test_stdout.h"

#include <gtest/gtest.h>

#include <string>

TEST(SystemHidapi, NoStickMeansNoDeviceFound)
{
	corvane_device *dev = nullptr;
	int32_t result = 0;
	std::string out;
	{
		corvane_test::StdoutCapture capture;
		result = corvane_open(&dev, 0);
		out = capture.text();
	}
	if (out.find("] ") != std::string::npos)
		GTEST_SKIP() << "a supported receiver is attached to this machine";
	if (corvane_test::under_wine())
		GTEST_SKIP()
			<< "under Wine 8.0 hidapi's hid_init fails (a cfgmgr32 function Wine lacks): no list "
			   "of devices here says what Windows would give; the open ran and returned "
			<< result;
	EXPECT_EQ(result, -1);
	EXPECT_EQ(out, "No Corvane device found!\n");
	EXPECT_EQ(dev, nullptr);
}
