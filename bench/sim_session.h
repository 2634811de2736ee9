// A receiver opened on the simulated stick, and the transfers an operation
// makes, for the benchmarks and the test that pins those transfer counts.
#ifndef CORVANE_BENCH_SIM_SESSION_H
#define CORVANE_BENCH_SIM_SESSION_H

#include "corvane.h"
#include "corvane_internal.h"
#include "corvane_sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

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

// A station on 93.4 MHz replays this capture over and over.
constexpr int32_t kStation_kHz = 93400;
// No station transmits here: every report comes without RDS.
constexpr int32_t kEmptyChannel_kHz = 100000;

inline std::string capture(const char *file)
{
	return std::string(CORVANE_CAPTURES_DIR) + "/" + file;
}

// Fast pace, one station looping a real capture; `extra` is added after it.
inline void configure(const std::string &extra = "", const char *capture_file = "radio-f1.hex")
{
	corvane_sim_reset();
	const std::string text = "pace fast\nstation freq=" + std::to_string(kStation_kHz) +
				 " file=" + capture(capture_file) + " end=loop\n" + extra;
	char err[256] = "";
	if (corvane_sim_configure(text.c_str(), "bench", err, sizeof err) != 0)
		throw std::runtime_error(std::string("simulator configuration: ") + err);
}

struct TransferCounts {
	long feature_gets = 0;
	long feature_sets = 0;
	long input_reads = 0;

	long feature_transfers() const { return feature_gets + feature_sets; }
	bool operator==(const TransferCounts &o) const
	{
		return feature_gets == o.feature_gets && feature_sets == o.feature_sets &&
		       input_reads == o.input_reads;
	}
};

// What the transcript holds since it was last cleared.
inline TransferCounts transcript_counts()
{
	TransferCounts c;
	for (size_t i = 0; i < corvane_sim_transcript_size(); i++) {
		corvane_sim_transfer t;
		if (corvane_sim_transcript_get(i, &t) != 0)
			continue;
		if (t.kind == CORVANE_SIM_GET)
			c.feature_gets++;
		else if (t.kind == CORVANE_SIM_SET)
			c.feature_sets++;
		else if (t.kind == CORVANE_SIM_READ)
			c.input_reads++;
	}
	return c;
}

// The transfers `op` makes.
template <typename Op> TransferCounts count_transfers(Op &&op)
{
	corvane_sim_transcript_clear();
	op();
	return transcript_counts();
}

// Opens and powers up the first receiver as the host binding does, tuned to
// `freq`. Closed again when it goes out of scope.
class Receiver {
public:
	explicit Receiver(int32_t freq = kStation_kHz)
	{
		if (corvane_open(&dev_, 0) != 0)
			throw std::runtime_error("the simulated receiver did not open");
		if (corvane_start(dev_, 1, 0, 1) != 0 || corvane_set_freq(dev_, freq) != 0) {
			corvane_close(dev_);
			throw std::runtime_error("the simulated receiver did not power up");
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
