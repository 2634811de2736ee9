// SPDX-License-Identifier: MIT
// The device-level stick where a real one would catch a careless program:
// what its report descriptor declares, strings beyond the first Unicode
// plane, an interface the kernel driver still holds, and an unplug while a
// read waits. Each test runs in a process of its own.
#include "corvane.h"
#include "corvane_internal.h"
#include "descriptors.h"
#include "testbed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <hidapi.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using corvane_sim::nodes::Backend;
using namespace std::chrono_literals;

constexpr Backend kBackend = CORVANE_TEST_HIDRAW ? Backend::Hidraw : Backend::Libusb;

// The sticks of `config` at their nodes, for the length of a test.
struct Sticks {
	explicit Sticks(const std::string &config)
	{
		std::vector<corvane_sim::FaultRequest> faults;
		std::string error;
		EXPECT_TRUE(corvane_sim::apply_config(config, "test", settings, faults, error)) << error;
		nodes = std::make_unique<corvane_sim::nodes::Testbed>(&settings, kBackend);
		EXPECT_TRUE(nodes->start(error)) << error;
	}
	corvane_sim::Settings settings = corvane_sim::default_settings();
	std::unique_ptr<corvane_sim::nodes::Testbed> nodes;
};

// Each report's size in bytes as the descriptor declares it, by kind and ID:
// the data alone, since a report's size never counts its ID byte.
std::map<std::pair<uint8_t, uint8_t>, unsigned> declared_sizes(const corvane_sim::nodes::Bytes &d)
{
	constexpr uint8_t kReportSize = 0x74, kReportCount = 0x94, kReportId = 0x84;
	constexpr uint8_t kInput = 0x80, kFeature = 0xB0;
	std::map<std::pair<uint8_t, uint8_t>, unsigned> bits;
	unsigned size = 0, count = 0;
	uint8_t id = 0;
	for (size_t i = 0; i < d.size();) {
		const uint8_t prefix = d[i];
		const size_t length = (prefix & 3) == 3 ? 4 : prefix & 3;
		unsigned value = 0;
		for (size_t k = 0; k < length && i + 1 + k < d.size(); ++k)
			value |= static_cast<unsigned>(d[i + 1 + k]) << (8 * k);
		const uint8_t tag = prefix & 0xFC;
		if (tag == kReportSize)
			size = value;
		if (tag == kReportCount)
			count = value;
		if (tag == kReportId)
			id = static_cast<uint8_t>(value);
		if (tag == kInput || tag == kFeature)
			bits[{tag, id}] += size * count;
		i += 1 + length;
	}
	for (auto &[report, n] : bits)
		n /= 8;
	return bits;
}

TEST(StickEdges, TheReportDescriptorDeclaresEachReportWithoutItsId)
{
	const auto sizes = declared_sizes(corvane_sim::nodes::report_descriptor());
	std::map<std::pair<uint8_t, uint8_t>, unsigned> expected;
	for (uint8_t id = 1; id <= 16; ++id)
		expected[{0xB0, id}] = 2;  // one register, high byte first
	expected[{0xB0, 19}] = 2;          // the LED
	expected[{0xB0, 20}] = 63;         // the scratch report
	expected[{0x80, 18}] = 12;         // registers 10 to 15
	EXPECT_EQ(expected, sizes);
}

// Above U+FFFF a character is two UTF-16 units in the string descriptor and
// four bytes of UTF-8 in uevent: both backends give it back whole. A
// descriptor stays within its one-byte length, cut before a character
// rather than inside one.
TEST(StickEdges, StringsBeyondTheFirstPlane)
{
	// hidraw's hidapi decodes uevent's UTF-8 by the locale, as a program
	// that shows such strings sets it.
	ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
	Sticks sticks("device vid=10C4 pid=818A serial=\"sim-\xF0\x9F\x93\xBB\"\n");
	hid_device_info *list = hid_enumerate(0x10C4, 0x818A);
	ASSERT_NE(list, nullptr);
	ASSERT_NE(list->serial_number, nullptr);
	EXPECT_EQ(std::wstring(L"sim-\U0001F4FB"), list->serial_number);
	hid_free_enumeration(list);

	corvane_sim::AttachedDevice device;
	device.serial = std::wstring(125, L'x') + L"\U0001F4FB";
	const corvane_sim::nodes::Bytes d =
		corvane_sim::nodes::string_descriptor(device, corvane_sim::nodes::kSerial);
	EXPECT_EQ(d.size(), d[0]);
	EXPECT_EQ(2u + 2 * 125, d.size()) << "the pair would make 256 bytes";
}

