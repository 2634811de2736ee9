// SPDX-License-Identifier: MIT
// config.h - the simulator configuration a run's options make, checked by
// the simulator itself, and the run's description on standard error.
#ifndef CORVANE_SIM_CONFIG_H
#define CORVANE_SIM_CONFIG_H

#include <map>
#include <string>

#include "args.h"

namespace corvane_sim_tool {

// Which capture paths a configuration names: the private copies the
// simulator reads, or the files as given, for a person to read.
enum class Files { Copies, AsGiven };

// The configuration text, one setting a line, and the station of each line
// (from 1), by which the simulator's messages are traced back to the option
// that caused them.
struct Config {
	std::string text;
	std::map<int, const StationArg *> station_lines;
};

Config make_config(const Options &o, Files files);

// The configuration quotes a path, and cannot quote a quote or a line
// break: such a path would read back as another path and more lines.
bool printable_paths(const Options &o, std::string &error);

// Lets the simulator read the configuration, capture copies included, as the
// command will; a message about one of our lines is given back under the
// option that made it.
bool validate(const Options &o, std::string &error);

void describe(const Options &o);

}  // namespace corvane_sim_tool

#endif
