// SPDX-License-Identifier: MIT
// options.cpp - argument parsing, the password and the usage text.
#include "options.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "corvane_input_file.h"
#include "corvane_values.h"
#include "credential.h"
#include "say.h"

namespace corvane_xdrd {

using corvane_tools::say;

namespace {

// Turns the command line, the environment and the password sources into one checked Options, or
// into a refusal with its text. The shared argument parser hands the daemon's own options to take,
// which fills Options and the local Given. Rules that join several options, such as a password for
// an address off loopback, wait in parse_options until everything is read, so the order of the
// arguments does not matter to them. parse_listen serves both --listen and --metrics, and the
// loopback flag it sets drives those rules.
constexpr int kMaxClientsLimit = 100;
constexpr long long kLargestPort = 65535;
constexpr size_t kMaxPasswordBytes = 1024;
// The whole file, so that a device or a huge file is refused before it fills
// memory; the password is its first line.
constexpr size_t kMaxPasswordFileBytes = 4096;
// Off loopback anyone may guess, and anyone on the path may try guesses
// against one overheard login at leisure.
constexpr size_t kMinExposedPasswordBytes = 12;
// Both constants are in host byte order, so an address from a sockaddr must go through ntohl
// before it is compared with them.
constexpr uint32_t kLoopbackNet = 0x7F000000;  // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000;

using corvane_tools::quoted;

// Numbering starts at 256, past the value of any single character, so a long-only option can never
// be taken for a short one such as 'd'.
enum LongOnly {
	kOptListen = 256,
	kOptPasswordFile,
	kOptGuest,
	kOptMaxClients,
	kOptMetrics,
};

// The long options of its own, with a value and without.
const std::vector<corvane_tools::NamedOption> kWithValue = {{"listen", kOptListen},
							    {"password-file", kOptPasswordFile},
							    {"max-clients", kOptMaxClients},
							    {"metrics", kOptMetrics}};
const std::vector<corvane_tools::NamedOption> kWithout = {{"guest", kOptGuest}};
// Must stay below the two lists it is built from: objects with dynamic initialization in one
// source file are set up from top to bottom.
const std::vector<option> kLongOptions = corvane_tools::option_table(kWithValue, kWithout);
// The leading colon makes getopt_long return ':' for a missing value, distinct from '?' for an
// unknown option, and print no message of its own.
constexpr const char *kShortOptions = ":d:f:h";

// "127.0.0.1:7373" or "[::1]:7373", numbers only: a name could resolve to
// an address nobody meant to open.
bool parse_listen(const std::string &text, Options &o)
{
	const size_t colon = text.rfind(':');
	if (colon == std::string::npos)
		return false;
	std::string host = text.substr(0, colon);
	const auto port = corvane_input::parse_integer(text.substr(colon + 1), 0, kLargestPort);
	if (!port)
		return false;
	o.listen = {};
	const bool v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
	if (v6)
		host = host.substr(1, host.size() - 2);
	auto &in6 = reinterpret_cast<sockaddr_in6 &>(o.listen);
	auto &in4 = reinterpret_cast<sockaddr_in &>(o.listen);
	if (inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(),
		      v6 ? static_cast<void *>(&in6.sin6_addr) : static_cast<void *>(&in4.sin_addr)) != 1)
		return false;
	const uint16_t network_port = htons(static_cast<uint16_t>(*port));
	if (v6) {
		in6.sin6_family = AF_INET6;
		in6.sin6_port = network_port;
		o.listen_length = sizeof in6;
		o.loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) ||
			     (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127);
	} else {
		in4.sin_family = AF_INET;
		in4.sin_port = network_port;
		o.listen_length = sizeof in4;
		o.loopback = (ntohl(in4.sin_addr.s_addr) & kLoopbackMask) == kLoopbackNet;
	}
	return true;
}

