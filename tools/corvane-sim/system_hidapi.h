// SPDX-License-Identifier: MIT
// system_hidapi.h - corvane-sim's --system-hidapi mode: the command runs with
// whatever hidapi it links, over sticks emulated at their device nodes.
#ifndef CORVANE_SIM_SYSTEM_HIDAPI_H
#define CORVANE_SIM_SYSTEM_HIDAPI_H

#include <memory>
#include <string>

namespace corvane_sim_tool {

// Whether the runner's own options (those before "--") hold --system-hidapi.
bool asks_for_system_hidapi(int argc, char **argv);

// umockdev's preload library must be in this process (the testbed's handlers
// run here) and in the command's. True when it is; otherwise starts this
// program again with it preloaded, and returns only when that fails.
bool ensure_testbed_preload(char **argv, std::string &error);

// The sticks of a simulator configuration at their device nodes in a
// umockdev testbed, from start() for as long as this lives.
class NodeSticks {
public:
	NodeSticks();
	~NodeSticks();
	// False with the reason in `error` when the configuration or the testbed
	// fails.
	[[nodiscard]] bool start(const std::string &config_text, bool hidraw, int unplug_after,
				 std::string &error);
	// Removes the testbed and its directory now.
	void stop();
	NodeSticks(const NodeSticks &) = delete;
	NodeSticks &operator=(const NodeSticks &) = delete;

private:
	struct Impl;
	std::unique_ptr<Impl> impl_;
};

}  // namespace corvane_sim_tool

#endif
