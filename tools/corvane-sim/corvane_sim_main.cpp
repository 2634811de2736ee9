// SPDX-License-Identifier: MIT
// corvane-sim: runs a program against the simulated receiver.
//
// Builds a simulator configuration from the command line, reads every capture
// file once into a private directory, has the simulator itself check the
// configuration (so every capture is parsed and every line checked before
// anything starts), and runs the command with CORVANE_SIM_CONFIG naming that
// configuration and libcorvane_sim.so preloaded. This file only puts the
// steps in order; each lives in its own part.
#include "args.h"
#include "config.h"
#include "corvane_input_file.h"
#include "launch.h"
#include "say.h"
#include "version.h"
#include "workspace.h"
#if CORVANE_SIM_NODES
#include "system_hidapi.h"
#endif
#if CORVANE_SIM_KERNEL
#include "kernel.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

using namespace corvane_sim_tool;

// Says why nothing was started; the exit status for it.
int refuse(const std::string &message)
{
	corvane_tools::say(message);
	return kUsageExit;
}

int run_main(int argc, char **argv)
{
	// The runner's own configuration comes from its arguments only.
	unsetenv("CORVANE_SIM_CONFIG");
	std::string error;
#if CORVANE_SIM_NODES
	// Before any capture is read: a pipe can be read only once.
	if (asks_for_system_hidapi(argc, argv) && !ensure_testbed_preload(argv, error))
		return refuse(error);
#endif
	ParseResult args = parse_args(argc, argv);
	switch (args.action) {
	case corvane_tools::Action::Help:
		usage(stdout);
		return 0;
	case corvane_tools::Action::Version:
		std::fputs(corvane_tools::version_text(kProgram).c_str(), stdout);
		return 0;
	case corvane_tools::Action::Error:
		return refuse(args.error);
	case corvane_tools::Action::Run:
		break;
	}
	Options &o = args.options;
	Workspace workspace;
	hold_endings();
	if (!workspace.create(error))
		return refuse(error);
	for (size_t i = 0; i < o.captures.size(); ++i) {
		if (!workspace.write_file("capture-" + std::to_string(i) + ".hex", o.captures[i].text,
					  o.captures[i].copy, error))
			return refuse(error);
		std::string().swap(o.captures[i].text);  // the simulator reads the copy
		if (const int ending = pending_ending(workspace))
			return end_as(ending);
	}
	if (!validate(o, error))
		return refuse(error);
	if (o.print_config) {
		if (!printable_paths(o, error))
			return refuse(error);
		std::fputs(make_config(o, Files::AsGiven).text.c_str(), stdout);
		std::fflush(stdout);
		workspace.remove();
		return end_as(pending_ending(workspace));
	}
	const std::string config_text = make_config(o, Files::Copies).text;
	std::string config_path;
	if (o.kernel) {
#if CORVANE_SIM_KERNEL
		if (!o.quiet)
			describe(o);
		if (!workspace.write_file("corvane-sim.conf", config_text, config_path, error))
			return refuse(error);
		int status = 0;
		if (!run_in_guest(o.command.data(), workspace.dir(), o.sticks.size(), status, error))
			return refuse("--kernel: " + error);
		workspace.remove();
		return end_as(status);
#else
		return refuse("--kernel: this build has no guest (Linux only)");
#endif
	}
	if (o.system_hidapi) {
#if CORVANE_SIM_NODES
		// The sticks live while the command runs; it reaches them through
		// the hidapi it links, with nothing of ours preloaded.
		NodeSticks sticks;
		if (!sticks.start(config_text, o.backend == "hidraw", o.unplug_after, error)) {
			sticks.stop();
			return refuse(error);
		}
		if (!o.quiet)
			describe(o);
		return end_as(run(o, workspace, {}, [&sticks] { sticks.stop(); }));
#else
		return refuse("--system-hidapi: this build has no device-node front-end (it needs umockdev)");
#endif
	}
	std::string library;
	std::string preload;
	if (!simulator_library(library, error) || !preload_path(library, workspace, preload, error))
		return refuse(error);
	if (!o.quiet)
		describe(o);
	if (!workspace.write_file("corvane-sim.conf", config_text, config_path, error))
		return refuse(error);
	return end_as(run(o, workspace,
			  {{"CORVANE_SIM_CONFIG", config_path}, {"LD_PRELOAD", prepend_preload(preload)}}));
}

}  // namespace

int main(int argc, char **argv)
{
	corvane_tools::set_program_name(kProgram);
	try {
		return run_main(argc, argv);
	} catch (const std::bad_alloc &) {
		// The captures are the runner's only large data; the workspace is
		// gone by now with the frames that held it.
		return refuse("out of memory for the captures (at most " +
			      std::to_string(corvane_input::kMaxCaptureBytesTotal) +
			      " bytes of them together)");
	}
}