// The first line of the file, without its line end; false with `error`
// filled when the file cannot be read.
bool read_password_file(const char *path, std::string &password, std::string &error)
{
	const corvane_input::InputFile file = corvane_input::read_input_file(path, kMaxPasswordFileBytes);
	if (file.status != corvane_input::InputFile::Status::Ok) {
		error = quoted(path) + " " + corvane_input::describe_problem(file, kMaxPasswordFileBytes);
		return false;
	}
	std::string line = file.text.substr(0, file.text.find('\n'));
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	password = line;
	struct stat st {};
	if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
		say("warning: %s can be read by other users (chmod 600 it)", path);
	return true;
}

// What the options of corvane-xdrd's own take in, beyond Options.
struct Given {
	// A borrowed pointer to the argument's text, not a copy: the text has to last until
	// parse_options has read the file.
	const char *password_file = nullptr;
	bool metrics_loopback = true;
};

bool take(int c, const char *value, Options &o, Given &given, std::string &error)
{
	switch (c) {
	case kOptListen:
		o.listen_text = value;
		if (!parse_listen(value, o)) {
			error = "--listen: " + quoted(value) +
				" is not ADDRESS:PORT (like 0.0.0.0:7373 or [::1]:7373)";
			return false;
		}
		return true;
	case kOptPasswordFile:
		given.password_file = value;
		return true;
	case kOptGuest:
		o.guests = true;
		return true;
	case kOptMaxClients:
		return corvane_tools::take_parsed(corvane_input::parse_integer(value, 1, kMaxClientsLimit),
						  o.max_clients, "--max-clients", value,
						  "a number from 1 to " + std::to_string(kMaxClientsLimit),
						  error);
	case kOptMetrics: {
		// The same addresses as --listen, checked the same way.
		Options endpoint;
		if (!parse_listen(value, endpoint)) {
			error = "--metrics: " + quoted(value) +
				" is not ADDRESS:PORT (like 127.0.0.1:7374 or [::1]:7374)";
			return false;
		}
		o.metrics = endpoint.listen;
		o.metrics_length = endpoint.listen_length;
		o.metrics_text = value;
		given.metrics_loopback = endpoint.loopback;
		return true;
	}
	default:
		error = "unknown option";  // getopt_long knows no other
		return false;
	}
}

// A shortening of --password-file that reads as a password option
// ("--password secret"): getopt_long would take it as the file's and then
// say that a file named after the password cannot be read.
bool names_password_option(const std::string &name)
{
	const std::string full = "--password-file";
	return name.size() > 2 && name.size() < full.size() && full.compare(0, name.size(), name) == 0;
}

}  // namespace

ParseResult parse_options(int argc, char **argv)
{
	for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
		// The name alone: what follows '=' would be the password.
		const std::string name = std::string(argv[i]).substr(0, std::string(argv[i]).find('='));
		if (names_password_option(name))
			return ParseResult{}.refuse(
				quoted(name) +
				": the password is never given on the command line, where other users see it: "
				"put it in a file for --password-file FILE, or in " +
				kPasswordVariable);
	}
	Given given;
	const auto take_one = [&given](int c, const char *value, Options &o, std::string &error) {
		return take(c, value, o, given, error);
	};
	ParseResult result = corvane_tools::parse_tool_arguments<Options>(
		argc, argv, kShortOptions, kLongOptions,
		std::string(" (the password goes in --password-file or ") + kPasswordVariable + ")",
		take_one);
	if (result.action != Action::Run)
		return result;
	Options &o = result.options;
	if (o.listen_length == 0)
		parse_listen(o.listen_text, o);  // the default address
	if (std::string error; !corvane_tools::check_frequency_in_band(o.receiver, error))
		return result.refuse(error);

	const char *password_file = given.password_file;
	const char *from_environment = std::getenv(kPasswordVariable);
	if (password_file && from_environment)
		return result.refuse(std::string("a password in both --password-file and ") +
				     kPasswordVariable + ": give it one way");
	std::string password;
	if (password_file) {
		std::string error;
		if (!read_password_file(password_file, password, error))
			return result.refuse("--password-file: " + error);
	} else if (from_environment) {
		password = from_environment;
	} else {
		std::optional<std::string> credential;
		std::string error;
		if (!password_credential(credential, error))
			return result.refuse(error);
		if (credential)
			password = *credential;
	}
	if (password.size() > kMaxPasswordBytes)
		return result.refuse("the password is longer than " + std::to_string(kMaxPasswordBytes) +
				     " bytes");
	if (password_file && password.empty())
		return result.refuse(std::string("--password-file: ") + quoted(password_file) +
				     " holds no password");
	// Set but empty is most likely a failed substitution, never "no password".
	if (from_environment && password.empty())
		return result.refuse(std::string(kPasswordVariable) + " holds no password");
	if (!password.empty())
		o.password = password;
	if (!o.password && !o.loopback)
		return result.refuse(
			"--listen " + o.listen_text +
			" is not a loopback address: a password is required (--password-file FILE or " +
			kPasswordVariable + ")");
	if (o.password && !o.loopback && o.password->size() < kMinExposedPasswordBytes)
		return result.refuse(
			"the password is shorter than " + std::to_string(kMinExposedPasswordBytes) +
			" bytes: too weak for --listen " + o.listen_text + ", not a loopback address");
	if (!o.password && !given.metrics_loopback)
		return result.refuse(
			"--metrics " + o.metrics_text +
			" is not a loopback address: a password is required (--password-file FILE or " +
			kPasswordVariable + ")");
	return result;
}

