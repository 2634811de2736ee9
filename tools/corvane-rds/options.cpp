// SPDX-License-Identifier: MIT
// options.cpp - argument parsing and the usage text of corvane-rds.
#include "options.h"

#include <climits>
#include <cstring>
#include <vector>

namespace corvane_rds {
namespace {

// Turns the command line into an Options value, or into an error text that main prints before it
// exits with status 2. parse_options hands the option tables and take to the shared parser; take
// stores one option's value at a time in Options. Checks that depend on several options wait until
// all the arguments are read, then work from result.given, the codes that were given, and from the
// finished Options. The codes start at 256, above any character, so a long-only option can't
// collide with a short one such as 'n' or 't'.
enum LongOnly {
	kOptList = 256,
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

// The long options of its own, with a value and without.
const std::vector<corvane_tools::NamedOption> kWithValue = {{"seek", kOptSeek},
							    {"max-error", kOptMaxError},
							    {"count", 'n'},
							    {"time", 't'},
							    {"listen", kOptListen}};
// Each code here must also stand in kFlags or kModes: take finds options without a value only
// there, and one missing from both would end as "unknown option".
const std::vector<corvane_tools::NamedOption> kWithout = {
	{"list", kOptList},   {"json", kOptJson}, {"repeats", kOptRepeats},  {"empty", kOptEmpty},
	{"stats", kOptStats}, {"scan", kOptScan}, {"diagnose", kOptDiagnose}};
// Built at start-up from the two lists above, so it has to stay below them: within one source file
// such objects are initialized in the order they are written.
const std::vector<option> kLongOptions = corvane_tools::option_table(kWithValue, kWithout);
// The leading colon makes getopt report a missing value as ':' and print no message of its own. A
// colon after a letter means that it takes a value; h takes none.
const char kShortOptions[] = ":d:f:n:t:h";

// The modes an option does something in; given in another, it is refused
// rather than silently ignored.
enum ModeBit : unsigned { kInRead = 1, kInList = 2, kInScan = 4, kInDiagnose = 8 };
// One row of the table below: an option code and the ModeBits, or-ed together, of the modes that
// accept it.
struct AppliesTo {
	int option;
	unsigned modes;
};
constexpr unsigned kTuned = kInRead | kInScan | kInDiagnose;  // every mode that opens the receiver
// An option without a row is never refused by mode, which is why --list, --scan and --diagnose
// have none. A new option needs a row, or it is silently ignored where it has no effect.
constexpr AppliesTo kAppliesTo[] = {
	{corvane_tools::kOptDevice, kTuned},
	{corvane_tools::kOptBand, kTuned},
	{corvane_tools::kOptSpacing, kTuned},
	{corvane_tools::kOptDeEmphasis, kTuned},
	{corvane_tools::kOptFreq, kInRead | kInDiagnose},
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
	// Read has no case of its own, so a new Mode would be checked as Read until it gets a bit and
	// a case here.
	default:
		return kInRead;
	}
}

// Completes the refusal "option '--x' does nothing ...".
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
		// --listen is the only option that the Read mode refuses, so these words name the two
		// modes that take it.
		return "without --scan or --diagnose";
	}
}

// The options that only set a flag, and those that choose the mode.
constexpr struct {
	int option;
	// A pointer to member lets one loop in take set whichever flag the row names.
	bool Options::*flag;
} kFlags[] = {
	{kOptJson, &Options::json},
	{kOptRepeats, &Options::repeats},
	{kOptEmpty, &Options::empty},
	{kOptStats, &Options::stats},
};
// Read twice: take sets the mode from it, and parse_options counts how many modes were given.
constexpr struct {
	int option;
	Mode mode;
} kModes[] = {{kOptList, Mode::List}, {kOptScan, Mode::Scan}, {kOptDiagnose, Mode::Diagnose}};

std::optional<Seek> parse_direction(const char *text)
{
	if (std::strcmp(text, "up") == 0)
		return Seek::Up;
	if (std::strcmp(text, "down") == 0)
		return Seek::Down;
	// The match is exact, so "Up" or an empty value is no direction either.
	return std::nullopt;
}

// A time in seconds, more than `above` and at most `most`.
std::optional<double> parse_seconds(const char *text, double above, double most)
{
	const auto seconds = corvane_common::parse_duration_s(text, most);
	// The lower bound itself is excluded. For a value of 0, --time passes -1 and 0 gets through,
	// while --listen passes 0 and it is refused.
	if (!seconds || *seconds <= above)
		return std::nullopt;
	return seconds;
}

