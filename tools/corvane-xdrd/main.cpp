// SPDX-License-Identifier: MIT
// corvane-xdrd - the receiver as a network tuner for XDR clients.
//
// Two threads: the stick's (stick.h), the only one that calls the driver,
// and this one, which serves the clients (server.h). The driver prints its
// diagnostics on standard output; the daemon writes no data there, so
// descriptor 1 is pointed at standard error and every line ends up in one log.
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "corvane.h"
#include "http.h"
#include "metrics.h"
#include "options.h"
#include "receiver_session.h"
#include "say.h"
#include "server.h"
#include "stick.h"
#include "unique_fd.h"
#include "version.h"

namespace corvane_xdrd {

using corvane_tools::say;

namespace {

constexpr int kListenBacklog = 16;
// A stop waits this long for the stick's thread to come back from its poll:
// a report comes every 87.6 ms, but a receiver may send none at all.
constexpr int kStopWait_ms = 2000;

// A socket listening on `address` (written as `text`), or false with `error`.
bool listen_on(const sockaddr_storage &address, socklen_t length, const std::string &text,
	       corvane_tools::UniqueFd &listener, std::string &error)
{
	corvane_tools::UniqueFd socket_fd(
		socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
	const int fd = socket_fd.get();
	if (!socket_fd.valid()) {
		error = std::string("socket: ") + std::strerror(errno);
		return false;
	}
	const int on = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
	    listen(fd, kListenBacklog) != 0) {
		error = "cannot listen on " + text + ": " + std::strerror(errno);
		return false;
	}
	listener = std::move(socket_fd);
	return true;
}

unsigned bound_port(int fd)
{
	sockaddr_storage address{};
	socklen_t length = sizeof address;
	if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
		return 0;
	if (address.ss_family == AF_INET6)
		return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
	return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
}

// The receiver powered up and tuned to `kHz`, or false with `error`.
bool start_receiver(const Options &o, corvane_tools::OpenReceiver &receiver, int32_t &kHz, std::string &error)
{
	if (!corvane_tools::open_and_start(o.receiver, receiver, error))
		return false;
	const int32_t wanted = o.receiver.frequency_kHz.value_or(receiver.device->band_bottom);
	const int32_t result = corvane_tools::tune_and_read_back(receiver.device, wanted, kHz);
	if (result != 0) {
		error = "tuning to " + std::to_string(wanted) + " kHz failed (driver result " +
			std::to_string(result) + ")";
		return false;
	}
	return true;
}

// Raises the soft limit on descriptors to what --max-clients needs, or
// false with why it cannot: a server out of descriptors cannot even refuse.
bool descriptors_fit(const Options &o, std::string &error)
{
	const auto needed = static_cast<rlim_t>(descriptors_needed(o.max_clients));
	rlimit limit{};
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
		return true;
	if (limit.rlim_max >= needed) {
		limit.rlim_cur = needed;
		if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
			return true;
	}
	error = "--max-clients " + std::to_string(o.max_clients) + " needs " + std::to_string(needed) +
		" descriptors, but the limit is " +
		std::to_string(limit.rlim_max < needed ? limit.rlim_max : limit.rlim_cur) + " (ulimit -n)";
	return false;
}

int run(const Options &o)
{
	const DaemonInfo info{
		std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
		corvane_tools::version()};
	// Blocked before any thread starts, so that every thread inherits the
	// mask and the signals reach the poll loop only.
	sigset_t stops;
	sigemptyset(&stops);
	sigaddset(&stops, SIGINT);
	sigaddset(&stops, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stops, nullptr);
	std::signal(SIGPIPE, SIG_IGN);
	const corvane_tools::UniqueFd signal_fd(signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
	if (!signal_fd.valid()) {
		say("signalfd: %s", std::strerror(errno));
		return 1;
	}
	std::string error;
	const auto failed = [&error] {
		say(error);
		return 1;
	};
	corvane_tools::UniqueFd listen_fd;
	if (!listen_on(o.listen, o.listen_length, o.listen_text, listen_fd, error))
		return failed();
	corvane_tools::UniqueFd metrics_fd;
	if (!o.metrics_text.empty() &&
	    !listen_on(o.metrics, o.metrics_length, o.metrics_text, metrics_fd, error))
		return failed();
	// Never closed: the driver has no close, and the record is the
	// stick's thread's until the process ends.
	corvane_tools::OpenReceiver receiver;
	int32_t kHz = 0;
	if (!start_receiver(o, receiver, kHz, error))
		return failed();

	ServerSettings settings;
	settings.password = o.password;
	settings.guests = o.guests;
	settings.max_clients = o.max_clients;
	const unsigned port = bound_port(listen_fd.get());
	Server server(std::move(listen_fd), signal_fd.get(), settings);
	if (!server.ready())
		return 1;
	Stick stick(receiver.device, receiver.path, kHz, server);
	std::optional<MetricsEndpoint> metrics;
	if (metrics_fd.valid()) {
		const unsigned metrics_port = bound_port(metrics_fd.get());
		metrics.emplace(std::move(metrics_fd), [&stick, &server, &info] {
			return metrics_text(stick.stats().snapshot(), server.stats(), info);
		});
		if (!metrics->ready())
			return 1;
		const std::string metrics_address = o.metrics_text.substr(0, o.metrics_text.rfind(':'));
		say("metrics on http://%s:%u/metrics", metrics_address.c_str(), metrics_port);
	}
	std::thread stick_thread([&stick] { stick.run(); });
	const std::string address = o.listen_text.substr(0, o.listen_text.rfind(':'));
	say("on %d kHz; listening on %s:%u (%s%s, at most %d clients)", kHz, address.c_str(), port,
	    o.password ? "password required" : "no password: every client may tune",
	    o.guests ? ", guests admitted" : "", o.max_clients);
	sd_notify(0, "READY=1");  // nothing without a service manager listening
	const int status = server.run(stick);
	sd_notify(0, "STOPPING=1");
	if (!stick.wait_until_ended(kStopWait_ms)) {
		// Still waiting for a report: its read cannot be interrupted, and the
		// HID layer must not be torn down under it.
		say("the receiver sent no report to end on; leaving without it");
		std::fflush(stdout);
		std::fflush(stderr);
		_exit(status);
	}
	stick_thread.join();
	return status;
}

}  // namespace
}  // namespace corvane_xdrd

int main(int argc, char **argv)
{
	using namespace corvane_xdrd;
	corvane_tools::set_program_name("corvane-xdrd");
	const ParseResult parsed = parse_options(argc, argv);
	if (parsed.action == Action::Help) {
		std::fputs(help_text().c_str(), stdout);
		return 0;
	}
	if (parsed.action == Action::Version) {
		std::fputs(corvane_tools::version_text("corvane-xdrd").c_str(), stdout);
		return 0;
	}
	if (parsed.action == Action::Error) {
		say(parsed.error);
		return 2;
	}
	if (std::string error; !descriptors_fit(parsed.options, error)) {
		say(error);
		return 2;
	}
	if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
		return 1;
	// The driver never flushes; line buffering keeps its lines timely.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	return run(parsed.options);
}
