// SPDX-License-Identifier: MIT
// corvane-sim: runs a program against the simulated receiver.
//
// Builds a simulator configuration from the command line, reads every capture
// file once into a private directory, has the simulator itself check the
// configuration (so every capture is parsed and every line checked before
// anything starts), and runs the command with CORVANE_SIM_CONFIG naming that
// configuration and libcorvane_sim.so preloaded.
#include "corvane_input_file.h"
#include "corvane_sim.h"
#include "corvane_values.h"
#include "version.h"
#if CORVANE_SIM_NODES
#include "system_hidapi.h"
#endif
#if CORVANE_SIM_KERNEL
#include "kernel.h"
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using corvane_common::DeviceType;
using corvane_common::format_MHz;
using corvane_common::UsbIds;

constexpr const char *kProgram = "corvane-sim";
constexpr int kUsageExit = 2;         // bad arguments: nothing was started
constexpr int kCannotRunExit = 127;   // the command could not be executed, as in a shell

// Every band the chip can tune lies within 76 to 108 MHz, and every channel
// of every spacing falls on a 50 kHz grid.
constexpr int32_t kLowestStation_kHz = corvane::lowest_band_kHz();
constexpr int32_t kHighestStation_kHz = corvane::highest_band_kHz();
constexpr int32_t kChannelGrid_kHz = 50;

constexpr int kDefaultRssi = 45;
constexpr int kDefaultStereo = 1;
// More sticks than a USB hub holds; the simulator takes up to 64.
constexpr size_t kMaxSticks = 16;
// --unplug-after: more reports than any test or demo reads.
constexpr long long kMaxUnplugReports = 1000000000;

// The identification a simulated chip gives: part Si4700/01/02/03 from
// Silicon Labs; revision D, the device type, firmware 19.
constexpr uint16_t kDeviceId = 0x1242;
constexpr uint16_t kChipIdRevD = 4 << 10;
constexpr int kChipIdDevShift = 6;
constexpr uint16_t kChipIdFirmware19 = 19;
constexpr const char *kDefaultChip = "Si4703";
constexpr UsbIds kDefaultIds{0x10C4, 0x818A};

uint16_t chipid_of(const DeviceType &type)
{
	return static_cast<uint16_t>(kChipIdRevD | type.code << kChipIdDevShift | kChipIdFirmware19);
}

// Station settings passed on to the simulator; the simulator checks values.
constexpr const char *kStationKeys[] = {"rssi", "stereo", "errors", "repeat", "end"};

struct StationArg {
	std::string station_text;  // as given, for messages
	int32_t freq_khz = 0;
	std::string file;  // as given; empty: a carrier without RDS
	std::string file_absolute;  // for --print-config
	size_t capture = 0;  // index into Options::captures, when file is set
	std::vector<std::pair<std::string, std::string>> settings;
};

// One simulated stick: what --stick starts.
struct StickArg {
	std::vector<StationArg> stations;
	const DeviceType *chip = nullptr;  // null: the default
	std::optional<UsbIds> device;

	const DeviceType &chip_type() const
	{
		return chip ? *chip : *corvane_common::find_device_type(kDefaultChip);
	}
	UsbIds ids() const { return device ? *device : kDefaultIds; }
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
		"                    Repeat for more stations. Settings:\n"
		"                      rssi=N     signal strength in dBµV, 0 to 255 (default %d)\n"
		"                      stereo=0|1 stereo pilot (default %d)\n"
		"                      errors=N   error level 0 to 3 of received blocks\n"
		"                                 (default 0; lost blocks are always 3)\n"
		"                      repeat=N   input reports per group (default 1)\n"
		"                      end=loop|idle|silent\n"
		"                                 after the last group: start over, send\n"
		"                                 reports without RDS, or send nothing\n"
		"                                 (default loop)\n"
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
		"The exit status is the command's; %d for bad arguments (nothing is\n"
		"started), %d when the command cannot be run.\n"
		"\n"
		"Examples:\n"
		"  %s --station 94.0=yle.hex --station 101.1=other.hex -- java -cp app.jar MyHost\n"
		"  %s --fast --station 94000=yle.hex,rssi=20,stereo=0 -- corvane-rds -f 94.0\n"
		"  %s --chip si4702 --station 94.0 -- ./my-decoder\n"
		"  %s --station 94.0=a.hex --stick --station 101.1=b.hex -- sh -c \\\n"
		"      'corvane-rds -d 0 -f 94.0 > a.out & corvane-rds -d 1 -f 101.1 > b.out; wait'\n",
		kProgram, kDefaultRssi, kDefaultStereo, kMaxSticks, kUsageExit, kCannotRunExit,
		kProgram, kProgram, kProgram, kProgram);
}

