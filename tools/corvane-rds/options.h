// SPDX-License-Identifier: MIT
// options.h - what corvane-rds was asked to do, parsed from its arguments.
#ifndef CORVANE_RDS_OPTIONS_H
#define CORVANE_RDS_OPTIONS_H

#include <cstdint>
#include <string>

#include "arguments.h"
#include "corvane_values.h"
#include "receiver_options.h"

namespace corvane_rds {

enum class Mode { Read, List, Scan, Diagnose };
enum class Seek { None, Up, Down };

struct Options {
	Mode mode = Mode::Read;
	corvane_tools::ReceiverOptions receiver;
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

using ParseResult = corvane_tools::ParseResult<Options>;
using corvane_tools::Action;

ParseResult parse_options(int argc, char **argv);
std::string help_text();

// The one MHz formatter, shared with the simulator and corvane-sim.
using corvane_input::format_MHz;

}  // namespace corvane_rds

#endif
