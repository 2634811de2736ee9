// SPDX-License-Identifier: MIT
// listing.cpp - the supported receivers attached, from hidapi's device list.
#include "listing.h"

#include <hidapi/hidapi.h>

#include <cstdint>
#include <cstdio>

#include "format.h"
#include "receivers.h"

namespace corvane_rds {

std::vector<std::string> listing_lines(const hid_device_info *devices)
{
	std::vector<std::string> lines;
	for (const hid_device_info *d = devices; d != nullptr; d = d->next) {
		const corvane_tools::Receiver *r = corvane_tools::find_receiver(d->vendor_id, d->product_id);
		if (r == nullptr)
			continue;
		char head[32];
		std::snprintf(head, sizeof head, "[%zu] %04X:%04X", lines.size(), d->vendor_id,
			      d->product_id);
		lines.push_back(std::string(head) + " path=" + shown_text(d->path) + " SN=" +
				shown_text(d->serial_number) + " V=" + shown_text(d->manufacturer_string) +
				" P=" + shown_text(d->product_string) + " " + r->name);
	}
	return lines;
}

}  // namespace corvane_rds
