// SPDX-License-Identifier: MIT
// system_hidapi.cpp - corvane-sim --system-hidapi: the command in a umockdev
// testbed with the sticks' sysfs, udev and /dev entries.
//
// Nothing of the simulator is preloaded into the command, so it talks
// through the hidapi it links to the emulated nodes.
#include "system_hidapi.h"

#include "model.h"
#include "testbed.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace corvane_sim_tool {

namespace {

constexpr const char *kPreload = "libumockdev-preload.so.0";
// Set before starting again, so that a preload that did not take is told
// apart from the first start.
constexpr const char *kRestartedVariable = "CORVANE_SIM_UNDER_WRAPPER";

// The file name of the hidapi-level simulator, whatever its version suffix.
constexpr const char *kSimulatorLibrary = "libcorvane_sim.so";

}  // namespace

bool asks_for_system_hidapi(int argc, char **argv)
{
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--")
			return false;
		if (arg == "--system-hidapi")
			return true;
	}
	return false;
}

namespace {

// LD_PRELOAD without the hidapi-level simulator, which a run in the default
// mode around this one put there: the command is to reach the hidapi it
// links, and that simulator would answer in its place with no stick
// configured.
std::string preload_without_simulator()
{
	const char *preload = std::getenv("LD_PRELOAD");
	std::string kept;
	std::string entry;
	// ld.so separates entries by colons and spaces.
	std::istringstream entries(preload ? preload : "");
	for (std::string part; std::getline(entries, part, ':');) {
		std::istringstream words(part);
		while (words >> entry) {
			if (std::filesystem::path(entry).filename().string().rfind(kSimulatorLibrary, 0) == 0)
				continue;
			kept += (kept.empty() ? "" : ":") + entry;
		}
	}
	return kept;
}

}  // namespace

bool ensure_testbed_preload(char **argv, std::string &error)
{
	const std::string preload = preload_without_simulator();
	if (preload.empty())
		unsetenv("LD_PRELOAD");
	else
		setenv("LD_PRELOAD", preload.c_str(), 1);
	if (corvane_sim::nodes::in_testbed_environment()) {
		unsetenv(kRestartedVariable);
		return true;
	}
	if (std::getenv(kRestartedVariable)) {
		error = std::string("umockdev's preload library ") + kPreload + " did not load";
		return false;
	}
	std::error_code ec;
	const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
	if (ec) {
		error = "cannot find its own program: " + ec.message();
		return false;
	}
	// As umockdev-wrapper does it.
	const std::string new_preload = preload.empty() ? kPreload : std::string(kPreload) + ":" + preload;
	setenv("LD_PRELOAD", new_preload.c_str(), 1);
	setenv(kRestartedVariable, "1", 1);
	execv(self.c_str(), argv);
	error = "cannot start " + self + " again: " + std::strerror(errno);
	return false;
}

struct NodeSticks::Impl {
	corvane_sim::Settings settings = corvane_sim::default_settings();
	std::unique_ptr<corvane_sim::nodes::Testbed> sticks;
};

NodeSticks::NodeSticks() : impl_(std::make_unique<Impl>()) {}

NodeSticks::~NodeSticks() = default;

void NodeSticks::stop()
{
	impl_->sticks.reset();
}

bool NodeSticks::start(const std::string &config_text, bool hidraw, int unplug_after, std::string &error)
{
	using namespace corvane_sim;
	nodes::silence_vanished_client_notes();
	std::vector<FaultRequest> faults;  // corvane-sim writes none
	if (!apply_config(config_text, "corvane-sim.conf", impl_->settings, faults, error))
		return false;
	impl_->sticks = std::make_unique<nodes::Testbed>(&impl_->settings, hidraw ? nodes::Backend::Hidraw
										  : nodes::Backend::Libusb);
	if (unplug_after >= 0)
		impl_->sticks->unplug_after(unplug_after);
	return impl_->sticks->start(error);
}

}  // namespace corvane_sim_tool
