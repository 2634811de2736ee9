// The shipped library with the system's real hidapi, on a machine without a
// receiver stick.
#include "corvane.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(SystemHidapi, NoStickMeansNoDeviceFound)
{
	corvane_device *dev = nullptr;
	fflush(stdout);
	::testing::internal::CaptureStdout();
	const int32_t result = corvane_open(&dev, 0);
	fflush(stdout);
	const std::string out = ::testing::internal::GetCapturedStdout();
	if (out.find("] ") != std::string::npos)
		GTEST_SKIP() << "a supported receiver is attached to this machine";
	EXPECT_EQ(result, -1);
	EXPECT_EQ(out, "No Corvane device found!\n");
	EXPECT_EQ(dev, nullptr);
}
