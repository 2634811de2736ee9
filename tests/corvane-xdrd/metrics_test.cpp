// SPDX-License-Identifier: MIT
// The metrics' text and the RDS texts behind it, without a daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics.h"
#include "rds_text.h"
#include "receiver_stats.h"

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

// 0A groups of one PS, two characters a segment, segments 0 to 3.
std::vector<corvane_reading> ps_0a(const std::string &ps)
{
	std::vector<corvane_reading> groups;
	for (size_t segment = 0; segment < 4; ++segment) {
		const auto *c = reinterpret_cast<const unsigned char *>(ps.data() + 2 * segment);
		groups.push_back(group(0x2205, static_cast<uint16_t>(segment), 0xE0CD,
				       static_cast<uint16_t>(c[0] << 8 | c[1])));
	}
	return groups;
}

template <typename Sink>
void send(Sink &&sink, const std::vector<corvane_reading> &groups, int times = 1)
{
	for (int i = 0; i < times; ++i)
		for (const auto &g : groups)
			sink(g);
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
	receiver.station_ps = R"(SAY "HI")";
	ServerStats server;
	const std::string text = metrics_text(receiver, server, DaemonInfo{1.5, "0.1.0"});
	EXPECT_NE(text.find("\ncorvane_receiver_frequency_hertz 94000000\n"), std::string::npos);
	EXPECT_NE(text.find(R"(corvane_receiver_station_info{ps="SAY \"HI\""} 1)"), std::string::npos);
	// Every block at every level from the start, so that a rate over
	// error_level="3" exists before the first lost block.
	for (const char *block : {"A", "B", "C", "D"}) {
		for (int level = 0; level < 4; ++level) {
			const std::string series = std::string("\ncorvane_receiver_blocks_total{block=\"") +
						   block + "\",error_level=\"" + std::to_string(level) +
						   "\"} 0\n";
			EXPECT_NE(text.find(series), std::string::npos) << series;
		}
	}
	// No PI, RSSI, group time or name before any came: a zero would be a
	// lie, and an empty name a series of its own.
	receiver.station_ps.clear();
	const std::string before = metrics_text(receiver, server, DaemonInfo{1.5, "0.1.0"});
	for (const char *absent :
	     {"corvane_receiver_pi ", "corvane_receiver_rssi_dbuv ",
	      "corvane_receiver_last_group_timestamp_seconds ", "corvane_receiver_station_info{"})
		EXPECT_EQ(before.find(std::string("\n") + absent), std::string::npos) << absent;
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
	// And back: a longer text is shown whole, not cut at the old end mark.
	send([&text](const corvane_reading &g) { text.add(g); }, radiotext_2a("Weather at noon"));
	EXPECT_EQ(text.radiotext(), "Weather at noon");
}

TEST(RdsText, BlocksWithManyErrorsAndOtherGroupsLeaveTheTextsAlone)
{
	// A block corrected in 3 to 5 bits (level 2) or not at all (3) in one
	// segment: the text stays incomplete until that segment comes clean.
	// Level 1 (one or two bits) is shown.
	struct Case {
		int block;
		int16_t level;
		bool radiotext_shown;
		bool ps_shown;  // 0A's block C is no text
	};
	for (const Case c : {Case{2, 2, false, true}, Case{3, 2, false, false}, Case{3, 3, false, false},
			     Case{1, 2, false, false}, Case{3, 1, true, true}}) {
		SCOPED_TRACE(testing::Message() << "block " << c.block << " level " << c.level);
		RdsText text;
		auto rt = radiotext_2a("Abcd");
		rt[1].err[c.block] = c.level;
		auto ps = ps_0a("RADIO F1");
		ps[2].err[c.block] = c.level;
		send([&text](const corvane_reading &g) { text.add(g); }, rt);
		send([&text](const corvane_reading &g) { text.add(g); }, ps, 2);
		EXPECT_EQ(text.radiotext(), c.radiotext_shown ? "Abcd" : "");
		EXPECT_EQ(text.ps(), c.ps_shown ? "RADIO F1" : "");
	}
	RdsText text;
	send([&text](const corvane_reading &g) { text.add(g); }, radiotext_2a("Abcd"));
	text.add(group(0x2205, 0x4000, 0x1234, 0x5678));  // 4A: clock time
	EXPECT_EQ(text.radiotext(), "Abcd");
}

