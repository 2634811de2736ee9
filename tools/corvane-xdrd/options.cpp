// SPDX-License-Identifier: MIT
// options.cpp - argument parsing, the password and the usage text.
#include "options.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "corvane_input_file.h"
#include "corvane_values.h"
#include "credential.h"
#include "log.h"

namespace corvane_xdrd {
namespace {

constexpr int kMaxClientsLimit = 100;
constexpr long long kLargestPort = 65535;
constexpr size_t kMaxPasswordBytes = 1024;
// The whole file, so that a device or a huge file is refused before it fills
// memory; the password is its first line.
constexpr size_t kMaxPasswordFileBytes = 4096;
// Off loopback anyone may guess, and anyone on the path may try guesses
// against one overheard login at leisure.
constexpr size_t kMinExposedPasswordBytes = 12;
constexpr uint32_t kLoopbackNet = 0x7F000000;  // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000;

enum LongOnly {
	kOptListen = 256,
	kOptPasswordFile,
	kOptGuest,
	kOptMaxClients,
	kOptBand,
	kOptSpacing,
	kOptDeEmphasis,
	kOptVersion,
	kOptMetrics,
};

const option kLongOptions[] = {
	{"listen", required_argument, nullptr, kOptListen},
	{"password-file", required_argument, nullptr, kOptPasswordFile},
	{"guest", no_argument, nullptr, kOptGuest},
	{"max-clients", required_argument, nullptr, kOptMaxClients},
	{"device", required_argument, nullptr, 'd'},
	{"freq", required_argument, nullptr, 'f'},
	{"band", required_argument, nullptr, kOptBand},
	{"spacing", required_argument, nullptr, kOptSpacing},
	{"de-emphasis", required_argument, nullptr, kOptDeEmphasis},
	{"metrics", required_argument, nullptr, kOptMetrics},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, kOptVersion},
	{nullptr, 0, nullptr, 0},
};
constexpr const char *kShortOptions = ":d:f:h";

std::string quoted(const char *text)
{
	return std::string("'") + text + "'";
}

// "127.0.0.1:7373" or "[::1]:7373", numbers only: a name could resolve to
// an address nobody meant to open.
bool parse_listen(const std::string &text, Options &o)
{
	const size_t colon = text.rfind(':');
	if (colon == std::string::npos)
		return false;
	std::string host = text.substr(0, colon);
	const auto port = corvane_common::parse_integer(text.substr(colon + 1), 0, kLargestPort);
	if (!port)
		return false;
	o.listen = {};
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
		host = host.substr(1, host.size() - 2);
		auto &in6 = reinterpret_cast<sockaddr_in6 &>(o.listen);
		if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1)
			return false;
		in6.sin6_family = AF_INET6;
		in6.sin6_port = htons(static_cast<uint16_t>(*port));
		o.listen_length = sizeof in6;
		o.loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) ||
			     (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127);
		return true;
	}
	auto &in4 = reinterpret_cast<sockaddr_in &>(o.listen);
	if (inet_pton(AF_INET, host.c_str(), &in4.sin_addr) != 1)
		return false;
	in4.sin_family = AF_INET;
	in4.sin_port = htons(static_cast<uint16_t>(*port));
	o.listen_length = sizeof in4;
	o.loopback = (ntohl(in4.sin_addr.s_addr) & kLoopbackMask) == kLoopbackNet;
	return true;
}

// The first line of the file, without its line end; an error message or
// nothing.
std::optional<std::string> read_password_file(const char *path, std::string &password)
{
	const corvane_common::InputFile file = corvane_common::read_input_file(path, kMaxPasswordFileBytes);
	if (file.status != corvane_common::InputFile::Status::Ok)
		return std::string("--password-file: ") + quoted(path) + " " +
		       corvane_common::describe_problem(file, kMaxPasswordFileBytes);
	std::string line = file.text.substr(0, file.text.find('\n'));
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	password = line;
	struct stat st {};
	if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
		say("warning: %s can be read by other users (chmod 600 it)", path);
	return std::nullopt;
}

