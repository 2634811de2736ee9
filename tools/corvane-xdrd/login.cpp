// SPDX-License-Identifier: MIT
// login.cpp - a client's answer to the salt, the slots past the login, and
// what is remembered of each source: its wrong answers, its lock-out, and
// the summary lines that keep a flood out of the log.
#include <algorithm>

#include "log.h"
#include "server_impl.h"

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
// Sources remembered at once; beyond, the one whose lock-out ended first is
// forgotten.
constexpr size_t kMaxSources = 4096;

}  // namespace

void Server::Impl::log_in(Client &c, const std::string &answer)
{
	c.deadline.reset();
	const unsigned long long id = c.id;
	const bool good = !settings_.password || answer_matches(c.salt, *settings_.password, answer);
	// A guest's client answers with no password at all; anything else is a
	// guess, and slowed down as one.
	const bool guess =
		!good && !(settings_.guests && (answer.empty() || answer_matches(c.salt, "", answer)));
	const bool told = !guess || count_failure(c);
	if (!good && !settings_.guests) {
		queue(c, "a0\n");
		if (told)
			say("client %llu gave a wrong password", id);
		++stats.dropped_clients_total;
		close_after_output(c);
		return;
	}
	c.state = State::LoggedIn;
	if (!make_room(c, good))
		return;
	c.admitted = true;
	++stats.clients_logged_in;
	if (c.quiet)
		say("client %llu connected from %s", id, c.peer.c_str());
	c.quiet = false;
	if (good) {
		c.authenticated = true;
		if (auto it = sources_.find(c.source); it != sources_.end())
			it->second.failures = 0;
		say("client %llu logged in", id);
	} else {
		queue(c, "a1\n");
		say("client %llu logged in as a guest", id);
	}
}

// Counts a wrong answer and locks its source out once it has given too many;
// whether to log it.
bool Server::Impl::count_failure(Client &c)
{
	++stats.failed_logins_total;
	Source &s = remember(c.source, c.source_text);
	const auto now = Clock::now();
	if (now - s.last_failure > kForgetFailures)
		s.failures = 0;
	s.last_failure = now;
	if (++s.failures >= kFreeFailures) {
		const int doublings = std::min(s.failures - kFreeFailures, 20);
		s.locked_until =
			now + std::min<Clock::duration>(kFirstLockout * (1 << doublings), kLongestLockout);
	}
	if (summed_up(s, &Source::wrong)) {
		c.quiet = true;
		return false;
	}
	return true;
}

// A slot for a client past the login: a login with the password takes the
// last guest's when none is free; a guest takes a free one only.
bool Server::Impl::make_room(Client &c, bool with_password)
{
	int admitted = 0;
	Client *last_guest = nullptr;
	for (auto &[id, other] : clients_) {
		if (other->dead || !other->admitted)
			continue;
		++admitted;
		if (!other->authenticated)
			last_guest = other.get();
	}
	if (admitted < settings_.max_clients)
		return true;
	if (with_password && last_guest) {
		queue(*last_guest, "X\n");
		flush(*last_guest);
		drop(*last_guest, "a login with the password took its slot");
		return true;
	}
	drop(c, with_password ? "every slot taken" : "no slot free for a guest");
	return false;
}

Source &Server::Impl::remember(const std::string &key, const std::string &text)
{
	auto it = sources_.find(key);
	if (it != sources_.end())
		return it->second;
	if (sources_.size() >= kMaxSources) {
		// The one whose lock-out ended first; a flood from many addresses
		// makes the others forget a little sooner.
		sources_.erase(
			std::min_element(sources_.begin(), sources_.end(), [](const auto &a, const auto &b) {
				return a.second.locked_until < b.second.locked_until;
			}));
	}
	Source &s = sources_[key];
	s.text = text;
	return s;
}

// True when the event goes into the source's next summary line; false when
// it is to be logged, which starts one.
bool Server::Impl::summed_up(Source &s, unsigned Source::*counter)
{
	if (s.quiet_until) {
		++(s.*counter);
		return true;
	}
	s.quiet_since = Clock::now();
	s.quiet_until = *s.quiet_since + kLogInterval;
	return false;
}

void Server::Impl::tell(Source &s, Clock::time_point now)
{
	if (s.wrong + s.refused + s.unanswered == 0)
		return;
	say("%s, in %lld s: %u wrong passwords, %u connections refused, %u without an answer", s.text.c_str(),
	    seconds(now - s.quiet_since.value_or(now)), s.wrong, s.refused, s.unanswered);
	s.wrong = s.refused = s.unanswered = 0;
}

// Summaries due, and sources with nothing left to remember.
void Server::Impl::review_sources(Clock::time_point now)
{
	for (auto it = sources_.begin(); it != sources_.end();) {
		Source &s = it->second;
		if (s.quiet_until && *s.quiet_until <= now) {
			const bool busy = s.wrong + s.refused + s.unanswered > 0;
			tell(s, now);
			if (busy) {
				s.quiet_since = now;
				s.quiet_until = now + kLogInterval;
			} else {
				s.quiet_since.reset();
				s.quiet_until.reset();
			}
		}
		const bool idle = !s.quiet_until && now >= s.locked_until &&
				  (s.failures == 0 || now - s.last_failure > kForgetFailures);
		it = idle ? sources_.erase(it) : std::next(it);
	}
}

}  // namespace corvane_xdrd
