// SPDX-License-Identifier: MIT
// system_windows.cpp - corvane-rds's system calls on Windows: a timer thread
// for the last-resort exit, msvcrt's EINVAL for a closed pipe, binary
// streams, and Ctrl+C, Ctrl+Break and closing the console as the stop.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "system.h"
#include "watchdog.h"

namespace corvane_rds {
namespace system_side {

void exit_later(unsigned seconds, volatile std::sig_atomic_t *code)
{
	std::thread([seconds, code] {
		std::this_thread::sleep_for(std::chrono::seconds(seconds));
		_exit(*code);
	}).detach();
}

// msvcrt reports a write to a pipe whose reader closed as EINVAL.
bool reader_gone(int error)
{
	return error == EPIPE || error == EINVAL;
}

bool write_bytes_as_they_are(int fd)
{
	return _setmode(fd, _O_BINARY) != -1;
}

// msvcrt takes line buffering for full buffering: unbuffered is the nearest.
void flush_by_line(std::FILE *stream)
{
	std::setvbuf(stream, nullptr, _IONBF, 0);
}

std::tm utc(std::time_t seconds)
{
	std::tm t{};
	gmtime_s(&t, &seconds);
	return t;
}

}  // namespace system_side

namespace {

Output *g_output = nullptr;

// Runs on a thread of its own, as a signal's thread does on Linux; the
// process ends inside, so the console never goes on to end it.
BOOL WINAPI stop(DWORD)
{
	g_output->finish_from_watcher(nullptr, 0);
	return TRUE;
}

}  // namespace

void catch_stop_signals(Output &output)
{
	g_output = &output;
	SetConsoleCtrlHandler(stop, TRUE);
}

}  // namespace corvane_rds
