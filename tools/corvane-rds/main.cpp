// SPDX-License-Identifier: MIT
// corvane-rds - RDS groups from a USB FM receiver stick on the command line.
//
// main only wires the parts together and is the one place that ends the
// program on the main thread; see output.h for where each stream goes.
#include <cerrno>
#include <clocale>
#include <cstdio>

#include "modes.h"
#include "options.h"
#include "output.h"
#include "receiver.h"
#include "version.h"
#include "watchdog.h"

int main(int argc, char **argv)
{
	using namespace corvane_rds;
	const ParseResult parsed = parse_options(argc, argv);
	if (parsed.action == ParseResult::Action::Help || parsed.action == ParseResult::Action::Version) {
		std::fputs(parsed.action == ParseResult::Action::Help
				   ? help_text()
				   : corvane_tools::version_text("corvane-rds").c_str(),
			   stdout);
		if (std::fflush(stdout) != 0)
			end_on_write_error(errno);
		return 0;
	}
	if (parsed.action == ParseResult::Action::Error) {
		std::fprintf(stderr, "corvane-rds: %s\n", parsed.error.c_str());
		return 2;
	}
	// Never destroyed: the watchers' threads may still use them while the
	// process exits.
	static const Options &options = *new Options(parsed.options);
	static Output &output = *new Output;
	static Watchdog &time_limit = *new Watchdog(output);
	static Watchdog &phase_limit = *new Watchdog(output);
	static Receiver &receiver = *new Receiver(output, phase_limit);
	// Wide device strings in the listing print in the user's encoding; numbers
	// keep the C locale's decimal point.
	std::setlocale(LC_CTYPE, "");
	if (!output.route_streams()) {
		std::fprintf(stderr, "corvane-rds: cannot set up standard output\n");
		return 1;
	}
	catch_stop_signals(output);
	if (options.time_s > 0)
		time_limit.arm(options.time_s, nullptr, 0);
	if (options.mode == Mode::List)
		output.finish(list_receivers(output));
	if (!receiver.open(options))
		output.finish(1);
	switch (options.mode) {
	case Mode::Scan:
		output.finish(scan(receiver, options));
	case Mode::Diagnose:
		output.finish(diagnose(receiver, options));
	default:
		output.finish(read_groups(receiver, options));
	}
}
