// SPDX-License-Identifier: MIT
// receiver_options.cpp - the receiver's options and their refusals.
#include "receiver_options.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include "corvane_values.h"

namespace corvane_tools {

// Decides the routing in parse_tool_arguments: a code found in kReceiverOptions goes to
// take_receiver_option, any other to the tool's own `take`. A tool option that reuses one of these
// codes, such as 'f', would never reach the tool.
bool is_receiver_option(int code)
{
	return std::any_of(
		std::begin(kReceiverOptions), std::end(kReceiverOptions),
		[code](const option &known) { return known.val == code; });
}

std::vector<option> option_table(const std::vector<NamedOption> &with_value,
				 const std::vector<NamedOption> &without)
{
	return long_options(with_value, without, {std::begin(kReceiverOptions), std::end(kReceiverOptions)});
}

namespace {

// From the one table, for the help texts and refusals: "87.5-108, 76-108 or
// 76-90" and "200, 100 or 50".
std::string band_names()
{
	std::vector<std::string> names;
	for (const corvane::Band &b : corvane::kBands)
		names.emplace_back(b.name);
	return one_of(names);
}

std::string spacing_names()
{
	std::vector<std::string> names;
	for (const corvane::Spacing &s : corvane::kSpacings)
		names.emplace_back(s.name);
	return one_of(names);
}

}  // namespace

bool take_receiver_option(int code, const char *value, ReceiverOptions &o, std::string &error)
{
	using namespace corvane_input;
	// Refusals name the long option even when its short form was typed: code 'f' gives "--freq".
	const std::string name = std::string("--") + long_name(kReceiverOptions, code);
	switch (code) {
	case kOptDevice:
		// The upper bound is what device_index can hold, as take_parsed casts without a range
		// check.
		return take_parsed(parse_integer(value, 0, INT32_MAX), o.device_index, name, value,
				   "a receiver index (0 or more)", error);
	case kOptFreq:
		// Kept as typed because check_frequency_in_band quotes it later, when the parsed kHz no
		// longer shows how it was written.
		o.frequency_text = value;
		return take_parsed(parse_frequency_kHz(value), o.frequency_kHz, name, value,
				   "a frequency (MHz like 94.0 or kHz like 94000)", error);
	case kOptBand:
		return take_parsed(parse_band(value), o.band, name, value, "a band (" + band_names() + ")",
				   error);
	case kOptSpacing:
		return take_parsed(parse_spacing(value), o.space_code, name, value,
				   "a spacing (" + spacing_names() + " kHz)", error);
	case kOptDeEmphasis:
		return take_parsed(parse_de_emphasis(value), o.de_emphasis_50us, name, value,
				   "a de-emphasis (50 or 75 us)", error);
	default:
		error = "not a receiver option";
		return false;
	}
}

// In MHz, as the band is named and as corvane-rds says every frequency.
bool check_frequency_in_band(const ReceiverOptions &o, std::string &error)
{
	// No frequency given passes, and both edges belong to the band: with edges 87500 and 108000,
	// 108000 passes and 108100 is refused.
	if (!o.frequency_kHz || (*o.frequency_kHz >= o.band.bottom_kHz && *o.frequency_kHz <= o.band.top_kHz))
		return true;
	error = "--freq: " + quoted(o.frequency_text) + " is outside the band " +
		corvane_input::format_MHz(o.band.bottom_kHz) + "-" +
		corvane_input::format_MHz(o.band.top_kHz) + " MHz";
	return false;
}

std::string band_and_spacing_help(size_t column)
{
	const ReceiverOptions defaults;
	// ReceiverOptions holds only the spacing's code, so its name is looked up; "?" stays if no
	// entry matches.
	std::string spacing = "?";
	for (const corvane::Spacing &s : corvane::kSpacings)
		if (s.code == defaults.space_code)
			spacing = s.name;
	const auto line = [column](std::string option, const std::string &text) {
		// Pads to `column` but never cuts: "      --band RANGE" is 18 characters, so column 28
		// adds 10 spaces and column 10 still adds one.
		option.resize(std::max(column, option.size() + 1), ' ');
		return option + text + "\n";
	};
	return line("      --band RANGE", band_names() + " (MHz, default " + defaults.band.name + ")") +
	       line("      --spacing KHZ",
		    "channel spacing: " + spacing_names() + " (kHz, default " + spacing + ")");
}

}  // namespace corvane_tools
