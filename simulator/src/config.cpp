// SPDX-License-Identifier: MIT
// config.cpp - what each line of the configuration sets: the attached
// devices, each stick's chip and stations, the pace and the faults.
#include "config_parts.h"

#include "corvane_sim.h"
#include "corvane_values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace corvane_sim {

namespace {

using config::Line;

// A short read must fall short of a full report by at least one byte.
constexpr int kMaxShortRead = kRdsReportLength - 1;

// The folder of the configuration file, where its captures are looked for;
// by the system's own separators, which on Windows are / and \.
std::filesystem::path directory_of(const char *origin)
{
	// With no origin the folder is empty, so relative capture paths are then resolved from the
	// working directory.
	if (!origin)
		return {};
	return std::filesystem::path(origin).parent_path();
}

// "ORIGIN:LINE: message", as every message of the configuration is placed.
std::string at_line(const std::string &where, int number, const std::string &message)
{
	return where + ":" + std::to_string(number) + ": " + message;
}

// Finds the station on exactly this frequency or appends one with default values. The reference
// holds only until the stick's station list grows again.
Station &station_at(StickSettings &stick, int32_t kHz)
{
	for (Station &s : stick.stations)
		if (s.freq_kHz == kHz)
			return s;
	Station s;
	s.freq_kHz = kHz;
	stick.stations.push_back(s);
	return stick.stations.back();
}

// Parses one line; `error` gets the message without its location.
class LineParser {
public:
	// Settings and faults are changed in place, so lines applied before a failing one keep their
	// effect.
	LineParser(Settings &settings, std::vector<FaultRequest> &faults, std::filesystem::path dir)
	    : settings_(settings), faults_(faults), dir_(std::move(dir))
	{}

	bool apply(const Line &line, std::string &error)
	{
		// The keyword members take no arguments and reach the line and the message through these
		// pointers, which are good only during this call.
		line_ = &line;
		error_ = &error;
		// What each keyword sets, by the member that reads its line.
		static const std::map<std::string, bool (LineParser::*)()> kKeywords = {
			{"device", &LineParser::device},
			{"devices", &LineParser::devices},
			{"chip", &LineParser::chip},
			{"versions", &LineParser::versions},
			{"tune", &LineParser::tune},
			{"seek", &LineParser::seek},
			{"pace", &LineParser::pace},
			{"exclusive", &LineParser::exclusive},
			{"refuse-open", &LineParser::refuse_open},
			{"station", &LineParser::station},
			{"group", &LineParser::group},
			{"fail", &LineParser::fail},
			{"short-read", &LineParser::short_read},
		};
		const std::string &k = line.keyword;
		const auto found = kKeywords.find(k);
		if (found != kKeywords.end())
			return (this->*found->second)();
		return fault("unknown keyword '" + k + "'");
	}

	// The highest stick=N given so far, or -1.
	long long highest_stick() const { return highest_stick_; }

private:
	// Returns false so that a member can store its message and fail in one return statement.
	bool fault(const std::string &message)
	{
		*error_ = message;
		return false;
	}

	// Checks that only `allowed` keys occur and that bare words are wanted.
	bool keys(const std::set<std::string> &allowed, bool words_allowed = false)
	{
		for (const auto &kv : line_->keys)
			if (!allowed.count(kv.first))
				return fault("unknown key '" + kv.first + "' for " + line_->keyword);
		if (!words_allowed && !line_->words.empty())
			return fault("unexpected '" + line_->words[0] + "' after " + line_->keyword);
		// Where words are allowed, their number and spelling are left to the calling member.
		return true;
	}

	// Null means the key is absent, which the callers tell apart from a key with an empty value.
	const std::string *value(const std::string &key) const
	{
		const auto it = line_->keys.find(key);
		return it == line_->keys.end() ? nullptr : &it->second;
	}

	// Tests presence only. The number and hex readers accept a missing key, so mandatory keys have
	// to pass through here first.
	bool required(const std::string &key)
	{
		return value(key) ? true : fault(line_->keyword + " needs " + key + "=");
	}

