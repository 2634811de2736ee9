// SPDX-License-Identifier: MIT
// A fixed number of polls over the instant hidapi stand-in, for the
// instructions of the driver's own poll under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect=corvane_read_rds corvane_poll_loop_instant 100000
//
// Every poll must be a new group, or the figure would be of another path;
// the exit status says whether it was.
#include "corvane_test_receiver.h"
#include "corvane_test_stdout.h"
#include "corvane_values.h"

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
		argc > 1 ? corvane_common::parse_integer(argv[1], 1, kMostPolls) : kDefaultPolls;
	if (!asked) {
		std::fprintf(stderr, "usage: %s [polls]\n", argv[0]);
		return 2;
	}
	const long polls = static_cast<long>(*asked);
	try {
		StdoutCapture quiet(StdoutCapture::Keep::Nothing);  // the open lines would bury the figures
		Receiver receiver;
		corvane_reading reading{};
		long fresh = 0;
		for (long i = 0; i < polls; i++)
			fresh += corvane_read_rds(receiver.get(), &reading) == 0;
		std::fprintf(stderr, "%ld polls: %ld new groups, frequency %d kHz\n", polls, fresh,
			     static_cast<int>(reading.frequency));
		return fresh == polls && reading.frequency == kStation_kHz ? 0 : 1;
	} catch (const std::exception &e) {
		std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
		return 1;
	}
}
