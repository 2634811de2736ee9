// SPDX-License-Identifier: MIT
// A fixed number of polls, for counting the instructions of one poll under
// callgrind, where a timed benchmark's changing iteration count would blur
// the figure:
//
//   valgrind --tool=callgrind --toggle-collect=corvane_read_rds corvane_poll_loop 100000 new_group
//   valgrind --tool=callgrind --toggle-collect=corvane_read_rds corvane_poll_loop_instant 100000
//
// Collected instructions divided by the polls are the instructions a poll.
// The exit status says whether every poll took the path its case names.
#include "corvane_test_receiver.h"
#include "corvane_test_stdout.h"
#include "corvane_values.h"
#include "poll_loop.h"

#include <cstdio>
#include <optional>

using namespace corvane_test;

namespace {
constexpr long long kDefaultPolls = 100000;
constexpr long long kMostPolls = 1000000000000;  // days of polling: more is a typo
}  // namespace

int main(int argc, char **argv)
{
	const std::optional<long long> asked =
		argc > 1 ? corvane_input::parse_integer(argv[1], 1, kMostPolls) : kDefaultPolls;
	const char *which = argc > 2 ? argv[2] : "new_group";
	if (!asked) {
		std::fprintf(stderr, "usage: %s [polls] [%s]\n", argv[0], corvane_bench::kPollCaseNames);
		return 2;
	}
	const long polls = static_cast<long>(*asked);
	try {
		StdoutCapture quiet(StdoutCapture::Keep::Nothing);  // the open lines would bury the figures
		const std::optional<corvane_bench::PollCase> poll_case =
			corvane_bench::set_up_poll_case(which);
		if (!poll_case) {
			std::fprintf(stderr, "%s: unknown case '%s'\n", argv[0], which);
			return 2;
		}
		TunedReceiver receiver(poll_case->freq_kHz);
		corvane_reading reading{};
		long fresh = 0, repeats = 0, no_rds = 0;
		for (long i = 0; i < polls; i++) {
			const int32_t result = corvane_read_rds(receiver.get(), &reading);
			fresh += result == 0;
			repeats += result == CORVANE_RDS_REPEAT;
			no_rds += result == CORVANE_RDS_NOT_READY;
		}
		std::fprintf(stderr, "%ld polls: %ld new, %ld repeat, %ld no RDS, frequency %d kHz\n", polls,
			     fresh, repeats, no_rds, static_cast<int>(reading.frequency));
		const bool all_new = fresh == polls && reading.frequency == poll_case->freq_kHz;
		return fresh + repeats + no_rds == polls && (all_new || !poll_case->every_poll_new) ? 0 : 1;
	} catch (const std::exception &e) {
		std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
		return 1;
	}
}