	// A decimal number from the key, if present; `out` is left alone otherwise.
	template <typename T>
	bool number(const std::string &key, long long min, long long max, T &out)
	{
		const std::string *v = value(key);
		if (!v)
			return true;
		const auto n = corvane_input::parse_integer(*v, min, max);
		if (!n)
			return fault("bad number '" + *v + "' for " + key);
		// The range was checked on the wide type, so the caller's limits must fit T for this cast
		// to keep the value.
		out = static_cast<T>(*n);
		return true;
	}

	// A 16-bit hex value from the key, if present.
	bool hex(const std::string &key, uint16_t &out)
	{
		const std::string *v = value(key);
		if (!v)
			return true;
		const auto n = corvane_input::parse_hex16(*v);
		if (!n)
			return fault("bad number '" + *v + "' for " + key);
		out = *n;
		return true;
	}

	// The stick a chip, station or group line is about (stick=N, default 0).
	bool stick(StickSettings *&out)
	{
		long long index = 0;
		if (!number("stick", 0, kMaxSticks - 1, index))
			return false;
		// Only a written stick=N counts. A line relying on the default 0 leaves the highest at -1,
		// so it passes the final check even after 'devices none'.
		if (value("stick"))
			highest_stick_ = std::max(highest_stick_, index);
		// This may enlarge the stick list, which would invalidate earlier pointers into it; each
		// line therefore fetches its own and drops it when done.
		out = &settings_.stick(static_cast<size_t>(index));
		return true;
	}

	bool frequency(int32_t &kHz)
	{
		// The presence test must come first, because the value is dereferenced right after it.
		return required("freq") && config::parse_frequency(*value("freq"), kHz, *error_);
	}

	bool device()
	{
		// The device is built aside and added only when the whole line is valid, so a bad line
		// leaves the list as it was.
		AttachedDevice d;
		if (!keys({"vid", "pid", "manufacturer", "product", "serial", "path"}) || !required("vid") ||
		    !required("pid") || !hex("vid", d.vid) || !hex("pid", d.pid))
			return false;
		if (const std::string *v = value("manufacturer"))
			d.manufacturer = config::widen(*v);
		if (const std::string *v = value("product"))
			d.product = config::widen(*v);
		if (const std::string *v = value("serial"))
			d.serial = config::widen(*v);
		if (const std::string *v = value("path"))
			d.path = *v;
		// The flag makes this happen once: the second and later device lines add to the list.
		if (!settings_.devices_configured) {
			settings_.devices.clear();  // the first device line replaces the default stick
			settings_.devices_configured = true;
		}
		settings_.devices.push_back(d);
		// Every change to the device list raises this counter, here and in devices().
		++settings_.devices_version;
		return true;
	}

	bool devices()
	{
		if (!keys({}, true) || line_->words.size() != 1 || line_->words[0] != "none")
			return fault("expected 'devices none'");
		// Drops the default stick and any devices listed so far. As the flag is set too, later
		// device lines simply append to the empty list.
		settings_.devices.clear();
		settings_.devices_configured = true;
		++settings_.devices_version;
		return true;
	}

	bool chip()
	{
		StickSettings *st = nullptr;
		// The order matters: `st` is null until stick() has succeeded, and the hex readers write
		// through it.
		return keys({"deviceid", "chipid", "stick"}) && stick(st) && hex("deviceid", st->deviceid) &&
		       hex("chipid", st->chipid);
	}

	bool versions()
	{
		return keys({"sw", "hw"}) && number("sw", 0, 255, settings_.sw_version) &&
		       number("hw", 0, 255, settings_.hw_version);
	}

	bool tune()
	{
		if (!keys({"reads"}))
			return false;
		const std::string *v = value("reads");
		// The word is caught before the number reader, which would reject it. With this setting
		// the chip's tune never counts down and so never completes.
		if (v && *v == "never") {
			settings_.tune_reads = kTuneNever;
			return true;
		}
		// The count is how many status reads a tune takes; with 0 the chip completes it within the
		// register write that starts it.
		return number("reads", 0, 1'000'000, settings_.tune_reads);
	}

