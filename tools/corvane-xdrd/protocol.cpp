// SPDX-License-Identifier: MIT
// protocol.cpp - the XDR lines, the commands' parser and the login check.
#include "protocol.h"

#include <nettle/sha1.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "corvane_values.h"

namespace corvane_xdrd {
namespace {

// Formats the lines sent to XDR clients, makes and checks the login, and turns client input into
// commands. Received bytes go into LineSplitter::append, come out of take as single lines, and
// parse_command maps each to one alternative of the Command variant. Only LineSplitter keeps state
// between calls. The formatted lines are returned without their line feed, which the caller has to
// add.
constexpr int kErrorLevelMask = 3;
constexpr int kErrorBitsPerBlock = 2;
// 64 characters, so that the low six bits of a random byte pick one evenly.
constexpr char kSaltAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr unsigned kSaltAlphabetMask = 63;
// The minus 1 leaves out the terminating zero. Masking reaches each character equally often only
// while the alphabet's length is a power of two.
static_assert(sizeof kSaltAlphabet - 1 == kSaltAlphabetMask + 1);
// Beyond any band in kHz and any port, well within int32_t.
constexpr int32_t kLargestDecimal = 10'000'000;

double level_dBf(uint8_t rssi_dBuV)
{
	return rssi_dBuV + kDbfOverDbuv;
}

// The salt is hashed first, with no separator before the password; the hex digits are lower case,
// which answer_matches relies on.
std::string expected_answer(const std::string &salt, const std::string &password)
{
	sha1_ctx ctx;
	sha1_init(&ctx);
	sha1_update(&ctx, salt.size(), reinterpret_cast<const uint8_t *>(salt.data()));
	sha1_update(&ctx, password.size(), reinterpret_cast<const uint8_t *>(password.data()));
	uint8_t digest[SHA1_DIGEST_SIZE];
	sha1_digest(&ctx, sizeof digest, digest);
	static constexpr char kHex[] = "0123456789abcdef";
	std::string hex;
	for (uint8_t byte : digest) {
		hex += kHex[byte >> 4];
		hex += kHex[byte & 0xF];
	}
	return hex;
}

char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A number in plain decimal digits, as the commands carry kHz ("94000"), up
// to kLargestDecimal; nothing for anything else, signs and empty text
// included.
std::optional<int32_t> parse_decimal(const std::string &text)
{
	const auto value = corvane_input::parse_integer(text, 0, kLargestDecimal);
	if (!value)
		return std::nullopt;
	return static_cast<int32_t>(*value);
}

}  // namespace

std::string signal_line(const corvane_reading &reading)
{
	char line[32];
	// The highest level, 255, prints as 266.25, so the buffer holds any reading.
	std::snprintf(line, sizeof line, "S%c%.2f", reading.stereo ? 's' : 'm', level_dBf(reading.rssi));
	return line;
}

std::string pi_line(const corvane_reading &reading)
{
	char line[16];
	std::snprintf(line, sizeof line, "P%04X", reading.block[0]);
	return std::string(line) + std::string(reading.err[0] & kErrorLevelMask, '?');
}

std::string rds_line(const corvane_reading &reading)
{
	// Each level shifts the earlier ones up by two bits: levels 1, 0, 2, 3 become 01 00 10 11,
	// sent as "4B".
	unsigned errors = 0;
	for (const int16_t level : reading.err)
		errors = errors << kErrorBitsPerBlock | (level & kErrorLevelMask);
	char line[32];
	std::snprintf(line, sizeof line, "R%04X%04X%04X%04X%02X", reading.block[0], reading.block[1],
		      reading.block[2], reading.block[3], errors);
	return line;
}

std::string tuned_line(int32_t kHz)
{
	return "T" + std::to_string(kHz);
}

std::string online_line(int authenticated, int guests)
{
	return "o" + std::to_string(authenticated) + "," + std::to_string(guests);
}

std::string scan_line(const std::vector<std::pair<int32_t, uint8_t>> &rssi_by_kHz)
{
	std::string line = "U";
	for (const auto &[kHz, rssi] : rssi_by_kHz) {
		char entry[32];
		// The line is longer than its "U" only after the first entry, so no comma leads; an empty
		// scan gives "U" alone.
		std::snprintf(entry, sizeof entry, "%s%d=%.2f", line.size() > 1 ? "," : "", kHz,
			      level_dBf(rssi));
		line += entry;
	}
	return line;
}

std::string de_emphasis_line(int code)
{
	return "D" + std::to_string(code);
}

bool make_salt(std::string &salt, std::string &error)
{
	uint8_t random[kSaltLength];
	size_t got = 0;
	while (got < sizeof random) {
		// getrandom may be interrupted or return fewer bytes than asked, hence the loop. On
		// failure `salt` is left as it was.
		const ssize_t n = getrandom(random + got, sizeof random - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			error = "no random salt from the system";
			return false;
		}
		got += static_cast<size_t>(n);
	}
	salt.clear();
	for (uint8_t byte : random)
		salt += kSaltAlphabet[byte & kSaltAlphabetMask];
	return true;
}

bool answer_matches(const std::string &salt, const std::string &password, const std::string &answer)
{
	const std::string expected = expected_answer(salt, password);
	// This also keeps the loop below within `answer`. Leaving early tells nothing new, as the
	// expected length is always 40 digits.
	if (answer.size() != expected.size())
		return false;
	unsigned difference = 0;
	// Differences are gathered with OR and not acted on inside the loop, so the running time does
	// not show how many leading digits were right.
	for (size_t i = 0; i < expected.size(); ++i)
		difference |= static_cast<unsigned char>(lower(answer[i]) ^ expected[i]);
	return difference == 0;
}

Command parse_command(const std::string &line)
{
	using namespace command;
	if (line == "x")
		return StartSession{};
	if (line == "X")
		return Quit{};
	if (line == "S")
		return Scan{};
	if (line == "D0" || line == "D1" || line == "D2")
		return DeEmphasis{line[1] - '0'};
	if (!line.empty() && line[0] == 'T') {
		if (const auto kHz = parse_decimal(line.substr(1)))
			return Tune{*kHz};
		return Ignored{};
	}
	// "Sa87500" sets the start to 87500. A bare "Sa" has no number and falls through to Ignored,
	// while "S" alone was matched above as a scan.
	if (line.size() > 2 && line[0] == 'S' && (line[1] == 'a' || line[1] == 'b' || line[1] == 'c')) {
		const auto kHz = parse_decimal(line.substr(2));
		if (!kHz)
			return Ignored{};
		const auto field = line[1] == 'a'   ? ScanSetting::Field::Start
				   : line[1] == 'b' ? ScanSetting::Field::End
						    : ScanSetting::Field::Step;
		return ScanSetting{field, *kHz};
	}
	return Ignored{};
}

void LineSplitter::append(const char *data, size_t size)
{
	// What was taken goes only when more comes, so that the lines of one
	// read are not moved once each.
	in_.erase(0, begin_);
	begin_ = 0;
	in_.append(data, size);
}

LineSplitter::Taken LineSplitter::take(std::string &line)
{
	const size_t end = in_.find('\n', begin_);
	if (end == std::string::npos)
		return Taken::None;
	// Nothing is taken off here, so calling again gives TooLong again; the caller cannot skip the
	// line this way.
	if (end - begin_ > max_)
		return Taken::TooLong;
	line.assign(in_, begin_, end - begin_);
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	// An empty line is also returned as Line, with `line` empty, so callers must go by the result
	// and not by the text.
	begin_ = end + 1;
	return Taken::Line;
}

}  // namespace corvane_xdrd
