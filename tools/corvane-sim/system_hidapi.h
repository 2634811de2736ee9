// system_hidapi.h - corvane-sim's --system-hidapi mode: the command runs with
// whatever hidapi it links, over a stick emulated at its device nodes.
#ifndef CORVANE_SIM_SYSTEM_HIDAPI_H
#define CORVANE_SIM_SYSTEM_HIDAPI_H

#include <string>

namespace corvane_sim_tool {

struct SystemHidapiRun {
	std::string config_text;  // the simulator configuration, as for the default mode
	bool hidraw = false;      // emulate the nodes of the hidraw backend, not libusb's
	int unplug_after = -1;    // input reports before the stick is pulled; -1: never
	char *const *command = nullptr;  // null-terminated
	char **own_argv = nullptr;  // to start again under umockdev's preload
};

// Runs the command in a umockdev testbed holding the stick; returns what a
// shell would report as its status. Does not return when it must first
// start itself again under umockdev's preload library.
int run_system_hidapi(const SystemHidapiRun &run);

// Whether this is the second start, under umockdev's preload.
bool restarting();

}  // namespace corvane_sim_tool

#endif
