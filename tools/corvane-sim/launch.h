// SPDX-License-Identifier: MIT
// launch.h - starting the command with the simulator in place, and the
// signals that end a run on the way there and after.
#ifndef CORVANE_SIM_LAUNCH_H
#define CORVANE_SIM_LAUNCH_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "workspace.h"

namespace corvane_sim_tool {

// The simulator library this program is linked with: the one to preload.
bool simulator_library(std::string &path, std::string &error);

// The path to put in LD_PRELOAD for `library`: itself, or a link to it from
// the private directory when its own path cannot be preloaded.
bool preload_path(const std::string &library, Workspace &workspace, std::string &path, std::string &error);

// LD_PRELOAD with `entry` in front of what it held.
std::string prepend_preload(const std::string &entry);

// From here until the command starts, the ending signals wait: whatever the
// run has made by then is removed before the runner ends by one of them
// (end_if_signalled). A signal that arrives earlier finds nothing to remove.
void hold_endings();

// When an ending signal came during the set-up: `undo` removes what was
// made, the workspace goes, and the runner ends by it, with nothing started.
void end_if_signalled(Workspace &workspace, const std::function<void()> &undo = {});

// Runs the command with `env` set on top of this process's environment and
// passes on its status; signals reach it as they reach the runner.
// `after` runs once the command has ended, before the runner ends the same
// way; it runs too when a signal ends the run before the command starts.
// The workspace is gone when it returns.
int run(const Options &o, Workspace &workspace, const std::vector<std::pair<std::string, std::string>> &env,
	const std::function<void()> &after = {});

}  // namespace corvane_sim_tool

#endif