// The private directory of one run: the configuration, the copies of the
// captures and, when needed, a link to the simulator. Removed however the
// run ends, short of a kill that cannot be caught.
struct Workspace {
	std::string dir;
	std::vector<std::string> files;
};
Workspace workspace;

void remove_workspace()
{
	for (const std::string &f : workspace.files) {
		unlink(f.c_str());
	}
	workspace.files.clear();
	if (!workspace.dir.empty()) {
		rmdir(workspace.dir.c_str());
		workspace.dir.clear();
	}
}

// A bad argument: nothing is started.
[[noreturn]] void fail(const std::string &message)
{
	remove_workspace();
	std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
	std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
	std::exit(kUsageExit);
}

// The run could not be set up: nothing is started either.
[[noreturn]] void fail_setup(const std::string &message)
{
	remove_workspace();
	std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
	std::exit(kUsageExit);
}

bool known_station_key(const std::string &key)
{
	for (const char *k : kStationKeys) {
		if (key == k) {
			return true;
		}
	}
	return false;
}

// The capture named `file`, read now unless an earlier station named it:
// each is read once, so a pipe works too. Returns an error message or nothing.
std::optional<std::string> read_capture(Options &o, const std::string &file, size_t &index)
{
	for (size_t i = 0; i < o.captures.size(); ++i) {
		if (o.captures[i].name == file) {
			index = i;
			return std::nullopt;
		}
	}
	const corvane_common::InputFile in = corvane_common::read_input_file(file);
	if (in.status != corvane_common::InputFile::Status::Ok) {
		return corvane_common::cannot_read("capture", file, in);
	}
	if (in.text.size() > corvane_common::kMaxCaptureBytesTotal - o.capture_bytes) {
		return file + ": the captures together are larger than " +
		       std::to_string(corvane_common::kMaxCaptureBytesTotal) + " bytes";
	}
	o.capture_bytes += in.text.size();
	index = o.captures.size();
	o.captures.push_back({file, in.text, ""});
	return std::nullopt;
}

// Parses one --station value; returns an error message or nothing.
std::optional<std::string> parse_station(const std::string &station_text, Options &o, StationArg &out)
{
	out.station_text = station_text;
	const size_t freq_end = station_text.find_first_of("=,");
	const std::string freq = station_text.substr(0, freq_end);
	const auto khz = corvane_common::parse_frequency_kHz(freq);
	if (!khz) {
		return "'" + freq + "' is not a frequency (MHz like 94.0, or kHz like 94000)";
	}
	if (*khz < kLowestStation_kHz || *khz > kHighestStation_kHz) {
		return format_MHz(*khz) + " MHz is outside the band (76.0 to 108.0 MHz)";
	}
	if (*khz % kChannelGrid_kHz != 0) {
		return "no channel is on " + format_MHz(*khz) +
		       " MHz (channels lie on a 50 kHz grid)";
	}
	out.freq_khz = *khz;

	std::string rest = freq_end == std::string::npos ? "" : station_text.substr(freq_end);
	if (!rest.empty() && rest[0] == '=') {
		const size_t file_end = rest.find(',');
		out.file = rest.substr(1, file_end == std::string::npos ? std::string::npos : file_end - 1);
		rest = file_end == std::string::npos ? "" : rest.substr(file_end);
		if (out.file.empty()) {
			return std::string("no capture file after '='");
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
			return "'" + item +
			       "' is not a station setting (rssi=N, stereo=0|1, errors=N, repeat=N, "
			       "end=loop|idle|silent)";
		}
		const std::string value = item.substr(eq + 1);
		if (value.find_first_of(" \t\"#") != std::string::npos) {
			return "'" + item + "' has a space, quote or # in its value";
		}
		out.settings.emplace_back(key, value);
	}
	if (!out.file.empty()) {
		if (auto err = read_capture(o, out.file, out.capture)) {
			return err;
		}
		out.file_absolute = std::filesystem::absolute(out.file).lexically_normal().string();
	}
	return std::nullopt;
}

