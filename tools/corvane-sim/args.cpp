// SPDX-License-Identifier: MIT
// args.cpp - corvane-sim's options, --help and the --station values.
#include "args.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>

#include "corvane_input_file.h"

namespace corvane_sim_tool {

using corvane_common::DeviceType;
using corvane_common::format_MHz;

namespace {

// Every band the chip can tune lies within 76 to 108 MHz, and every channel
// of every spacing falls on a 50 kHz grid.
constexpr int32_t kLowestStation_kHz = corvane::lowest_band_kHz();
constexpr int32_t kHighestStation_kHz = corvane::highest_band_kHz();
constexpr int32_t kChannelGrid_kHz = 50;

// More sticks than a USB hub holds; the simulator takes up to 64.
constexpr size_t kMaxSticks = 16;
// --unplug-after: more reports than any test or demo reads.
constexpr long long kMaxUnplugReports = 1000000000;

// Station settings passed on to the simulator; the simulator checks values.
constexpr const char *kStationKeys[] = {"rssi", "stereo", "errors", "repeat", "end"};

}  // namespace

void usage(FILE *out)
{
	std::fprintf(out,
		     "Usage: %s [options] -- COMMAND [ARGS...]\n"
		     "Runs COMMAND with the simulated FM receiver in place of a USB stick: every\n"
		     "program that uses the Corvane library (a Java host, corvane-rds, your own\n"
		     "decoder) sees the attached sticks receiving the given stations.\n"
		     "\n"
		     "Options:\n"
		     "  --station FREQ=FILE[,KEY=VALUE...]\n"
		     "                    a station on FREQ playing the RDS capture FILE (one\n"
		     "                    group a line: four 4-digit hex blocks, ---- for a lost\n"
		     "                    block, as corvane-rds records; a regular file or a pipe,\n"
		     "                    read once, with at least one group). FREQ in MHz (94.0)\n"
		     "                    or kHz (94000), 76.0 to 108.0 MHz on a 50 kHz grid.\n"
		     "                    FREQ alone (or FREQ,KEY=VALUE) is a station without RDS.\n"
		     "                    Repeat for more stations. The settings are below.\n"
		     "  --chip MODEL      identification of the chip: si4700, si4701, si4702 or\n"
		     "                    si4703 (default si4703); si4700 and si4702 have no RDS\n"
		     "  --device VID:PID  USB identifiers of the stick in hex (default 10C4:818A)\n"
		     "  --stick           attach one more stick: the --station, --chip and\n"
		     "                    --device options after it are that stick's (up to %zu\n"
		     "                    sticks; stick N has serial corvane-sim-N, path\n"
		     "                    corvane-sim:N, and is receiver index N of corvane-rds -d)\n"
		     "  --system-hidapi   emulate the stick at its device nodes (sysfs, udev, /dev)\n"
		     "                    in a umockdev testbed, and let COMMAND use the hidapi\n"
		     "                    it links, unmodified (default: the simulator stands in\n"
		     "                    for hidapi); --fast then sends a report every 10 ms over\n"
		     "                    libusb, whose hidapi reads the stick all the time\n"
		     "  --backend libusb|hidraw\n"
		     "                    with --system-hidapi: the nodes of which hidapi backend\n"
		     "                    (default libusb, the one the library links)\n"
		     "  --unplug-after N  with --system-hidapi: pull the stick after N input\n"
		     "                    reports\n"
		     "  --kernel          run COMMAND in a qemu guest on Debian's kernel, the sticks\n"
		     "                    attached to it as USB devices (docs/kernel.md)\n"
		     "  --fast            deliver reports as fast as the program reads them\n"
		     "                    (default: real time, about 11.4 groups a second)\n"
		     "  --print-config    print the simulator configuration and exit\n"
		     "  -q, --quiet       do not describe the set-up on standard error\n"
		     "  -h, --help        this text\n"
		     "      --version     the version\n"
		     "\n"
		     "Station settings (,KEY=VALUE after the station's FREQ=FILE or FREQ):\n"
		     "  rssi=N            signal strength in dBµV, 0 to 255 (default %d)\n"
		     "  stereo=0|1        stereo pilot (default %d)\n"
		     "  errors=N          error level 0 to 3 of received blocks (default 0; lost\n"
		     "                    blocks are always 3)\n"
		     "  repeat=N          input reports per group (default 1)\n"
		     "  end=loop|idle|silent\n"
		     "                    after the last group: start over, send reports without\n"
		     "                    RDS, or send nothing (default loop)\n"
		     "\n"
		     "The exit status is the command's; %d for bad arguments (nothing is\n"
		     "started), %d when the command cannot be run.\n"
		     "\n"
		     "Examples:\n"
		     "  %s --station 94.0=yle.hex --station 101.1=other.hex -- java -cp app.jar MyHost\n"
		     "                    a Java host over two stations, in real time\n"
		     "  %s --fast --station 94000=yle.hex,rssi=20,stereo=0 -- corvane-rds -f 94.0\n"
		     "                    a weak mono station, as fast as corvane-rds reads\n"
		     "  %s --chip si4702 --station 94.0 -- ./my-decoder\n"
		     "                    a chip without RDS\n"
		     "  %s --station 94.0=a.hex --stick --station 101.1=b.hex -- corvane-rds -d 1 -f 101.1\n"
		     "                    two sticks: corvane-rds reads the second\n",
		     kProgram, kMaxSticks, kDefaultRssi, kDefaultStereo, kUsageExit, kCannotRunExit, kProgram,
		     kProgram, kProgram, kProgram);
}

namespace {

bool known_station_key(const std::string &key)
{
	return std::any_of(std::begin(kStationKeys), std::end(kStationKeys),
			   [&key](const char *k) { return key == k; });
}

// The capture named `file`, read now unless an earlier station named it:
// each is read once, so a pipe works too.
bool read_capture(Options &o, const std::string &file, size_t &index, std::string &error)
{
	for (size_t i = 0; i < o.captures.size(); ++i) {
		if (o.captures[i].name == file) {
			index = i;
			return true;
		}
	}
	const corvane_common::InputFile in = corvane_common::read_input_file(file);
	if (in.status != corvane_common::InputFile::Status::Ok) {
		error = corvane_common::cannot_read("capture", file, in);
		return false;
	}
	if (in.text.size() > corvane_common::kMaxCaptureBytesTotal - o.capture_bytes) {
		error = file + ": the captures together are larger than " +
			std::to_string(corvane_common::kMaxCaptureBytesTotal) + " bytes";
		return false;
	}
	o.capture_bytes += in.text.size();
	index = o.captures.size();
	o.captures.push_back({file, in.text, ""});
	return true;
}

// Parses one --station value.
bool parse_station(const std::string &station_text, Options &o, StationArg &out, std::string &error)
{
	out.station_text = station_text;
	const size_t freq_end = station_text.find_first_of("=,");
	const std::string freq = station_text.substr(0, freq_end);
	const auto khz = corvane_common::parse_frequency_kHz(freq);
	if (!khz) {
		error = "'" + freq + "' is not a frequency (MHz like 94.0, or kHz like 94000)";
		return false;
	}
	if (*khz < kLowestStation_kHz || *khz > kHighestStation_kHz) {
		error = format_MHz(*khz) + " MHz is outside the band (76.0 to 108.0 MHz)";
		return false;
	}
	if (*khz % kChannelGrid_kHz != 0) {
		error = "no channel is on " + format_MHz(*khz) + " MHz (channels lie on a 50 kHz grid)";
		return false;
	}
	out.freq_khz = *khz;

	std::string rest = freq_end == std::string::npos ? "" : station_text.substr(freq_end);
	if (!rest.empty() && rest[0] == '=') {
		const size_t file_end = rest.find(',');
		out.file = rest.substr(1, file_end == std::string::npos ? std::string::npos : file_end - 1);
		rest = file_end == std::string::npos ? "" : rest.substr(file_end);
		if (out.file.empty()) {
			error = "no capture file after '='";
			return false;
		}
	}
	// rest is now empty or ",key=value,key=value".
	std::istringstream settings(rest);
	std::string item;
	std::getline(settings, item, ',');  // the empty piece before the first comma
	while (std::getline(settings, item, ',')) {
		const size_t eq = item.find('=');
		const std::string key = item.substr(0, eq);
		if (eq == std::string::npos || eq + 1 == item.size() || !known_station_key(key)) {
			error = "'" + item +
				"' is not a station setting (rssi=N, stereo=0|1, errors=N, repeat=N, "
				"end=loop|idle|silent)";
			return false;
		}
		const std::string value = item.substr(eq + 1);
		if (value.find_first_of(" \t\"#") != std::string::npos) {
			error = "'" + item + "' has a space, quote or # in its value";
			return false;
		}
		out.settings.emplace_back(key, value);
	}
	if (!out.file.empty()) {
		if (!read_capture(o, out.file, out.capture, error)) {
			return false;
		}
		out.file_absolute = std::filesystem::absolute(out.file).lexically_normal().string();
	}
	return true;
}

// The options that take a value: each sets it on the run or on the stick
// being described, or says why it cannot.
using ValueOption = bool (*)(Options &o, StickArg &stick, const std::string &value, std::string &error);

bool station_option(Options &o, StickArg &stick, const std::string &value, std::string &error)
{
	StationArg st;
	if (!parse_station(value, o, st, error)) {
		return false;
	}
	for (const StationArg &other : stick.stations) {
		if (other.freq_khz == st.freq_khz) {
			error = "--station " + other.station_text + " is already on " +
				format_MHz(st.freq_khz) + " MHz";
			return false;
		}
	}
	stick.stations.push_back(st);
	return true;
}

// "si4700, si4701, si4702, si4703": the device types' names as typed, in
// their numbers' order.
std::string chip_names()
{
	std::vector<std::string> names;
	for (const DeviceType &t : corvane::kDeviceTypes) {
		std::string name = t.name;
		std::transform(name.begin(), name.end(), name.begin(),
			       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		names.push_back(name);
	}
	std::sort(names.begin(), names.end());
	std::string text;
	for (const std::string &name : names) {
		text += (text.empty() ? "" : ", ") + name;
	}
	return text;
}

bool chip_option(Options &, StickArg &stick, const std::string &value, std::string &error)
{
	const DeviceType *type = corvane_common::find_device_type(value);
	if (!type) {
		error = "not one of " + chip_names();
		return false;
	}
	if (stick.chip) {
		error = "this stick already has --chip (--stick starts the next)";
		return false;
	}
	stick.chip = type;
	return true;
}

bool device_option(Options &, StickArg &stick, const std::string &value, std::string &error)
{
	const auto ids = corvane_common::parse_usb_ids(value);
	if (!ids) {
		error = "not VID:PID in hex, like 10C4:818A";
		return false;
	}
	if (stick.device) {
		error = "this stick already has --device (--stick starts the next)";
		return false;
	}
	stick.device = ids;
	return true;
}

bool backend_option(Options &o, StickArg &, const std::string &value, std::string &error)
{
	if (value != "libusb" && value != "hidraw") {
		error = "not libusb or hidraw";
		return false;
	}
	o.backend = value;
	return true;
}

bool unplug_after_option(Options &o, StickArg &, const std::string &value, std::string &error)
{
	const auto count = corvane_common::parse_integer(value, 0, kMaxUnplugReports);
	if (!count) {
		error = "not a count of reports from 0 to " + std::to_string(kMaxUnplugReports);
		return false;
	}
	o.unplug_after = static_cast<int>(*count);
	return true;
}

const std::map<std::string, ValueOption> kValueOptions = {
	{"--station", station_option},
	{"--chip", chip_option},
	{"--device", device_option},
	{"--backend", backend_option},
	{"--unplug-after", unplug_after_option},
};

// The options that only switch something on.
const std::map<std::string, bool Options::*> kSwitches = {
	{"--fast", &Options::fast},
	{"-q", &Options::quiet},
	{"--quiet", &Options::quiet},
	{"--print-config", &Options::print_config},
	{"--system-hidapi", &Options::system_hidapi},
	{"--kernel", &Options::kernel},
};

// "OPTION VALUE: why", as a refused value is told.
std::string about(const std::string &option, const std::string &value, const std::string &why)
{
	return option + " " + value + ": " + why;
}

// A bad argument, found while parsing.
Args refused(const std::string &message)
{
	Args args;
	args.action = Args::Action::Refused;
	args.error = message;
	return args;
}

}  // namespace

Args parse_args(int argc, char **argv)
{
	Args args;
	Options &o = args.options;
	int i = 1;
	for (; i < argc; ++i) {
		const std::string arg = argv[i];
		const auto value_option = kValueOptions.find(arg);
		if (value_option != kValueOptions.end() && i + 1 >= argc) {
			return refused(arg + " needs a value");
		}
		if (arg == "--") {
			++i;
			break;
		}
		if (arg == "-h" || arg == "--help") {
			args.action = Args::Action::Help;
			return args;
		}
		if (arg == "--version") {
			args.action = Args::Action::Version;
			return args;
		}
		if (const auto on = kSwitches.find(arg); on != kSwitches.end()) {
			o.*(on->second) = true;
		} else if (arg == "--stick") {
			if (o.sticks.size() == kMaxSticks) {
				return refused("--stick: at most " + std::to_string(kMaxSticks) + " sticks");
			}
			o.sticks.emplace_back();
		} else if (value_option != kValueOptions.end()) {
			// The first stick is there from the start; --stick adds the next.
			const std::string value = argv[++i];
			std::string error;
			if (!value_option->second(o, o.sticks.back(), value, error)) {
				return refused(about(arg, value, error));
			}
		} else if (!arg.empty() && arg[0] == '-') {
			return refused("unknown option '" + arg + "'");
		} else {
			return refused("'" + arg + "': the command goes after '--'");
		}
	}
	for (; i < argc; ++i) {
		o.command.push_back(argv[i]);
	}
	if ((!o.backend.empty() || o.unplug_after >= 0) && !o.system_hidapi) {
		return refused("--backend and --unplug-after go with --system-hidapi");
	}
	if (o.command.empty() && !o.print_config) {
		return refused("no command to run (give it after '--')");
	}
	o.command.push_back(nullptr);
	return args;
}

}  // namespace corvane_sim_tool
