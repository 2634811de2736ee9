// SPDX-License-Identifier: MIT
// device_faults.h - the faults a stick answers with below the report level
// (a stalled request, a short answer, a late one), counted as the device-node
// and the kernel-level front-ends see the requests come.
#ifndef CORVANE_SIM_DEVICE_FAULTS_H
#define CORVANE_SIM_DEVICE_FAULTS_H

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

namespace corvane_sim {

// One fault, for the `nth` request of `report_id` from when it is added;
// input report 18 counts the reports sent.
struct DeviceFault {
	enum class Kind {
		Stall,  // the request fails as a stalled endpoint (EPIPE); report 18: an empty one
		Short,  // the answer carries only `value` bytes, report ID included
		Late,   // the answer comes `value` ms late (the USB device only)
	};
	Kind kind = Kind::Stall;
	int report_id = 0;
	int nth = 1;
	int value = 0;
};

// The faults still to come for one stick, and its requests counted per
// report ID.
class DeviceFaults {
public:
	void add(const DeviceFault &fault);
	// Counts a request of `report_id`; the fault that replaces its answer.
	std::optional<DeviceFault> take(int report_id);
	// Counts an input report; how much of its `whole` length goes out: all
	// of it, what a short answer leaves, or nothing for any other fault.
	size_t input_report_length(int report_id, size_t whole);
	// How many of the added faults have not yet been answered with.
	size_t pending() const { return faults_.size(); }

private:
	std::vector<DeviceFault> faults_;
	std::map<int, int> requests_;  // per report ID
};

}  // namespace corvane_sim

#endif