Options parse_args(int argc, char **argv)
{
	Options o;
	int i = 1;
	auto value_of = [&](const char *option) -> std::string {
		if (i + 1 >= argc) {
			fail(std::string(option) + " needs a value");
		}
		return argv[++i];
	};
	// The first stick is there from the start; --stick adds the next.
	auto stick = [&o]() -> StickArg & { return o.sticks.back(); };
	for (; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--") {
			++i;
			break;
		}
		if (arg == "-h" || arg == "--help") {
			usage(stdout);
			std::exit(0);
		} else if (arg == "--version") {
			std::fputs(corvane_tools::version_text(kProgram).c_str(), stdout);
			std::exit(0);
		} else if (arg == "--fast") {
			o.fast = true;
		} else if (arg == "-q" || arg == "--quiet") {
			o.quiet = true;
		} else if (arg == "--print-config") {
			o.print_config = true;
		} else if (arg == "--stick") {
			if (o.sticks.size() == kMaxSticks) {
				fail("--stick: at most " + std::to_string(kMaxSticks) + " sticks");
			}
			o.sticks.emplace_back();
		} else if (arg == "--station") {
			const std::string station_text = value_of("--station");
			StationArg st;
			if (auto err = parse_station(station_text, o, st)) {
				fail("--station " + station_text + ": " + *err);
			}
			for (const StationArg &other : stick().stations) {
				if (other.freq_khz == st.freq_khz) {
					fail("--station " + station_text + ": --station " + other.station_text +
					     " is already on " + format_MHz(st.freq_khz) + " MHz");
				}
			}
			stick().stations.push_back(st);
		} else if (arg == "--chip") {
			const std::string name = value_of("--chip");
			const DeviceType *type = corvane_common::find_device_type(name);
			if (!type) {
				fail("--chip " + name + ": not one of si4700, si4701, si4702, si4703");
			}
			if (stick().chip) {
				fail("--chip " + name + ": this stick already has --chip (--stick starts the next)");
			}
			stick().chip = type;
		} else if (arg == "--device") {
			const std::string text = value_of("--device");
			const auto ids = corvane_common::parse_usb_ids(text);
			if (!ids) {
				fail("--device " + text + ": not VID:PID in hex, like 10C4:818A");
			}
			if (stick().device) {
				fail("--device " + text + ": this stick already has --device (--stick starts the next)");
			}
			stick().device = ids;
		} else if (arg == "--system-hidapi") {
			o.system_hidapi = true;
		} else if (arg == "--kernel") {
			o.kernel = true;
		} else if (arg == "--backend") {
			o.backend = value_of("--backend");
			if (o.backend != "libusb" && o.backend != "hidraw") {
				fail("--backend " + o.backend + ": not libusb or hidraw");
			}
		} else if (arg == "--unplug-after") {
			const std::string text = value_of("--unplug-after");
			const auto count = corvane_common::parse_integer(text, 0, kMaxUnplugReports);
			if (!count) {
				fail("--unplug-after " + text + ": not a count of reports from 0 to " +
				     std::to_string(kMaxUnplugReports));
			}
			o.unplug_after = static_cast<int>(*count);
		} else if (!arg.empty() && arg[0] == '-') {
			fail("unknown option '" + arg + "'");
		} else {
			fail("'" + arg + "': the command goes after '--'");
		}
	}
	for (; i < argc; ++i) {
		o.command.push_back(argv[i]);
	}
	if ((!o.backend.empty() || o.unplug_after >= 0) && !o.system_hidapi) {
		fail("--backend and --unplug-after go with --system-hidapi");
	}
	if (o.command.empty() && !o.print_config) {
		fail("no command to run (give it after '--')");
	}
	o.command.push_back(nullptr);
	return o;
}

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

