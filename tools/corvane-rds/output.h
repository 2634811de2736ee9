// SPDX-License-Identifier: MIT
// output.h - corvane-rds's one output: the data stream, its lock, the mode's
// final words and the ways the program ends.
//
// Standard output carries data only. The driver prints its diagnostics on
// standard output by contract, so at start the real standard output moves to
// a private stream and descriptor 1 is pointed at standard error.
#ifndef CORVANE_RDS_OUTPUT_H
#define CORVANE_RDS_OUTPUT_H

#include <pthread.h>

#include <cstdio>
#include <string>

namespace corvane_rds {

// What a mode still has to say however the program ends (stats, a report).
class Ending {
public:
	virtual void final_words() = 0;
	// The exit status for an ending that would otherwise give `code`.
	virtual int status(int code) const { return code; }

protected:
	~Ending() = default;
};

class Output {
public:
	Output() = default;
	Output(const Output &) = delete;
	Output &operator=(const Output &) = delete;

	// Moves the real standard output to the data stream and sends descriptor
	// 1 (and so the driver's printf) to standard error.
	bool route_streams();

	// One data line, flushed. Call under the lock.
	void write_data(const std::string &line);

	// Whose final words the end says. Call under the lock.
	void set_ending(Ending *ending) { ending_ = ending; }

	// Held while a data line is written or what the final words report
	// changes; taken for good by whoever ends the program.
	class Lock {
	public:
		explicit Lock(Output &output) : output_(output) { pthread_mutex_lock(&output_.lock_); }
		~Lock() { pthread_mutex_unlock(&output_.lock_); }
		Lock(const Lock &) = delete;
		Lock &operator=(const Lock &) = delete;

	private:
		Output &output_;
	};

	// Main thread's end: the final words, then a normal exit.
	[[noreturn]] void finish(int code);
	// End from another thread while the main thread may be blocked in the
	// driver's read; `why`, if any, is said first.
	[[noreturn]] void finish_from_watcher(const char *why, int code);

private:
	FILE *data_ = stdout;
	// No destructor runs on it: a thread may still wait for it while the
	// process exits, so the owner is never destroyed (see main).
	pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
	Ending *ending_ = nullptr;
};

// Standard output failed. A reader that went away (`| head`, SIGPIPE
// ignored) ends the program quietly; any other failure says why and exits 1.
// At once, from any thread: the final words would fail the same way, and the
// caller may hold the output lock.
[[noreturn]] void end_on_write_error(int error);

}  // namespace corvane_rds

#endif
