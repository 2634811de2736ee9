// SPDX-License-Identifier: MIT
// source_book.h - what the daemon remembers of each source of connections:
// its wrong answers and lock-out, whether its next answer may be checked,
// and the summary lines that keep a flood out of the log. No sockets here:
// the server asks, and says what it is told.
#ifndef CORVANE_XDRD_SOURCE_BOOK_H
#define CORVANE_XDRD_SOURCE_BOOK_H

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane_xdrd {

using Clock = std::chrono::steady_clock;

// Whom the limits count together: an IPv4 address, mapped into IPv6 or not,
// or an IPv6 /64, which one subscriber usually holds whole; and the wider
// prefix that one holder of many addresses has (an IPv4 /24, an IPv6 /48).
struct SourceAddress {
	std::string key;     // the source, as bytes
	std::string prefix;  // its wider prefix, as bytes
	std::string text;    // the source, for the log
	std::string prefix_text;
};

SourceAddress source_of(const sockaddr_storage &address);

// Sources remembered at once, by default.
constexpr size_t kMaxSources = 4096;
// Wrong answers checked in a second over all sources together, and the
// most at once after a quiet spell.
constexpr int kWrongAnswersPerSecond = 2;
constexpr int kWrongAnswersAtOnce = 5;

class SourceBook {
public:
	explicit SourceBook(size_t capacity = kMaxSources);

	// Why a connection from `key` is refused before its salt, when the
	// source is locked out now.
	[[nodiscard]] std::optional<std::string> lock_out(const std::string &key,
							  Clock::time_point now) const;
	// Whether the source's lines are being summed up: a connection from it
	// logs nothing of its own.
	[[nodiscard]] bool quiet(const std::string &key) const;
	// Whether an answer from the source may be checked against the password
	// now: always from a source with no recent wrong answer; from a suspect
	// one, or a new one that a table full of lock-outs cannot take in, while
	// the ceiling over all sources allows.
	[[nodiscard]] bool may_check(const std::string &key, Clock::time_point now);

	// The events; each returns whether to log it now (false: it goes into
	// the source's next summary line). A wrong answer also counts towards
	// the source's lock-out and the ceiling.
	bool wrong_answer(const SourceAddress &source, Clock::time_point now);
	bool refused(const SourceAddress &source, Clock::time_point now);
	// `quiet`: its connection logged nothing so far, so its end is summed
	// up whatever the source's state.
	bool unanswered(const SourceAddress &source, Clock::time_point now, bool quiet);
	// Forgives the source its wrong answers.
	void good_answer(const std::string &key);

	// When review() has something to do.
	[[nodiscard]] std::optional<Clock::time_point> next_deadline() const;
	// The summary lines due, and sources with nothing left to remember gone.
	std::vector<std::string> review(Clock::time_point now);
	// Every summary line still to tell, as the daemon stops.
	std::vector<std::string> summaries(Clock::time_point now);

	[[nodiscard]] bool remembers(const std::string &key) const { return sources_.count(key) > 0; }

private:
	struct Source {
		std::string text;  // the address, for the log
		int failures = 0;  // wrong answers since the last good one
		Clock::time_point last_failure{};
		Clock::time_point locked_until{};
		std::optional<Clock::time_point> quiet_since, quiet_until;
		unsigned wrong = 0, refused = 0, unanswered = 0;
	};

	void refill(Clock::time_point now);
	[[nodiscard]] static bool suspect(const Source &s, Clock::time_point now);
	// The key a new source would take the place of (an empty one where
	// there is room), or none when every source is locked out now.
	[[nodiscard]] const std::string *forgettable(Clock::time_point now) const;
	Source &remember(const SourceAddress &source, Clock::time_point now);
	static bool summed_up(Source &s, unsigned Source::*counter, Clock::time_point now);
	static void tell(Source &s, Clock::time_point now, std::vector<std::string> &lines);

	const size_t capacity_;
	std::map<std::string, Source> sources_;  // by SourceAddress::key
	// Sources that could not be remembered, the table being full of
	// lock-outs: summed up together, and suspect.
	Source others_;
	// The ceiling: wrong answers that may still be checked, refilled with time.
	double allowance_ = kWrongAnswersAtOnce;
	Clock::time_point allowance_at_{};
};

}  // namespace corvane_xdrd

#endif
