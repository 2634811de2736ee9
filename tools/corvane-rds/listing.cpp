// listing.cpp - the supported receivers attached, from hidapi's device list.
#include "listing.h"

#include <hidapi/hidapi.h>

#include <cstdint>
#include <cstdio>

#include "format.h"

namespace corvane_rds {
namespace {

struct Receiver {
	uint16_t vendor_id;
	uint16_t product_id;
	const char *name;
};

#define SANEI_NAME "Sanei Electric, Inc. FM USB Radio (sold by Kestrel Gadget Store as PCear)"

// The driver's table of supported receivers is its own, so this copy is
// checked against it (tests/corvane-rds/check_receiver_table.py). Rows that
// share identifiers with an earlier row are left out: the driver never
// shows their names either.
constexpr Receiver kReceivers[] = {
	{0x10C4, 0x818A, "Silicon Labs USB FM Radio Reference Design"},
	{0x06E1, 0xA155, "KWorld USB FM Radio SnapMusic Mobile 700 (FM700)"},
	{0x1B80, 0xD700, SANEI_NAME},
	{0x10C5, 0x819A, SANEI_NAME},
};

const Receiver *find_receiver(uint16_t vendor_id, uint16_t product_id)
{
	for (const Receiver &r : kReceivers)
		if (r.vendor_id == vendor_id && r.product_id == product_id)
			return &r;
	return nullptr;
}

}  // namespace

std::vector<std::string> listing_lines(const hid_device_info *devices)
{
	std::vector<std::string> lines;
	for (const hid_device_info *d = devices; d != nullptr; d = d->next) {
		const Receiver *r = find_receiver(d->vendor_id, d->product_id);
		if (r == nullptr)
			continue;
		char head[32];
		std::snprintf(head, sizeof head, "[%zu] %04X:%04X", lines.size(), d->vendor_id, d->product_id);
		lines.push_back(std::string(head) + " path=" + shown_text(d->path) +
				" SN=" + shown_text(d->serial_number) + " V=" + shown_text(d->manufacturer_string) +
				" P=" + shown_text(d->product_string) + " " + r->name);
	}
	return lines;
}

}  // namespace corvane_rds
