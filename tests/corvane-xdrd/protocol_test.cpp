// SPDX-License-Identifier: MIT
// The XDR commands as the daemon reads them, in-process: what each line
// becomes, malformed and overlong numbers included, and the cutting of a
// client's input into lines.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "protocol.h"

namespace corvane_xdrd {
namespace {

// A command as text, so that a table row reads as what it expects and a
// failure says what came instead.
std::string describe(const Command &command)
{
	using namespace command;
	struct Describe {
		std::string operator()(const Ignored &) const { return "ignored"; }
		std::string operator()(const StartSession &) const { return "start session"; }
		std::string operator()(const Quit &) const { return "quit"; }
		std::string operator()(const Tune &t) const { return "tune " + std::to_string(t.kHz); }
		std::string operator()(const DeEmphasis &d) const
		{
			return "de-emphasis " + std::to_string(d.code);
		}
		std::string operator()(const Scan &) const { return "scan"; }
		std::string operator()(const ScanSetting &s) const
		{
			const char *field = s.field == ScanSetting::Field::Start ? "start"
					    : s.field == ScanSetting::Field::End ? "end"
										 : "step";
			return std::string("scan ") + field + " " + std::to_string(s.kHz);
		}
	};
	return std::visit(Describe{}, command);
}

TEST(ProtocolCommand, EachLineBecomesItsCommandAndAnythingMalformedIsIgnored)
{
	const struct {
		const char *line;
		const char *expected;
	} cases[] = {
		{"x", "start session"},
		{"X", "quit"},
		{"T94000", "tune 94000"},
		{"T0", "tune 0"},
		{"T000094000", "tune 94000"},
		{"T120000", "tune 120000"},  // outside the band: the stick refuses it, and says so
		{"T10000000", "tune 10000000"},
		{"D0", "de-emphasis 0"},
		{"D2", "de-emphasis 2"},
		{"S", "scan"},
		{"Sa87500", "scan start 87500"},
		{"Sb108000", "scan end 108000"},
		{"Sc100", "scan step 100"},
		{"Sa0", "scan start 0"},
		// Numbers that are not plain decimal digits, or too large for any band.
		{"T", "ignored"},
		{"T10000001", "ignored"},
		{"T99999999999999999999", "ignored"},
		{"T-94000", "ignored"},
		{"T+94000", "ignored"},
		{"T 94000", "ignored"},
		{"T94000 ", "ignored"},
		{"T94.0", "ignored"},
		{"T0x10", "ignored"},
		{"Sa", "ignored"},
		{"Sa-1", "ignored"},
		{"Sb1e5", "ignored"},
		// Letters the daemon has no use for, and near misses of its own.
		{"", "ignored"},
		{"A1", "ignored"},
		{"Y50", "ignored"},
		{"F-1", "ignored"},
		{"Q-1", "ignored"},
		{"?", "ignored"},
		{"D3", "ignored"},
		{"D", "ignored"},
		{"D10", "ignored"},
		{"d1", "ignored"},
		{"xx", "ignored"},
		{"x ", "ignored"},
		{"t94000", "ignored"},
		{"Sd100", "ignored"},
		{"S ", "ignored"},
		{"SS", "ignored"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(describe(parse_command(c.line)), c.expected) << '"' << c.line << '"';
}

TEST(ProtocolLines, InputIsCutAtLfWithACrBeforeItDropped)
{
	LineSplitter in(8);
	std::string line;
	EXPECT_EQ(in.take(line), LineSplitter::Taken::None);
	const std::string sent = "x\r\nT94000\n\nSa8";
	in.append(sent.data(), sent.size());
	for (const char *expected : {"x", "T94000", ""}) {
		ASSERT_EQ(in.take(line), LineSplitter::Taken::Line);
		EXPECT_EQ(line, expected);
	}
	// A line cut off mid-way waits for the rest.
	EXPECT_EQ(in.take(line), LineSplitter::Taken::None);
	in.append("7500\n", 5);
	ASSERT_EQ(in.take(line), LineSplitter::Taken::Line);
	EXPECT_EQ(line, "Sa87500");
	// A lone CR within a line is the line's.
	in.append("a\rb\n", 4);
	ASSERT_EQ(in.take(line), LineSplitter::Taken::Line);
	EXPECT_EQ(line, "a\rb");
	EXPECT_FALSE(in.overfull());
}

TEST(ProtocolLines, ALineOverTheLimitIsTooLongWhetherWholeOrNot)
{
	std::string line;
	{
		// The limit counts the CR: eight bytes before the LF pass, nine do not.
		LineSplitter in(8);
		const std::string sent = "1234567\r\n123456789\nx\n";
		in.append(sent.data(), sent.size());
		ASSERT_EQ(in.take(line), LineSplitter::Taken::Line);
		EXPECT_EQ(line, "1234567");
		EXPECT_EQ(in.take(line), LineSplitter::Taken::TooLong);
	}
	{
		// No LF yet: too long once more than the limit waits untaken.
		LineSplitter in(8);
		in.append("12345678", 8);
		EXPECT_FALSE(in.overfull());
		in.append("9", 1);
		EXPECT_EQ(in.take(line), LineSplitter::Taken::None);
		EXPECT_TRUE(in.overfull());
	}
	{
		// What was taken no longer counts.
		LineSplitter in(8);
		const std::string sent = "1234567\n12345678";
		in.append(sent.data(), sent.size());
		ASSERT_EQ(in.take(line), LineSplitter::Taken::Line);
		EXPECT_FALSE(in.overfull());
	}
}

}  // namespace
}  // namespace corvane_xdrd
