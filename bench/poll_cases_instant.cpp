// SPDX-License-Identifier: MIT
// The poll loop's one case over the instant stand-in, which needs no set-up
// and gives a new group on every read: the driver's own poll alone.
#include "corvane_test_receiver.h"
#include "poll_loop.h"

#include <cstring>

namespace corvane_bench {

const char *const kPollCaseNames = "new_group";

std::optional<PollCase> set_up_poll_case(const char *which)
{
	if (std::strcmp(which, "new_group") != 0)
		return std::nullopt;
	return PollCase{corvane_test::kStation_kHz, true};
}

}  // namespace corvane_bench
