// SPDX-License-Identifier: MIT
// read_retries.h - a run of failed reads as the tools ride it out: the first
// of a run said, and after a few in a row one line that tells a receiver gone
// from one that stopped answering.
#ifndef CORVANE_TOOLS_READ_RETRIES_H
#define CORVANE_TOOLS_READ_RETRIES_H

#include <cstdint>
#include <string>
#include <utility>

namespace corvane_tools {

// Failed reads in a row after which the receiver counts as failed: an
// unplugged stick fails every read at once.
constexpr int kMaxFailedReads = 5;

// Counts the failed reads of a run: the first of a run is said, and after
// kMaxFailedReads in a row the receiver counts as failed.
class ReadRetries {
public:
	// `path` is hidapi's for the receiver, taken before the open.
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
