// SPDX-License-Identifier: MIT
// options.cpp - argument parsing and the usage text of corvane-rds.
#include "options.h"

#include <getopt.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace corvane_rds {
namespace {

enum LongOnly {
	kOptBand = 256,
	kOptSpacing,
	kOptDeEmphasis,
	kOptList,
	kOptSeek,
	kOptJson,
	kOptMaxError,
	kOptRepeats,
	kOptEmpty,
	kOptStats,
	kOptScan,
	kOptListen,
	kOptDiagnose,
	kOptVersion,
};

const option kLongOptions[] = {
	{"device", required_argument, nullptr, 'd'},
	{"band", required_argument, nullptr, kOptBand},
	{"spacing", required_argument, nullptr, kOptSpacing},
	{"de-emphasis", required_argument, nullptr, kOptDeEmphasis},
	{"list", no_argument, nullptr, kOptList},
	{"freq", required_argument, nullptr, 'f'},
	{"seek", required_argument, nullptr, kOptSeek},
	{"json", no_argument, nullptr, kOptJson},
	{"max-error", required_argument, nullptr, kOptMaxError},
	{"repeats", no_argument, nullptr, kOptRepeats},
	{"empty", no_argument, nullptr, kOptEmpty},
	{"count", required_argument, nullptr, 'n'},
	{"time", required_argument, nullptr, 't'},
	{"stats", no_argument, nullptr, kOptStats},
	{"scan", no_argument, nullptr, kOptScan},
	{"listen", required_argument, nullptr, kOptListen},
	{"diagnose", no_argument, nullptr, kOptDiagnose},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, kOptVersion},
	{nullptr, 0, nullptr, 0},
};
const char kShortOptions[] = ":d:f:n:t:h";

// The modes an option does something in; given in another, it is refused
// rather than silently ignored.
enum ModeBit : unsigned { kInRead = 1, kInList = 2, kInScan = 4, kInDiagnose = 8 };
struct AppliesTo {
	int option;
	unsigned modes;
};
constexpr unsigned kTuned = kInRead | kInScan | kInDiagnose;  // every mode that opens the receiver
constexpr AppliesTo kAppliesTo[] = {
	{'d', kTuned},
	{kOptBand, kTuned},
	{kOptSpacing, kTuned},
	{kOptDeEmphasis, kTuned},
	{'f', kInRead | kInDiagnose},
	{kOptSeek, kInRead | kInDiagnose},
	{kOptJson, kInRead | kInScan},
	{kOptMaxError, kTuned},
	{kOptRepeats, kInRead},
	{kOptEmpty, kInRead},
	{'n', kInRead},
	{'t', kTuned},
	{kOptStats, kInRead},
	{kOptListen, kInScan | kInDiagnose},
};

unsigned mode_bit(Mode mode)
{
	switch (mode) {
	case Mode::List:
		return kInList;
	case Mode::Scan:
		return kInScan;
	case Mode::Diagnose:
		return kInDiagnose;
	default:
		return kInRead;
	}
}

const char *mode_words(Mode mode)
{
	switch (mode) {
	case Mode::List:
		return "with --list";
	case Mode::Scan:
		return "with --scan";
	case Mode::Diagnose:
		return "with --diagnose";
	default:
		return "without --scan or --diagnose";
	}
}

const char *long_name(int code)
{
	for (const option &known : kLongOptions)
		if (known.name != nullptr && known.val == code)
			return known.name;
	return "?";
}

std::string quoted(const char *text)
{
	return std::string("'") + text + "'";
}

}  // namespace

