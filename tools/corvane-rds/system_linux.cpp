// SPDX-License-Identifier: MIT
// system_linux.cpp - corvane-rds's system calls on Linux: SIGALRM for the
// last-resort exit, EPIPE, and the stop signals taken by one thread.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "system.h"
#include "watchdog.h"

namespace corvane_rds {
namespace system_side {
namespace {

// Read by the alarm's handler, so a plain signal-safe global.
volatile std::sig_atomic_t *g_exit_code = nullptr;

void end_now(int)
{
	_exit(*g_exit_code);
}

}  // namespace

void exit_later(unsigned seconds, volatile std::sig_atomic_t *code)
{
	g_exit_code = code;
	struct sigaction action {};
	action.sa_handler = end_now;
	sigaction(SIGALRM, &action, nullptr);
	alarm(seconds);
}

bool reader_gone(int error)
{
	return error == EPIPE;
}

bool write_bytes_as_they_are(int)
{
	return true;
}

void flush_by_line(std::FILE *stream)
{
	std::setvbuf(stream, nullptr, _IOLBF, 0);
}

std::tm utc(std::time_t seconds)
{
	std::tm t{};
	gmtime_r(&seconds, &t);
	return t;
}

}  // namespace system_side

void catch_stop_signals(Output &output)
{
	static sigset_t stops;
	sigemptyset(&stops);
	sigaddset(&stops, SIGINT);
	sigaddset(&stops, SIGTERM);
	sigaddset(&stops, SIGHUP);
	pthread_sigmask(SIG_BLOCK, &stops, nullptr);
	std::thread([&output] {
		int signal_number = 0;
		sigwait(&stops, &signal_number);
		output.finish_from_watcher(nullptr, 0);
	}).detach();
}

}  // namespace corvane_rds
