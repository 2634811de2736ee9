// SPDX-License-Identifier: MIT
// The tools' shared parts in-process: the command line with the receiver's
// options and its refusals, the help lines made from the tables, a run of
// failed reads, and the PS from its segments.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane.h"
#include "rds_ps.h"
#include "read_retries.h"
#include "receiver_options.h"

using namespace corvane_tools;

namespace {

// A tool with one flag and the receiver's options.
struct ToolOptions {
	ReceiverOptions receiver;
	bool json = false;
};
constexpr int kOptJson = 256;

ParseResult<ToolOptions> parse(std::vector<std::string> words)
{
	static const std::vector<option> table = option_table({}, {{"json", kOptJson}});
	words.insert(words.begin(), "tool");
	std::vector<char *> argv;
	argv.reserve(words.size() + 1);
	for (std::string &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);
	ParseResult<ToolOptions> result = parse_tool_arguments<ToolOptions>(
		static_cast<int>(words.size()), argv.data(), ":d:f:h", table, " (see --help)",
		[](int c, const char *, ToolOptions &o, std::string &error) {
			if (c != kOptJson) {
				error = "not ours";
				return false;
			}
			o.json = true;
			return true;
		});
	if (result.action == Action::Run && !check_frequency_in_band(result.options.receiver, result.error))
		result.action = Action::Error;
	return result;
}

TEST(ToolArguments, EachRefusalInItsOneWording)
{
	const struct {
		std::vector<std::string> words;
		const char *error;
	} cases[] = {
		{{"--bogus"}, "unknown option '--bogus' (see --help)"},
		{{"-x"}, "unknown option '-x' (see --help)"},
		// An unknown option with a value is unknown, not one that takes none.
		{{"--bogus=1"}, "unknown option '--bogus=1' (see --help)"},
		{{"--json=1"}, "option '--json' takes no value"},
		{{"-f"}, "option '-f' needs a value"},
		{{"stray"}, "unexpected argument 'stray' (see --help)"},
		{{"--device", "+1"}, "--device: '+1' is not a receiver index (0 or more)"},
		{{"-f", "94,0"}, "--freq: '94,0' is not a frequency (MHz like 94.0 or kHz like 94000)"},
		{{"--band", "88-108"}, "--band: '88-108' is not a band (87.5-108, 76-108 or 76-90)"},
		{{"--spacing", "25"}, "--spacing: '25' is not a spacing (200, 100 or 50 kHz)"},
		{{"--de-emphasis", "60"}, "--de-emphasis: '60' is not a de-emphasis (50 or 75 us)"},
		{{"-f", "120000"}, "--freq: '120000' is outside the band 87.5-108.0 MHz"},
		// The band may come after the frequency it is checked against.
		{{"-f", "95.0", "--band", "76-90"}, "--freq: '95.0' is outside the band 76.0-90.0 MHz"},
	};
	for (const auto &c : cases) {
		const auto result = parse(c.words);
		EXPECT_EQ(result.action, Action::Error) << c.words[0];
		EXPECT_EQ(result.error, c.error) << c.words[0];
	}
}

// A refusal inside a bundle of short options leaves getopt's scan in it,
// pointing into that command line, which is gone by the next parse: each
// parse must start afresh rather than read on there.
TEST(ToolArguments, EachParseStartsAfresh)
{
	EXPECT_EQ(parse({"-xh"}).error, "unknown option '-x' (see --help)");
	const auto next = parse({"--json"});
	EXPECT_EQ(next.action, Action::Run) << next.error;
	EXPECT_TRUE(next.options.json);
}

TEST(ToolArguments, ReceiverOptionsTakenAndTheRestLeftToTheTool)
{
	const auto result = parse({"-f", "80.0", "--json", "--band=76-90", "--spacing", "50", "-d", "2",
				   "--de-emphasis", "75"});
	ASSERT_EQ(result.action, Action::Run) << result.error;
	const ToolOptions &o = result.options;
	EXPECT_TRUE(o.json);
	EXPECT_EQ(o.receiver.frequency_kHz, 80000);
	EXPECT_EQ(o.receiver.band.code, CORVANE_BAND_76000_TO_90000_KHZ);
	EXPECT_EQ(o.receiver.space_code, CORVANE_SPACE_50KHZ);
	EXPECT_EQ(o.receiver.device_index, 2);
	EXPECT_EQ(o.receiver.de_emphasis_50us, CORVANE_DE_EMPHASIS_75US);
	EXPECT_EQ(result.given,
		  (std::vector<int>{kOptFreq, kOptJson, kOptBand, kOptSpacing, kOptDevice, kOptDeEmphasis}));

	// Help and version end the parse where they stand.
	EXPECT_EQ(parse({"--version", "--bogus"}).action, Action::Version);
	EXPECT_EQ(parse({"-f", "94.0", "-h", "stray"}).action, Action::Help);
	EXPECT_EQ(parse({}).options.receiver.frequency_kHz, std::nullopt);
}

TEST(ToolArguments, HelpLinesComeFromTheTables)
{
	EXPECT_EQ(band_and_spacing_help(24),
		  "      --band RANGE      87.5-108, 76-108 or 76-90 (MHz, default 87.5-108)\n"
		  "      --spacing KHZ     channel spacing: 200, 100 or 50 (kHz, default 100)\n");
	EXPECT_EQ(one_of({"a"}), "a");
	EXPECT_EQ(one_of({"a", "b"}), "a or b");
}

// Results of corvane_read_rds, "F" for a failed read.
std::vector<ReadRetries::Verdict> verdicts(const std::string &reads)
{
	ReadRetries retries("");
	std::vector<ReadRetries::Verdict> seen;
	for (char r : reads)
		seen.push_back(
			retries.after(r == 'F' ? int32_t{CORVANE_ERR_XFER} : int32_t{CORVANE_RDS_REPEAT}));
	return seen;
}

TEST(ReadRetries, RunsShortOfTheLimitAreRiddenOutEachSaidOnce)
{
	using V = ReadRetries::Verdict;
	testing::internal::CaptureStderr();
	EXPECT_EQ(verdicts("FFFFrFFr"), (std::vector<V>{V::Retry, V::Retry, V::Retry, V::Retry, V::Report,
							V::Retry, V::Retry, V::Report}));
	const std::string said = testing::internal::GetCapturedStderr();
	const std::string line =
		"reading a report failed (driver result " + std::to_string(CORVANE_ERR_XFER) + ")\n";
	EXPECT_EQ(said, "corvane: " + line + "corvane: " + line);

	ReadRetries retries("");
	testing::internal::CaptureStderr();
	for (int i = 1; i < kMaxFailedReads; ++i)
		EXPECT_EQ(retries.after(CORVANE_ERR_XFER), V::Retry);
	EXPECT_EQ(retries.after(CORVANE_ERR_XFER), V::Failed);
	testing::internal::GetCapturedStderr();
	// No hidapi in this test to say the stick is gone.
	EXPECT_EQ(retries.why(), "the receiver stopped answering: 5 reads in a row failed (driver result " +
					 std::to_string(CORVANE_ERR_XFER) + ")");

	EXPECT_EQ(retries.after(0), V::Report);
	EXPECT_EQ(retries.failed_before(), kMaxFailedReads);
	EXPECT_EQ(retries.after(0), V::Report);
	EXPECT_EQ(retries.failed_before(), 0);
}

TEST(PsSegments, OnlyWholeRunsInOrderMakeAPs)
{
	// Segment numbers in block B, and the PS the last of them completes.
	const struct {
		std::vector<uint16_t> segments;
		std::optional<std::string> ps;
	} cases[] = {
		{{0, 1, 2, 3}, "ABCDEFGH"},      {{0, 0, 1, 1, 2, 2, 3}, "ABCDEFGH"},  // each sent twice
		{{3, 0, 1, 2, 3}, "ABCDEFGH"},                                         // joined mid-run
		{{0, 1, 3}, std::nullopt},                                             // one lost
		{{1, 2, 3}, std::nullopt},                                             // no start
		{{0, 1, 2, 1, 3}, std::nullopt},                                       // back a step
	};
	const uint16_t letters[] = {0x4142, 0x4344, 0x4546, 0x4748};
	for (const auto &c : cases) {
		PsSegments ps;
		std::optional<std::string> last;
		for (uint16_t segment : c.segments)
			last = ps.add(segment, letters[segment]);
		EXPECT_EQ(last, c.ps) << testing::PrintToString(c.segments);
	}
	PsSegments ps;
	for (uint16_t segment = 0; segment < 3; ++segment)
		EXPECT_EQ(ps.add(segment, 0x1B7F), std::nullopt);
	EXPECT_EQ(ps.add(3, 0xC341), "??????\?A");  // shown safely
}

}  // namespace