bool parse_count(const char *text, int lowest, int highest, int &out)
{
	const auto value = corvane_common::parse_integer(text, lowest, highest);
	if (!value)
		return false;
	out = static_cast<int>(*value);
	return true;
}

}  // namespace

ParseResult parse_options(int argc, char **argv)
{
	ParseResult result;
	Options &o = result.options;
	auto fail = [&result](std::string message) {
		result.action = ParseResult::Action::Error;
		result.error = std::move(message);
		return result;
	};
	parse_listen(o.listen_text, o);
	const char *password_file = nullptr;
	const char *freq_written = nullptr;  // for the message, as the user wrote it
	bool metrics_loopback = true;

	opterr = 0;  // our own messages, one line each
	optind = 1;
	for (;;) {
		const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
		if (c == -1)
			break;
		std::string written = argv[optind - 1];
		if (c == '?' && written.rfind("--", 0) != 0 && optopt > 0 && optopt < 128)
			written = std::string("-") + static_cast<char>(optopt);
		int number = 0;
		switch (c) {
		case 'h':
			result.action = ParseResult::Action::Help;
			return result;
		case kOptVersion:
			result.action = ParseResult::Action::Version;
			return result;
		case kOptListen:
			o.listen_text = optarg;
			if (!parse_listen(optarg, o))
				return fail("--listen: " + quoted(optarg) +
					    " is not ADDRESS:PORT (like 0.0.0.0:7373 or [::1]:7373)");
			break;
		case kOptPasswordFile:
			password_file = optarg;
			break;
		case kOptGuest:
			o.guests = true;
			break;
		case kOptMaxClients:
			if (!parse_count(optarg, 1, kMaxClientsLimit, o.max_clients))
				return fail("--max-clients: " + quoted(optarg) +
					    " is not a number from 1 to " + std::to_string(kMaxClientsLimit));
			break;
		case 'd':
			if (!parse_count(optarg, 0, INT32_MAX, number))
				return fail("--device: " + quoted(optarg) +
					    " is not a receiver index (0 or more)");
			o.device_index = number;
			break;
		case 'f': {
			const auto kHz = corvane_common::parse_frequency_kHz(optarg);
			if (!kHz)
				return fail("--freq: " + quoted(optarg) +
					    " is not a frequency (MHz like 94.0 or kHz like 94000)");
			o.frequency_kHz = *kHz;
			freq_written = optarg;
			break;
		}
		case kOptBand: {
			const auto band = corvane_common::parse_band(optarg);
			if (!band)
				return fail("--band: " + quoted(optarg) +
					    " is not a band (87.5-108, 76-108 or 76-90)");
			o.band_code = band->code;
			o.band_bottom_kHz = band->bottom_kHz;
			o.band_top_kHz = band->top_kHz;
			break;
		}
		case kOptSpacing: {
			const auto code = corvane_common::parse_spacing(optarg);
			if (!code)
				return fail("--spacing: " + quoted(optarg) +
					    " is not a spacing (200, 100 or 50 kHz)");
			o.space_code = *code;
			break;
		}
		case kOptDeEmphasis: {
			const auto flag = corvane_common::parse_de_emphasis(optarg);
			if (!flag)
				return fail("--de-emphasis: " + quoted(optarg) +
					    " is not a de-emphasis (50 or 75 us)");
			o.de_emphasis_50us = *flag;
			break;
		}
		case kOptMetrics: {
			// The same addresses as --listen, checked the same way.
			Options endpoint;
			if (!parse_listen(optarg, endpoint))
				return fail("--metrics: " + quoted(optarg) +
					    " is not ADDRESS:PORT (like 127.0.0.1:7374 or [::1]:7374)");
			o.metrics = endpoint.listen;
			o.metrics_length = endpoint.listen_length;
			o.metrics_text = optarg;
			metrics_loopback = endpoint.loopback;
			break;
		}
		case ':':
			return fail("option " + quoted(written.c_str()) + " needs a value");
		default:
			if (written.rfind("--", 0) == 0 && written.find('=') != std::string::npos)
				return fail("option " + quoted(written.substr(0, written.find('=')).c_str()) +
					    " takes no value");
			return fail("unknown option " + quoted(written.c_str()));
		}
	}
	if (optind < argc)
		return fail("unexpected argument " + quoted(argv[optind]) +
			    " (the password goes in --password-file or " + kPasswordVariable + ")");
	if (o.frequency_kHz && (*o.frequency_kHz < o.band_bottom_kHz || *o.frequency_kHz > o.band_top_kHz))
		return fail("--freq: " + quoted(freq_written) + " is outside the band " +
			    std::to_string(o.band_bottom_kHz) + "-" + std::to_string(o.band_top_kHz) +
			    " kHz");

	const char *from_environment = std::getenv(kPasswordVariable);
	if (password_file && from_environment)
		return fail(std::string("a password in both --password-file and ") + kPasswordVariable +
			    ": give it one way");
	std::string password;
	if (password_file) {
		if (auto error = read_password_file(password_file, password))
			return fail(*error);
	} else if (from_environment) {
		password = from_environment;
	} else if (const Credential credential = password_credential(); credential.found) {
		if (!credential.error.empty())
			return fail(credential.error);
		password = credential.password;
	}
	if (password.size() > kMaxPasswordBytes)
		return fail("the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes");
	if (password_file && password.empty())
		return fail(std::string("--password-file: ") + quoted(password_file) + " holds no password");
	// Set but empty is most likely a failed substitution, never "no password".
	if (from_environment && password.empty())
		return fail(std::string(kPasswordVariable) + " holds no password");
	if (!password.empty())
		o.password = password;
	if (!o.password && !o.loopback)
		return fail("--listen " + o.listen_text +
			    " is not a loopback address: a password is required (--password-file FILE or " +
			    kPasswordVariable + ")");
	if (o.password && !o.loopback && o.password->size() < kMinExposedPasswordBytes)
		return fail("the password is shorter than " + std::to_string(kMinExposedPasswordBytes) +
			    " bytes: too weak for --listen " + o.listen_text + ", not a loopback address");
	if (!o.password && !metrics_loopback)
		return fail("--metrics " + o.metrics_text +
			    " is not a loopback address: a password is required (--password-file FILE or " +
			    kPasswordVariable + ")");
	return result;
}

