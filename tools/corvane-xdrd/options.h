// SPDX-License-Identifier: MIT
// options.h - what corvane-xdrd was asked to do, parsed from its arguments
// and environment.
#ifndef CORVANE_XDRD_OPTIONS_H
#define CORVANE_XDRD_OPTIONS_H

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "arguments.h"
#include "receiver_options.h"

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
	// No frequency: the band's bottom.
	corvane_tools::ReceiverOptions receiver;
	// --metrics: where the metrics endpoint listens, as `listen` above;
	// empty text: no endpoint.
	sockaddr_storage metrics{};
	socklen_t metrics_length = 0;
	std::string metrics_text;
};

using ParseResult = corvane_tools::ParseResult<Options>;
using corvane_tools::Action;

// Reads the password from --password-file or the environment, never from
// the command line; refuses an address other than loopback without one.
ParseResult parse_options(int argc, char **argv);
std::string help_text();

}  // namespace corvane_xdrd

#endif
