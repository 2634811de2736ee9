// SPDX-License-Identifier: MIT
// What the daemon remembers of each source, on a clock the test moves: the
// lock-out and its forgiving, the ceiling over all sources, what a full
// table forgets, whom the limits count together, and the summary lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "source_book.h"

namespace corvane_xdrd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

SourceAddress address(const char *text)
{
	sockaddr_storage storage{};
	if (std::strchr(text, ':')) {
		auto &in6 = reinterpret_cast<sockaddr_in6 &>(storage);
		in6.sin6_family = AF_INET6;
		EXPECT_EQ(inet_pton(AF_INET6, text, &in6.sin6_addr), 1) << text;
	} else {
		auto &in4 = reinterpret_cast<sockaddr_in &>(storage);
		in4.sin_family = AF_INET;
		EXPECT_EQ(inet_pton(AF_INET, text, &in4.sin_addr), 1) << text;
	}
	return source_of(storage);
}

// Any start will do: the book counts from what it is told.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(100);

TEST(SourceBook, SourcesAndTheirPrefixes)
{
	struct Case {
		const char *a, *b;
		bool one_source, one_prefix;
	};
	const Case cases[] = {
		{"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true, true},  // one /64
		{"2001:db8:1:2::1", "2001:db8:1:3::1", false, true},      // one /48
		{"2001:db8:1:2::1", "2001:db8:2:2::1", false, false},
		{"192.0.2.7", "::ffff:192.0.2.7", true, true},  // mapped or not
		{"192.0.2.7", "192.0.2.8", false, true},        // one /24
		{"192.0.2.7", "192.0.3.7", false, false},
	};
	for (const Case &c : cases) {
		const SourceAddress a = address(c.a), b = address(c.b);
		EXPECT_EQ(a.key == b.key, c.one_source) << c.a << " " << c.b;
		EXPECT_EQ(a.prefix == b.prefix, c.one_prefix) << c.a << " " << c.b;
	}
	EXPECT_EQ(address("2001:db8:1:2:3::1").text, "2001:db8:1:2::/64");
	EXPECT_EQ(address("2001:db8:1:2:3::1").prefix_text, "2001:db8:1::/48");
	EXPECT_EQ(address("::ffff:192.0.2.7").text, "192.0.2.7");
	EXPECT_EQ(address("192.0.2.7").prefix_text, "192.0.2.0/24");
}

TEST(SourceBook, FiveWrongAnswersLockOutDoublingAndAGoodOneForgives)
{
	SourceBook book;
	const SourceAddress s = address("192.0.2.7");
	auto now = kStart;
	for (int i = 0; i < 4; ++i)
		book.wrong_answer(s, now);
	EXPECT_FALSE(book.lock_out(s.key, now));
	book.wrong_answer(s, now);
	EXPECT_EQ(book.lock_out(s.key, now), "locked out for 1 s after 5 wrong passwords");
	EXPECT_FALSE(book.lock_out(s.key, now + seconds(1)));
	now += seconds(1);
	book.wrong_answer(s, now);
	EXPECT_EQ(book.lock_out(s.key, now), "locked out for 2 s after 6 wrong passwords");
	EXPECT_FALSE(book.lock_out(address("192.0.2.8").key, now));  // its neighbour is not

	// Forgiven: the next wrong answer is the first again.
	now += seconds(2);
	book.good_answer(s.key);
	for (int i = 0; i < 4; ++i)
		book.wrong_answer(s, now);
	EXPECT_FALSE(book.lock_out(s.key, now));
	// And so forgotten after an hour without one.
	now += std::chrono::hours(1) + seconds(1);
	book.wrong_answer(s, now);
	EXPECT_FALSE(book.lock_out(s.key, now));
}

TEST(SourceBook, TheCeilingHoldsOverAllSourcesButNotForACleanOne)
{
	SourceBook book;
	auto now = kStart;
	// Many new sources spend the ceiling with their first wrong answers.
	for (int n = 0; n < 10; ++n)
		book.wrong_answer(address(("198.51.100." + std::to_string(n)).c_str()), now);
	const SourceAddress suspect = address("198.51.100.1");
	EXPECT_FALSE(book.may_check(suspect.key, now));
	EXPECT_TRUE(book.may_check(address("203.0.113.1").key, now));  // no wrong answer yet
	// Refilled at its rate, and spent again by the answers it lets through.
	now += milliseconds(499);
	EXPECT_FALSE(book.may_check(suspect.key, now));
	now += milliseconds(2);
	EXPECT_TRUE(book.may_check(suspect.key, now));
	book.wrong_answer(suspect, now);
	EXPECT_FALSE(book.may_check(suspect.key, now));
	// A quiet spell gives the burst back, no more.
	now += std::chrono::minutes(1);
	int checked = 0;
	for (int i = 0; i < 20 && book.may_check(suspect.key, now); ++i, ++checked)
		book.wrong_answer(suspect, now);
	EXPECT_EQ(checked, kWrongAnswersAtOnce);
}

TEST(SourceBook, AFullTableForgetsNoSourceLockedOutNow)
{
	SourceBook book(3);
	auto now = kStart;
	// Listed against the order of their addresses, so that the table's own
	// order cannot pass for the policy.
	const SourceAddress locked = address("192.0.2.1"), older = address("192.0.2.3"),
			    newer = address("192.0.2.2");
	for (int i = 0; i < 5; ++i)
		book.wrong_answer(locked, now);
	now += milliseconds(10);
	book.wrong_answer(older, now);
	now += milliseconds(10);
	book.wrong_answer(newer, now);

	// The one whose last wrong answer is oldest goes; the lock-out stays.
	const SourceAddress fourth = address("192.0.2.4");
	book.wrong_answer(fourth, now);
	EXPECT_TRUE(book.remembers(locked.key));
	EXPECT_FALSE(book.remembers(older.key));
	EXPECT_TRUE(book.remembers(newer.key));
	EXPECT_TRUE(book.lock_out(locked.key, now));
	// A new source is checked as one with nothing against it, the ceiling
	// spent or not, as long as a suspect can make room for it.
	EXPECT_FALSE(book.may_check(newer.key, now));
	EXPECT_TRUE(book.may_check(address("203.0.113.9").key, now));

	// One with nothing against it goes before any suspect.
	SourceBook refusals(2);
	refusals.wrong_answer(newer, now);
	refusals.refused(older, now);
	refusals.wrong_answer(fourth, now);
	EXPECT_FALSE(refusals.remembers(older.key));
	EXPECT_TRUE(refusals.remembers(newer.key));

	// Every one locked out: a new source is not remembered, and suspect.
	SourceBook all_locked(1);
	for (int i = 0; i < 5; ++i)
		all_locked.wrong_answer(locked, now);
	all_locked.wrong_answer(older, now);
	EXPECT_TRUE(all_locked.lock_out(locked.key, now));
	EXPECT_FALSE(all_locked.remembers(older.key));
	EXPECT_FALSE(all_locked.may_check(newer.key, now));  // the ceiling is spent
}

TEST(SourceBook, ASourcesFirstEventIsToldAndTheRestSummedUpAMinute)
{
	SourceBook book;
	const SourceAddress s = address("203.0.113.7");
	auto now = kStart;
	EXPECT_TRUE(book.refused(s, now));
	EXPECT_TRUE(book.quiet(s.key));
	EXPECT_FALSE(book.wrong_answer(s, now));
	EXPECT_FALSE(book.refused(s, now));
	EXPECT_FALSE(book.unanswered(s, now, false));
	EXPECT_FALSE(book.unanswered(s, now, true));
	EXPECT_EQ(book.next_deadline(), now + std::chrono::minutes(1));
	EXPECT_TRUE(book.review(now + seconds(59)).empty());
	now += std::chrono::minutes(1);
	EXPECT_EQ(book.review(now),
		  std::vector<std::string>{"203.0.113.7, in 60 s: 1 wrong passwords, 1 connections refused, "
					   "2 without an answer"});
	// A quiet minute ends the summing up; a source with nothing against it
	// is then forgotten.
	now += std::chrono::minutes(1);
	EXPECT_TRUE(book.review(now).empty());
	EXPECT_FALSE(book.quiet(s.key));
	EXPECT_TRUE(book.remembers(s.key));  // its wrong answer, for an hour
	EXPECT_TRUE(book.summaries(now).empty());

	const SourceAddress other = address("203.0.113.8");
	book.refused(other, now);
	book.refused(other, now);
	EXPECT_EQ(book.summaries(now + seconds(3)),
		  std::vector<std::string>{"203.0.113.8, in 3 s: 0 wrong passwords, 1 connections refused, "
					   "0 without an answer"});
	book.review(now + std::chrono::minutes(2));
	EXPECT_FALSE(book.remembers(other.key));
}

}  // namespace
}  // namespace corvane_xdrd
