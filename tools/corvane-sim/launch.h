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
// (pending_ending). A signal that arrives earlier finds nothing to remove.
void hold_endings();

// In a child about to start a program: the signals' actions and mask as the
// runner got them (a background job keeps ignoring SIGINT).
void restore_inherited_signals();

// The ending signal that came during the set-up, as -N, or 0. When one
// came, `undo` has removed what was made and the workspace is gone: the
// runner is to end by it (end_as), with nothing started.
int pending_ending(Workspace &workspace, const std::function<void()> &undo = {});

// Runs the command with `env` set on top of this process's environment;
// signals reach it as they reach the runner. Returns its exit status, or -N
// when signal N ended it (or came before it started), for end_as.
// `after` runs once the command has ended, or when a signal ends the run
// before the command starts. The workspace is gone when it returns.
int run(const Options &o, Workspace &workspace, const std::vector<std::pair<std::string, std::string>> &env,
	const std::function<void()> &after = {});

// What the runner ends with: for -N the signal N, by its default action, so
// that the caller sees the signal and not a code; otherwise `status`.
int end_as(int status);

}  // namespace corvane_sim_tool

#endif