Config make_config(const Options &o, Files files)
{
	Config c;
	char buf[256];
	c.text = "# written by corvane-sim\n";
	std::snprintf(buf, sizeof buf, "pace %s\n", o.fast ? "fast" : "realtime");
	c.text += buf;
	for (size_t n = 0; n < o.sticks.size(); ++n) {
		const UsbIds ids = o.sticks[n].ids();
		std::snprintf(buf, sizeof buf,
			      "device vid=%04X pid=%04X manufacturer=\"Silicon Labs\" product=\"FM Radio\" "
			      "serial=corvane-sim-%zu path=corvane-sim:%zu\n",
			      ids.vendor_id, ids.product_id, n, n);
		c.text += buf;
	}
	for (size_t n = 0; n < o.sticks.size(); ++n) {
		std::snprintf(buf, sizeof buf, "chip stick=%zu deviceid=0x%04X chipid=0x%04X\n", n, kDeviceId,
			      chipid_of(o.sticks[n].chip_type()));
		c.text += buf;
	}
	int line = 1 + static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n'));
	for (size_t n = 0; n < o.sticks.size(); ++n) {
		// A chip without RDS gets its captures too: the simulated part sends
		// no group, as the real one would not.
		for (const StationArg &st : o.sticks[n].stations) {
			c.station_lines[line++] = &st;
			c.text += "station stick=" + std::to_string(n) + " freq=" + std::to_string(st.freq_khz);
			if (!st.file.empty()) {
				const std::string &path =
					files == Files::Copies ? o.captures[st.capture].copy : st.file_absolute;
				c.text += " file=\"" + path + "\"";
			}
			bool rssi = false;
			bool stereo = false;
			for (const auto &[key, value] : st.settings) {
				c.text += " " + key + "=" + value;
				rssi = rssi || key == "rssi";
				stereo = stereo || key == "stereo";
			}
			// Written out, so that the defaults are the ones --help shows.
			if (!rssi) {
				c.text += " rssi=" + std::to_string(kDefaultRssi);
			}
			if (!stereo) {
				c.text += " stereo=" + std::to_string(kDefaultStereo);
			}
			c.text += "\n";
		}
	}
	return c;
}

// The configuration quotes a path, and cannot quote a quote or a line
// break: such a path would read back as another path and more lines.
void refuse_unprintable_paths(const Options &o)
{
	for (const StickArg &stick : o.sticks) {
		for (const StationArg &st : stick.stations) {
			if (st.file_absolute.find_first_of("\"\n") != std::string::npos) {
				fail("--print-config: the capture path '" + st.file + "' has a quote or a line break, "
				     "which a configuration cannot hold");
			}
		}
	}
}

// Lets the simulator read the configuration, capture copies included, as the
// command will; a message about one of our lines is given back under the
// option that made it.
void validate(const Options &o)
{
	static constexpr const char *kOrigin = "corvane-sim.conf";
	const Config config = make_config(o, Files::Copies);
	char err[1024] = "";
	corvane_sim_reset();
	const int rc = corvane_sim_configure(config.text.c_str(), kOrigin, err, sizeof err);
	corvane_sim_reset();
	if (rc == 0) {
		return;
	}
	// Capture files are named as the user wrote them, not by their copies.
	std::string message = err;
	for (const Capture &c : o.captures) {
		for (size_t at = 0; (at = message.find(c.copy, at)) != std::string::npos;) {
			message.replace(at, c.copy.size(), c.name);
			at += c.name.size();
		}
	}
	const std::string prefix = std::string(kOrigin) + ":";
	if (message.rfind(prefix, 0) == 0) {
		const int line = std::atoi(message.c_str() + prefix.size());
		const size_t colon = message.find(':', prefix.size());
		std::string what = colon == std::string::npos ? message : message.substr(colon + 1);
		what.erase(0, what.find_first_not_of(' '));
		const auto station = config.station_lines.find(line);
		if (station != config.station_lines.end()) {
			fail("--station " + station->second->station_text + ": " + what);
		}
		fail(what);
	}
	fail(message);
}

