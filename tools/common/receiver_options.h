// SPDX-License-Identifier: MIT
// receiver_options.h - the options every tool that opens the receiver takes
// (--device, --freq, --band, --spacing, --de-emphasis), parsed and refused
// in one wording, and the band and spacing lists their help texts show.
#ifndef CORVANE_TOOLS_RECEIVER_OPTIONS_H
#define CORVANE_TOOLS_RECEIVER_OPTIONS_H

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>

#include "arguments.h"
#include "chip_tables.h"
#include "corvane.h"

namespace corvane_tools {

struct ReceiverOptions {
	int32_t device_index = 0;
	// The band with its code and edges, as corvane_start takes and sets them.
	corvane::Band band = corvane::kBands[0];
	uint8_t space_code = CORVANE_SPACE_100KHZ;
	uint8_t de_emphasis_50us = CORVANE_DE_EMPHASIS_50US;
	std::optional<int32_t> frequency_kHz;  // none: the tool decides
	std::string frequency_text;            // as written, for the band's refusal
};

inline constexpr option kReceiverOptions[] = {
	{"device", required_argument, nullptr, kOptDevice},
	{"freq", required_argument, nullptr, kOptFreq},
	{"band", required_argument, nullptr, kOptBand},
	{"spacing", required_argument, nullptr, kOptSpacing},
	{"de-emphasis", required_argument, nullptr, kOptDeEmphasis},
};

bool is_receiver_option(int code);

// Takes one of the options above; false with `error` filled when `value` is
// not one of its values.
bool take_receiver_option(int code, const char *value, ReceiverOptions &o, std::string &error);

// Whether the frequency given lies in the band, which may have come after it:
// called once every option is read.
bool check_frequency_in_band(const ReceiverOptions &o, std::string &error);

// From the one table, for the help texts: "87.5-108, 76-108 or 76-90" and
// "200, 100 or 50".
std::string band_names();
std::string spacing_names();
// The defaults above by the names people type: "87.5-108", "100".
std::string default_band_name();
std::string default_spacing_name();

}  // namespace corvane_tools

#endif
