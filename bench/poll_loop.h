// SPDX-License-Identifier: MIT
// The cases of the fixed poll loop (poll_loop.cpp), which each hidapi it is
// linked with sets up in its own way: poll_cases_sim.cpp for the simulated
// stick, poll_cases_instant.cpp for the instant stand-in.
#ifndef CORVANE_BENCH_POLL_LOOP_H
#define CORVANE_BENCH_POLL_LOOP_H

#include <cstdint>
#include <optional>

namespace corvane_bench {

// What a case tunes to, and whether every poll must be a new group (or the
// figure would be of another path).
struct PollCase {
	int32_t freq_kHz;
	bool every_poll_new;
};

// The case names this build knows, for the usage line: "new_group|...".
extern const char *const kPollCaseNames;

// Sets the stick up for the case `which`; nothing for a name it does not know.
std::optional<PollCase> set_up_poll_case(const char *which);

}  // namespace corvane_bench

#endif  // CORVANE_BENCH_POLL_LOOP_H