TEST(RdsText, AClearKeepsNoneOfTheSegments)
{
	RdsText text;
	const auto rt = radiotext_2a("Abcd");
	const auto ps = ps_0a("RADIO F1");
	text.add(rt[0]);
	send([&text](const corvane_reading &g) { text.add(g); }, {ps[0], ps[1]});
	text.clear();  // a tune: the next segments are another station's
	text.add(rt[1]);
	send([&text](const corvane_reading &g) { text.add(g); }, {ps[2], ps[3]});
	EXPECT_EQ(text.radiotext(), "");
	EXPECT_EQ(text.ps(), "");
}

TEST(RdsText, TheStationsPsIsTheFirstOneConfirmedAndNoneOnceItChanges)
{
	RdsText text;
	const auto add = [&text](const corvane_reading &g) { text.add(g); };
	send(add, ps_0a("RADIO   "));
	EXPECT_EQ(text.station_ps(), "");  // once is not yet twice in a row
	send(add, ps_0a("RADIO   "));
	EXPECT_EQ(text.station_ps(), "RADIO   ");
	// Two texts' segments mixed, and a new text once: not confirmed.
	const auto radio = ps_0a("RADIO   ");
	const auto hits = ps_0a("HITS    ");
	send(add, {radio[0], radio[1], hits[2], hits[3]});
	send(add, hits);
	EXPECT_EQ(text.station_ps(), "RADIO   ");
	EXPECT_FALSE(text.ps_dynamic());
	// Confirmed: the station's PS changes, and the label no longer follows.
	send(add, hits);
	EXPECT_EQ(text.station_ps(), "");
	EXPECT_TRUE(text.ps_dynamic());
	send(add, radio, 2);
	EXPECT_EQ(text.station_ps(), "");
	text.clear();
	send(add, hits, 2);
	EXPECT_EQ(text.station_ps(), "HITS    ");
	EXPECT_FALSE(text.ps_dynamic());
}

TEST(ReceiverStats, TheSignalFollowsEveryReportAndTheGroupsOnlyNewOnes)
{
	ReceiverStats stats(94000);
	struct Step {
		int32_t result;
		uint8_t rssi;
		bool stereo;
		bool synchronized;
	};
	uint64_t groups = 0;
	for (const Step step :
	     {Step{0, 40, true, true}, Step{CORVANE_RDS_NOT_READY, 12, false, false},
	      Step{CORVANE_RDS_REPEAT, 33, true, false}, Step{CORVANE_RDS_NOT_READY, 20, true, true}}) {
		corvane_reading reading = group(0x2205, 0x4000, 0, 0);
		reading.frequency = 94000;
		reading.rssi = step.rssi;
		reading.stereo = step.stereo ? 1 : 0;
		reading.rds_synchronized = step.synchronized ? 1 : 0;
		stats.report(step.result, reading);
		groups += step.result == 0;
		const ReceiverSnapshot now = stats.snapshot();
		SCOPED_TRACE(step.result);
		EXPECT_EQ(now.rssi_dBuV, step.rssi);
		EXPECT_EQ(now.stereo, step.stereo);
		EXPECT_EQ(now.rds_synchronized, step.synchronized);
		EXPECT_EQ(now.groups, groups);
	}
}

TEST(ReceiverStats, APiCorrectedInOneOrTwoBitsIsShownAndOneInMoreIsNot)
{
	for (const auto &[level, shown] :
	     std::vector<std::pair<int16_t, bool>>{{0, true}, {1, true}, {2, false}, {3, false}}) {
		ReceiverStats stats(94000);
		corvane_reading reading = group(0x2205, 0x4000, 0, 0);
		reading.err[0] = level;
		stats.report(0, reading);
		EXPECT_EQ(stats.snapshot().pi, shown ? std::optional<uint16_t>(0x2205) : std::nullopt)
			<< level;
	}
}

TEST(ReceiverStats, AfterATuneTheOldStationsPsNeverComesBack)
{
	ReceiverStats stats(94000);
	const auto report = [&stats](const corvane_reading &g) { stats.report(0, g); };
	send(report, ps_0a("RADIO F1"), 2);
	ASSERT_EQ(stats.snapshot().station_ps, "RADIO F1");
	stats.tuned(95000);
	EXPECT_EQ(stats.snapshot().station_ps, "");
	EXPECT_FALSE(stats.snapshot().pi);
	// The new station's first groups: no text of its own yet, nor the old.
	report(group(0x6204, 0x4000, 0, 0));
	EXPECT_EQ(stats.snapshot().pi, 0x6204);
	send(report, {ps_0a("YLE X3M ")[3]});
	EXPECT_EQ(stats.snapshot().station_ps, "");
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
