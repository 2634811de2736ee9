// SPDX-License-Identifier: MIT
// values.cpp - the strict parsers and the MHz formatter.
#include "corvane_values.h"

#include <cstdio>

#include "corvane.h"

namespace corvane_input {
namespace {

// Below this a whole number is read as MHz ("94"), from it on as kHz.
constexpr long long kLowestKHzValue = 1000;
constexpr size_t kMaxFrequencyDigits = 9;  // well inside int32_t as kHz
constexpr size_t kMaxDecimals = 3;         // kHz in MHz, milliseconds in seconds
constexpr size_t kMaxIntegerDigits = 18;   // well inside long long
constexpr size_t kMaxHexDigits = 4;

// A power-up setting's name as people type it, and the driver's code for it.
struct Choice {
	const char *name;
	uint8_t code;
};
constexpr Choice kDeEmphases[] = {
	{"50", CORVANE_DE_EMPHASIS_50US},
	{"75", CORVANE_DE_EMPHASIS_75US},
};

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// Gives 0 to 15, or -1 for any other character; parse_hex16 tests for the negative value before it
// shifts the digit in.
int hex_digit(char c)
{
	if (is_digit(c))
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// A run of one or more decimal digits, at most max_digits long.
std::optional<long long> digits(std::string_view text, size_t max_digits)
{
	// Checking the length before the loop is what keeps the sum from overflowing: 18 digits give
	// at most 999999999999999999. Refusing empty text also makes decimal() refuse "94." and ".5".
	if (text.empty() || text.size() > max_digits)
		return std::nullopt;
	long long value = 0;
	for (char c : text) {
		if (!is_digit(c))
			return std::nullopt;
		value = value * 10 + (c - '0');
	}
	return value;
}

// "W" or "W.F" with one to three decimals, as the whole part and the
// fraction in thousandths.
struct Decimal {
	long long whole;
	long long thousandths;
	// Kept apart from thousandths, because "1000.0" and "1000" have the same digits but
	// parse_frequency_kHz reads the first as MHz and the second as kHz.
	bool has_point;
};
std::optional<Decimal> decimal(std::string_view text, size_t max_whole_digits)
{
	const size_t point = text.find('.');
	// Without a point, find gives npos and substr takes the whole text, so this one call serves
	// both forms.
	const auto whole = digits(text.substr(0, point), max_whole_digits);
	if (!whole)
		return std::nullopt;
	if (point == std::string_view::npos)
		return Decimal{*whole, 0, false};
	// A second point, as in "94.0.5", lands in the fraction, where digits() refuses it.
	const std::string_view fraction = text.substr(point + 1);
	const auto part = digits(fraction, kMaxDecimals);
	if (!part)
		return std::nullopt;
	long long thousandths = *part;
	// Scales by the length of the text, not by the value, so leading zeros count: "05" is 5 with
	// two digits and becomes 50, while "5" becomes 500.
	for (size_t i = fraction.size(); i < kMaxDecimals; ++i)
		thousandths *= 10;
	return Decimal{*whole, thousandths, true};
}

bool same_letters(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i) {
		const auto lower = [](char c) {
			// Folds ASCII letters only, so the result does not depend on the locale.
			return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
		};
		if (lower(a[i]) != lower(b[i]))
			return false;
	}
	return true;
}

// Takes any array whose rows have a name and a code, so the driver's spacing table and the local
// de-emphasis table share it. The name must match exactly.
template <typename Row, size_t N>
std::optional<uint8_t> choice_code(const Row (&choices)[N], std::string_view text)
{
	for (const Row &c : choices)
		if (text == c.name)
			return c.code;
	return std::nullopt;
}

}  // namespace

std::optional<int32_t> parse_frequency_kHz(std::string_view text)
{
	const auto d = decimal(text, kMaxFrequencyDigits);
	if (!d)
		return std::nullopt;
	// "999" gives 999000 kHz, "1000" gives 1000 kHz, and "1000.0" gives 1000000 kHz.
	const bool mhz = d->has_point || d->whole < kLowestKHzValue;
	const long long kHz = mhz ? d->whole * 1000 + d->thousandths : d->whole;
	// The digit limit alone is not enough for MHz: nine whole digits times 1000 exceed int32_t.
	// The largest value that passes is "2147483.647".
	if (kHz > INT32_MAX)
		return std::nullopt;
	return static_cast<int32_t>(kHz);
}

std::string format_MHz(int32_t kHz)
{
	char text[32];
	const int32_t whole = kHz / 1000;
	const int32_t part = kHz % 1000;
	// The zero padding keeps the place of the digits: 94050 leaves 50, printed as "05" for
	// "94.05", where a plain %d would give "94.5". Likewise 94005 becomes "94.005".
	if (part % 100 == 0)
		std::snprintf(text, sizeof text, "%d.%d", whole, part / 100);
	else if (part % 10 == 0)
		std::snprintf(text, sizeof text, "%d.%02d", whole, part / 10);
	else
		std::snprintf(text, sizeof text, "%d.%03d", whole, part);
	return text;
}

std::optional<uint16_t> parse_hex16(std::string_view text)
{
	// A bare "0x" is too short to lose its prefix and then fails on the 'x'. Only one prefix is
	// removed, so "0x0x1" fails too.
	if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
		text.remove_prefix(2);
	// Four digits reach at most 0xFFFF, so the cast at the end loses nothing.
	if (text.empty() || text.size() > kMaxHexDigits)
		return std::nullopt;
	unsigned value = 0;
	for (char c : text) {
		const int d = hex_digit(c);
		if (d < 0)
			return std::nullopt;
		value = value << 4 | static_cast<unsigned>(d);
	}
	return static_cast<uint16_t>(value);
}

std::optional<UsbIds> parse_usb_ids(std::string_view text)
{
	const size_t colon = text.find(':');
	if (colon == std::string_view::npos)
		return std::nullopt;
	// Splits at the first colon; another one stays in the second half and makes it fail, as does
	// an empty half.
	const auto vid = parse_hex16(text.substr(0, colon));
	const auto pid = parse_hex16(text.substr(colon + 1));
	if (!vid || !pid)
		return std::nullopt;
	return UsbIds{*vid, *pid};
}

std::optional<long long> parse_integer(std::string_view text, long long min, long long max)
{
	const bool negative = !text.empty() && text[0] == '-';
	// Even "-0" is refused when min is zero or more.
	if (negative && min >= 0)
		return std::nullopt;
	// The sign does not count towards the 18 digits, and a lone "-" leaves empty text, which
	// digits() refuses.
	const auto magnitude = digits(negative ? text.substr(1) : text, kMaxIntegerDigits);
	if (!magnitude)
		return std::nullopt;
	const long long value = negative ? -*magnitude : *magnitude;
	if (value < min || value > max)
		return std::nullopt;
	return value;
}

std::optional<double> parse_duration_s(std::string_view text, double max_s)
{
	// Fifteen whole digits leave room for the multiplication by 1000 below, which then stays
	// within 18 digits.
	const auto d = decimal(text, kMaxIntegerDigits - kMaxDecimals);
	if (!d)
		return std::nullopt;
	// Adds up whole milliseconds first and divides once: "0.25" is 250 / 1000.
	const double seconds = static_cast<double>(d->whole * 1000 + d->thousandths) / 1000;
	if (seconds > max_s)
		return std::nullopt;
	return seconds;
}

std::optional<corvane::Band> parse_band(std::string_view text)
{
	for (const corvane::Band &b : corvane::kBands)
		if (text == b.name)
			return b;
	return std::nullopt;
}

std::optional<uint8_t> parse_spacing(std::string_view text)
{
	return choice_code(corvane::kSpacings, text);
}

std::optional<uint8_t> parse_de_emphasis(std::string_view text)
{
	return choice_code(kDeEmphases, text);
}

// Meant for a failed result: a value without a case of its own gets the default words. The strings
// are literals, so the caller must not free them.
const char *power_up_failure(int32_t result)
{
	switch (result) {
	case CORVANE_START_READ_FAILED:
		return "reading the registers failed";
	case CORVANE_START_POWERCFG_FAILED:
		return "writing POWERCFG failed";
	case CORVANE_START_SYSCONFIG1_FAILED:
		return "writing SYSCONFIG1 failed";
	case CORVANE_START_SYSCONFIG2_FAILED:
		return "writing SYSCONFIG2 failed";
	case CORVANE_START_SYSCONFIG3_FAILED:
		return "writing SYSCONFIG3 failed";
	default:
		return "the driver refused";
	}
}

const corvane::DeviceType *find_device_type(std::string_view name)
{
	// Iterates by reference because the address of the row is returned; a copy would leave the
	// pointer dangling.
	for (const corvane::DeviceType &t : corvane::kDeviceTypes)
		if (same_letters(name, t.name))
			return &t;
	return nullptr;
}

}  // namespace corvane_input
