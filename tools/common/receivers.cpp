// SPDX-License-Identifier: MIT
// receivers.cpp - the table of supported receivers and the messages about
// opening and reading them.
#include "receivers.h"

#include <hidapi/hidapi.h>

#include "arguments.h"
#include "corvane.h"
#include "receivers_system.h"

#include <cstdio>

namespace corvane_tools {
namespace {

// The driver's table: a row that repeats an earlier row's identifiers is
// never found, as the driver never shows its name either.
constexpr SupportedReceiver kReceivers[] = {
#define CORVANE_RECEIVER(vendor, product, name, rule_comment) {vendor, product, name},
#include "receivers.def"
#undef CORVANE_RECEIVER
};

// "10C4:818A, 06E1:A155, 1B80:D700 or 10C5:819A", from the table, each
// identifier pair once.
std::string supported_identifiers()
{
	std::vector<std::string> pairs;
	for (const SupportedReceiver &r : kReceivers) {
		// The lookup returns the first row with this pair, so comparing addresses tells that row
		// from a later repeat. `r` has to stay a reference into the table: the address of a copy
		// would never match.
		if (find_receiver(r.vendor_id, r.product_id) != &r)
			continue;
		pairs.push_back(system_side::listed_identifiers(r.vendor_id, r.product_id));
	}
	return one_of(pairs);
}

}  // namespace

std::string identifiers(uint16_t vendor_id, uint16_t product_id)
{
	// A 16-bit number takes at most four hex digits, so the text is nine characters and its
	// terminator.
	char text[16];
	std::snprintf(text, sizeof text, "%04X:%04X", vendor_id, product_id);
	return text;
}

const SupportedReceiver *find_receiver(uint16_t vendor_id, uint16_t product_id)
{
	// The first match wins. The pointer is into a static table, so callers may keep it and need
	// not free it.
	for (const SupportedReceiver &r : kReceivers)
		if (r.vendor_id == vendor_id && r.product_id == product_id)
			return &r;
	return nullptr;
}

AttachedReceivers::AttachedReceivers()
{
	using Enumerate = hid_device_info *(*)(unsigned short, unsigned short);
	// Both functions are looked up before anything is listed, so a list that could not be freed
	// again is never taken.
	const auto enumerate = reinterpret_cast<Enumerate>(system_side::hidapi_function("hid_enumerate"));
	free_ = reinterpret_cast<void (*)(hid_device_info *)>(
		system_side::hidapi_function("hid_free_enumeration"));
	if (enumerate == nullptr || free_ == nullptr)
		return;
	listed_ = true;
	// Zeros match every vendor and product in hidapi, so the list holds all HID devices and the
	// loop below picks out the supported ones. An empty list still counts as listed: it means
	// nothing is attached, not that nothing could be asked.
	devices_ = enumerate(0, 0);
	// `supported_` points into hidapi's list rather than copying it, so its entries are valid only
	// while this object lives.
	for (const hid_device_info *d = devices_; d != nullptr; d = d->next)
		if (find_receiver(d->vendor_id, d->product_id) != nullptr)
			supported_.push_back(d);
}

AttachedReceivers::~AttachedReceivers()
{
	// A list exists only if the constructor found both functions, so `free_` is set whenever
	// `devices_` is.
	if (devices_ != nullptr)
		free_(devices_);
}

std::string nothing_attached()
{
	return "no supported receiver is attached: plug the stick in (" +
	       std::string(system_side::kWhereListed) + " " + supported_identifiers() + ")";
}

std::string open_failure(int32_t index, int32_t result)
{
	const AttachedReceivers attached;
	const auto &found = attached.supported();
	// Only a failed open is explained from the list; for any other result, or without a list, the
	// driver's number is all there is to say.
	if (!attached.listed() || result != CORVANE_OPEN_FAILED)
		return "no receiver opened at index " + std::to_string(index) + " (driver result " +
		       std::to_string(result) + ")";
	if (found.empty())
		return nothing_attached();
	// The cast turns a negative index into a huge one, so -1 ends here too and the access below
	// stays in range. Index 2 with two sticks gives "no receiver at index 2: 2 supported receivers
	// are attached, from index 0".
	if (static_cast<size_t>(index) >= found.size())
		return "no receiver at index " + std::to_string(index) + ": " + std::to_string(found.size()) +
		       " supported receiver" + (found.size() == 1 ? " is" : "s are") +
		       " attached, from index 0 (corvane-rds --list shows them)";
	const hid_device_info *d = found[static_cast<size_t>(index)];
	const std::string which =
		"receiver " + std::to_string(index) + " (" + identifiers(d->vendor_id, d->product_id) + ")";
	const std::string permission = system_side::permission_problem(*d);
	if (!permission.empty())
		return which + " is attached, but " + permission;
	return which + " is attached but would not open: " + system_side::kWouldNotOpen;
}

std::string receiver_path(int32_t index)
{
	const AttachedReceivers attached;
	const auto &found = attached.supported();
	// A null path is caught here because a std::string cannot be made from one.
	if (index < 0 || static_cast<size_t>(index) >= found.size() ||
	    found[static_cast<size_t>(index)]->path == nullptr)
		return "";
	// The returned string copies the path before `attached` goes and frees the list.
	return found[static_cast<size_t>(index)]->path;
}

std::string read_failure(const std::string &path, int failures, int32_t result)
{
	const std::string count = std::to_string(failures) + " reads in a row failed (driver result " +
				  std::to_string(result) + ")";
	// Starting as present keeps an unknown path from being reported as unplugged.
	bool present = path.empty();  // unknown: say what is known
	const AttachedReceivers attached;
	for (const hid_device_info *d : attached.supported())
		present = present || (d->path != nullptr && path == d->path);
	// "Gone" is said only when a list was taken and the path is not in it; a stick listed under
	// another path counts as gone.
	if (!attached.listed() || present)
		return "the receiver stopped answering: " + count;
	return "the receiver is gone (unplugged?): " + count;
}

}  // namespace corvane_tools
