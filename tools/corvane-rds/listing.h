// SPDX-License-Identifier: MIT
// listing.h - the supported receivers attached, one line each, for --list.
#ifndef CORVANE_RDS_LISTING_H
#define CORVANE_RDS_LISTING_H

#include <string>
#include <vector>

struct hid_device_info;

namespace corvane_rds {

// One line per supported receiver attached (in hidapi's order):
//     [0] 10C4:818A path='...' SN='...' V='...' P='...' <name>
// The index is the one --device takes: the position among the supported
// entries, as the driver counts them. An absent string shows as (none).
std::vector<std::string> listing_lines(const std::vector<const hid_device_info *> &supported);

}  // namespace corvane_rds

#endif
