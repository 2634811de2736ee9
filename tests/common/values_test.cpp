// SPDX-License-Identifier: MIT
// The strict parsers: what each takes, and the near misses it refuses.
#include "corvane_values.h"

#include <climits>

#include <gtest/gtest.h>

#include "corvane.h"

using namespace corvane_input;

namespace {

// Checks the functions that turn typed text into numbers and the lookups that name a chip. Most
// tests walk a table of texts, where an empty optional stands for a refusal, so accepted spellings
// and near misses go through the same comparison. The parsers take the whole text or nothing: a
// stray space, a sign or a trailing character refuses it rather than being skipped. The last two
// tests go from codes and raw register values to device types and names. The tests share no state
// and can run in any order.
TEST(Values, FrequencyIsMhzWithAPointOrBelow1000AndKhzOtherwise)
{
	const struct {
		const char *text;
		// Without a point the size picks the unit: "999" is read as MHz and gives 999000, while
		// "1000" is already kHz and stays 1000. Three decimals reach down to 1 kHz, so "94.0001"
		// is refused, not rounded.
		std::optional<int32_t> kHz;
	} cases[] = {
		{"94.0", 94000},
		{"94", 94000},
		{"94.05", 94050},
		{"94.125", 94125},
		{"94000", 94000},
		{"999", 999000},
		{"1000", 1000},
		{"0.5", 500},
		{" 94", std::nullopt},
		{"94 ", std::nullopt},
		{"0x5E", std::nullopt},
		{"+94", std::nullopt},
		{"-94", std::nullopt},
		{"9.4e1", std::nullopt},
		{"94.", std::nullopt},
		{".5", std::nullopt},
		{"94.0001", std::nullopt},
		{"94,0", std::nullopt},
		{"", std::nullopt},
		{"1234567890", std::nullopt},  // ten digits
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.kHz, parse_frequency_kHz(c.text)) << "'" << c.text << "'";
}

// One decimal always stays, so 94000 gives "94.0" and not "94"; beyond it trailing zeros go, and
// 94050 gives "94.05".
TEST(Values, MhzShowsAsFewDecimalsAsNeeded)
{
	EXPECT_EQ("94.0", format_MHz(94000));
	EXPECT_EQ("94.1", format_MHz(94100));
	EXPECT_EQ("94.05", format_MHz(94050));
	EXPECT_EQ("94.125", format_MHz(94125));
}

TEST(Values, HexIdentifiers)
{
	// The refused single characters are the ASCII neighbours of the digit ranges: '/' and ':'
	// around 0-9, '@' and 'G' around A-F, '`' and 'g' around a-f. A range check off by one would
	// take one of them.
	const struct {
		const char *text;
		std::optional<uint16_t> value;
	} cases[] = {
		{"10C4", 0x10C4},
		{"10c4", 0x10C4},
		{"0x1253", 0x1253},
		{"0X1253", 0x1253},
		{"A", 0xA},
		{"abcd", 0xABCD},
		{"ef", 0xEF},
		{"0xfedc", 0xFEDC},
		{"g", std::nullopt},
		{"`", std::nullopt},
		{"@", std::nullopt},
		{"G", std::nullopt},
		{"/", std::nullopt},
		{":", std::nullopt},
		{"0x0x1253", std::nullopt},
		{"0x", std::nullopt},
		{"12530", std::nullopt},
		{" 18A", std::nullopt},
		{"18A ", std::nullopt},
		{"-1", std::nullopt},
		{"G18A", std::nullopt},
		{"", std::nullopt},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.value, parse_hex16(c.text)) << "'" << c.text << "'";
	const auto ids = parse_usb_ids("06e1:A155");
	// An empty optional must not be dereferenced, so a refusal ends the test here.
	ASSERT_TRUE(ids);
	EXPECT_EQ(0x06E1, ids->vendor_id);
	EXPECT_EQ(0xA155, ids->product_id);
	for (const char *bad : {"10C4: 18A", "10C4", "10C4:", ":818A", "10C4:818A:1", "10C4-818A"})
		EXPECT_FALSE(parse_usb_ids(bad)) << "'" << bad << "'";
}

TEST(Values, IntegersWithinTheirLimits)
{
	const struct {
		const char *text;
		// Both limits are inclusive: with 0 to 3, "3" passes and "4" does not. "-1" appears under
		// two ranges because a minus sign is valid syntax and only the range refuses it.
		long long min, max;
		std::optional<long long> value;
	} cases[] = {
		{"0", 0, 3, 0},
		{"3", 0, 3, 3},
		{"4", 0, 3, std::nullopt},
		{"-1", -5, 5, -1},
		{"-1", 0, 5, std::nullopt},
		{"+1", 0, 5, std::nullopt},
		{" 1", 0, 5, std::nullopt},
		{"1e3", 0, 5000, std::nullopt},
		{"-", -5, 5, std::nullopt},
		{"", 0, 5, std::nullopt},
		{"9999999999999999999", 0, LLONG_MAX, std::nullopt},  // past long long
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.value, parse_integer(c.text, c.min, c.max)) << "'" << c.text << "'";
}

TEST(Values, DurationsUpToTheirLimit)
{
	const struct {
		const char *text;
		std::optional<double> seconds;
	} cases[] = {
		{"0", 0.0},
		{"3", 3.0},
		{"0.25", 0.25},
		{"0.001", 0.001},
		{"3600", 3600.0},
		{"3600.001", std::nullopt},
		{"1e12", std::nullopt},
		{"1e300", std::nullopt},
		{"-2", std::nullopt},
		{"0.0001", std::nullopt},
		{"inf", std::nullopt},
		{"nan", std::nullopt},
		{"", std::nullopt},
		{"99999999999999999", std::nullopt},
	};
	// The doubles are compared exactly, so "0.001" has to parse to the very value of the literal
	// 0.001. The limit of 3600 itself is still accepted.
	for (const auto &c : cases)
		EXPECT_EQ(c.seconds, parse_duration_s(c.text, 3600)) << "'" << c.text << "'";
}

TEST(Values, PowerUpSettingsByTheirNames)
{
	const struct {
		const char *text;
		// Each text goes to all three parsers, so a row also shows which settings must refuse it.
		// "50" is the one text that two of them take, as a spacing and as a de-emphasis.
		std::optional<uint8_t> band, spacing, de_emphasis;
	} cases[] = {
		{"87.5-108", CORVANE_BAND_87500_TO_108000_KHZ, std::nullopt, std::nullopt},
		{"76-108", CORVANE_BAND_76000_TO_108000_KHZ, std::nullopt, std::nullopt},
		{"76-90", CORVANE_BAND_76000_TO_90000_KHZ, std::nullopt, std::nullopt},
		{"200", std::nullopt, CORVANE_SPACE_200KHZ, std::nullopt},
		{"100", std::nullopt, CORVANE_SPACE_100KHZ, std::nullopt},
		{"50", std::nullopt, CORVANE_SPACE_50KHZ, CORVANE_DE_EMPHASIS_50US},
		{"75", std::nullopt, std::nullopt, CORVANE_DE_EMPHASIS_75US},
		// near misses: another spelling of a good value is still refused
		{"87.5-108.0", std::nullopt, std::nullopt, std::nullopt},
		{"76-90 ", std::nullopt, std::nullopt, std::nullopt},
		{"88-108", std::nullopt, std::nullopt, std::nullopt},
		{"0100", std::nullopt, std::nullopt, std::nullopt},
		{"50us", std::nullopt, std::nullopt, std::nullopt},
		{"", std::nullopt, std::nullopt, std::nullopt},
	};
	for (const auto &c : cases) {
		const auto band = parse_band(c.text);
		// parse_band gives a whole band entry, so it is reduced to its code to compare with the
		// table.
		EXPECT_EQ(c.band, band ? std::optional<uint8_t>(band->code) : std::nullopt)
			<< "'" << c.text << "'";
		EXPECT_EQ(c.spacing, parse_spacing(c.text)) << "'" << c.text << "'";
		EXPECT_EQ(c.de_emphasis, parse_de_emphasis(c.text)) << "'" << c.text << "'";
	}
	// the limits the driver sets for each band, which the tools check --freq against
	const auto narrow = parse_band("76-90");
	ASSERT_TRUE(narrow);
	EXPECT_EQ(76000, narrow->bottom_kHz);
	EXPECT_EQ(90000, narrow->top_kHz);
	EXPECT_EQ(87500, parse_band("87.5-108")->bottom_kHz);
	EXPECT_EQ(108000, parse_band("76-108")->top_kHz);
}

TEST(Values, DeviceTypesByCodeAndName)
{
	EXPECT_STREQ("Si4703", corvane::device_type_for_code(9)->name);
	EXPECT_FALSE(corvane::device_type_for_code(1)->has_rds);  // the Si4702
	EXPECT_EQ(nullptr, corvane::device_type_for_code(5));
	// Compares pointers: both lookups must return the same entry, and the name is found in lower
	// case too.
	EXPECT_EQ(corvane::device_type_for_code(8), find_device_type("si4701"));
	EXPECT_EQ(nullptr, find_device_type("si4705"));
}

TEST(Values, ChipIdentification)
{
	// A Si4703 of revision D with firmware 19, as sold.
	const corvane::ChipIdentity known = corvane::identify_chip(0x1242, 0x1253);
	EXPECT_TRUE(known.known_part());
	EXPECT_EQ(1u, known.part);
	EXPECT_EQ(0x242u, known.manufacturer);
	// 0x1253 splits into 6, 4 and 6 bits: 000100 is 4, and 0x40 + 4 is 'D'; 1001 is device 9;
	// 010011 is firmware 19.
	EXPECT_EQ('D', known.revision);
	EXPECT_EQ(9, known.device);
	EXPECT_EQ(19u, known.firmware);
	EXPECT_STREQ("Si4703", known.type_name());
	// Every field at its edge: the top bits of each do not spill into the next.
	const corvane::ChipIdentity odd = corvane::identify_chip(0xFFFF, 0xFD7F);
	EXPECT_FALSE(odd.known_part());
	EXPECT_EQ(0xFu, odd.part);
	EXPECT_EQ(0xFFFu, odd.manufacturer);
	EXPECT_EQ(static_cast<char>(0x40 + 63), odd.revision);
	// The device bits of 0xFD7F are 0101 between two fields of all ones, so a wrong shift or mask
	// would change the 5.
	EXPECT_EQ(5, odd.device);
	EXPECT_EQ(63u, odd.firmware);
	// Code 5 has no type, yet the name functions still return text, so a caller can print them
	// without checking the pointer.
	EXPECT_EQ(nullptr, odd.type);
	EXPECT_STREQ("Unknown", odd.type_name());
	EXPECT_STREQ("Unknown", odd.part_name());
	EXPECT_STREQ("Unknown", odd.manufacturer_name());
}

}  // namespace
