// options.cpp - argument parsing and the usage text of corvane-rds.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane_rds {
namespace {

// Below this a frequency is read as MHz ("94.0", "94"), from it on as kHz.
constexpr double kLowestKHzValue = 1000;

struct BandChoice {
	const char *name;
	uint8_t code;
	int32_t bottom_kHz;
	int32_t top_kHz;
};
constexpr BandChoice kBands[] = {
	{"87.5-108", CORVANE_BAND_87500_TO_108000_KHZ, 87500, 108000},
	{"76-108", CORVANE_BAND_76000_TO_108000_KHZ, 76000, 108000},
	{"76-90", CORVANE_BAND_76000_TO_90000_KHZ, 76000, 90000},
};

struct SpacingChoice {
	const char *name;
	uint8_t code;
};
constexpr SpacingChoice kSpacings[] = {
	{"200", CORVANE_SPACE_200KHZ}, {"100", CORVANE_SPACE_100KHZ}, {"50", CORVANE_SPACE_50KHZ}};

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
	{nullptr, 0, nullptr, 0},
};
const char kShortOptions[] = ":d:f:n:t:h";

// A whole decimal number, nothing before or after it.
bool parse_integer(const char *text, long long &value)
{
	if (*text == '\0')
		return false;
	char *end = nullptr;
	errno = 0;
	value = std::strtoll(text, &end, 10);
	return errno == 0 && *end == '\0';
}

bool parse_decimal(const char *text, double &value)
{
	if (*text == '\0')
		return false;
	char *end = nullptr;
	errno = 0;
	value = std::strtod(text, &end);
	return errno == 0 && *end == '\0' && std::isfinite(value);
}

std::string quoted(const char *text)
{
	return std::string("'") + text + "'";
}

}  // namespace

