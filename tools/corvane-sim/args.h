// SPDX-License-Identifier: MIT
// args.h - corvane-sim's command line: what a run asks for, read and checked
// once, each capture file read into memory.
#ifndef CORVANE_SIM_ARGS_H
#define CORVANE_SIM_ARGS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane_values.h"

namespace corvane_sim_tool {

constexpr const char *kProgram = "corvane-sim";
constexpr int kUsageExit = 2;        // bad arguments: nothing was started
constexpr int kCannotRunExit = 127;  // the command could not be executed, as in a shell

constexpr int kDefaultRssi = 45;
constexpr int kDefaultStereo = 1;
constexpr const char *kDefaultChip = "Si4703";
constexpr corvane_input::UsbIds kDefaultIds{0x10C4, 0x818A};

struct StationArg {
	std::string station_text;  // as given, for messages
	int32_t freq_kHz = 0;
	std::string file;           // as given; empty: a carrier without RDS
	std::string file_absolute;  // for --print-config
	size_t capture = 0;         // index into Options::captures, when file is set
	std::vector<std::pair<std::string, std::string>> settings;
};

// One simulated stick: what --stick starts.
struct StickArg {
	std::vector<StationArg> stations;
	const corvane_input::DeviceType *chip = nullptr;  // null: the default
	std::optional<corvane_input::UsbIds> device;

	const corvane_input::DeviceType &chip_type() const
	{
		return chip ? *chip : *corvane_input::find_device_type(kDefaultChip);
	}
	corvane_input::UsbIds ids() const { return device ? *device : kDefaultIds; }
};

// A capture file as read, once, however many stations name it.
struct Capture {
	std::string name;  // as the user wrote it
	std::string text;
	std::string copy;  // the private copy the simulator reads
};

struct Options {
	std::vector<StickArg> sticks = std::vector<StickArg>(1);  // the first is there from the start
	std::vector<Capture> captures;
	size_t capture_bytes = 0;  // of all captures together
	bool fast = false;
	bool print_config = false;
	bool quiet = false;
	bool system_hidapi = false;
	bool kernel = false;
	std::string backend;  // empty: not given (libusb)
	int unplug_after = -1;
	std::vector<char *> command;  // null-terminated when set
};

struct Args {
	enum class Action { Run, Help, Version, Refused };
	Action action = Action::Run;
	Options options;    // for Run
	std::string error;  // for Refused: the bad argument, and why
};

void usage(FILE *out);
Args parse_args(int argc, char **argv);

}  // namespace corvane_sim_tool

#endif
