// SPDX-License-Identifier: MIT
// The poll loop's cases over the simulated stick: a looping station polled
// as it comes, a station that sends each group twice, and a channel without
// RDS.
#include "corvane_test_receiver.h"
#include "poll_loop.h"

#include <cstring>

namespace corvane_bench {

const char *const kPollCaseNames = "new_group|repeat2|no_rds";

std::optional<PollCase> set_up_poll_case(const char *which)
{
	using namespace corvane_test;
	if (std::strcmp(which, "new_group") == 0) {
		configure_looping_station();
		return PollCase{kStation_kHz, false};
	}
	if (std::strcmp(which, "repeat2") == 0) {
		configure_looping_station("station freq=93400 repeat=2\n");
		return PollCase{kStation_kHz, false};
	}
	if (std::strcmp(which, "no_rds") == 0) {
		configure_looping_station();
		return PollCase{kEmptyChannel_kHz, false};
	}
	return std::nullopt;
}

}  // namespace corvane_bench
