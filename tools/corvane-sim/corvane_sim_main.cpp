// corvane-sim: runs a program against the simulated receiver.
//
// Builds a simulator configuration from the command line, has the simulator
// itself check it (so every capture file is read and every line parsed before
// anything starts), writes it to a temporary file and runs the command with
// CORVANE_SIM_CONFIG naming that file and libcorvane_sim.so preloaded.
#include "corvane_sim.h"
#if CORVANE_SIM_NODES
#include "system_hidapi.h"
#endif

#include <dlfcn.h>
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
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kProgram = "corvane-sim";
constexpr int kUsageExit = 2;         // bad arguments: nothing was started
constexpr int kCannotRunExit = 127;   // the command could not be executed, as in a shell

// Every band the chip can tune lies within 76 to 108 MHz, and every channel
// of every spacing falls on a 50 kHz grid.
constexpr int32_t kLowestStation_kHz = 76000;
constexpr int32_t kHighestStation_kHz = 108000;
constexpr int32_t kChannelGrid_kHz = 50;
// Below this a frequency without a decimal point is read as MHz ("94").
constexpr int32_t kSmallestKhzValue = 1000;

constexpr int kDefaultRssi = 45;
constexpr int kDefaultStereo = 1;

struct ChipModel {
	const char *name;     // as --chip takes it
	const char *display;
	uint16_t chipid;  // REV D, the device type, firmware 19
	bool has_rds;
};
constexpr uint16_t kDeviceId = 0x1242;  // part Si4700/01/02/03, Silicon Labs
constexpr ChipModel kChips[] = {
	{"si4700", "Si4700", 0x1013, false},
	{"si4701", "Si4701", 0x1213, true},
	{"si4702", "Si4702", 0x1053, false},
	{"si4703", "Si4703", 0x1253, true},
};
constexpr const ChipModel &kDefaultChip = kChips[3];

// Station settings passed on to the simulator; the simulator checks values.
constexpr const char *kStationKeys[] = {"rssi", "stereo", "errors", "repeat", "end"};

struct StationArg {
	std::string station_text;  // as given, for messages
	int32_t freq_khz = 0;
	std::string file;  // as given; empty: a carrier without RDS
	std::string file_absolute;
	std::vector<std::pair<std::string, std::string>> settings;
};

struct Options {
	std::vector<StationArg> stations;
	bool fast = false;
	const ChipModel *chip = &kDefaultChip;
	std::optional<std::pair<uint16_t, uint16_t>> device;
	bool print_config = false;
	bool quiet = false;
	bool system_hidapi = false;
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
		"decoder) sees one attached stick receiving the given stations.\n"
		"\n"
		"Options:\n"
		"  --station FREQ=FILE[,KEY=VALUE...]\n"
		"                    a station on FREQ playing the RDS capture FILE (one\n"
		"                    group a line: four 4-digit hex blocks, ---- for a lost\n"
		"                    block, as corvane-rds records). FREQ in MHz (94.0) or\n"
		"                    kHz (94000), 76.0 to 108.0 MHz on a 50 kHz grid.\n"
		"                    FREQ alone (or FREQ,KEY=VALUE) is a station without RDS.\n"
		"                    Repeat for more stations. Settings:\n"
		"                      rssi=N     signal strength 0 to 255 (default %d)\n"
		"                      stereo=0|1 stereo pilot (default %d)\n"
		"                      errors=N   error level 0 to 3 of received blocks\n"
		"                                 (default 0; lost blocks are always 3)\n"
		"                      repeat=N   input reports per group (default 1)\n"
		"                      end=loop|idle|silent\n"
		"                                 after the last group: start over, send\n"
		"                                 reports without RDS, or send nothing\n"
		"                                 (default loop)\n"
		"  --fast            deliver reports as fast as the program reads them\n"
		"                    (default: real time, about 11.4 groups a second)\n"
		"  --chip MODEL      identification of the chip: si4700, si4701, si4702 or\n"
		"                    si4703 (default si4703); si4700 and si4702 have no RDS\n"
		"  --device VID:PID  USB identifiers of the stick in hex (default 10C4:818A)\n"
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
		"  --print-config    print the simulator configuration and exit\n"
		"  -q, --quiet       do not describe the set-up on standard error\n"
		"  -h, --help        this text\n"
		"\n"
		"The exit status is the command's; %d for bad arguments (nothing is\n"
		"started), %d when the command cannot be run.\n"
		"\n"
		"Examples:\n"
		"  %s --station 94.0=yle.hex --station 101.1=other.hex -- java -cp app.jar MyHost\n"
		"  %s --fast --station 94000=yle.hex,rssi=20,stereo=0 -- corvane-rds -f 94.0\n"
		"  %s --chip si4702 --station 94.0 -- ./my-decoder\n",
		kProgram, kDefaultRssi, kDefaultStereo, kUsageExit, kCannotRunExit, kProgram,
		kProgram, kProgram);
}