const char *help_text()
{
	return "Usage: corvane-xdrd [options]\n"
	       "Serves the receiver to XDR clients over TCP: the signal level, RDS groups\n"
	       "and tuning, for several clients at once.\n"
	       "\n"
	       "Network:\n"
	       "      --listen ADDR:PORT   address to listen on, numeric (default 127.0.0.1:7373;\n"
	       "                           [::1]:7373 for IPv6; port 0: any free port, logged)\n"
	       "      --password-file FILE the password, the file's first line; required for an\n"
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
	       "                           (default: the band's bottom)\n"
	       "      --band RANGE         87.5-108, 76-108 or 76-90 (MHz, default 87.5-108)\n"
	       "      --spacing KHZ        channel spacing: 200, 100 or 50 (kHz, default 100)\n"
	       "      --de-emphasis US     50 or 75 (microseconds, default 50); fixed while\n"
	       "                           running\n"
	       "  -h, --help               this text\n"
	       "      --version            the version\n"
	       "\n"
	       "Signal levels go to the clients in dBf: the chip's RSSI in dBµV plus 11.25\n"
	       "(1 fW into 75 ohm).\n"
	       "\n"
	       "Limits: 3 s to answer the salt; 16 connections at the salt at most, 2 from\n"
	       "one source (an IPv4 address or an IPv6 /64); after 5 wrong passwords a source\n"
	       "is locked out for 1 s, doubling with each more up to 10 min. Off loopback the\n"
	       "password must have 12 bytes or more.\n"
	       "\n"
	       "Stops on SIGINT or SIGTERM (status 0). Exits 1 when the receiver cannot be\n"
	       "opened or fails, 2 for bad arguments or too few descriptors (ulimit -n).\n"
	       "\n"
	       "Examples:\n"
	       "  corvane-xdrd -f 94000\n"
	       "  corvane-xdrd --listen 0.0.0.0:7373 --password-file /etc/corvane-xdrd.pass --guest\n";
}

}  // namespace corvane_xdrd