std::string format_MHz(int32_t kHz)
{
	char text[32];
	const int32_t whole = kHz / 1000;
	const int32_t part = kHz % 1000;
	if (part % 100 == 0)
		std::snprintf(text, sizeof text, "%d.%d", whole, part / 100);
	else if (part % 10 == 0)
		std::snprintf(text, sizeof text, "%d.%02d", whole, part / 10);
	else
		std::snprintf(text, sizeof text, "%d.%03d", whole, part);
	return text;
}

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
	double frequency_value = 0;
	int modes = 0;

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
		long long integer = 0;
		double decimal = 0;
		switch (c) {
		case 'h':
			result.action = ParseResult::Action::Help;
			return result;
		case 'd':
			if (!parse_integer(optarg, integer) || integer < 0 || integer > INT32_MAX)
				return fail("--device: " + quoted(optarg) + " is not a receiver index (0 or more)");
			o.device_index = static_cast<int32_t>(integer);
			break;
		case kOptBand: {
			const BandChoice *band = nullptr;
			for (const BandChoice &b : kBands)
				if (std::strcmp(optarg, b.name) == 0)
					band = &b;
			if (band == nullptr)
				return fail("--band: " + quoted(optarg) + " is not a band (87.5-108, 76-108 or 76-90)");
			o.band_code = band->code;
			o.band_bottom_kHz = band->bottom_kHz;
			o.band_top_kHz = band->top_kHz;
			break;
		}
		case kOptSpacing: {
			const SpacingChoice *spacing = nullptr;
			for (const SpacingChoice &s : kSpacings)
				if (std::strcmp(optarg, s.name) == 0)
					spacing = &s;
			if (spacing == nullptr)
				return fail("--spacing: " + quoted(optarg) + " is not a spacing (200, 100 or 50 kHz)");
			o.space_code = spacing->code;
			break;
		}
		case kOptDeEmphasis:
			if (std::strcmp(optarg, "50") == 0)
				o.de_emphasis_50us = CORVANE_DE_EMPHASIS_50US;
			else if (std::strcmp(optarg, "75") == 0)
				o.de_emphasis_50us = CORVANE_DE_EMPHASIS_75US;
			else
				return fail("--de-emphasis: " + quoted(optarg) + " is not a de-emphasis (50 or 75 us)");
			break;
		case kOptList:
			o.mode = Mode::List;
			++modes;
			break;
		case 'f':
			if (!parse_decimal(optarg, frequency_value) || frequency_value <= 0)
				return fail("--freq: " + quoted(optarg) + " is not a frequency (MHz like 94.0 or kHz like 94000)");
			frequency_text = optarg;
			break;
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
		case kOptMaxError:
			if (!parse_integer(optarg, integer) || integer < 0 || integer > 3)
				return fail("--max-error: " + quoted(optarg) + " is not an error level (0 to 3)");
			o.max_error = static_cast<int>(integer);
			break;
		case kOptRepeats:
			o.repeats = true;
			break;
		case kOptEmpty:
			o.empty = true;
			break;
		case 'n':
			if (!parse_integer(optarg, integer) || integer < 0)
				return fail("--count: " + quoted(optarg) + " is not a number of groups (0 or more)");
			o.count = static_cast<uint64_t>(integer);
			break;
		case 't':
			if (!parse_decimal(optarg, decimal) || decimal < 0)
				return fail("--time: " + quoted(optarg) + " is not a time in seconds (0 or more)");
			o.time_s = decimal;
			break;
		case kOptStats:
			o.stats = true;
			break;
		case kOptScan:
			o.mode = Mode::Scan;
			++modes;
			break;
		case kOptListen:
			if (!parse_decimal(optarg, decimal) || decimal <= 0)
				return fail("--listen: " + quoted(optarg) + " is not a time in seconds (more than 0)");
			o.listen_s = decimal;
			break;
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
						return fail("option " + quoted(name.c_str()) + " takes no value");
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

	if (frequency_text != nullptr) {
		const double kHz = frequency_value < kLowestKHzValue ? frequency_value * 1000 : frequency_value;
		const long long rounded = std::llround(kHz);
		if (rounded < o.band_bottom_kHz || rounded > o.band_top_kHz)
			return fail("--freq: " + quoted(frequency_text) + " is outside the band " +
				    format_MHz(o.band_bottom_kHz) + "-" + format_MHz(o.band_top_kHz) + " MHz");
		o.frequency_kHz = static_cast<int32_t>(rounded);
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
	       "                        rssi, stereo, rds_sync, blocks (null when above\n"
	       "                        --max-error), errors, result; and \"event\" lines\n"
	       "                        when a tune or seek ends (default: hex lines)\n"
	       "      --repeats         also print repeated groups (default: folded)\n"
	       "      --empty           also print reports without a group (hex: four ----)\n"
	       "  -n, --count N         stop after N groups (default 0: no limit)\n"
	       "  -t, --time S          stop S seconds after the start, even when the\n"
	       "                        receiver sends nothing (seconds, default 0: no limit)\n"
	       "      --stats           at the end, per block the groups at each error level\n"
	       "                        0-3, the repeats and the reports without a group\n"
	       "                        (on standard error; with --json a last \"stats\" line)\n"
	       "Signal:\n"
	       "      --scan            seek once through the band; per station the frequency,\n"
	       "                        RSSI, stereo, PI and PS (a table; JSON lines with --json)\n"
	       "      --diagnose        tell why there is or is no RDS (chip, firmware, RDS\n"
	       "                        sync, stereo, RSSI, groups) on the tuned frequency\n"
	       "      --listen S        time per station for --scan and --diagnose\n"
	       "                        (seconds, default 3)\n"
	       "  -h, --help            print this help and exit\n"
	       "\n"
	       "Exit status: 0 done, 1 no receiver opened or it failed, 2 a bad argument.\n"
	       "\n"
	       "Examples:\n"
	       "  corvane-rds -f 94.0 | rds-decoder        feed a decoder that reads hex groups\n"
	       "  corvane-rds -f 94000 --json -t 3600 > log.jsonl    log a station for an hour\n";
}

}  // namespace corvane_rds
