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
#include <vector>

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

// The long options of a tool that opens the receiver: its own that take a
// value and those that take none, then the receiver's, --help and --version,
// ended as getopt_long wants.
std::vector<option> option_table(const std::vector<NamedOption> &with_value,
				 const std::vector<NamedOption> &without);

// Takes one of the options above; false with `error` filled when `value` is
// not one of its values.
bool take_receiver_option(int code, const char *value, ReceiverOptions &o, std::string &error);

// Whether the frequency given lies in the band, which may have come after it:
// called once every option is read.
bool check_frequency_in_band(const ReceiverOptions &o, std::string &error);

// The command line of a tool whose Options hold a ReceiverOptions
// `receiver`: the receiver's options are taken here, the tool's own by
// `take(code, value, options, error)`; otherwise as parse_arguments.
template <typename Options, typename Take>
ParseResult<Options> parse_tool_arguments(int argc, char **argv, const char *short_options,
					  const std::vector<option> &table, const std::string &stray_hint,
					  Take take)
{
	ParseResult<Options> result;
	const TakeOption take_one = [&result, &take](int c, const char *value, std::string &error) {
		if (is_receiver_option(c))
			return take_receiver_option(c, value, result.options.receiver, error);
		return take(c, value, result.options, error);
	};
	result.action = parse_arguments(argc, argv, short_options, table, take_one, stray_hint, result.error,
					result.given);
	return result;
}

// The help text's lines for --band and --spacing, their descriptions from
// `column` on: the choices from the tables, the defaults from ReceiverOptions.
std::string band_and_spacing_help(size_t column);

}  // namespace corvane_tools

#endif
