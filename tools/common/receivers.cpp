// SPDX-License-Identifier: MIT
// receivers.cpp - the table of supported receivers and the messages about
// opening and reading them.
#include "receivers.h"

#include <dlfcn.h>
#include <unistd.h>

#include <hidapi/hidapi.h>

#include "arguments.h"
#include "corvane.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace corvane_tools {
namespace {

// The driver's table: a row that repeats an earlier row's identifiers is
// never found, as the driver never shows its name either.
constexpr SupportedReceiver kReceivers[] = {
#define CORVANE_RECEIVER(vendor, product, name, rule_comment) {vendor, product, name},
#include "receivers.def"
#undef CORVANE_RECEIVER
};

constexpr char kUdevRule[] = "70-corvane.rules";

// "10C4:818A, 06E1:A155, 1B80:D700 or 10C5:819A", from the table, each
// identifier pair once.
std::string supported_identifiers()
{
	std::vector<std::string> pairs;
	for (const SupportedReceiver &r : kReceivers) {
		if (find_receiver(r.vendor_id, r.product_id) != &r)
			continue;
		pairs.push_back(identifiers(r.vendor_id, r.product_id));
	}
	return one_of(pairs);
}

// The device node hidapi opens for `path`: the path itself for the hidraw
// backend (/dev/hidraw0), /dev/bus/usb/BBB/DDD for the libusb backend's
// bus-port path (1-2:1.0); empty when it cannot be told.
std::string device_node(const char *path);

// A number from a sysfs attribute such as busnum; -1 when unreadable.
int sysfs_number(const std::string &path)
{
	std::ifstream file(path);
	int value = -1;
	if (!(file >> value))
		return -1;
	return value;
}

}  // namespace

std::string identifiers(uint16_t vendor_id, uint16_t product_id)
{
	char text[16];
	std::snprintf(text, sizeof text, "%04X:%04X", vendor_id, product_id);
	return text;
}

const SupportedReceiver *find_receiver(uint16_t vendor_id, uint16_t product_id)
{
	for (const SupportedReceiver &r : kReceivers)
		if (r.vendor_id == vendor_id && r.product_id == product_id)
			return &r;
	return nullptr;
}

AttachedReceivers::AttachedReceivers()
{
	using Enumerate = hid_device_info *(*)(unsigned short, unsigned short);
	const auto enumerate = reinterpret_cast<Enumerate>(dlsym(RTLD_DEFAULT, "hid_enumerate"));
	free_ = reinterpret_cast<void (*)(hid_device_info *)>(dlsym(RTLD_DEFAULT, "hid_free_enumeration"));
	if (enumerate == nullptr || free_ == nullptr)
		return;
	listed_ = true;
	devices_ = enumerate(0, 0);
	for (const hid_device_info *d = devices_; d != nullptr; d = d->next)
		if (find_receiver(d->vendor_id, d->product_id) != nullptr)
			supported_.push_back(d);
}

AttachedReceivers::~AttachedReceivers()
{
	if (devices_ != nullptr)
		free_(devices_);
}

namespace {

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

std::string nothing_attached()
{
	return "no supported receiver is attached: plug the stick in (lsusb shows " +
	       supported_identifiers() + ")";
}

std::string open_failure(int32_t index, int32_t result)
{
	const AttachedReceivers attached;
	const auto &found = attached.supported();
	if (!attached.listed() || result != CORVANE_OPEN_FAILED)
		return "no receiver opened at index " + std::to_string(index) + " (driver result " +
		       std::to_string(result) + ")";
	if (found.empty())
		return nothing_attached();
	if (static_cast<size_t>(index) >= found.size())
		return "no receiver at index " + std::to_string(index) + ": " + std::to_string(found.size()) +
		       " supported receiver" + (found.size() == 1 ? " is" : "s are") +
		       " attached, from index 0 (corvane-rds --list shows them)";
	const hid_device_info *d = found[static_cast<size_t>(index)];
	const std::string which =
		"receiver " + std::to_string(index) + " (" + identifiers(d->vendor_id, d->product_id) + ")";
	const std::string node = device_node(d->path);
	if (!node.empty() && access(node.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
		return which + " is attached, but this user may not open " + node +
		       ": install the udev rule " + kUdevRule +
		       " and replug the stick (docs/hardware.md, \"Permissions\")";
	return which + " is attached but would not open: another program may hold it, or the system's "
		       "radio driver would not let it go (docs/hardware.md)";
}

std::string receiver_path(int32_t index)
{
	const AttachedReceivers attached;
	const auto &found = attached.supported();
	if (index < 0 || static_cast<size_t>(index) >= found.size() ||
	    found[static_cast<size_t>(index)]->path == nullptr)
		return "";
	return found[static_cast<size_t>(index)]->path;
}

std::string read_failure(const std::string &path, int failures, int32_t result)
{
	const std::string count = std::to_string(failures) + " reads in a row failed (driver result " +
				  std::to_string(result) + ")";
	bool present = path.empty();  // unknown: say what is known
	const AttachedReceivers attached;
	for (const hid_device_info *d : attached.supported())
		present = present || (d->path != nullptr && path == d->path);
	if (!attached.listed() || present)
		return "the receiver stopped answering: " + count;
	return "the receiver is gone (unplugged?): " + count;
}

}  // namespace corvane_tools
