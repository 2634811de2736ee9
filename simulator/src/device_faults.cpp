// SPDX-License-Identifier: MIT
// device_faults.cpp - which request a device-level fault replaces.
#include "device_faults.h"

#include <algorithm>

namespace corvane_sim {

void DeviceFaults::add(const DeviceFault &fault)
{
	DeviceFault f = fault;
	// Makes nth absolute: after three counted requests of this ID, nth 1 becomes 4, the number
	// take() reaches next.
	f.nth += requests_[fault.report_id];
	faults_.push_back(f);
}

std::optional<DeviceFault> DeviceFaults::take(int report_id)
{
	const int number = ++requests_[report_id];
	for (auto it = faults_.begin(); it != faults_.end(); ++it) {
		if (it->report_id == report_id && it->nth == number) {
			// Copied before erase, which destroys the element the iterator points at.
			const DeviceFault taken = *it;
			faults_.erase(it);
			return taken;
		}
	}
	return std::nullopt;
}

size_t DeviceFaults::input_report_length(int report_id, size_t whole)
{
	const std::optional<DeviceFault> fault = take(report_id);
	if (!fault)
		return whole;
	// A negative value becomes 0 before the cast, which would otherwise wrap to a huge size.
	return fault->kind == DeviceFault::Kind::Short ? static_cast<size_t>(std::max(fault->value, 0)) : 0;
}

}  // namespace corvane_sim
