// SPDX-License-Identifier: MIT
// The metrics' text and the RDS texts behind it, without a daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics.h"
#include "rds_text.h"

namespace corvane_xdrd {
namespace {

corvane_reading group(uint16_t a, uint16_t b, uint16_t c, uint16_t d, int16_t errors = 0)
{
	corvane_reading r{};
	r.block[0] = a;
	r.block[1] = b;
	r.block[2] = c;
	r.block[3] = d;
	for (auto &e : r.err)
		e = errors;
	return r;
}

// 2A groups of one text, four characters a segment, the end mark (CR)
// after the last character when it is shorter than 64.
std::vector<corvane_reading> radiotext_2a(const std::string &text, bool flag_b = false)
{
	std::string padded = text;
	if (padded.size() < 64)
		padded += '\r';
	while (padded.size() % 4)
		padded += ' ';
	std::vector<corvane_reading> groups;
	for (size_t segment = 0; segment < padded.size() / 4; ++segment) {
		const auto *c = reinterpret_cast<const unsigned char *>(padded.data() + 4 * segment);
		groups.push_back(group(0x2205, static_cast<uint16_t>(0x2000 | (flag_b ? 0x10 : 0) | segment),
				       static_cast<uint16_t>(c[0] << 8 | c[1]),
				       static_cast<uint16_t>(c[2] << 8 | c[3])));
	}
	return groups;
}

TEST(LabelValue, EscapesBackslashQuoteAndNewlineOnly)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"RADIO F1", "RADIO F1"}, {R"(say "hi")", R"(say \"hi\")"},
		{R"(a\b)", R"(a\\b)"},    {"two\nlines", R"(two\nlines)"},
		{R"(\")", R"(\\\")"},     {"", ""},
	};
	for (const auto &[raw, escaped] : cases)
		EXPECT_EQ(escaped_label_value(raw), escaped) << raw;
}

TEST(MetricsText, ValuesWaitForTheirFirstReportAndLabelsAreEscaped)
{
	ReceiverSnapshot receiver;
	receiver.frequency_kHz = 94000;
	receiver.radiotext = R"(say "hi")";
	ServerStats server;
	const std::string text = metrics_text(receiver, server, DaemonInfo{1.5, "0.1.0"});
	EXPECT_NE(text.find("\ncorvane_receiver_frequency_hertz 94000000\n"), std::string::npos);
	EXPECT_NE(text.find(R"(radiotext="say \"hi\"")"), std::string::npos);
	// No PI, RSSI or group time before any came: a zero would be a lie.
	for (const char *absent : {"corvane_receiver_pi ", "corvane_receiver_rssi_dbuv ",
				   "corvane_receiver_last_group_timestamp_seconds "})
		EXPECT_EQ(text.find(std::string("\n") + absent), std::string::npos) << absent;
}

TEST(RdsText, RadioTextWholeUpToItsEndMarkAndANewFlagStartsAgain)
{
	RdsText text;
	const auto first = radiotext_2a("KRYSTOF - Zustan tu se mnou");
	for (size_t i = 0; i + 1 < first.size(); ++i)
		EXPECT_FALSE(text.add(first[i]));
	EXPECT_EQ(text.radiotext(), "");  // not whole yet
	EXPECT_TRUE(text.add(first.back()));
	EXPECT_EQ(text.radiotext(), "KRYSTOF - Zustan tu se mnou");
	EXPECT_FALSE(text.add(first.front()));  // the same text again: no change

	// The A/B flag flips: a shorter text replaces it, none of the old left.
	const auto second = radiotext_2a("News", true);
	for (const auto &g : second)
		text.add(g);
	EXPECT_EQ(text.radiotext(), "News");
}

TEST(RdsText, BlocksWithManyErrorsAndOtherGroupsLeaveTheTextsAlone)
{
	RdsText text;
	auto groups = radiotext_2a("Abcd");
	groups[1].err[2] = 2;  // block C of the second segment: 3 to 5 bits corrected
	for (const auto &g : groups)
		text.add(g);
	EXPECT_EQ(text.radiotext(), "");
	text.add(group(0x2205, 0x2001, 0x0D20, 0x2020));
	EXPECT_EQ(text.radiotext(), "Abcd");
	text.add(group(0x2205, 0x4000, 0x1234, 0x5678));  // 4A: clock time
	EXPECT_EQ(text.radiotext(), "Abcd");
}

TEST(RdsText, PsFromItsSegmentsInOrderOnly)
{
	// "YLE X3M " from yle-x3m.hex, then the same with segment 2 missing.
	const std::vector<corvane_reading> ps = {
		group(0x6204, 0x0130, 0x966B, 0x594C), group(0x6204, 0x0131, 0x93CD, 0x4520),
		group(0x6204, 0x0132, 0xE472, 0x5833), group(0x6204, 0x0137, 0x966B, 0x4D20)};
	RdsText text;
	for (const auto &g : ps)
		text.add(g);
	EXPECT_EQ(text.ps(), "YLE X3M ");
	text.clear();
	for (const size_t i : {0, 1, 3})
		text.add(ps[i]);
	EXPECT_EQ(text.ps(), "");
}

}  // namespace
}  // namespace corvane_xdrd
