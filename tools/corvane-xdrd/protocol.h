// SPDX-License-Identifier: MIT
// protocol.h - the lines of the XDR protocol as corvane-xdrd speaks it, and
// its login. Every line ends in LF alone: the clients check the length of R
// lines, and a CR would break it.
#ifndef CORVANE_XDRD_PROTOCOL_H
#define CORVANE_XDRD_PROTOCOL_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane.h"

namespace corvane_xdrd {

// The chip gives RSSI in dBuV; the clients show dBf (1 fW into 75 ohm).
constexpr double kDbfOverDbuv = 11.25;

constexpr size_t kSaltLength = 16;

// "Ss56.25": stereo (s) or mono (m), then the level in dBf.
std::string signal_line(const corvane_reading &reading);
// "P6204??": the PI, then one '?' per error level of block A.
std::string pi_line(const corvane_reading &reading);
// "R62040130966B594C00": blocks A to D, then the error levels of A to D
// packed two bits each, A in bits 7-6.
std::string rds_line(const corvane_reading &reading);
// "T94000".
std::string tuned_line(int32_t kHz);
// "o1,0": authenticated and guest clients in session.
std::string online_line(int authenticated, int guests);
// "U87500=19.25,87600=22.25": a scan, channel by channel, levels in dBf.
std::string scan_line(const std::vector<std::pair<int32_t, uint8_t>> &rssi_by_kHz);

// kSaltLength characters from [A-Za-z0-9_-], taken from the operating
// system's random source; nothing when it fails.
std::optional<std::string> make_salt();

// Whether `answer` is the SHA-1 of salt then password in hex, either case.
// Takes the same time wherever the first difference lies.
bool answer_matches(const std::string &salt, const std::string &password, const std::string &answer);

// A number in plain decimal digits, as the commands carry kHz ("94000"), up
// to 10,000,000; nothing for anything else, signs and empty text included.
std::optional<int32_t> parse_decimal(const std::string &text);

}  // namespace corvane_xdrd

#endif
