// SPDX-License-Identifier: MIT
// options.h - what corvane-xdrd was asked to do, parsed from its arguments
// and environment.
#ifndef CORVANE_XDRD_OPTIONS_H
#define CORVANE_XDRD_OPTIONS_H

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "chip_tables.h"
#include "corvane.h"

namespace corvane_xdrd {

// The environment variable that may carry the password.
constexpr const char *kPasswordVariable = "CORVANE_XDRD_PASSWORD";

struct Options {
	sockaddr_storage listen{};  // numeric address and port
	socklen_t listen_length = 0;
	std::string listen_text = "127.0.0.1:7373";
	bool loopback = true;
	std::optional<std::string> password;
	bool guests = false;
	int max_clients = 5;
	int32_t device_index = 0;
	// Codes and limits as corvane_start takes and sets them.
	uint8_t band_code = corvane::kBands[0].code;
	int32_t band_bottom_kHz = corvane::kBands[0].bottom_kHz;
	int32_t band_top_kHz = corvane::kBands[0].top_kHz;
	uint8_t space_code = CORVANE_SPACE_100KHZ;
	uint8_t de_emphasis_50us = CORVANE_DE_EMPHASIS_50US;
	std::optional<int32_t> frequency_kHz;  // none: the band's bottom
	// --metrics: where the metrics endpoint listens, as `listen` above;
	// empty text: no endpoint.
	sockaddr_storage metrics{};
	socklen_t metrics_length = 0;
	std::string metrics_text;
};

struct ParseResult {
	enum class Action { Run, Help, Version, Error } action = Action::Run;
	Options options;
	std::string error;  // one line, without the program name
};

// Reads the password from --password-file or the environment, never from
// the command line; refuses an address other than loopback without one.
ParseResult parse_options(int argc, char **argv);
const char *help_text();

}  // namespace corvane_xdrd

#endif
