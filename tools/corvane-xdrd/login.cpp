// SPDX-License-Identifier: MIT
// login.cpp - a client's answer to the salt, and the slots past the login;
// its source's record (source_book.h) says whether the answer is checked
// and whether the client's lines are logged.
#include "say.h"
#include "server.h"

namespace corvane_xdrd {

using corvane_tools::say;

void Server::log_in(Client &c, const std::string &answer)
{
	c.deadline.reset();
	const unsigned long long id = c.id;
	const auto now = Clock::now();
	// Past the ceiling on wrong answers, a suspect source's answer is not
	// checked at all: it can be no guess.
	const bool checked = !settings_.password || sources_.may_check(c.source.key, now);
	const bool good =
		!settings_.password || (checked && answer_matches(c.salt, *settings_.password, answer));
	// A guest's client answers with no password at all; anything else is a
	// guess, and slowed down as one.
	const bool guess =
		!good && !(settings_.guests && (answer.empty() || answer_matches(c.salt, "", answer)));
	bool told = true;
	if (guess && checked) {
		++stats_.failed_logins_total;
		told = sources_.wrong_answer(c.source, now);
	} else if (guess) {
		told = sources_.refused(c.source, now);
	}
	c.quiet = c.quiet || !told;
	if (!good && !settings_.guests) {
		queue(c, "a0\n");
		if (told && checked)
			say("client %llu gave a wrong password", id);
		else if (told)
			say("client %llu's answer went unchecked: too many wrong passwords from all sources",
			    id);
		++stats_.dropped_clients_total;
		close_after_output(c);
		return;
	}
	c.state = State::LoggedIn;
	if (!make_room(c, good))
		return;
	c.admitted = true;
	++stats_.clients_logged_in;
	if (c.quiet)
		say("client %llu connected from %s", id, c.peer.c_str());
	c.quiet = false;
	if (good) {
		c.authenticated = true;
		sources_.good_answer(c.source.key);
		say("client %llu logged in", id);
	} else {
		queue(c, "a1\n");
		say("client %llu logged in as a guest", id);
	}
}

// A slot for a client past the login: a login with the password takes the
// last guest's when none is free; a guest takes a free one only.
bool Server::make_room(Client &c, bool with_password)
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

}  // namespace corvane_xdrd
