// SPDX-License-Identifier: MIT
// report_stick.h - one stick at the level of its HID reports: what any
// front-end (hidapi's functions, device nodes, a USB device) translates to.
#ifndef CORVANE_SIM_REPORT_STICK_H
#define CORVANE_SIM_REPORT_STICK_H

#include "model.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane_sim {

using InputReport = std::array<uint8_t, kRdsReportLength>;

class ReportStick {
public:
	// The `index`-th stick of `settings`, which must outlive it.
	ReportStick(const Settings *settings, size_t index);

	// The answer to "get feature `id`" into `out`, report ID first, cut to
	// `capacity` as a control transfer cuts it; its length, or -1 when the
	// stick has no such feature to get.
	int get_feature(uint8_t id, uint8_t *out, size_t capacity);
	// "Set feature" with `data` (report ID first): the length taken, or -1
	// when the stick refuses it (too short, unknown report or LED command).
	int set_feature(const uint8_t *data, size_t length);
	// Whether a set of feature `id` with `length` bytes can be taken at all,
	// before its data is seen (the LED command is checked with the data).
	static bool may_set(uint8_t id, size_t length);

	// Whether an input report would come at all, and when it is due.
	bool has_report() const { return chip_.has_report(); }
	Chip::Clock::time_point next_report_time() const { return chip_.next_report_time(); }
	// Input report 18 as sent at `now`.
	InputReport next_input_report(Chip::Clock::time_point now);

	Chip &chip() { return chip_; }

private:
	const Settings *settings_;
	Chip chip_;
};

}  // namespace corvane_sim

#endif
