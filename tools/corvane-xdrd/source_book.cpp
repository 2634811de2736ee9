// SPDX-License-Identifier: MIT
// source_book.cpp - the sources' policy: lock-outs that double, the ceiling
// on wrong answers over all sources, which source a full table forgets, and
// a summary line a source and minute.
#include "source_book.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace corvane_xdrd {
namespace {

// Wrong answers a source may give before it is locked out; each one after
// that doubles the lock-out, up to the longest. A good answer forgives them,
// and so does an hour without one.
constexpr int kFreeFailures = 5;
constexpr auto kFirstLockout = std::chrono::seconds(1);
constexpr auto kLongestLockout = std::chrono::minutes(10);
constexpr auto kForgetFailures = std::chrono::hours(1);
// After a source's first refusal or failure, the rest are counted and told
// in one line an interval, so that a flood cannot fill the log.
constexpr auto kLogInterval = std::chrono::seconds(60);
// What forgettable() says when the table has room.
const std::string kNone;

// A duration in whole seconds, rounded, for the log.
long long seconds(Clock::duration d)
{
	return std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count();
}

std::string text_of(int family, const void *address)
{
	char host[INET6_ADDRSTRLEN] = "?";
	inet_ntop(family, address, host, sizeof host);
	return host;
}

}  // namespace

SourceAddress source_of(const sockaddr_storage &address)
{
	in_addr in4{};
	if (address.ss_family == AF_INET) {
		in4 = reinterpret_cast<const sockaddr_in &>(address).sin_addr;
	} else {
		const in6_addr &in6 = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
		if (!IN6_IS_ADDR_V4MAPPED(&in6)) {
			in6_addr prefix{};
			std::memcpy(prefix.s6_addr, in6.s6_addr, 8);
			const std::string text = text_of(AF_INET6, &prefix);
			std::memset(prefix.s6_addr + 6, 0, 2);
			return {std::string(reinterpret_cast<const char *>(in6.s6_addr), 8),
				std::string(reinterpret_cast<const char *>(in6.s6_addr), 6), text + "/64",
				text_of(AF_INET6, &prefix) + "/48"};
		}
		std::memcpy(&in4, in6.s6_addr + 12, sizeof in4);
	}
	const std::string key(reinterpret_cast<const char *>(&in4), sizeof in4);
	in_addr net = in4;
	reinterpret_cast<unsigned char *>(&net)[3] = 0;
	return {key, key.substr(0, 3), text_of(AF_INET, &in4), text_of(AF_INET, &net) + "/24"};
}

SourceBook::SourceBook(size_t capacity) : capacity_(capacity)
{
	others_.text = "sources not remembered";
}

std::optional<std::string> SourceBook::lock_out(const std::string &key, Clock::time_point now) const
{
	const auto it = sources_.find(key);
	if (it == sources_.end() || now >= it->second.locked_until)
		return std::nullopt;
	return "locked out for " + std::to_string(seconds(it->second.locked_until - now)) + " s after " +
	       std::to_string(it->second.failures) + " wrong passwords";
}

bool SourceBook::quiet(const std::string &key) const
{
	const auto it = sources_.find(key);
	if (it != sources_.end())
		return it->second.quiet_until.has_value();
	return sources_.size() >= capacity_ && others_.quiet_until;
}

bool SourceBook::may_check(const std::string &key, Clock::time_point now)
{
	const auto it = sources_.find(key);
	if (it != sources_.end() ? !suspect(it->second, now) : forgettable(now) != nullptr)
		return true;
	refill(now);
	return allowance_ >= 1;
}

void SourceBook::refill(Clock::time_point now)
{
	allowance_ = std::min<double>(
		kWrongAnswersAtOnce, allowance_ + std::chrono::duration<double>(now - allowance_at_).count() *
							  kWrongAnswersPerSecond);
	allowance_at_ = now;
}

bool SourceBook::wrong_answer(const SourceAddress &source, Clock::time_point now)
{
	// Every wrong answer checked spends the ceiling, a source's first ones
	// too: many new sources leave the suspect ones less.
	refill(now);
	allowance_ = std::max(0.0, allowance_ - 1);
	Source &s = remember(source, now);
	if (&s != &others_) {
		if (now - s.last_failure > kForgetFailures)
			s.failures = 0;
		s.last_failure = now;
		if (++s.failures >= kFreeFailures) {
			const int doublings = std::min(s.failures - kFreeFailures, 20);
			s.locked_until = now + std::min<Clock::duration>(kFirstLockout * (1 << doublings),
									 kLongestLockout);
		}
	}
	return !summed_up(s, &Source::wrong, now);
}

