// SPDX-License-Identifier: MIT
// receivers.h - the supported receivers: which are attached, and what an
// open or a read that failed means for the person at the machine.
#ifndef CORVANE_TOOLS_RECEIVERS_H
#define CORVANE_TOOLS_RECEIVERS_H

#include <cstdint>
#include <string>
#include <vector>

struct hid_device_info;

namespace corvane_tools {

struct SupportedReceiver {
	uint16_t vendor_id;
	uint16_t product_id;
	const char *name;
};

// "10C4:818A": a receiver's identifiers as lsusb shows them.
std::string identifiers(uint16_t vendor_id, uint16_t product_id);

// The supported receiver with these identifiers, or null.
const SupportedReceiver *find_receiver(uint16_t vendor_id, uint16_t product_id);

// hidapi's device list, taken from the hidapi the library itself calls
// (whichever backend it links, or a simulator in its place), so that index N
// here is the driver's index N.
class AttachedReceivers {
public:
	AttachedReceivers();
	~AttachedReceivers();
	AttachedReceivers(const AttachedReceivers &) = delete;
	AttachedReceivers &operator=(const AttachedReceivers &) = delete;

	// False when the library's hidapi was not found: nothing was listed.
	[[nodiscard]] bool listed() const { return listed_; }
	// The supported ones, in the order the driver counts them.
	[[nodiscard]] const std::vector<const hid_device_info *> &supported() const { return supported_; }

private:
	bool listed_ = false;
	hid_device_info *devices_ = nullptr;
	void (*free_)(hid_device_info *) = nullptr;
	std::vector<const hid_device_info *> supported_;
};

// That no supported receiver is attached, and what to check.
std::string nothing_attached();

// Why corvane_open(index) returned `result`, in one line without the
// program's name: no supported receiver, an index beyond the list, a device
// node this user may not open, or a receiver that would not open otherwise.
std::string open_failure(int32_t index, int32_t result);

// hidapi's path of the supported receiver at `index`; empty when there is
// none. Taken before the open, to tell later whether that stick is gone.
std::string receiver_path(int32_t index);

// After `failures` reads in a row failed, the last with `result`: whether the
// receiver at `path` is gone from the list, or is still there.
std::string read_failure(const std::string &path, int failures, int32_t result);

}  // namespace corvane_tools

#endif
