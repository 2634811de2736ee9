// SPDX-License-Identifier: MIT
// session.cpp - one client's connection: its lines read and acted on, its
// output queued and sent, and its end, whoever ends it.
#include <sys/socket.h>

#include <cerrno>
#include <variant>

#include "say.h"
#include "server.h"

namespace corvane_xdrd {

using corvane_tools::say;

namespace {

constexpr size_t kReadChunkBytes = 4096;

template <class... Handlers>
struct Overloaded : Handlers... {
	using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

void Server::receive(Client &c)
{
	char buffer[kReadChunkBytes];
	const ssize_t n = recv(c.fd.get(), buffer, sizeof buffer, 0);
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
		return;
	if (n <= 0) {
		drop(c, nullptr);  // closed, perhaps mid-line: that line is dropped with it
		return;
	}
	c.in.append(buffer, static_cast<size_t>(n));
	std::string line;
	while (!c.dead && c.state != State::Closing) {
		const LineSplitter::Taken taken = c.in.take(line);
		if (taken == LineSplitter::Taken::None)
			break;
		if (taken == LineSplitter::Taken::TooLong) {
			drop(c, "line too long");
			return;
		}
		handle_line(c, line);
	}
	if (!c.dead && c.in.overfull())
		drop(c, "line too long");
}

void Server::handle_line(Client &c, const std::string &line)
{
	if (c.state == State::Login) {
		log_in(c, line);
		return;
	}
	using namespace command;
	// Guests may join, tune their own display and leave; they change nothing.
	const bool may_change = c.authenticated;
	std::visit(Overloaded{
			   [](const Ignored &) {},
			   [&](const StartSession &) {
				   queue(c, "OK\n");
				   if (c.state == State::LoggedIn) {
					   c.state = State::InSession;
					   announce_online();
					   queue(c, tuned_line(stick_->frequency()) + "\n");
				   }
			   },
			   [&](const Quit &) { close_after_output(c); },
			   [&](const Tune &tune) {
				   if (tune.kHz == 0 || !may_change)
					   queue(c, tuned_line(stick_->frequency()) +
							    "\n");  // a reset, or a guest's display put back
				   else
					   stick_->request_tune(c.id, tune.kHz);
			   },
			   [&](const DeEmphasis &de_emphasis) {
				   // Set at power-up; the echo only keeps the client content.
				   if (may_change)
					   queue(c, de_emphasis_line(de_emphasis.code) + "\n");
			   },
			   [&](const Scan &) {
				   if (may_change)
					   stick_->request_scan(c.id, c.scan);
			   },
			   [&](const ScanSetting &setting) {
				   if (!may_change)
					   return;
				   int32_t &field =
					   setting.field == ScanSetting::Field::Start ? c.scan.start_kHz
					   : setting.field == ScanSetting::Field::End ? c.scan.end_kHz
										      : c.scan.step_kHz;
				   field = setting.kHz;
			   },
		   },
		   parse_command(line));
}

void Server::close_after_output(Client &c)
{
	const bool was_in_session = c.state == State::InSession;
	c.state = State::Closing;
	c.deadline = Clock::now() + kClosingTime;
	if (was_in_session)
		announce_online();
}

void Server::announce_online()
{
	int authenticated = 0;
	int guests = 0;
	for (const auto &[id, client] : clients_)
		if (client->state == State::InSession && !client->dead)
			++(client->authenticated ? authenticated : guests);
	const std::string line = online_line(authenticated, guests) + "\n";
	for (auto &[id, client] : clients_)
		if (client->state == State::InSession && !client->dead)
			queue(*client, line);
}

void Server::queue(Client &c, const std::string &text)
{
	if (!c.dead && !c.out.add(text))
		drop(c, "output buffer full");
}

void Server::flush(Client &c)
{
	if (c.dead)
		return;
	const OutputQueue::Sent sent = c.out.send_to(c.fd.get());
	// A closing client goes once its last lines are out.
	if (sent == OutputQueue::Sent::Failed ||
	    (sent == OutputQueue::Sent::All && c.state == State::Closing))
		drop(c, nullptr);
}

void Server::flush_all()
{
	for (auto &[id, client] : clients_)
		flush(*client);
}

void Server::expire()
{
	const auto now = Clock::now();
	for (auto &[id, client] : clients_)
		if (!client->dead && client->deadline && *client->deadline <= now)
			drop(*client, client->state == State::Login ? "no answer to the salt" : nullptr);
	for (const std::string &line : sources_.review(now))
		say(line);
}

void Server::drop(Client &c, const char *why)
{
	if (c.dead)
		return;
	const bool was_in_session = c.state == State::InSession;
	c.dead = true;
	wake();  // the poll loop frees the slot, whichever thread got here
	if (why)
		++stats_.dropped_clients_total;
	// A connection that never answered is a stranger's as often as not.
	const bool told =
		c.state == State::Login ? sources_.unanswered(c.source, Clock::now(), c.quiet) : !c.quiet;
	if (!told) {
		// Summed up with its source.
	} else if (why) {
		say("client %llu dropped: %s", static_cast<unsigned long long>(c.id), why);
	} else {
		say("client %llu left", static_cast<unsigned long long>(c.id));
	}
	if (was_in_session)
		announce_online();
}

// The clients dropped go here, on the poll loop's thread only: the stick's
// thread may drop one, but never frees it.
void Server::remove_dead()
{
	for (auto it = clients_.begin(); it != clients_.end();) {
		if (it->second->dead) {
			count_out(*it->second);
			it = clients_.erase(it);
		} else {
			++it;
		}
	}
}

void Server::count_out(const Client &c)
{
	--stats_.clients_connected;
	if (c.admitted)
		--stats_.clients_logged_in;
}

}  // namespace corvane_xdrd
