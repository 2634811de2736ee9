// SPDX-License-Identifier: MIT
// report_stick.cpp - the stick's feature and input reports over its chip.
#include "report_stick.h"

#include <algorithm>
#include <cstring>

namespace corvane_sim {

ReportStick::ReportStick(const Settings *settings, size_t index) : settings_(settings), chip_(settings, index)
{}

int ReportStick::get_feature(uint8_t id, uint8_t *out, size_t capacity)
{
	// Bytes not set below stay zero, so the scratch report ends in 61 zeros.
	uint8_t report[kScratchReportLength] = {id};
	size_t length = 0;
	if (id >= 1 && id <= kRegisterCount) {
		// Report 11 reads register 10, STATUSRSSI, and so advances a running tune even when
		// capacity cuts the answer.
		put_be16(report + 1, chip_.read_register(id - 1));
		length = kShortFeatureLength;
	} else if (id == kScratchReportId) {
		report[1] = settings_->sw_version;
		report[2] = settings_->hw_version;
		length = kScratchReportLength;
	} else {
		return -1;
	}
	length = std::min(length, capacity);
	std::memcpy(out, report, length);
	return static_cast<int>(length);
}

bool ReportStick::may_set(uint8_t id, size_t length)
{
	return length >= static_cast<size_t>(kShortFeatureLength) &&
	       ((id >= 1 && id <= kRegisterCount) || id == kLedReportId);
}

int ReportStick::set_feature(const uint8_t *data, size_t length)
{
	// An empty buffer has no data[0], so length is tested first; may_set's three-byte minimum
	// covers data[1] and data[2].
	if (length < 1 || !may_set(data[0], length))
		return -1;
	const uint8_t id = data[0];
	// Bytes past the third are ignored, though the returned length counts them: 04 80 7D writes
	// 0x807D to register 3.
	if (id >= 1 && id <= kRegisterCount)
		chip_.write_register(id - 1, static_cast<uint16_t>(data[1] << 8 | data[2]));
	else if (id == kLedReportId && data[1] == kLedCommand)
		chip_.set_led(data[2]);
	else
		return -1;
	return static_cast<int>(length);
}

InputReport ReportStick::next_input_report(Chip::Clock::time_point now)
{
	const ReportRegisters regs = chip_.next_report(now);
	InputReport report{kRdsReportId};
	// The last register, i = 5, fills bytes 11 and 12, the end of the 13-byte report.
	for (size_t i = 0; i < regs.size(); ++i)
		put_be16(report.data() + 1 + 2 * i, regs[i]);
	return report;
}

}  // namespace corvane_sim
