// SPDX-License-Identifier: MIT
// receivers_system.h - what the receivers' messages take from the operating
// system: the hidapi the library calls, and the advice for a stick that is
// not listed or will not open. receivers_linux.cpp and receivers_windows.cpp
// each give all of it.
#ifndef CORVANE_TOOLS_RECEIVERS_SYSTEM_H
#define CORVANE_TOOLS_RECEIVERS_SYSTEM_H

#include <cstdint>
#include <string>

struct hid_device_info;

namespace corvane_tools::system_side {

// hidapi's function `name` from the hidapi already loaded for the library
// (whichever backend it links, or a simulator in its place); null without one.
void *hidapi_function(const char *name);

// Where a person sees the stick with these identifiers, and how they are
// written there: "lsusb shows" with "10C4:818A".
extern const char *const kWhereListed;
std::string listed_identifiers(uint16_t vendor_id, uint16_t product_id);

// Why this user may not open an attached stick, to follow "is attached, but
// "; empty when nothing says so.
std::string permission_problem(const hid_device_info &device);

// What may hold an attached stick that would not open otherwise.
extern const char *const kWouldNotOpen;

}  // namespace corvane_tools::system_side

#endif
