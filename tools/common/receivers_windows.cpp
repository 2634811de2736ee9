// SPDX-License-Identifier: MIT
// receivers_windows.cpp - the receivers' messages on Windows: hidapi from
// whichever loaded module exports it, the Device Manager's hardware IDs, and
// no permissions to grant, as the system's own HID driver serves the stick.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "receivers_system.h"

namespace corvane_tools::system_side {

// The modules of the process in load order, as the loader would search them.
void *hidapi_function(const char *name)
{
	std::vector<HMODULE> modules(256);
	DWORD needed = 0;
	const HANDLE process = GetCurrentProcess();
	if (K32EnumProcessModules(process, modules.data(),
				  static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed) == 0)
		return nullptr;
	modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
	for (HMODULE module : modules) {
		const FARPROC function = GetProcAddress(module, name);
		if (function != nullptr)
			return reinterpret_cast<void *>(function);
	}
	return nullptr;
}

const char *const kWhereListed =
	"the Device Manager shows it under Human Interface Devices, with the hardware ID";

std::string listed_identifiers(uint16_t vendor_id, uint16_t product_id)
{
	char text[32];
	std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", vendor_id, product_id);
	return text;
}

std::string permission_problem(const hid_device_info &)
{
	return "";
}

const char *const kWouldNotOpen =
	"another program may hold it; Windows needs no driver for it, and the Device Manager should show "
	"it as a USB Input Device under Human Interface Devices (docs/windows.md)";

}  // namespace corvane_tools::system_side