// The simulator library this program is linked with: the one to preload.
std::string simulator_library()
{
	Dl_info info{};
	if (dladdr(reinterpret_cast<void *>(&corvane_sim_configure), &info) == 0 || !info.dli_fname) {
		fail_setup("cannot locate libcorvane_sim.so");
	}
	return std::filesystem::absolute(info.dli_fname).lexically_normal().string();
}

// ld.so splits LD_PRELOAD at spaces and colons: such a path would preload
// nothing, and the command would reach the real hidapi and a real stick.
bool preloadable(const std::string &path)
{
	return path.find_first_of(" \t\n:") == std::string::npos;
}

// The path to put in LD_PRELOAD for `library`: itself, or a link to it from
// the private directory when its own path cannot be preloaded.
std::string preload_path(const std::string &library)
{
	if (preloadable(library)) {
		return library;
	}
	const std::string link = workspace.dir + "/libcorvane_sim.so";
	if (!preloadable(link)) {
		fail_setup("cannot preload " + library + ": its path and the temporary directory " + workspace.dir +
			   " both have a space or ':' (set TMPDIR to a directory without one)");
	}
	if (symlink(library.c_str(), link.c_str()) != 0) {
		fail_setup("cannot link " + link + ": " + std::strerror(errno));
	}
	workspace.files.push_back(link);
	return link;
}

void describe(const Options &o)
{
	for (size_t n = 0; n < o.sticks.size(); ++n) {
		const StickArg &stick = o.sticks[n];
		std::string s = kProgram;
		if (o.sticks.size() > 1) {
			s += ": stick " + std::to_string(n);
		}
		char ids[16];
		std::snprintf(ids, sizeof ids, "%04X:%04X", stick.ids().vendor_id, stick.ids().product_id);
		s += std::string(": simulated ") + stick.chip_type().name + " stick " + ids + ", " +
		     (o.fast ? "fast" : "real-time") + " pacing";
		if (stick.stations.empty()) {
			s += ", no station";
		}
		for (const StationArg &st : stick.stations) {
			s += "; " + format_MHz(st.freq_khz) + " MHz " +
			     (st.file.empty() || !stick.chip_type().has_rds ? std::string("(no RDS)") : st.file);
		}
		std::fprintf(stderr, "%s\n", s.c_str());
	}
}

// TMPDIR, or /tmp, as an absolute path: the command may change directory
// before the simulator reads its configuration.
std::string temp_dir()
{
	const char *dir = std::getenv("TMPDIR");
	return std::filesystem::absolute(dir && *dir ? dir : "/tmp").lexically_normal().string();
}

void create_workspace()
{
	std::string pattern = temp_dir();
	if (pattern.size() > 1 && pattern.back() == '/') {
		pattern.pop_back();
	}
	pattern += "/corvane-sim-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (!mkdtemp(name.data())) {
		fail_setup("cannot create " + pattern + ": " + std::strerror(errno));
	}
	workspace.dir = name.data();
	// The configuration quotes paths; a quote or line break cannot be quoted.
	if (workspace.dir.find_first_of("\"\n") != std::string::npos) {
		fail_setup("the temporary directory " + workspace.dir + " has a quote or a line break in its path");
	}
}

// A new file in the private directory, holding `text`.
std::string write_private_file(const std::string &name, const std::string &text)
{
	const std::string path = workspace.dir + "/" + name;
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0) {
		fail_setup("cannot create " + path + ": " + std::strerror(errno));
	}
	workspace.files.push_back(path);
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			close(fd);
			fail_setup("cannot write " + path + ": " + std::strerror(errno));
		}
		done += static_cast<size_t>(n);
	}
	if (close(fd) != 0) {
		fail_setup("cannot write " + path + ": " + std::strerror(errno));
	}
	return path;
}

