// SPDX-License-Identifier: MIT
// format.h - the lines corvane-rds writes: hex groups and JSON objects.
#ifndef CORVANE_RDS_FORMAT_H
#define CORVANE_RDS_FORMAT_H

#include <cstdint>
#include <string>

#include "corvane.h"
#include "rds_blocks.h"

namespace corvane_rds {

using corvane_tools::kBlocks;

// "2205 0548 A6A8 5241": the capture format decoders and the simulator read;
// a block whose error level is above max_error is "----".
std::string hex_line(const corvane_reading &reading, int max_error);
// A report that carried no group: nothing in it can be decoded.
std::string empty_hex_line();

// What the poll made of a report, as the JSON "result" names it.
const char *result_name(int32_t poll_result);

// Now, UTC, ISO 8601 with milliseconds: "2024-05-01T12:34:56.789Z".
std::string utc_timestamp();

// A JSON string literal, quotes included.
std::string json_string(const std::string &text);

// One report as a JSON object (no newline).
std::string json_reading(const corvane_reading &reading, int32_t poll_result, int max_error);

// A device string as a listing line shows it: in single quotes, with a quote
// or backslash after a backslash, and as \xHH, \uHHHH or \UHHHHHHHH every
// character a terminal would act on (controls, line breaks) or the locale's
// encoding cannot write. So one line per device, whatever the device says.
// An absent string is (none), without quotes.
std::string shown_text(const wchar_t *text);
// The same for a byte string such as hidapi's path: every byte outside
// printable ASCII is \xHH.
std::string shown_text(const char *bytes);

}  // namespace corvane_rds

#endif