	// Each input report takes one step off a running seek, and 0 completes it as soon as it
	// starts.
	bool seek() { return keys({"reports"}) && number("reports", 0, 1'000'000, settings_.seek_reports); }

	bool pace()
	{
		// The count is tested first, so `words[0]` is read only when it exists.
		if (!keys({}, true) || line_->words.size() != 1 ||
		    (line_->words[0] != "realtime" && line_->words[0] != "fast"))
			return fault("expected 'pace realtime' or 'pace fast'");
		settings_.pace = line_->words[0] == "fast" ? Pace::Fast : Pace::Realtime;
		return true;
	}

	bool exclusive() { return flag(settings_.exclusive); }
	bool refuse_open() { return flag(settings_.refuse_open); }

	// Shared by the on/off keywords; the message takes its name from the line, so a new switch
	// needs only a member and a table entry.
	bool flag(bool &out)
	{
		if (!keys({}, true) || line_->words.size() != 1 ||
		    (line_->words[0] != "0" && line_->words[0] != "1"))
			return fault("expected '" + line_->keyword + " 0' or '" + line_->keyword + " 1'");
		out = line_->words[0] == "1";
		return true;
	}

	bool station()
	{
		int32_t kHz = 0;
		StickSettings *st = nullptr;
		if (!keys({"freq", "file", "rssi", "stereo", "errors", "repeat", "end", "stick"}) ||
		    !frequency(kHz) || !stick(st))
			return false;
		// Work goes on in a copy of the station as it stands. Keys missing from this line keep
		// their earlier values, so several lines on one frequency add up.
		Station s = station_at(*st, kHz);
		// A repeat of at least 1 means each group is sent at least once.
		if (!number("rssi", 0, 255, s.rssi) || !number("stereo", 0, 1, s.stereo) ||
		    !number("errors", 0, 3, s.errors) || !number("repeat", 1, 1'000'000, s.repeat))
			return false;
		if (const std::string *v = value("end")) {
			if (*v == "loop")
				s.end = EndMode::Loop;
			else if (*v == "idle")
				s.end = EndMode::Idle;
			else if (*v == "silent")
				s.end = EndMode::Silent;
			else
				return fault("bad end '" + *v + "' (loop, idle or silent)");
		}
		if (const std::string *v = value("file")) {
			// A path from a root (/x, C:\x or \x) is taken as it is.
			const std::filesystem::path given(*v);
			// With the configuration in `sims`, file=a.txt is looked for as `sims/a.txt`.
			const std::string path = given.has_root_path() ? *v : (dir_ / given).string();
			// The capture replaces the station's groups so far, while group lines add to them, so
			// the order of the two kinds of line matters.
			if (!captures_.get(path, s.groups, *error_))
				return false;
		}
		// The station is looked up afresh and overwritten only now that every key has been
		// accepted.
		station_at(*st, kHz) = s;
		return true;
	}

	bool group()
	{
		int32_t kHz = 0;
		StickSettings *st = nullptr;
		if (!keys({"freq", "stick"}, true) || !frequency(kHz) || !stick(st))
			return false;
		Group g;
		// The count is checked before the loop indexes the words.
		if (line_->words.size() != 4)
			return fault("group needs four blocks");
		for (int i = 0; i < 4; ++i)
			if (!config::parse_block(line_->words[i], g, i))
				return fault("bad block '" + line_->words[i] + "' (4 hex digits or ----)");
		// The group is added only when all four blocks have parsed. A station not yet listed is
		// created here with default values.
		station_at(*st, kHz).groups.push_back(g);
		return true;
	}