volatile pid_t child_pid = 0;

// Every signal whose default is to end a process, apart from the runner's
// own faults (SIGSEGV and the like, which no one sends to end a run): each
// ends a run the same way, the private directory and the testbed gone and
// the command, once started, ended by it first.
std::vector<int> ending_signals()
{
	std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
				 SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO};
#ifdef SIGSTKFLT
	sigs.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
	sigs.push_back(SIGPWR);
#endif
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
		sigs.push_back(sig);
	}
	return sigs;
}

// How the runner was started: restored in the command.
struct Inherited {
	sigset_t mask;
	std::map<int, struct sigaction> actions;
};
Inherited inherited;
sigset_t endings;  // those the runner handles: not ignored when it started

void forward_signal(int sig, siginfo_t *info, void *)
{
	// A terminal sends its Ctrl-C and quit to the whole foreground group, the
	// command included; only one sent to the runner alone is passed on.
	if ((sig == SIGINT || sig == SIGQUIT) && info && info->si_code == SI_KERNEL) {
		return;
	}
	if (child_pid > 0) {
		kill(child_pid, sig);
	}
}

// From here until the command starts, the ending signals wait: whatever the
// run has made by then is removed before the runner ends by one of them
// (end_if_signalled). A signal that arrives earlier finds nothing to remove.
void hold_endings()
{
	sigemptyset(&endings);
	for (int sig : ending_signals()) {
		struct sigaction old {};
		sigaction(sig, nullptr, &old);
		inherited.actions[sig] = old;
		if (old.sa_handler != SIG_IGN) {
			sigaddset(&endings, sig);
		}
	}
	sigprocmask(SIG_BLOCK, &endings, &inherited.mask);
	struct sigaction action {};
	action.sa_sigaction = forward_signal;
	action.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&action.sa_mask);
	for (const auto &[sig, old] : inherited.actions) {
		if (sigismember(&endings, sig)) {
			sigaction(sig, &action, nullptr);
		}
	}
}

// Ends the runner by `sig`, as the default action would.
[[noreturn]] void die_by(int sig)
{
	std::signal(sig, SIG_DFL);
	raise(sig);
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, sig);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	std::_Exit(128 + sig);  // not reached: the signal ends the process
}

// When an ending signal came during the set-up: `undo` removes what was
// made, and the runner ends by it, with nothing started.
void end_if_signalled(const std::function<void()> &undo = {})
{
	sigset_t pending;
	sigpending(&pending);
	for (const auto &[sig, old] : inherited.actions) {
		if (sigismember(&endings, sig) && sigismember(&pending, sig)) {
			if (undo) {
				undo();
			}
			remove_workspace();
			die_by(sig);
		}
	}
}

// LD_PRELOAD with `entry` in front of what it held.
std::string prepend_preload(const std::string &entry)
{
	const char *preload = std::getenv("LD_PRELOAD");
	return preload && *preload ? entry + ":" + preload : entry;
}

