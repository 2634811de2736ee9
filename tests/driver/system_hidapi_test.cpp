// The shipped library with the system's real hidapi, on a machine without a
// receiver stick.
#include "corvane.h"
#include "corvane_test_stdout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(SystemHidapi, NoStickMeansNoDeviceFound)
{
	corvane_device *dev = nullptr;
	std::optional<corvane_test::StdoutCapture> capture(std::in_place);
	const int32_t result = corvane_open(&dev, 0);
	const std::string out = capture->text();
	capture.reset();
	if (out.find("] ") != std::string::npos)
		GTEST_SKIP() << "a supported receiver is attached to this machine";
	EXPECT_EQ(result, -1);
	EXPECT_EQ(out, "No Corvane device found!\n");
	EXPECT_EQ(dev, nullptr);
}
