// A fixed number of polls over the instant hidapi stand-in, for the
// instructions of the driver's own poll under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect=corvane_read_rds corvane_poll_loop_instant 100000
//
// Every poll must be a new group, or the figure would be of another path;
// the exit status says whether it was.
#include "receiver.h"

#include <cstdlib>

using namespace corvane_bench;

int main(int argc, char **argv)
{
	const long polls = argc > 1 ? std::atol(argv[1]) : 100000;
	if (polls <= 0) {
		std::fprintf(stderr, "usage: %s [polls]\n", argv[0]);
		return 2;
	}
	try {
		QuietStdout quiet;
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
