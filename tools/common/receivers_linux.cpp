// SPDX-License-Identifier: MIT
// receivers_linux.cpp - the receivers' messages on Linux: hidapi from the
// process's global symbols, lsusb's identifiers, and the device node whose
// permissions the udev rule grants.
#include <dlfcn.h>
#include <unistd.h>

#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "receivers.h"
#include "receivers_system.h"

namespace corvane_tools::system_side {
namespace {

constexpr char kUdevRule[] = "70-corvane.rules";

// A number from a sysfs attribute such as busnum; -1 when unreadable.
int sysfs_number(const std::string &path)
{
	std::ifstream file(path);
	int value = -1;
	if (!(file >> value))
		return -1;
	return value;
}

// The device node hidapi opens for `path`: the path itself for the hidraw
// backend (/dev/hidraw0), /dev/bus/usb/BBB/DDD for the libusb backend's
// bus-port path (1-2:1.0); empty when it cannot be told.
std::string device_node(const char *path)
{
	if (path == nullptr || *path == '\0')
		return "";
	std::string text = path;
	if (text[0] == '/')
		return text;
	// libusb's "BUS-PORT[.PORT...]:CONFIG.INTERFACE": the USB device is
	// BUS-PORT in sysfs, which knows its bus and device numbers.
	const size_t colon = text.find(':');
	if (colon == std::string::npos || text.find('/') != std::string::npos)
		return "";
	const std::string sysfs = "/sys/bus/usb/devices/" + text.substr(0, colon) + "/";
	const int bus = sysfs_number(sysfs + "busnum");
	const int device = sysfs_number(sysfs + "devnum");
	if (bus < 0 || device < 0)
		return "";
	char node[64];
	std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, device);
	return node;
}

}  // namespace

void *hidapi_function(const char *name)
{
	return dlsym(RTLD_DEFAULT, name);
}

const char *const kWhereListed = "lsusb shows";

std::string listed_identifiers(uint16_t vendor_id, uint16_t product_id)
{
	return identifiers(vendor_id, product_id);
}

std::string permission_problem(const hid_device_info &device)
{
	const std::string node = device_node(device.path);
	if (!node.empty() && access(node.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
		return "this user may not open " + node + ": install the udev rule " + kUdevRule +
		       " and replug the stick (docs/hardware.md, \"Permissions\")";
	return "";
}

const char *const kWouldNotOpen =
	"another program may hold it, or the system's radio driver would not let it go (docs/hardware.md)";

}  // namespace corvane_tools::system_side
