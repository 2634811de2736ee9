// SPDX-License-Identifier: MIT
// read_retries.cpp - the count of a run of failed reads.
#include "read_retries.h"

#include "corvane.h"
#include "receivers.h"
#include "say.h"

namespace corvane_tools {

ReadRetries::Verdict ReadRetries::after(int32_t result)
{
	if (result == 0 || result == CORVANE_RDS_REPEAT || result == CORVANE_RDS_NOT_READY) {
		failed_before_ = failed_;
		failed_ = 0;
		return Verdict::Report;
	}
	last_result_ = result;
	// Said once a run: an unplugged stick fails every read, and why() tells
	// the rest.
	if (failed_++ == 0)
		say("reading a report failed (driver result %d)", result);
	if (failed_ < kMaxFailedReads)
		return Verdict::Retry;
	return Verdict::Failed;
}

std::string ReadRetries::why() const
{
	return read_failure(path_, failed_, last_result_);
}

}  // namespace corvane_tools
