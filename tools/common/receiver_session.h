// SPDX-License-Identifier: MIT
// receiver_session.h - the receiver as the tools drive it: opened and powered
// up as the options say, tuned with the frequency read back, and read with
// retries that tell a receiver gone from one that only failed a read.
#ifndef CORVANE_TOOLS_RECEIVER_SESSION_H
#define CORVANE_TOOLS_RECEIVER_SESSION_H

#include <cstdint>
#include <string>
#include <utility>

#include "corvane.h"
#include "receiver_options.h"

namespace corvane_tools {

// Failed reads in a row after which the receiver counts as failed: an
// unplugged stick fails every read at once.
constexpr int kMaxFailedReads = 5;

struct OpenReceiver {
	// Kept until the process ends: the driver's record outlives every
	// thread that may still read from it.
	corvane_device *device = nullptr;
	// hidapi's path, taken before the open, to tell later whether the
	// stick is gone.
	std::string path;
};

// Opens the receiver the options name and powers it up with their band,
// spacing and de-emphasis; false with `error` saying why and what to do.
bool open_and_start(const ReceiverOptions &o, OpenReceiver &receiver, std::string &error);

// Tunes to `kHz`; `reached` is where the chip says it is (`kHz` when it
// cannot tell). The driver's result.
int32_t tune_and_read_back(corvane_device *device, int32_t kHz, int32_t &reached);

// Counts the failed reads of a run: the first of a run is said, and after
// kMaxFailedReads in a row the receiver counts as failed.
class ReadRetries {
public:
	explicit ReadRetries(std::string path) : path_(std::move(path)) {}

	enum class Verdict {
		Report,  // 0, REPEAT or NOT_READY: a report came
		Retry,   // a failed read: read again
		Failed   // the last failed read of the run: why() says what it means
	};
	// Takes corvane_read_rds's result.
	Verdict after(int32_t result);

	// With Report: how many failed reads came before it (0 for most).
	[[nodiscard]] int failed_before() const { return failed_before_; }
	// With Failed: whether the receiver is gone or stopped answering.
	[[nodiscard]] std::string why() const;

private:
	std::string path_;
	int failed_ = 0;
	int failed_before_ = 0;
	int32_t last_result_ = 0;
};

}  // namespace corvane_tools

#endif
