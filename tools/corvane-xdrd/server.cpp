// SPDX-License-Identifier: MIT
// server.cpp - the XDR clients on one poll loop: what wakes it, the stick's
// thread handing its lines over, and the end that sends every client X.
#include "server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "say.h"

namespace corvane_xdrd {

using corvane_tools::say;

namespace {

// Descriptors of the daemon itself and its receiver, beyond the clients'.
constexpr int kOwnDescriptors = 32;

}  // namespace

Server::Server(UniqueFd listen_fd, int signal_fd, ServerSettings settings)
    : listen_fd_(std::move(listen_fd)), signal_fd_(signal_fd),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), settings_(std::move(settings)),
      spare_fd_(open_spare())
{
	if (!wake_fd_.valid())
		say("eventfd: %s", std::strerror(errno));
}

int Server::run(Stick &stick)
{
	std::unique_lock<std::mutex> lock(mutex_);
	stick_ = &stick;
	for (;;) {
		const short listening = rest_until_ ? 0 : POLLIN;
		std::vector<pollfd> fds = {{listen_fd_.get(), listening, 0},
					   {wake_fd_.get(), POLLIN, 0},
					   {signal_fd_, POLLIN, 0}};
		std::vector<Client *> polled;
		for (auto &[id, client] : clients_) {
			short events = client->state == State::Closing ? 0 : POLLIN;
			if (!client->out.empty())
				events |= POLLOUT;
			fds.push_back({client->fd.get(), events, 0});
			polled.push_back(client.get());
		}
		const int timeout_ms = poll_timeout_ms();
		// Clients are removed by this thread only, so `polled` stays valid
		// while the stick's thread has the lock.
		lock.unlock();
		const int result = poll(fds.data(), fds.size(), timeout_ms);
		const int poll_error = errno;
		lock.lock();
		if (result < 0 && poll_error != EINTR) {
			say("poll: %s", std::strerror(poll_error));
			return finish(1);
		}
		if (fds[2].revents & POLLIN) {
			signalfd_siginfo info{};
			if (read(signal_fd_, &info, sizeof info) == sizeof info)
				say("stopping on %s", strsignal(static_cast<int>(info.ssi_signo)));
			return finish(0);
		}
		if (fds[1].revents & POLLIN) {
			uint64_t count = 0;
			if (read(wake_fd_.get(), &count, sizeof count) < 0) {
				// Already drained; what woke us is in the state below.
			}
		}
		if (gone_) {
			const std::string why = *gone_;
			return finish(1, why.c_str());
		}
		for (size_t i = 0; i < polled.size(); ++i) {
			Client &c = *polled[i];
			const short revents = fds[3 + i].revents;
			if (!c.dead && (revents & (POLLIN | POLLHUP | POLLERR)) && c.state != State::Closing)
				receive(c);
			if (!c.dead && (revents & (POLLHUP | POLLERR)) && c.state == State::Closing)
				drop(c, nullptr);
		}
		if (rest_until_ && *rest_until_ <= Clock::now())
			rest_until_.reset();
		else if (fds[0].revents & POLLIN)
			accept_clients();
		expire();
		flush_all();
		remove_dead();
	}
}

void Server::broadcast(const std::string &text)
{
	std::lock_guard<std::mutex> lock(mutex_);
	for (auto &[id, client] : clients_)
		if (client->state == State::InSession)
			queue(*client, text);
	flush_all();
}

void Server::to_client(ClientId id, const std::string &text)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (auto it = clients_.find(id); it != clients_.end()) {
		queue(*it->second, text);
		flush(*it->second);
	}
}

void Server::receiver_gone(const std::string &why)
{
	std::lock_guard<std::mutex> lock(mutex_);
	gone_ = why;
	wake();
}

void Server::wake()
{
	const uint64_t one = 1;
	if (write(wake_fd_.get(), &one, sizeof one) < 0) {
		// The counter is already non-zero: the poll wakes anyway.
	}
}

int Server::poll_timeout_ms() const
{
	std::optional<Clock::time_point> first = rest_until_;
	auto consider = [&first](const std::optional<Clock::time_point> &t) {
		if (t && (!first || *t < *first))
			first = t;
	};
	for (const auto &[id, client] : clients_)
		consider(client->deadline);
	consider(sources_.next_deadline());
	if (!first)
		return -1;
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*first - Clock::now());
	return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Sends X to every client, once and without waiting, closes them all and
// the listener, and stops the stick.
int Server::finish(int status, const char *why)
{
	for (auto &[id, client] : clients_) {
		queue(*client, "X\n");
		client->state = State::Closing;
		flush(*client);
		count_out(*client);
	}
	clients_.clear();
	listen_fd_.reset();
	stick_->stop();
	if (why)
		say("%s", why);
	const auto now = Clock::now();
	for (const std::string &line : sources_.summaries(now))
		say(line);
	say("%llu failed logins, %llu clients dropped",
	    static_cast<unsigned long long>(stats_.failed_logins_total.load()),
	    static_cast<unsigned long long>(stats_.dropped_clients_total.load()));
	return status;
}

int descriptors_needed(int max_clients)
{
	// With 5 clients: 5 + 16 at the salt + 32 = 53.
	return max_clients + kMaxClientsAtSalt + kOwnDescriptors;
}

}  // namespace corvane_xdrd