// "94.0", "94.05", "94" (MHz) or "94000" (kHz) to kHz.
std::optional<int32_t> parse_frequency_khz(const std::string &text)
{
	const size_t dot = text.find('.');
	const std::string whole = text.substr(0, dot);
	const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
	auto digits = [](const std::string &s) {
		return s.find_first_not_of("0123456789") == std::string::npos;
	};
	if (whole.empty() || whole.size() > 6 || !digits(whole) || !digits(fraction) ||
	    fraction.size() > 3 || (dot != std::string::npos && fraction.empty())) {
		return std::nullopt;
	}
	const int32_t value = std::stoi(whole);
	if (dot == std::string::npos && value >= kSmallestKhzValue) {
		return value;
	}
	std::string khz_part = fraction;
	khz_part.resize(3, '0');
	return value * 1000 + std::stoi(khz_part);
}

std::string format_mhz(int32_t khz)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%d.%d", khz / 1000, khz % 1000 / 100);
	std::string s = buf;
	if (khz % 100 != 0) {
		std::snprintf(buf, sizeof buf, "%d.%03d", khz / 1000, khz % 1000);
		s = buf;
		s.erase(s.find_last_not_of('0') + 1);
	}
	return s;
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

// Parses one --station value; returns an error message or nothing.
std::optional<std::string> parse_station(const std::string &station_text, StationArg &out)
{
	out.station_text = station_text;
	const size_t freq_end = station_text.find_first_of("=,");
	const std::string freq = station_text.substr(0, freq_end);
	const auto khz = parse_frequency_khz(freq);
	if (!khz) {
		return "'" + freq + "' is not a frequency (MHz like 94.0, or kHz like 94000)";
	}
	if (*khz < kLowestStation_kHz || *khz > kHighestStation_kHz) {
		return format_mhz(*khz) + " MHz is outside the band (76.0 to 108.0 MHz)";
	}
	if (*khz % kChannelGrid_kHz != 0) {
		return "no channel is on " + format_mhz(*khz) +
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
		// Named here rather than by the simulator, with the name as the user wrote it.
		std::ifstream probe(out.file);
		if (!probe) {
			return "cannot read capture file '" + out.file + "': " + std::strerror(errno);
		}
		if (out.file.find_first_of("\"\n") != std::string::npos) {
			return "capture file name '" + out.file + "' has a quote or a line break";
		}
		out.file_absolute = std::filesystem::absolute(out.file).lexically_normal().string();
	}
	return std::nullopt;
}

std::optional<std::pair<uint16_t, uint16_t>> parse_device(const std::string &text)
{
	unsigned vid = 0;
	unsigned pid = 0;
	char tail = 0;
	if (text.size() != 9 || std::sscanf(text.c_str(), "%4x:%4x%c", &vid, &pid, &tail) != 2) {
		return std::nullopt;
	}
	return std::make_pair(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid));
}

