// SPDX-License-Identifier: MIT
// options.h - what corvane-rds was asked to do, parsed from its arguments.
#ifndef CORVANE_RDS_OPTIONS_H
#define CORVANE_RDS_OPTIONS_H

#include "corvane_values.h"

#include <cstdint>
#include <optional>
#include <string>

#include "chip_tables.h"
#include "corvane.h"

namespace corvane_rds {

enum class Mode { Read, List, Scan, Diagnose };
enum class Seek { None, Up, Down };

struct Options {
	Mode mode = Mode::Read;
	int32_t device_index = 0;
	// Codes and limits as corvane_start takes and sets them.
	uint8_t band_code = corvane::kBands[0].code;
	int32_t band_bottom_kHz = corvane::kBands[0].bottom_kHz;
	int32_t band_top_kHz = corvane::kBands[0].top_kHz;
	uint8_t space_code = CORVANE_SPACE_100KHZ;
	uint8_t de_emphasis_50us = CORVANE_DE_EMPHASIS_50US;
	std::optional<int32_t> frequency_kHz;
	Seek seek = Seek::None;  // after the tune, when both are given
	int max_error = 2;       // blocks above this error level are blanked
	bool json = false;
	bool repeats = false;
	bool empty = false;
	bool stats = false;
	uint64_t count = 0;   // groups printed, repeats among them; 0: no limit
	double time_s = 0;    // from the start; 0: no limit; at most kMaxTime_s
	double listen_s = 3;  // more than 0, at most kMaxListen_s
};

// Longer runs are refused rather than left to overflow a clock.
constexpr double kMaxTime_s = 30 * 24 * 3600;
constexpr double kMaxListen_s = 3600;

struct ParseResult {
	enum class Action { Run, Help, Version, Error } action = Action::Run;
	Options options;
	std::string error;  // one line, without the program name
};

ParseResult parse_options(int argc, char **argv);
const char *help_text();

// The one MHz formatter, shared with the simulator and corvane-sim.
using corvane_common::format_MHz;

}  // namespace corvane_rds

#endif
