// SPDX-License-Identifier: MIT
// config_values.cpp - the values a configuration line holds that the shared
// parsers do not read as the simulator needs: text for hidapi's wide
// strings, a frequency within the chip's bands, and a capture's block.
#include "config_parts.h"

#include "corvane_values.h"

namespace corvane_sim::config {

namespace {

constexpr int32_t kBandLowest_kHz = corvane::lowest_band_kHz();
constexpr int32_t kBandHighest_kHz = corvane::highest_band_kHz();

}  // namespace

// Decodes UTF-8 without the C locale's help (which would take only ASCII).
std::wstring widen(const std::string &s)
{
	std::wstring out;
	for (size_t i = 0; i < s.size();) {
		const auto c = static_cast<unsigned char>(s[i]);
		const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
		uint32_t cp = extra ? c & (0x3F >> extra) : c;
		size_t j = 1;
		for (; j <= static_cast<size_t>(extra) && i + j < s.size(); ++j)
			cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
		out.push_back(static_cast<wchar_t>(cp));
		i += j;
	}
	return out;
}

bool parse_frequency(const std::string &text, int32_t &kHz, std::string &error)
{
	const auto value = corvane_input::parse_frequency_kHz(text);
	if (!value) {
		error = "bad frequency '" + text + "'";
		return false;
	}
	if (*value < kBandLowest_kHz || *value > kBandHighest_kHz) {
		error = "frequency '" + text + "' outside 76-108 MHz";
		return false;
	}
	kHz = *value;
	return true;
}

bool parse_block(const std::string &text, Group &g, int i)
{
	if (text == "----") {
		g.missing[i] = true;
		g.block[i] = 0;
		return true;
	}
	// Exactly four digits, as captures are written: no "0x", no short form.
	const auto value = text.size() == 4 && text[1] != 'x' && text[1] != 'X'
				   ? corvane_input::parse_hex16(text)
				   : std::nullopt;
	if (!value)
		return false;
	g.block[i] = *value;
	g.missing[i] = false;
	return true;
}

}  // namespace corvane_sim::config
