// SPDX-License-Identifier: MIT
// output.cpp - the data stream, the final words and the program's ends.
#include "output.h"
#include "say.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace corvane_rds {
namespace {

// A reader that stops reading blocks a data line, and its writer holds the
// output lock meanwhile. An end asked for by a signal or the clock gives the
// final words this long to get out, then ends without them.
constexpr unsigned kStalledOutputLimit_s = 1;

// Read when the time is up, maybe from a signal's handler, so a plain
// signal-safe global.
volatile std::sig_atomic_t g_stalled_exit_code = 0;

// Ends the program with `code` in kStalledOutputLimit_s, whatever blocks.
void end_even_if_output_stalls(int code)
{
	g_stalled_exit_code = code;
	system_side::exit_later(kStalledOutputLimit_s, &g_stalled_exit_code);
}

}  // namespace

void end_on_write_error(int error)
{
	const bool quiet = system_side::reader_gone(error);
	if (!quiet)
		corvane_tools::say("write error: %s", std::strerror(error));
	std::fflush(stdout);
	std::fflush(stderr);
	_exit(quiet ? 0 : 1);
}

bool Output::route_streams()
{
	const int data_fd = dup(STDOUT_FILENO);
	if (data_fd < 0 || !system_side::write_bytes_as_they_are(data_fd))
		return false;
	data_ = fdopen(data_fd, "w");
	if (data_ == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
		return false;
	// The driver never flushes; line buffering keeps its lines timely.
	system_side::flush_by_line(stdout);
	return true;
}

void Output::write_data(const std::string &line)
{
	std::fputs(line.c_str(), data_);
	std::fputc('\n', data_);
	// Flushed so that a decoder on the pipe sees each line at once.
	if (std::fflush(data_) != 0 || std::ferror(data_))
		end_on_write_error(errno);
}

void Output::finish(int code)
{
	pthread_mutex_lock(&lock_);  // never released
	if (ending_ != nullptr) {
		ending_->final_words();
		code = ending_->status(code);
	}
	if (std::fflush(data_) != 0)
		end_on_write_error(errno);
	std::fflush(stdout);
	std::exit(code);
}

// No exit handlers: they would pull the simulated or real HID layer from
// under the main thread's read.
void Output::finish_from_watcher(const char *why, int code)
{
	end_even_if_output_stalls(code);
	pthread_mutex_lock(&lock_);  // never released
	if (ending_ != nullptr) {
		code = ending_->status(code);
		g_stalled_exit_code = code;
	}
	if (why != nullptr)
		corvane_tools::say("%s", why);
	if (ending_ != nullptr)
		ending_->final_words();
	if (std::fflush(data_) != 0)
		end_on_write_error(errno);
	std::fflush(stdout);
	std::fflush(stderr);
	_exit(code);
}

}  // namespace corvane_rds