std::string help_text()
{
	return "Usage: corvane-xdrd [options]\n"
	       "Serves the receiver to XDR clients over TCP: the signal level, RDS groups\n"
	       "and tuning, for several clients at once.\n"
	       "\n"
	       "Network:\n"
	       "      --listen ADDR:PORT   address to listen on, numeric (default 127.0.0.1:7373;\n"
	       "                           [::1]:7373 for IPv6; port 0: any free port, logged)\n"
	       "      --password-file FILE\n"
	       "                           the password, the file's first line; required for an\n"
	       "                           address other than loopback. CORVANE_XDRD_PASSWORD\n"
	       "                           may carry it instead, or the service manager's\n"
	       "                           credential 'password'. Without one, on loopback,\n"
	       "                           every client may tune\n"
	       "      --guest              admit clients without the password, read-only\n"
	       "      --max-clients N      clients past the login at once, guests included, 1 to\n"
	       "                           100 (default 5); a login with the password takes a\n"
	       "                           guest's slot when none is free\n"
	       "      --metrics ADDR:PORT  serve Prometheus metrics at http://ADDR:PORT/metrics\n"
	       "                           (default: none; same addresses and rule as --listen)\n"
	       "Receiver:\n"
	       "  -d, --device N           the N-th supported receiver, from 0 (default 0)\n"
	       "  -f, --freq FREQ          frequency at start, MHz (94.0) or kHz (94000)\n"
	       "                           (default: the band's bottom)\n" +
	       corvane_tools::band_and_spacing_help(27) +
	       "      --de-emphasis US     50 or 75 (microseconds, default 50); fixed while\n"
	       "                           running\n"
	       "  -h, --help               this text\n"
	       "      --version            the version\n"
	       "\n"
	       "Signal levels go to the clients in dBf: the chip's RSSI in dBµV plus 11.25\n"
	       "(1 fW into 75 ohm).\n"
	       "\n"
	       "Limits: 3 s to answer the salt; 16 connections at the salt at most, 8 from\n"
	       "one IPv4 /24 or IPv6 /48, 2 from one source (an IPv4 address or an IPv6 /64),\n"
	       "the longest waiting giving way to a new one; after 5 wrong passwords a source\n"
	       "is locked out for 1 s, doubling with each more up to 10 min; past 5 at once,\n"
	       "2 wrong passwords a second are checked from all sources together. Off\n"
	       "loopback the password must have 12 bytes or more.\n"
	       "\n"
	       "Stops on SIGINT or SIGTERM (status 0). Exits 1 when the receiver cannot be\n"
	       "opened or fails, 2 for bad arguments or too few descriptors (ulimit -n).\n"
	       "\n"
	       "Examples:\n"
	       "  corvane-xdrd -f 94000      on loopback, where every client may tune\n"
	       "  corvane-xdrd --listen 0.0.0.0:7373 --password-file ~/.corvane-xdrd.pass --guest\n"
	       "                             for other machines, guests read-only\n";
}

}  // namespace corvane_xdrd