void fail(const std::string &message)
{
	std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
	std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
	std::exit(kUsageExit);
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
	for (; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--") {
			++i;
			break;
		}
		if (arg == "-h" || arg == "--help") {
			usage(stdout);
			std::exit(0);
		} else if (arg == "--fast") {
			o.fast = true;
		} else if (arg == "-q" || arg == "--quiet") {
			o.quiet = true;
		} else if (arg == "--print-config") {
			o.print_config = true;
		} else if (arg == "--station") {
			const std::string station_text = value_of("--station");
			StationArg st;
			if (auto err = parse_station(station_text, st)) {
				fail("--station " + station_text + ": " + *err);
			}
			for (const StationArg &other : o.stations) {
				if (other.freq_khz == st.freq_khz) {
					fail("--station " + station_text + ": --station " + other.station_text +
					     " is already on " + format_mhz(st.freq_khz) + " MHz");
				}
			}
			o.stations.push_back(st);
		} else if (arg == "--chip") {
			const std::string name = value_of("--chip");
			o.chip = nullptr;
			for (const ChipModel &c : kChips) {
				if (name == c.name) {
					o.chip = &c;
				}
			}
			if (!o.chip) {
				fail("--chip " + name + ": not one of si4700, si4701, si4702, si4703");
			}
		} else if (arg == "--device") {
			const std::string text = value_of("--device");
			o.device = parse_device(text);
			if (!o.device) {
				fail("--device " + text + ": not VID:PID in hex, like 10C4:818A");
			}
		} else if (arg == "--system-hidapi") {
			o.system_hidapi = true;
		} else if (arg == "--backend") {
			o.backend = value_of("--backend");
			if (o.backend != "libusb" && o.backend != "hidraw") {
				fail("--backend " + o.backend + ": not libusb or hidraw");
			}
		} else if (arg == "--unplug-after") {
			const std::string text = value_of("--unplug-after");
			if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
				fail("--unplug-after " + text + ": not a count of reports");
			}
			o.unplug_after = std::stoi(text);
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

// The configuration text, one setting a line, and the line of each station
// (from 1), by which the simulator's messages are traced back to the option
// that caused them.
struct Config {
	std::string text;
	std::vector<int> station_lines;
};

Config make_config(const Options &o, bool with_rds)
{
	Config c;
	char buf[160];
	c.text = "# written by corvane-sim\n";
	std::snprintf(buf, sizeof buf, "pace %s\n", o.fast ? "fast" : "realtime");
	c.text += buf;
	std::snprintf(buf, sizeof buf, "chip deviceid=0x%04X chipid=0x%04X\n", kDeviceId, o.chip->chipid);
	c.text += buf;
	if (o.device) {
		std::snprintf(buf, sizeof buf,
			      "device vid=%04X pid=%04X manufacturer=\"Silicon Labs\" product=\"FM Radio\"\n",
			      o.device->first, o.device->second);
		c.text += buf;
	}
	int line = 1 + static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n'));
	for (const StationArg &st : o.stations) {
		c.station_lines.push_back(line++);
		c.text += "station freq=" + std::to_string(st.freq_khz);
		if (with_rds && !st.file.empty()) {
			c.text += " file=\"" + st.file_absolute + "\"";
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
	return c;
}

// Lets the simulator read the configuration, capture files included, as the
// command will; a message about one of our lines is given back under the
// option that made it.
void validate(const Options &o)
{
	static constexpr const char *kOrigin = "corvane-sim.conf";
	const Config config = make_config(o, true);
	char err[1024] = "";
	corvane_sim_reset();
	const int rc = corvane_sim_configure(config.text.c_str(), kOrigin, err, sizeof err);
	corvane_sim_reset();
	if (rc == 0) {
		return;
	}
	// Capture files are named as the user wrote them, not by absolute path.
	std::string message = err;
	for (const StationArg &st : o.stations) {
		const std::string absolute = st.file_absolute + ":";
		for (size_t at = 0; !st.file.empty() && (at = message.find(absolute, at)) != std::string::npos;) {
			message.replace(at, absolute.size(), st.file + ":");
			at += st.file.size() + 1;
		}
	}
	const std::string prefix = std::string(kOrigin) + ":";
	if (message.rfind(prefix, 0) == 0) {
		const int line = std::atoi(message.c_str() + prefix.size());
		const size_t colon = message.find(':', prefix.size());
		std::string what = colon == std::string::npos ? message : message.substr(colon + 1);
		what.erase(0, what.find_first_not_of(' '));
		for (size_t n = 0; n < o.stations.size(); ++n) {
			if (config.station_lines[n] == line) {
				fail("--station " + o.stations[n].station_text + ": " + what);
			}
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
		std::fprintf(stderr, "%s: cannot locate libcorvane_sim.so\n", kProgram);
		std::exit(kUsageExit);
	}
	return std::filesystem::absolute(info.dli_fname).lexically_normal().string();
}

void describe(const Options &o)
{
	std::string s = std::string(kProgram) + ": simulated " + o.chip->display;
	char ids[16];
	std::snprintf(ids, sizeof ids, "%04X:%04X", o.device ? o.device->first : 0x10C4,
		      o.device ? o.device->second : 0x818A);
	s += std::string(" stick ") + ids + ", " + (o.fast ? "fast" : "real-time") + " pacing";
	if (o.stations.empty()) {
		s += ", no station";
	}
	for (const StationArg &st : o.stations) {
		s += "; " + format_mhz(st.freq_khz) + " MHz " +
		     (st.file.empty() || !o.chip->has_rds ? std::string("(no RDS)") : st.file);
	}
	std::fprintf(stderr, "%s\n", s.c_str());
}

std::string write_temp_config(const std::string &text)
{
	const char *dir = std::getenv("TMPDIR");
	std::string path = std::string(dir && *dir ? dir : "/tmp") + "/corvane-sim-XXXXXX.conf";
	std::vector<char> name(path.begin(), path.end());
	name.push_back('\0');
	const int fd = mkstemps(name.data(), 5);
	if (fd < 0) {
		std::fprintf(stderr, "%s: cannot create %s: %s\n", kProgram, path.c_str(), std::strerror(errno));
		std::exit(kUsageExit);
	}
	const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	close(fd);
	path = name.data();
	if (!ok) {
		std::fprintf(stderr, "%s: cannot write %s\n", kProgram, path.c_str());
		unlink(path.c_str());
		std::exit(kUsageExit);
	}
	return path;
}

pid_t child_pid = 0;

void forward_signal(int sig)
{
	if (child_pid > 0) {
		kill(child_pid, sig);
	}
}

// Runs the command in a child so that the temporary configuration can be
// removed afterwards; returns what a shell would report as its status.
int run(const Options &o, const std::string &config_path, const std::string &library)
{
	const char *preload = std::getenv("LD_PRELOAD");
	const std::string new_preload = preload && *preload ? library + ":" + preload : library;

	child_pid = fork();
	if (child_pid < 0) {
		std::fprintf(stderr, "%s: fork: %s\n", kProgram, std::strerror(errno));
		return kCannotRunExit;
	}
	if (child_pid == 0) {
		setenv("CORVANE_SIM_CONFIG", config_path.c_str(), 1);
		setenv("LD_PRELOAD", new_preload.c_str(), 1);
		execvp(o.command[0], o.command.data());
		std::fprintf(stderr, "%s: cannot run '%s': %s\n", kProgram, o.command[0], std::strerror(errno));
		_exit(kCannotRunExit);
	}
	// A terminal's Ctrl-C reaches the child by itself; a kill aimed at the
	// runner is passed on.
	std::signal(SIGINT, SIG_IGN);
	std::signal(SIGQUIT, SIG_IGN);
	std::signal(SIGTERM, forward_signal);
	std::signal(SIGHUP, forward_signal);
	int status = 0;
	while (waitpid(child_pid, &status, 0) < 0 && errno == EINTR) {
	}
	unlink(config_path.c_str());
	if (WIFSIGNALED(status)) {
		// End the same way, so the caller sees the signal and not a code.
		const int sig = WTERMSIG(status);
		std::signal(sig, SIG_DFL);
		raise(sig);
		return 128 + sig;
	}
	return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char **argv)
{
	// The runner's own configuration comes from its arguments only.
	unsetenv("CORVANE_SIM_CONFIG");
	const Options o = parse_args(argc, argv);
	validate(o);
	// A chip without RDS still has its capture files checked above; its
	// stations carry only their signal.
	const std::string text = make_config(o, o.chip->has_rds).text;
	if (o.print_config) {
		std::fputs(text.c_str(), stdout);
		return 0;
	}
	if (o.system_hidapi) {
#if CORVANE_SIM_NODES
		// Described once, not again when it starts itself under umockdev.
		if (!o.quiet && !corvane_sim_tool::restarting()) {
			describe(o);
		}
		return corvane_sim_tool::run_system_hidapi({text, o.backend == "hidraw", o.unplug_after, o.command.data(), argv});
#else
		fail("--system-hidapi: this build has no device-node front-end (it needs umockdev)");
#endif
	}
	const std::string library = simulator_library();
	if (!o.quiet) {
		describe(o);
	}
	const std::string config_path = write_temp_config(text);
	return run(o, config_path, library);
}