	bool fail()
	{
		// Collects a request to make the nth call of one kind fail. `value` is optional, and
		// without it the request keeps its default.
		FaultRequest f;
		if (!keys({"op", "nth", "value"}) || !required("op") || !required("nth"))
			return false;
		static const std::map<std::string, int> kOps = {{"get", CORVANE_SIM_GET},
								{"set", CORVANE_SIM_SET},
								{"read", CORVANE_SIM_READ},
								{"open", CORVANE_SIM_OPEN}};
		const auto op = kOps.find(*value("op"));
		if (op == kOps.end())
			return fault("bad op '" + *value("op") + "' (get, set, read or open)");
		f.kind = op->second;
		if (!number("nth", 1, 1'000'000'000, f.nth) ||
		    !number("value", -1'000'000, 1'000'000, f.value))
			return false;
		faults_.push_back(f);
		return true;
	}

	// Uses the same request type as fail(), marked as a short read, with `value` holding the
	// number of bytes instead. Both keys are mandatory.
	bool short_read()
	{
		FaultRequest f;
		f.kind = CORVANE_SIM_READ;
		f.short_read = true;
		if (!keys({"nth", "length"}) || !required("nth") || !required("length") ||
		    !number("nth", 1, 1'000'000'000, f.nth) || !number("length", 0, kMaxShortRead, f.value))
			return false;
		faults_.push_back(f);
		return true;
	}

	Settings &settings_;
	std::vector<FaultRequest> &faults_;
	std::filesystem::path dir_;
	// Lives as long as the parser, so the single read per file and the total size cap span one
	// whole configuration.
	config::Captures captures_;
	// Starts below any valid index, so a configuration without stick= cannot fail the check
	// against the devices.
	long long highest_stick_ = -1;
	const Line *line_ = nullptr;
	std::string *error_ = nullptr;
};

}  // namespace

// The state before any configuration: one stick with the default names. The environment can only
// switch the pace to fast here, and a pace line applied later overrides it.
Settings default_settings()
{
	Settings s;
	AttachedDevice stick;
	// The array's last element is the terminating null, which must not become part of the string:
	// L"AB" has three elements and gives two characters.
	stick.manufacturer =
		std::wstring(std::begin(kDefaultManufacturer), std::end(kDefaultManufacturer) - 1);
	stick.product = std::wstring(std::begin(kDefaultProduct), std::end(kDefaultProduct) - 1);
	s.devices.push_back(stick);
	const char *pace = std::getenv("CORVANE_SIM_PACE");
	if (pace && std::strcmp(pace, "fast") == 0)
		s.pace = Pace::Fast;
	return s;
}

// Reading never grows the list: an index beyond it gets one shared default, so a stick without
// lines of its own still has settings.
const StickSettings &Settings::stick(size_t index) const
{
	static const StickSettings kDefault;
	return index < sticks.size() ? sticks[index] : kDefault;
}

StickSettings &Settings::stick(size_t index)
{
	// Gaps are filled with defaults: asking for stick 3 in an empty list creates sticks 0 to 3.
	// Growth invalidates references handed out before.
	if (index >= sticks.size())
		sticks.resize(index + 1);
	return sticks[index];
}

// Applies the text line by line and stops at the first error. On failure, settings and faults may
// already hold the earlier lines, so a caller wanting all or nothing should pass copies.
bool apply_config(const std::string &text, const char *origin, Settings &settings,
		  std::vector<FaultRequest> &faults, std::string &error)
{
	LineParser parser(settings, faults, directory_of(origin));
	std::istringstream in(text);
	std::string raw;
	int number = 0;
	const std::string where = origin ? origin : "config";
	int stick_line = 0;  // the line of the highest stick=N
	while (std::getline(in, raw)) {
		++number;
		Line line;
		std::string message;
		// Remembered so that the line which raises the maximum can be recognised after it is
		// applied.
		const long long highest = parser.highest_stick();
		// A line without a keyword sets nothing but is still counted, which keeps the numbers in
		// messages true to the file.
		if (!config::split_line(raw, line, message) ||
		    (!line.keyword.empty() && !parser.apply(line, message))) {
			error = at_line(where, number, message);
			return false;
		}
		if (parser.highest_stick() != highest)
			stick_line = number;
	}
	// Checked at the end, since device lines may follow the stations.
	if (parser.highest_stick() >= static_cast<long long>(settings.devices.size())) {
		// Sticks are counted from 0, so stick=2 with two devices attached ends up here.
		error = at_line(where, stick_line,
				"stick=" + std::to_string(parser.highest_stick()) + " but " +
					std::to_string(settings.devices.size()) + " device(s) attached");
		return false;
	}
	return true;
}

}  // namespace corvane_sim
