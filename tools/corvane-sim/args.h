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

#include "arguments.h"
#include "corvane_values.h"
#include "model.h"

namespace corvane_sim_tool {

constexpr const char *kProgram = "corvane-sim";
constexpr int kUsageExit = 2;        // bad arguments: nothing was started
constexpr int kCannotRunExit = 127;  // the command could not be executed, as in a shell

constexpr int kDefaultRssi = 45;
constexpr int kDefaultStereo = 1;

// The simulator's default stick, which a stick without --chip or --usb-ids is.
const corvane::DeviceType &default_chip();
constexpr corvane_input::UsbIds kDefaultIds{corvane_sim::kDefaultVendorId, corvane_sim::kDefaultProductId};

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
	const corvane::DeviceType *chip = nullptr;  // null: the default
	std::optional<corvane_input::UsbIds> usb_ids;

	const corvane::DeviceType &chip_type() const { return chip ? *chip : default_chip(); }
	corvane_input::UsbIds ids() const { return usb_ids ? *usb_ids : kDefaultIds; }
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

using ParseResult = corvane_tools::ParseResult<Options>;

void usage(FILE *out);
// The command line; Action::Error with the refusal, in the other tools'
// wording, for a bad one.
ParseResult parse_args(int argc, char **argv);

}  // namespace corvane_sim_tool

#endif