// Runs the command with `env` set on top of this process's environment and
// passes on its status; signals reach it as they reach the runner.
// `after` runs once the command has ended, before the runner ends the same
// way; it runs too when a signal ends the run before the command starts.
int run(const Options &o, const std::vector<std::pair<std::string, std::string>> &env,
	const std::function<void()> &after = {})
{
	end_if_signalled(after);
	const pid_t pid = fork();
	if (pid < 0) {
		std::fprintf(stderr, "%s: fork: %s\n", kProgram, std::strerror(errno));
		if (after) {
			after();
		}
		remove_workspace();
		return kCannotRunExit;
	}
	if (pid == 0) {
		// As the runner got them: a background job keeps ignoring SIGINT.
		for (const auto &[sig, old] : inherited.actions) {
			sigaction(sig, &old, nullptr);
		}
		sigprocmask(SIG_SETMASK, &inherited.mask, nullptr);
		for (const auto &[name, value] : env) {
			setenv(name.c_str(), value.c_str(), 1);
		}
		execvp(o.command[0], o.command.data());
		std::fprintf(stderr, "%s: cannot run '%s': %s\n", kProgram, o.command[0], std::strerror(errno));
		_exit(kCannotRunExit);
	}
	child_pid = pid;
	// Signals held during the set-up are passed on now.
	sigprocmask(SIG_SETMASK, &inherited.mask, nullptr);
	sigprocmask(SIG_UNBLOCK, &endings, nullptr);
	// Waited for without reaping, so that its pid cannot be reused by another
	// process while a signal may still be passed on to it.
	siginfo_t ended{};
	while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
	}
	sigprocmask(SIG_BLOCK, &endings, nullptr);
	child_pid = 0;
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (after) {
		after();
	}
	remove_workspace();
	if (WIFSIGNALED(status)) {
		// End the same way, so the caller sees the signal and not a code.
		die_by(WTERMSIG(status));
	}
	return WEXITSTATUS(status);
}

int run_main(int argc, char **argv)
{
	// The runner's own configuration comes from its arguments only.
	unsetenv("CORVANE_SIM_CONFIG");
#if CORVANE_SIM_NODES
	// Before any capture is read: a pipe can be read only once.
	if (corvane_sim_tool::asks_for_system_hidapi(argc, argv)) {
		corvane_sim_tool::ensure_testbed_preload(argv);
	}
#endif
	Options o = parse_args(argc, argv);
	hold_endings();
	create_workspace();
	for (size_t i = 0; i < o.captures.size(); ++i) {
		o.captures[i].copy = write_private_file("capture-" + std::to_string(i) + ".hex", o.captures[i].text);
		std::string().swap(o.captures[i].text);  // the simulator reads the copy
		end_if_signalled();
	}
	validate(o);
	if (o.print_config) {
		refuse_unprintable_paths(o);
		std::fputs(make_config(o, Files::AsGiven).text.c_str(), stdout);
		std::fflush(stdout);
		remove_workspace();
		end_if_signalled();
		return 0;
	}
	const std::string config_text = make_config(o, Files::Copies).text;
	if (o.kernel) {
#if CORVANE_SIM_KERNEL
		if (!o.quiet) {
			describe(o);
		}
		write_private_file("corvane-sim.conf", config_text);
		const int status = corvane_sim_tool::run_in_guest(o.command.data(), workspace.dir, o.sticks.size());
		remove_workspace();
		return corvane_sim_tool::end_as(status);
#else
		fail("--kernel: this build has no guest (Linux only)");
#endif
	}
	if (o.system_hidapi) {
#if CORVANE_SIM_NODES
		// The sticks live while the command runs; it reaches them through
		// the hidapi it links, with nothing of ours preloaded.
		corvane_sim_tool::NodeSticks sticks;
		std::string error;
		if (!sticks.start(config_text, o.backend == "hidraw", o.unplug_after, error)) {
			sticks.stop();
			fail_setup(error);
		}
		if (!o.quiet) {
			describe(o);
		}
		return run(o, {}, [&sticks] { sticks.stop(); });
#else
		fail("--system-hidapi: this build has no device-node front-end (it needs umockdev)");
#endif
	}
	const std::string preload = preload_path(simulator_library());
	if (!o.quiet) {
		describe(o);
	}
	const std::string config_path = write_private_file("corvane-sim.conf", config_text);
	return run(o, {{"CORVANE_SIM_CONFIG", config_path}, {"LD_PRELOAD", prepend_preload(preload)}});
}

}  // namespace

int main(int argc, char **argv)
{
	try {
		return run_main(argc, argv);
	} catch (const std::bad_alloc &) {
		// The captures are the runner's only large data.
		fail_setup("out of memory for the captures (at most " +
			   std::to_string(corvane_common::kMaxCaptureBytesTotal) + " bytes of them together)");
	}
}
