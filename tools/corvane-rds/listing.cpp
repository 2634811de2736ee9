// SPDX-License-Identifier: MIT
// listing.cpp - the supported receivers attached, from hidapi's device list.
#include "listing.h"

#include <hidapi/hidapi.h>

#include "format.h"
#include "receivers.h"

namespace corvane_rds {

std::vector<std::string> listing_lines(const std::vector<const hid_device_info *> &supported)
{
	std::vector<std::string> lines;
	for (const hid_device_info *d : supported) {
		// Not checked for null: the entries must be ones find_receiver() knows, as those from
		// AttachedReceivers::supported() are.
		const corvane_tools::SupportedReceiver *r =
			corvane_tools::find_receiver(d->vendor_id, d->product_id);
		// The number of lines so far is the index, so nothing may be skipped or reordered here, or
		// --device would open another stick than the one shown.
		lines.push_back("[" + std::to_string(lines.size()) + "] " +
				corvane_tools::identifiers(d->vendor_id, d->product_id) +
				" path=" + shown_text(d->path) + " SN=" + shown_text(d->serial_number) +
				" V=" + shown_text(d->manufacturer_string) +
				" P=" + shown_text(d->product_string) + " " + r->name);
	}
	return lines;
}

}  // namespace corvane_rds
