// SPDX-License-Identifier: MIT
// corvane_values.h - the one parser and formatter for each kind of value the
// tools and the simulator take from people: frequencies, hex identifiers,
// integers, durations, the receiver's power-up settings, and the chip's
// device types.
//
// Every parser is strict: the whole text must be the value, with no sign,
// space, base prefix or exponent beyond what is stated. Each returns the value,
// or nothing when the text is not one; the caller words the message, since it
// knows the option or key.
#ifndef CORVANE_VALUES_H
#define CORVANE_VALUES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chip_tables.h"

namespace corvane_input {

// A frequency in kHz, from "94.0", "94.05", "94.125" or "94" (MHz: a decimal
// point, or a whole number below 1000) or "94000" (kHz: a whole number from
// 1000). At most three decimals and nine whole digits. The band is the
// caller's to check.
std::optional<int32_t> parse_frequency_kHz(std::string_view text);

// "94.0", "94.05", "94.125": as few decimals as the frequency needs, at least one.
std::string format_MHz(int32_t kHz);

// A 16-bit value in hex: one to four hex digits, optionally after a single
// "0x" or "0X" ("10C4", "0x1253").
std::optional<uint16_t> parse_hex16(std::string_view text);

struct UsbIds {
	uint16_t vendor_id;
	uint16_t product_id;
};
// "VID:PID", each as parse_hex16 takes it ("10C4:818A").
std::optional<UsbIds> parse_usb_ids(std::string_view text);

// A decimal integer from min to max: up to 18 digits, with a leading '-'
// only when min is negative.
std::optional<long long> parse_integer(std::string_view text, long long min, long long max);

// A duration in seconds from 0 to max_s: digits with at most three decimals
// ("3", "0.25"); no sign or exponent.
std::optional<double> parse_duration_s(std::string_view text, double max_s);

// The receiver's power-up settings, by the names people type: each gives the
// code corvane_start takes (corvane.h), and the band its limits as well.
// "87.5-108", "76-108" or "76-90".
std::optional<corvane::Band> parse_band(std::string_view text);
// "200", "100" or "50" (kHz): a CORVANE_SPACE_* code.
std::optional<uint8_t> parse_spacing(std::string_view text);
// "50" or "75" (microseconds): a CORVANE_DE_EMPHASIS_* flag.
std::optional<uint8_t> parse_de_emphasis(std::string_view text);

// The words for a failed corvane_start's result: "writing POWERCFG failed".
const char *power_up_failure(int32_t result);

// The chip's device type with this name, in any letter case ("si4703"), or
// null.
const corvane::DeviceType *find_device_type(std::string_view name);

}  // namespace corvane_input

#endif