ParseResult parse_options(int argc, char **argv)
{
	ParseResult result;
	Options &o = result.options;
	auto fail = [&result](std::string message) {
		result.action = ParseResult::Action::Error;
		result.error = std::move(message);
		return result;
	};
	const char *frequency_text = nullptr;
	int32_t frequency_value = 0;
	int modes = 0;
	std::vector<int> given;  // the options that take effect in some modes only

	opterr = 0;  // our own messages, one line each
	optind = 1;
	for (;;) {
		int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
		if (c == -1)
			break;
		// The option as the user wrote it, for messages; a short one may sit in a bundle.
		std::string written = argv[optind - 1];
		if (c == '?' && written.rfind("--", 0) != 0 && optopt > 0 && optopt < 128)
			written = std::string("-") + static_cast<char>(optopt);
		for (const AppliesTo &a : kAppliesTo)
			if (a.option == c)
				given.push_back(c);
		switch (c) {
		case 'h':
			result.action = ParseResult::Action::Help;
			return result;
		case kOptVersion:
			result.action = ParseResult::Action::Version;
			return result;
		case 'd': {
			const auto index = corvane_common::parse_integer(optarg, 0, INT32_MAX);
			if (!index)
				return fail("--device: " + quoted(optarg) +
					    " is not a receiver index (0 or more)");
			o.device_index = static_cast<int32_t>(*index);
			break;
		}
		case kOptBand: {
			const auto band = corvane_common::parse_band(optarg);
			if (!band)
				return fail("--band: " + quoted(optarg) +
					    " is not a band (87.5-108, 76-108 or 76-90)");
			o.band_code = band->code;
			o.band_bottom_kHz = band->bottom_kHz;
			o.band_top_kHz = band->top_kHz;
			break;
		}
		case kOptSpacing: {
			const auto code = corvane_common::parse_spacing(optarg);
			if (!code)
				return fail("--spacing: " + quoted(optarg) +
					    " is not a spacing (200, 100 or 50 kHz)");
			o.space_code = *code;
			break;
		}
		case kOptDeEmphasis: {
			const auto flag = corvane_common::parse_de_emphasis(optarg);
			if (!flag)
				return fail("--de-emphasis: " + quoted(optarg) +
					    " is not a de-emphasis (50 or 75 us)");
			o.de_emphasis_50us = *flag;
			break;
		}
		case kOptList:
			o.mode = Mode::List;
			++modes;
			break;
		case 'f': {
			const auto kHz = corvane_common::parse_frequency_kHz(optarg);
			if (!kHz)
				return fail("--freq: " + quoted(optarg) +
					    " is not a frequency (MHz like 94.0 or kHz like 94000)");
			frequency_text = optarg;
			frequency_value = *kHz;
			break;
		}
		case kOptSeek:
			if (std::strcmp(optarg, "up") == 0)
				o.seek = Seek::Up;
			else if (std::strcmp(optarg, "down") == 0)
				o.seek = Seek::Down;
			else
				return fail("--seek: " + quoted(optarg) + " is not a direction (up or down)");
			break;
		case kOptJson:
			o.json = true;
			break;
		case kOptMaxError: {
			const auto level = corvane_common::parse_integer(optarg, 0, 3);
			if (!level)
				return fail("--max-error: " + quoted(optarg) +
					    " is not an error level (0 to 3)");
			o.max_error = static_cast<int>(*level);
			break;
		}
		case kOptRepeats:
			o.repeats = true;
			break;
		case kOptEmpty:
			o.empty = true;
			break;
		case 'n': {
			const auto count = corvane_common::parse_integer(optarg, 0, LLONG_MAX);
			if (!count)
				return fail("--count: " + quoted(optarg) +
					    " is not a number of groups (0 or more)");
			o.count = static_cast<uint64_t>(*count);
			break;
		}
		case 't': {
			const auto seconds = corvane_common::parse_duration_s(optarg, kMaxTime_s);
			if (!seconds)
				return fail("--time: " + quoted(optarg) + " is not a time in seconds (0 to " +
					    std::to_string(static_cast<long>(kMaxTime_s)) + ")");
			o.time_s = *seconds;
			break;
		}
		case kOptStats:
			o.stats = true;
			break;
		case kOptScan:
			o.mode = Mode::Scan;
			++modes;
			break;
		case kOptListen: {
			const auto seconds = corvane_common::parse_duration_s(optarg, kMaxListen_s);
			if (!seconds || *seconds <= 0)
				return fail("--listen: " + quoted(optarg) +
					    " is not a time in seconds (more than 0, up to " +
					    std::to_string(static_cast<long>(kMaxListen_s)) + ")");
			o.listen_s = *seconds;
			break;
		}
		case kOptDiagnose:
			o.mode = Mode::Diagnose;
			++modes;
			break;
		case ':':
			return fail("option " + quoted(written.c_str()) + " needs a value");
		default:  // '?'
			if (written.rfind("--", 0) == 0 && written.find('=') != std::string::npos) {
				const std::string name = written.substr(0, written.find('='));
				for (const option &known : kLongOptions)
					if (known.name != nullptr && name == std::string("--") + known.name)
						return fail("option " + quoted(name.c_str()) +
							    " takes no value");
			}
			return fail("unknown option " + quoted(written.c_str()) + " (see --help)");
		}
	}
	if (optind < argc)
		return fail("unexpected argument " + quoted(argv[optind]) + " (see --help)");
	if (modes > 1)
		return fail("--list, --scan and --diagnose exclude each other");
	if (o.mode == Mode::Scan && (frequency_text != nullptr || o.seek != Seek::None))
		return fail("--scan goes through the whole band: it takes no --freq or --seek");
	for (int code : given)
		for (const AppliesTo &a : kAppliesTo)
			if (a.option == code && !(a.modes & mode_bit(o.mode)))
				return fail(std::string("option '--") + long_name(code) + "' does nothing " +
					    mode_words(o.mode));

	if (frequency_text != nullptr) {
		if (frequency_value < o.band_bottom_kHz || frequency_value > o.band_top_kHz)
			return fail("--freq: " + quoted(frequency_text) + " is outside the band " +
				    format_MHz(o.band_bottom_kHz) + "-" + format_MHz(o.band_top_kHz) +
				    " MHz");
		o.frequency_kHz = frequency_value;
	}
	return result;
}