bool SourceBook::refused(const SourceAddress &source, Clock::time_point now)
{
	return !summed_up(remember(source, now), &Source::refused, now);
}

bool SourceBook::unanswered(const SourceAddress &source, Clock::time_point now, bool quiet)
{
	Source &s = remember(source, now);
	if (!quiet)
		return !summed_up(s, &Source::unanswered, now);
	++s.unanswered;
	return false;
}

void SourceBook::good_answer(const std::string &key)
{
	if (auto it = sources_.find(key); it != sources_.end())
		it->second.failures = 0;
}

bool SourceBook::suspect(const Source &s, Clock::time_point now)
{
	return now < s.locked_until || (s.failures > 0 && now - s.last_failure <= kForgetFailures);
}

const std::string *SourceBook::forgettable(Clock::time_point now) const
{
	if (sources_.size() < capacity_)
		return &kNone;
	// One locked out now is never forgotten, lest its next guesses come
	// free; of the rest, one with no recent wrong answer first, then the
	// one whose last wrong answer is oldest.
	const std::pair<const std::string, Source> *forget = nullptr;
	for (const auto &candidate : sources_) {
		const Source &s = candidate.second;
		if (now < s.locked_until)
			continue;
		if (!suspect(s, now))
			return &candidate.first;
		if (!forget || s.last_failure < forget->second.last_failure)
			forget = &candidate;
	}
	return forget ? &forget->first : nullptr;
}

SourceBook::Source &SourceBook::remember(const SourceAddress &source, Clock::time_point now)
{
	auto it = sources_.find(source.key);
	if (it != sources_.end())
		return it->second;
	const std::string *forget = forgettable(now);
	if (!forget)
		return others_;
	if (forget != &kNone)
		sources_.erase(*forget);
	Source &s = sources_[source.key];
	s.text = source.text;
	return s;
}

// True when the event goes into the source's next summary line; false when
// it is to be logged, which starts one.
bool SourceBook::summed_up(Source &s, unsigned Source::*counter, Clock::time_point now)
{
	if (s.quiet_until) {
		++(s.*counter);
		return true;
	}
	s.quiet_since = now;
	s.quiet_until = now + kLogInterval;
	return false;
}

void SourceBook::tell(Source &s, Clock::time_point now, std::vector<std::string> &lines)
{
	if (s.wrong + s.refused + s.unanswered == 0)
		return;
	lines.push_back(s.text + ", in " + std::to_string(seconds(now - s.quiet_since.value_or(now))) +
			" s: " + std::to_string(s.wrong) + " wrong passwords, " + std::to_string(s.refused) +
			" connections refused, " + std::to_string(s.unanswered) + " without an answer");
	s.wrong = s.refused = s.unanswered = 0;
}

std::optional<Clock::time_point> SourceBook::next_deadline() const
{
	std::optional<Clock::time_point> first = others_.quiet_until;
	for (const auto &[key, s] : sources_)
		if (s.quiet_until && (!first || *s.quiet_until < *first))
			first = s.quiet_until;
	return first;
}

std::vector<std::string> SourceBook::review(Clock::time_point now)
{
	std::vector<std::string> lines;
	auto due = [&](Source &s) {
		if (!s.quiet_until || *s.quiet_until > now)
			return;
		const bool busy = s.wrong + s.refused + s.unanswered > 0;
		tell(s, now, lines);
		if (busy) {
			s.quiet_since = now;
			s.quiet_until = now + kLogInterval;
		} else {
			s.quiet_since.reset();
			s.quiet_until.reset();
		}
	};
	for (auto it = sources_.begin(); it != sources_.end();) {
		due(it->second);
		const bool idle = !it->second.quiet_until && !suspect(it->second, now);
		it = idle ? sources_.erase(it) : std::next(it);
	}
	due(others_);
	return lines;
}

std::vector<std::string> SourceBook::summaries(Clock::time_point now)
{
	std::vector<std::string> lines;
	for (auto &[key, s] : sources_)
		tell(s, now, lines);
	tell(others_, now, lines);
	return lines;
}

}  // namespace corvane_xdrd