// One option of corvane-rds's own.
bool take(int c, const char *value, Options &o, std::string &error)
{
	using corvane_common::parse_integer;
	using corvane_tools::take_parsed;
	// Flags and modes come first because they carry no value; the code below the two loops reads
	// it.
	for (const auto &f : kFlags)
		if (f.option == c) {
			o.*f.flag = true;
			return true;
		}
	for (const auto &m : kModes)
		if (m.option == c) {
			// A later mode option overwrites an earlier one; parse_options refuses such a mix
			// afterwards.
			o.mode = m.mode;
			return true;
		}
	// Messages use the long name even for a short option: -n is reported as --count.
	const std::string name = std::string("--") + corvane_tools::long_name(kLongOptions, c);
	switch (c) {
	case kOptSeek:
		return take_parsed(parse_direction(value), o.seek, name, value, "a direction (up or down)",
				   error);
	case kOptMaxError:
		return take_parsed(parse_integer(value, 0, 3), o.max_error, name, value,
				   "an error level (0 to 3)", error);
	// The lower bound matters because the count is unsigned: a negative number would turn into a
	// huge limit.
	case 'n':
		return take_parsed(parse_integer(value, 0, LLONG_MAX), o.count, name, value,
				   "a number of groups (0 or more)", error);
	case 't':
		// 0 must pass, as it means no limit and main then arms no timer. The cast to long makes
		// the message say 2592000 rather than 2592000.000000.
		return take_parsed(parse_seconds(value, -1, kMaxTime_s), o.time_s, name, value,
				   "a time in seconds (0 to " +
					   std::to_string(static_cast<long>(kMaxTime_s)) + ")",
				   error);
	case kOptListen:
		return take_parsed(parse_seconds(value, 0, kMaxListen_s), o.listen_s, name, value,
				   "a time in seconds (more than 0, up to " +
					   std::to_string(static_cast<long>(kMaxListen_s)) + ")",
				   error);
	default:
		error = "unknown option";  // getopt_long knows no other
		return false;
	}
}

}  // namespace

ParseResult parse_options(int argc, char **argv)
{
	ParseResult result = corvane_tools::parse_tool_arguments<Options>(
		argc, argv, kShortOptions, kLongOptions, " (see --help)", take);
	// Help, version and errors return at once, so the checks below can't replace them with a
	// refusal.
	if (result.action != Action::Run)
		return result;
	const Options &o = result.options;
	int modes = 0;
	// Counted from the codes given, since o.mode keeps just the last: --list --scan leaves Scan
	// there but counts 2.
	for (int code : result.given)
		for (const auto &m : kModes)
			modes += m.option == code;
	if (modes > 1)
		return result.refuse("--list, --scan and --diagnose exclude each other");
	// Has to precede the table check, which would refuse the same options with a less helpful
	// message.
	if (o.mode == Mode::Scan && (o.receiver.frequency_kHz || o.seek != Seek::None))
		return result.refuse("--scan goes through the whole band: it takes no --freq or --seek");
	// Goes by what was given, not by its value, so --listen 3 is refused in Read mode although 3
	// is the default. For --stats with --scan, kInRead (1) & kInScan (4) is 0, hence the refusal.
	for (int code : result.given)
		for (const AppliesTo &a : kAppliesTo)
			if (a.option == code && !(a.modes & mode_bit(o.mode)))
				return result.refuse(std::string("option '--") +
						     corvane_tools::long_name(kLongOptions, code) +
						     "' does nothing " + mode_words(o.mode));
	// Left until the end because the frequency and the band may come in either order.
	if (std::string error; !corvane_tools::check_frequency_in_band(o.receiver, error))
		return result.refuse(error);
	return result;
}

std::string help_text()
{
	// Limits, defaults and exit statuses are written out by hand here, so a change to Options,
	// kMaxTime_s, kMaxListen_s, kQuietNotice_s or kShortRunExit needs the same change in this
	// text.
	return "Usage: corvane-rds [OPTION]...\n"
	       "Reads RDS groups from a USB FM receiver stick (Si4700/01/02/03) and writes them\n"
	       "to standard output, one line per group as it arrives. Messages, and the\n"
	       "driver's own lines, go to standard error.\n"
	       "\n"
	       "Receiver:\n"
	       "  -d, --device N        receiver index among the supported ones found (default 0)\n" +
	       corvane_tools::band_and_spacing_help(24) +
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
	       "                        table; JSON lines with --json). The PS is the most\n"
	       "                        often heard of those heard twice in a row (else -);\n"
	       "                        a * after it (JSON: \"ps_changes\") marks a station\n"
	       "                        whose PS changed while listening\n"
	       "      --diagnose        tell why there is or is no RDS (chip, firmware, RDS\n"
	       "                        sync, stereo, RSSI in dBµV, groups) on the tuned\n"
	       "                        frequency\n"
	       "      --listen S        time per station for --scan (at most: it moves on once\n"
	       "                        one PI came twice and one PS twice in a row) and\n"
	       "                        --diagnose\n"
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