const char *help_text()
{
	return "Usage: corvane-rds [OPTION]...\n"
	       "Reads RDS groups from a USB FM receiver stick (Si4700/01/02/03) and writes them\n"
	       "to standard output, one line per group as it arrives. Messages, and the\n"
	       "driver's own lines, go to standard error.\n"
	       "\n"
	       "Receiver:\n"
	       "  -d, --device N        receiver index among the supported ones found (default 0)\n"
	       "      --band RANGE      87.5-108, 76-108 or 76-90 (MHz, default 87.5-108)\n"
	       "      --spacing KHZ     channel spacing: 200, 100 or 50 (kHz, default 100)\n"
	       "      --de-emphasis US  50 or 75 (microseconds, default 50)\n"
	       "      --list            print the supported receivers found and exit\n"
	       "Tuning (the frequency reached is printed on standard error):\n"
	       "  -f, --freq F          tune to F: MHz below 1000 (94.0), else kHz (94000)\n"
	       "                        (default: stay where the receiver is)\n"
	       "      --seek DIR        seek up or down (after --freq, if given) to the next\n"
	       "                        station, wrapping at the band edges (default: none)\n"
	       "Groups:\n"
	       "      --max-error L     print ---- for a block whose error level is above L\n"
	       "                        (0 to 3, default 2: only uncorrectable blocks)\n"
	       "      --json            one JSON object a line: time (UTC), frequency (kHz),\n"
	       "                        rssi (dBµV), stereo, rds_sync, blocks (null when above\n"
	       "                        --max-error), errors, result; and \"event\" lines\n"
	       "                        when a tune or seek ends (default: hex lines)\n"
	       "      --repeats         also print repeated groups (default: folded)\n"
	       "      --empty           also print reports without a group (hex: four ----)\n"
	       "  -n, --count N         stop after N groups printed; with --repeats the\n"
	       "                        repeated ones count too (default 0: no limit)\n"
	       "  -t, --time S          stop S seconds after the start, even when the\n"
	       "                        receiver sends nothing (seconds, up to 2592000 =\n"
	       "                        30 days, default 0: no limit)\n"
	       "      --stats           at the end, per block the groups at each error level\n"
	       "                        0-3, the repeats and the reports without a group\n"
	       "                        (on standard error; with --json a last \"stats\" line)\n"
	       "Signal:\n"
	       "      --scan            seek once through the band; per station the frequency\n"
	       "                        (MHz; kHz in JSON), RSSI (dBµV), stereo, PI and PS (a\n"
	       "                        table; JSON lines with --json)\n"
	       "      --diagnose        tell why there is or is no RDS (chip, firmware, RDS\n"
	       "                        sync, stereo, RSSI in dBµV, groups) on the tuned\n"
	       "                        frequency\n"
	       "      --listen S        time per station for --scan (at most: it moves on once\n"
	       "                        the PI and PS are complete) and --diagnose\n"
	       "                        (seconds, more than 0 up to 3600, default 3)\n"
	       "  -h, --help            print this help and exit\n"
	       "      --version         print the version and exit\n"
	       "\n"
	       "Numbers are plain decimals (no sign, space or exponent); an option that\n"
	       "does nothing in the chosen mode is a bad argument.\n"
	       "\n"
	       "When no group has come for 5 seconds, a line on standard error says what the\n"
	       "receiver sees (RSSI, stereo, RDS sync); --diagnose tells more.\n"
	       "\n"
	       "Exit status:\n"
	       "  0  done\n"
	       "  1  no receiver found or opened (the message says why), or it failed or went\n"
	       "     away; --list with no supported receiver\n"
	       "  2  a bad argument\n"
	       "  3  the run ended (by -t or a signal) before -n groups were printed, or\n"
	       "     without any group\n"
	       "\n"
	       "Examples:\n"
	       "  corvane-rds -f 94.0 | redsea -i hex      feed a decoder that reads hex groups\n"
	       "  corvane-rds -f 94000 --json -t 3600 > log.jsonl    log a station for an hour\n";
}

}  // namespace corvane_rds
