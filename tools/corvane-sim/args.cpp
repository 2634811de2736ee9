// SPDX-License-Identifier: MIT
// args.cpp - corvane-sim's options, --help and the --station values.
#include "args.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "corvane_input_file.h"
#include "receivers.h"
#include "say.h"

namespace corvane_sim_tool {

using corvane_input::format_MHz;

namespace {

// Every band the chip can tune lies within 76 to 108 MHz, and every channel
// of every spacing falls on a 50 kHz grid.
constexpr int32_t kLowestStation_kHz = corvane::lowest_band_kHz();
constexpr int32_t kHighestStation_kHz = corvane::highest_band_kHz();
constexpr int32_t kChannelGrid_kHz = 50;

// --unplug-after: more reports than any test or demo reads.
constexpr long long kMaxUnplugReports = 1000000000;

// Station settings passed on to the simulator; the simulator checks values.
constexpr const char *kStationKeys[] = {"rssi", "stereo", "errors", "repeat", "end"};

// "si4703": a device type's name as people type it.
std::string lower_case(std::string name)
{
	// The lambda takes unsigned char because tolower is undefined for a negative char other than
	// EOF.
	std::transform(name.begin(), name.end(), name.begin(),
		       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return name;
}

}  // namespace

// The default IDs have to identify a known device type, since the result is dereferenced as it
// comes.
const corvane::DeviceType &default_chip()
{
	return *corvane::identify_chip(corvane_sim::kDefaultDeviceId, corvane_sim::kDefaultChipId).type;
}

void usage(FILE *out)
{
	// The arguments must stay in the order of the conversions in the text: program, chip, USB IDs,
	// stick limit, rssi, stereo, the two exit codes, then the program name once for each of the
	// four examples. The temporary strings behind c_str() live until the call returns.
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
		     "                    si4703 (default %s); si4700 and si4702 have no RDS\n"
		     "  --usb-ids VID:PID\n"
		     "                    USB identifiers of the stick in hex (default %s)\n"
		     "  --stick           attach one more stick: the --station, --chip and\n"
		     "                    --usb-ids options after it are that stick's (up to %d\n"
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
		     kProgram, lower_case(default_chip().name).c_str(),
		     corvane_tools::identifiers(kDefaultIds.vendor_id, kDefaultIds.product_id).c_str(),
		     corvane_sim::kMaxSticks, kDefaultRssi, kDefaultStereo, kUsageExit, kCannotRunExit,
		     kProgram, kProgram, kProgram, kProgram);
}

namespace {

bool known_station_key(const std::string &key)
{
	// Comparing a std::string with a C string compares the text, not the addresses, and the match
	// is exact, so "RSSI" is unknown.
	return std::any_of(
		std::begin(kStationKeys), std::end(kStationKeys), [&key](const char *k) { return key == k; });
}

// The capture named `file`, read now unless an earlier station named it:
// each is read once, so a pipe works too.
bool read_capture(Options &o, const std::string &file, size_t &index, std::string &error)
{
	// Names are compared as typed, so "a.hex" and "./a.hex" are two captures, both read and both
	// counted towards the size limit.
	for (size_t i = 0; i < o.captures.size(); ++i) {
		if (o.captures[i].name == file) {
			index = i;
			return true;
		}
	}
	const corvane_input::InputFile in = corvane_input::read_input_file(file);
	if (in.status != corvane_input::InputFile::Status::Ok) {
		error = corvane_input::cannot_read("capture", file, in);
		return false;
	}
	// Subtracting from the limit avoids a sum that could overflow, and it cannot wrap because this
	// check keeps capture_bytes at or below the limit. Were the limit 100 with 70 bytes held, a
	// file of 30 would pass and one of 31 would be refused.
	if (in.text.size() > corvane_input::kMaxCaptureBytesTotal - o.capture_bytes) {
		error = file + ": the captures together are larger than " +
			std::to_string(corvane_input::kMaxCaptureBytesTotal) + " bytes";
		return false;
	}
	o.capture_bytes += in.text.size();
	// The station keeps an index, not a pointer, because later push_backs can move the captures.
	index = o.captures.size();
	o.captures.push_back({file, in.text, ""});
	return true;
}

// Parses one --station value.
bool parse_station(const std::string &station_text, Options &o, StationArg &out, std::string &error)
{
	out.station_text = station_text;
	// Whichever of '=' and ',' comes first ends the frequency: "94.0=yle.hex,rssi=20" splits into
	// "94.0" and "=yle.hex,rssi=20". With neither present, npos makes the whole text the
	// frequency.
	const size_t freq_end = station_text.find_first_of("=,");
	const std::string freq = station_text.substr(0, freq_end);
	const auto kHz = corvane_input::parse_frequency_kHz(freq);
	if (!kHz) {
		error = "'" + freq + "' is not a frequency (MHz like 94.0, or kHz like 94000)";
		return false;
	}
	if (*kHz < kLowestStation_kHz || *kHz > kHighestStation_kHz) {
		error = format_MHz(*kHz) + " MHz is outside the band (76.0 to 108.0 MHz)";
		return false;
	}
	// 94050 leaves no remainder and passes; 94025 leaves 25 and is refused.
	if (*kHz % kChannelGrid_kHz != 0) {
		error = "no channel is on " + format_MHz(*kHz) + " MHz (channels lie on a 50 kHz grid)";
		return false;
	}
	out.freq_kHz = *kHz;

	std::string rest = freq_end == std::string::npos ? "" : station_text.substr(freq_end);
	if (!rest.empty() && rest[0] == '=') {
		const size_t file_end = rest.find(',');
		// The count drops the '=' at index 0: in "=yle.hex,rssi=20" the comma is at 8, so 7
		// characters from index 1 give "yle.hex". A comma always ends the name, so a file name
		// cannot contain one.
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
	// A comma at the very end adds no item, because getline then finds nothing left to read. Two
	// commas in a row do give an empty item, which is refused below for having no '='.
	while (std::getline(settings, item, ',')) {
		const size_t eq = item.find('=');
		const std::string key = item.substr(0, eq);
		// "rssi" and "rssi=" are both refused, as is an unknown key. Only the first '=' splits the
		// item, so further ones stay in the value.
		if (eq == std::string::npos || eq + 1 == item.size() || !known_station_key(key)) {
			error = "'" + item +
				"' is not a station setting (rssi=N, stereo=0|1, errors=N, repeat=N, "
				"end=loop|idle|silent)";
			return false;
		}
		const std::string value = item.substr(eq + 1);
		// make_config writes values without quotes on a line whose words are separated by spaces,
		// so a space here would break the value in two.
		if (value.find_first_of(" \t\"#") != std::string::npos) {
			error = "'" + item + "' has a space, quote or # in its value";
			return false;
		}
		// A key given twice is kept twice, in the order typed, and both reach the configuration.
		out.settings.emplace_back(key, value);
	}
	// The capture is read only after the frequency and all settings have passed, so a mistake in
	// them is reported without first reading a pipe. On failure the error from read_capture stands
	// as it is.
	if (!out.file.empty()) {
		if (!read_capture(o, out.file, out.capture, error))
			return false;
		// Makes the printed configuration independent of the working directory. lexically_normal
		// works on the text alone and does not resolve symbolic links.
		out.file_absolute = std::filesystem::absolute(out.file).lexically_normal().string();
	}
	return true;
}

// The options of corvane-sim; the value ones set it on the run or on the
// stick being described, or say why they cannot.
enum Code {
	// Numbering starts above any character code, so the long options cannot collide with the short
	// ones, which share the same int.
	kOptStation = 256,
	kOptChip,
	kOptUsbIds,
	kOptDeviceOld,  // --usb-ids by its old name, still taken
	kOptStick,
	kOptBackend,
	kOptUnplugAfter,
	kOptFast,
	kOptPrintConfig,
	kOptSystemHidapi,
	kOptKernel,
	// Uses the letter itself, so -q and --quiet arrive as one code and need one entry in
	// kSwitches.
	kOptQuiet = 'q',
};

// Its own long options, with a value and without.
const std::vector<corvane_tools::NamedOption> kWithValue = {
	{"station", kOptStation},  {"chip", kOptChip},       {"usb-ids", kOptUsbIds},
	{"device", kOptDeviceOld}, {"backend", kOptBackend}, {"unplug-after", kOptUnplugAfter}};
const std::vector<corvane_tools::NamedOption> kWithout = {{"stick", kOptStick},
							  {"fast", kOptFast},
							  {"print-config", kOptPrintConfig},
							  {"system-hidapi", kOptSystemHidapi},
							  {"kernel", kOptKernel},
							  {"quiet", kOptQuiet}};
// Must stay below the two lists it is built from: objects in one source file are initialised in
// the order they are defined.
const std::vector<option> kLongOptions = corvane_tools::long_options(kWithValue, kWithout);
// '+': the command's own options after "--" are left to it.
const char kShortOptions[] = "+:qh";

// The options that only switch something on.
constexpr struct {
	int option;
	bool Options::*flag;
} kSwitches[] = {
	{kOptFast, &Options::fast},
	{kOptQuiet, &Options::quiet},
	{kOptPrintConfig, &Options::print_config},
	{kOptSystemHidapi, &Options::system_hidapi},
	{kOptKernel, &Options::kernel},
};

// Parses into a local station and adds it to the stick only when everything holds, so a refused
// value leaves no half-filled entry. A capture already read stays in the options even if the
// frequency turns out to be taken.
bool station_option(Options &o, StickArg &stick, const std::string &value, std::string &error)
{
	StationArg st;
	if (!parse_station(value, o, st, error)) {
		error = "--station " + value + ": " + error;
		return false;
	}
	for (const StationArg &other : stick.stations) {
		// Compares kHz, not text, so 94.0 and 94000 clash. Only this stick's stations are
		// searched, so two sticks may receive the same frequency.
		if (other.freq_kHz == st.freq_kHz) {
			error = "--station " + value + ": --station " + other.station_text +
				" is already on " + format_MHz(st.freq_kHz) + " MHz";
			return false;
		}
	}
	stick.stations.push_back(st);
	return true;
}

// "si4700, si4701, si4702 or si4703": the device types' names as typed, in
// their numbers' order.
std::string chip_names()
{
	std::vector<std::string> names;
	for (const corvane::DeviceType &t : corvane::kDeviceTypes)
		names.push_back(lower_case(t.name));
	std::sort(names.begin(), names.end());
	return corvane_tools::one_of(names);
}

// What a stick may be given once: taken into `slot`, or refused as given twice.
template <typename T, typename Slot>
bool once_per_stick(const std::optional<T> &parsed, Slot &slot, const std::string &name, const char *value,
		    const std::string &what, std::string &error)
{
	// Works for a pointer slot and an optional slot alike, as both test true once set. Only a
	// value that parsed is refused as a repeat; one that did not goes on to take_parsed even when
	// the slot is full.
	if (parsed && slot) {
		error = name + ": this stick already has one (--stick starts the next)";
		return false;
	}
	return corvane_tools::take_parsed(parsed, slot, name, value, what, error);
}

// Turns the null pointer of an unknown name into an empty optional, the form once_per_stick and
// take_parsed expect for a value that did not parse.
std::optional<const corvane::DeviceType *> parse_chip(const char *value)
{
	const corvane::DeviceType *type = corvane_input::find_device_type(value);
	return type ? std::optional(type) : std::nullopt;
}

std::optional<std::string> parse_backend(const char *value)
{
	const std::string backend = value;
	// An empty value is refused like any other wrong one, so an empty Options::backend keeps
	// meaning that the option was not given.
	return backend == "libusb" || backend == "hidraw" ? std::optional(backend) : std::nullopt;
}

// One option of corvane-sim's.
bool take(int c, const char *value, Options &o, std::string &error)
{
	using corvane_tools::take_parsed;
	// Switches are handled before the switch statement, so they have no case there; a new one
	// needs only its code, its long name and a row in kSwitches.
	for (const auto &s : kSwitches)
		if (s.option == c) {
			o.*s.flag = true;
			return true;
		}
	// The first stick is there from the start; --stick adds the next.
	StickArg &stick = o.sticks.back();
	const std::string name = std::string("--") + corvane_tools::long_name(kLongOptions, c);
	switch (c) {
	case kOptStation:
		return station_option(o, stick, value, error);
	case kOptChip:
		return once_per_stick(parse_chip(value), stick.chip, name, value, "one of " + chip_names(),
				      error);
	case kOptDeviceOld:
		corvane_tools::say("--device VID:PID is now --usb-ids VID:PID");
		// Fills the same slot as --usb-ids, so giving both for one stick counts as giving it
		// twice. Errors carry the new name, not the one typed.
		return once_per_stick(corvane_input::parse_usb_ids(value), stick.usb_ids, "--usb-ids", value,
				      "VID:PID in hex, like 10C4:818A", error);
	case kOptUsbIds:
		return once_per_stick(corvane_input::parse_usb_ids(value), stick.usb_ids, name, value,
				      "VID:PID in hex, like 10C4:818A", error);
	case kOptStick:
		// The count includes the stick that is there from the start, so --stick itself is accepted
		// at most kMaxSticks - 1 times.
		if (o.sticks.size() == static_cast<size_t>(corvane_sim::kMaxSticks)) {
			error = "--stick: at most " + std::to_string(corvane_sim::kMaxSticks) + " sticks";
			return false;
		}
		// Growing the vector can move the sticks, which leaves the reference `stick` dangling;
		// nothing may use it after this.
		o.sticks.emplace_back();
		return true;
	case kOptBackend:
		return take_parsed(parse_backend(value), o.backend, name, value, "libusb or hidraw", error);
	case kOptUnplugAfter:
		// Zero is a valid count, which is why -1 stands for "not given" and parse_args tests for
		// >= 0.
		return take_parsed(
			corvane_input::parse_integer(value, 0, kMaxUnplugReports), o.unplug_after, name,
			value, "a count of reports from 0 to " + std::to_string(kMaxUnplugReports), error);
	default:
		error = "unknown option";  // getopt_long knows no other
		return false;
	}
}

}  // namespace

ParseResult parse_args(int argc, char **argv)
{
	ParseResult result;
	// Captures result by reference, so each option writes straight into the options that are
	// returned. The error string is passed in by the caller of the lambda.
	const corvane_tools::TakeOption take_one = [&result](int c, const char *value, std::string &error) {
		return take(c, value, result.options, error);
	};
	// Starting at argc means the copying loop below adds nothing unless parse_arguments moves the
	// index to a command.
	int command_at = argc;
	result.action = corvane_tools::parse_arguments(argc, argv, kShortOptions, kLongOptions, take_one,
						       " (the command goes after '--')", result.error,
						       result.given, &command_at);
	// Any action but Run returns before the checks below, so its command list is still empty and
	// has no closing null.
	if (result.action != corvane_tools::Action::Run)
		return result;
	Options &o = result.options;
	// Stores the argv pointers themselves, so argv has to outlive the options.
	for (int i = command_at; i < argc; ++i)
		o.command.push_back(argv[i]);
	// Checked after all options are in, so --backend may come before or after --system-hidapi.
	if ((!o.backend.empty() || o.unplug_after >= 0) && !o.system_hidapi)
		return result.refuse("--backend and --unplug-after go with --system-hidapi");
	if (o.command.empty() && !o.print_config)
		return result.refuse("no command to run (give it after '--')");
	// The closing null must come after the test for an empty command, since from here on the list
	// is never empty. With --print-config alone it is the only element.
	o.command.push_back(nullptr);
	return result;
}

}  // namespace corvane_sim_tool
