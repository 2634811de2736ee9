// A receiver opened and powered up as the host binding does, over whatever
// provides hidapi's functions (the simulated stick or the instant stand-in),
// and quiet standard output while the driver prints its open lines.
#ifndef CORVANE_BENCH_RECEIVER_H
#define CORVANE_BENCH_RECEIVER_H

#include "corvane.h"
#include "corvane_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace corvane_bench {

// Sends standard output to /dev/null while it lives: the listing and
// identification lines of every open would bury the figures.
class QuietStdout {
public:
	QuietStdout()
	{
		fflush(stdout);
		saved_ = dup(STDOUT_FILENO);
		const int null_fd = open("/dev/null", O_WRONLY);
		if (null_fd >= 0) {
			dup2(null_fd, STDOUT_FILENO);
			close(null_fd);
		}
	}
	~QuietStdout()
	{
		fflush(stdout);
		if (saved_ >= 0) {
			dup2(saved_, STDOUT_FILENO);
			close(saved_);
		}
	}
	QuietStdout(const QuietStdout &) = delete;
	QuietStdout &operator=(const QuietStdout &) = delete;

private:
	int saved_ = -1;
};

// The station the benchmarks tune to: on the simulated stick it replays a
// capture over and over.
constexpr int32_t kStation_kHz = 93400;

// Opens and powers up the first receiver as the host binding does, tuned to
// `freq`. Closed again when it goes out of scope.
class Receiver {
public:
	explicit Receiver(int32_t freq = kStation_kHz)
	{
		if (corvane_open(&dev_, 0) != 0)
			throw std::runtime_error("the receiver did not open");
		if (corvane_start(dev_, 1, 0, 1) != 0 || corvane_set_freq(dev_, freq) != 0) {
			corvane_close(dev_);
			throw std::runtime_error("the receiver did not power up");
		}
	}
	~Receiver() { corvane_close(dev_); }
	Receiver(const Receiver &) = delete;
	Receiver &operator=(const Receiver &) = delete;

	corvane_device *get() const { return dev_; }

private:
	corvane_device *dev_ = nullptr;
};

} // namespace corvane_bench

#endif
