// SPDX-License-Identifier: MIT
// format.cpp - the lines corvane-rds writes.
#include "format.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <cwctype>

#include "device_text.h"
#include "system.h"

namespace corvane_rds {
namespace {

// Strictly above: a level equal to max_error is kept, so a limit of 0 keeps only the error-free
// blocks.
bool blanked(const corvane_reading &reading, int block, int max_error)
{
	return reading.err[block] > max_error;
}

constexpr char kNoText[] = "(none)";
constexpr uint32_t kLastAscii = 0x7F;

// A quote or backslash of the text itself, marked so the text reads back.
bool quoted_char(uint32_t c)
{
	return c == '\'' || c == '\\';
}

}  // namespace

std::string hex_line(const corvane_reading &reading, int max_error)
{
	// With max_error 1 and levels 0, 0, 2, 0 the line is "2205 0548 ---- 5241": a blanked block
	// keeps its place and width.
	std::string line;
	for (int i = 0; i < kBlocks; ++i) {
		char block[8];
		if (blanked(reading, i, max_error))
			std::snprintf(block, sizeof block, "----");
		else
			std::snprintf(block, sizeof block, "%04X", reading.block[i]);
		if (i > 0)
			line += ' ';
		line += block;
	}
	return line;
}

std::string empty_hex_line()
{
	// The same text hex_line() gives when all four blocks are blanked.
	return "---- ---- ---- ----";
}

const char *result_name(int32_t poll_result)
{
	switch (poll_result) {
	case 0:
		return "group";
	case CORVANE_RDS_REPEAT:
		return "repeat";
	// Every result other than a new group or a repeat is "none".
	default:
		return "none";
	}
}

std::string utc_timestamp()
{
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	const std::tm utc = system_side::utc(now.tv_sec);
	char text[64];
	// Cut off, not rounded: 789,654,321 ns gives 789, and 999,999,999 ns gives 999 rather than a
	// four-digit 1000.
	const int milliseconds = static_cast<int>(now.tv_nsec / 1000000L) % 1000;
	// std::tm counts years from 1900 and months from 0.
	std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
		      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
	return text;
}

std::string json_string(const std::string &text)
{
	std::string out = "\"";
	// Unsigned, because where char is signed a UTF-8 byte from 0x80 up would be negative and
	// wrongly pass the test for control characters below.
	for (unsigned char c : text) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += static_cast<char>(c);
		} else if (c < 0x20) {
			char escaped[8];
			std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
			out += escaped;
		} else {
			// Bytes from 0x80 up go through unchanged, so the result is valid JSON only if `text`
			// is UTF-8.
			out += static_cast<char>(c);
		}
	}
	return out + "\"";
}

std::string json_reading(const corvane_reading &reading, int32_t poll_result, int max_error)
{
	std::string blocks;
	std::string errors;
	for (int i = 0; i < kBlocks; ++i) {
		char block[8];
		// The quotes are part of `block`, so a blanked one becomes a bare null. Its error level is
		// still listed: a level of 3 in the second block under a limit of 2 gives
		// "blocks":["2205",null,... and "errors":[0,3,...
		std::snprintf(block, sizeof block, "\"%04X\"", reading.block[i]);
		blocks += (i > 0 ? "," : "");
		blocks += blanked(reading, i, max_error) ? "null" : block;
		errors += (i > 0 ? "," : "") + std::to_string(reading.err[i]);
	}
	char head[160];
	std::snprintf(head, sizeof head,
		      "{\"time\":\"%s\",\"frequency\":%d,\"rssi\":%u,\"stereo\":%s,\"rds_sync\":%s,",
		      utc_timestamp().c_str(), reading.frequency, static_cast<unsigned>(reading.rssi),
		      reading.stereo ? "true" : "false", reading.rds_synchronized ? "true" : "false");
	// Nothing here needs json_string(): the parts are numbers, hex digits and fixed words.
	return std::string(head) + "\"blocks\":[" + blocks + "],\"errors\":[" + errors + "],\"result\":\"" +
	       result_name(poll_result) + "\"}";
}

std::string shown_text(const wchar_t *text)
{
	if (text == nullptr)
		return kNoText;
	std::string out = "'";
	// One conversion state serves the whole string, as an encoding with shift states needs what
	// the characters before left behind.
	std::mbstate_t state{};
	for (const wchar_t *p = text; *p != L'\0'; ++p) {
		const auto c = static_cast<uint32_t>(static_cast<wint_t>(*p));
		// Tested before the general case so that the backslash is added; both characters are
		// ASCII, so the cast to char loses nothing.
		if (quoted_char(c)) {
			out += '\\';
			out += static_cast<char>(c);
		} else {
			corvane::append_device_char(out, *p, state);
		}
	}
	return out + "'";
}

std::string shown_text(const char *bytes)
{
	if (bytes == nullptr)
		return kNoText;
	std::string out = "'";
	for (const char *p = bytes; *p != '\0'; ++p) {
		// Unsigned, so that bytes from 0x80 up compare as above kLastAscii instead of as negative
		// numbers.
		const auto c = static_cast<unsigned char>(*p);
		if (quoted_char(c)) {
			out += '\\';
			out += static_cast<char>(c);
		} else if (corvane::acted_on(c) || c > kLastAscii) {
			// A byte string says nothing of its encoding, so bytes above ASCII are escaped rather
			// than sent to the terminal.
			out += corvane::escaped_char(c, true);
		} else {
			out += static_cast<char>(c);
		}
	}
	return out + "'";
}

}  // namespace corvane_rds
