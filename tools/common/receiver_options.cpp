// SPDX-License-Identifier: MIT
// receiver_options.cpp - the receiver's options and their refusals.
#include "receiver_options.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include "corvane_values.h"

namespace corvane_tools {

bool is_receiver_option(int code)
{
	return std::any_of(std::begin(kReceiverOptions), std::end(kReceiverOptions),
			   [code](const option &known) { return known.val == code; });
}

std::vector<option> option_table(std::vector<option> own)
{
	own.insert(own.end(), std::begin(kReceiverOptions), std::end(kReceiverOptions));
	own.push_back({"help", no_argument, nullptr, kOptHelp});
	own.push_back({"version", no_argument, nullptr, kOptVersion});
	own.push_back({nullptr, 0, nullptr, 0});
	return own;
}

bool take_receiver_option(int code, const char *value, ReceiverOptions &o, std::string &error)
{
	std::string prefix;
	for (const option &known : kReceiverOptions)
		if (known.val == code)
			prefix = std::string("--") + known.name + ": " + quoted(value);
	switch (code) {
	case kOptDevice: {
		const auto index = corvane_common::parse_integer(value, 0, INT32_MAX);
		if (!index) {
			error = prefix + " is not a receiver index (0 or more)";
			return false;
		}
		o.device_index = static_cast<int32_t>(*index);
		return true;
	}
	case kOptFreq: {
		const auto kHz = corvane_common::parse_frequency_kHz(value);
		if (!kHz) {
			error = prefix + " is not a frequency (MHz like 94.0 or kHz like 94000)";
			return false;
		}
		o.frequency_kHz = *kHz;
		o.frequency_text = value;
		return true;
	}
	case kOptBand: {
		const auto band = corvane_common::parse_band(value);
		if (!band) {
			error = prefix + " is not a band (" + band_names() + ")";
			return false;
		}
		o.band = *band;
		return true;
	}
	case kOptSpacing: {
		const auto code_taken = corvane_common::parse_spacing(value);
		if (!code_taken) {
			error = prefix + " is not a spacing (" + spacing_names() + " kHz)";
			return false;
		}
		o.space_code = *code_taken;
		return true;
	}
	case kOptDeEmphasis: {
		const auto flag = corvane_common::parse_de_emphasis(value);
		if (!flag) {
			error = prefix + " is not a de-emphasis (50 or 75 us)";
			return false;
		}
		o.de_emphasis_50us = *flag;
		return true;
	}
	default:
		error = "not a receiver option";
		return false;
	}
}

// In MHz, as the band is named and as corvane-rds says every frequency.
bool check_frequency_in_band(const ReceiverOptions &o, std::string &error)
{
	if (!o.frequency_kHz || (*o.frequency_kHz >= o.band.bottom_kHz && *o.frequency_kHz <= o.band.top_kHz))
		return true;
	error = "--freq: " + quoted(o.frequency_text) + " is outside the band " +
		corvane_common::format_MHz(o.band.bottom_kHz) + "-" +
		corvane_common::format_MHz(o.band.top_kHz) + " MHz";
	return false;
}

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

std::string band_and_spacing_help(size_t column)
{
	const ReceiverOptions defaults;
	std::string spacing = "?";
	for (const corvane::Spacing &s : corvane::kSpacings)
		if (s.code == defaults.space_code)
			spacing = s.name;
	const auto line = [column](std::string option, const std::string &text) {
		option.resize(std::max(column, option.size() + 1), ' ');
		return option + text + "\n";
	};
	return line("      --band RANGE", band_names() + " (MHz, default " + defaults.band.name + ")") +
	       line("      --spacing KHZ",
		    "channel spacing: " + spacing_names() + " (kHz, default " + spacing + ")");
}

}  // namespace corvane_tools
