// SPDX-License-Identifier: MIT
// kernel.h - corvane-sim's --kernel mode: the command runs in a guest on
// Debian's kernel, with the sticks attached to it as USB devices.
#ifndef CORVANE_SIM_KERNEL_H
#define CORVANE_SIM_KERNEL_H

#include <cstddef>
#include <string>

namespace corvane_sim_tool {

// Boots the guest with `sticks` emulated sticks from the configuration
// `workspace`/corvane-sim.conf, and runs `command` (null-terminated) there
// in this process's working folder and environment, its standard output and
// error passed through. `status` gets the command's exit status, or -N when
// signal N ended it or this runner; false when the guest could not be set
// up or gave no status.
bool run_in_guest(char *const *command, const std::string &workspace, size_t sticks, int &status,
		  std::string &error);

}  // namespace corvane_sim_tool

#endif