// The kernel lets one owner hold an interface: its driver, until detached,
// or one open file.
TEST(StickEdges, AClaimWhileTheKernelDriverIsBoundIsRefused)
{
	if (kBackend != Backend::Libusb)
		GTEST_SKIP() << "hidraw has no interface to claim";
	Sticks sticks("");
	// The only stick: bus 1, the first device number.
	const int fd = open("/dev/bus/usb/001/002", O_RDWR);
	ASSERT_GE(fd, 0) << std::strerror(errno);
	unsigned int interface = 0;
	errno = 0;
	EXPECT_EQ(-1, ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface));
	EXPECT_EQ(EBUSY, errno);
	EXPECT_TRUE(sticks.nodes->driver_bound());

	usbdevfs_ioctl detach{0, static_cast<int>(USBDEVFS_DISCONNECT), nullptr};
	ASSERT_EQ(0, ioctl(fd, USBDEVFS_IOCTL, &detach)) << std::strerror(errno);
	EXPECT_FALSE(sticks.nodes->driver_bound());
	EXPECT_EQ(0, ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface)) << std::strerror(errno);
	const int other = open("/dev/bus/usb/001/002", O_RDWR);
	ASSERT_GE(other, 0);
	errno = 0;
	EXPECT_EQ(-1, ioctl(other, USBDEVFS_CLAIMINTERFACE, &interface));
	EXPECT_EQ(EBUSY, errno);
	close(other);
	close(fd);
}

// A read waiting on a silent station fails at once when the stick goes.
TEST(StickEdges, AnUnplugEndsAWaitingRead)
{
	Sticks sticks("pace fast\ntune reads=0\nstation freq=94000 end=silent\n"
		      "group freq=94000 C204 1120 80E1 DDC0\n");
	corvane_device *dev = nullptr;
	ASSERT_EQ(0, corvane_open(&dev, 0));
	ASSERT_EQ(0, corvane_start(dev, 1, 0, 1));
	ASSERT_EQ(0, corvane_set_freq(dev, 94000));
	corvane_reading r{};
	int32_t result = CORVANE_RDS_NOT_READY;
	for (int i = 0; i < 100 && result != 0; ++i)
		result = corvane_read_rds(dev, &r);
	ASSERT_EQ(0, result) << "the station's one group";
	// Reports the tune left queued come first; then the read waits.
	auto waiting = std::async(std::launch::async, [dev] {
		corvane_reading next{};
		int32_t rc = CORVANE_RDS_NOT_READY;
		while (rc == CORVANE_RDS_NOT_READY || rc == CORVANE_RDS_REPEAT)
			rc = corvane_read_rds(dev, &next);
		return rc;
	});
	ASSERT_EQ(std::future_status::timeout, waiting.wait_for(300ms)) << "the read did not wait";
	sticks.nodes->unplug();
	ASSERT_EQ(std::future_status::ready, waiting.wait_for(5s)) << "the read still waits";
	EXPECT_EQ(CORVANE_ERR_XFER, waiting.get());
	corvane_close(dev);
}

#if CORVANE_TEST_HIDRAW
// A stick the testbed will not number leaves no handler behind on its node:
// an ioctl there later must not reach the stick that was given up.
TEST(StickEdges, AStickThatFailsToPlugLeavesNoHandlerOnItsNode)
{
	Sticks sticks("pace fast\n");
	sticks.nodes->unplug();
	sticks.nodes->refuse_numbering(true);
	std::string error;
	EXPECT_FALSE(sticks.nodes->replug(error));
	EXPECT_EQ("cannot record the device number of /dev/hidraw1", error);

	const int fd = open("/dev/hidraw1", O_RDWR | O_NONBLOCK | O_CLOEXEC);
	ASSERT_LE(0, fd) << std::strerror(errno);
	hidraw_devinfo info{};
	EXPECT_EQ(-1, ioctl(fd, HIDIOCGRAWINFO, &info)) << "answered by a stick that is gone";
	close(fd);
}
#endif

}  // namespace
