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
#include "say.h"

int main(int argc, char **argv)
{
	using namespace corvane_rds;
	corvane_tools::set_program_name("corvane-rds");
	const ParseResult parsed = parse_options(argc, argv);
	if (parsed.action == Action::Help || parsed.action == Action::Version) {
		const std::string text = parsed.action == Action::Help
						 ? help_text()
						 : corvane_tools::version_text("corvane-rds");
		std::fputs(text.c_str(), stdout);
		if (std::fflush(stdout) != 0)
			end_on_write_error(errno);
		return 0;
	}
	if (parsed.action == Action::Error) {
		corvane_tools::say(parsed.error);
		return 2;
	}
	// Never destroyed: the watchers' threads may still use them while the
	// process exits.
	static const Options &options = *new Options(parsed.options);
	static Output &output = *new Output;
	static Watchdog &time_limit = *new Watchdog(output);
	static Watchdog &phase_limit = *new Watchdog(output);
	static RdsReceiver &receiver = *new RdsReceiver(output, phase_limit);
	// Wide device strings in the listing print in the user's encoding; numbers
	// keep the C locale's decimal point.
	std::setlocale(LC_CTYPE, "");
	if (!output.route_streams()) {
		corvane_tools::say("cannot set up standard output");
		return 1;
	}
	catch_stop_signals(output);
	if (options.time_s > 0)
		time_limit.arm(options.time_s, nullptr, 0);
	if (options.mode == Mode::List)
		output.finish(list_receivers(output));
	if (std::string error; !receiver.open(options, error)) {
		corvane_tools::say(error);
		output.finish(1);
	}
	switch (options.mode) {
	case Mode::Scan:
		output.finish(scan(receiver, options));
	case Mode::Diagnose:
		output.finish(diagnose(receiver, options));
	default:
		output.finish(read_groups(receiver, options));
	}
}
