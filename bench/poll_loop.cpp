// SPDX-License-Identifier: MIT
// A fixed number of polls against the simulated stick, for counting the
// instructions of one poll under callgrind, where a timed benchmark's
// changing iteration count would blur the figure:
//
//   valgrind --tool=callgrind --toggle-collect=corvane_read_rds corvane_poll_loop 100000 new_group
//
// Collected instructions divided by the polls are the instructions a poll.
#include "corvane_test_receiver.h"
#include "corvane_test_stdout.h"
#include "corvane_values.h"

#include <cstdio>
#include <cstring>
#include <optional>

using namespace corvane_test;

namespace {
constexpr long long kDefaultPolls = 100000;
constexpr long long kMostPolls = 1000000000000;  // days of polling: more is a typo
}  // namespace

int main(int argc, char **argv)
{
	const std::optional<long long> asked =
		argc > 1 ? corvane_common::parse_integer(argv[1], 1, kMostPolls) : kDefaultPolls;
	const char *which = argc > 2 ? argv[2] : "new_group";
	if (!asked) {
		std::fprintf(stderr, "usage: %s [polls] [new_group|repeat2|no_rds]\n", argv[0]);
		return 2;
	}
	const long polls = static_cast<long>(*asked);
	try {
		StdoutCapture quiet(StdoutCapture::Keep::Nothing);  // the open lines would bury the figures
		int32_t freq = kStation_kHz;
		if (std::strcmp(which, "repeat2") == 0) {
			configure_looping_station("station freq=93400 repeat=2\n");
		} else if (std::strcmp(which, "no_rds") == 0) {
			configure_looping_station();
			freq = kEmptyChannel_kHz;
		} else if (std::strcmp(which, "new_group") == 0) {
			configure_looping_station();
		} else {
			std::fprintf(stderr, "%s: unknown case '%s'\n", argv[0], which);
			return 2;
		}
		Receiver receiver(freq);
		corvane_reading reading{};
		long fresh = 0, repeats = 0, no_rds = 0;
		for (long i = 0; i < polls; i++) {
			const int32_t result = corvane_read_rds(receiver.get(), &reading);
			fresh += result == 0;
			repeats += result == CORVANE_RDS_REPEAT;
			no_rds += result == CORVANE_RDS_NOT_READY;
		}
		std::fprintf(stderr, "%ld polls: %ld new, %ld repeat, %ld no RDS\n", polls, fresh, repeats,
			     no_rds);
		return fresh + repeats + no_rds == polls ? 0 : 1;
	} catch (const std::exception &e) {
		std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
		return 1;
	}
}
