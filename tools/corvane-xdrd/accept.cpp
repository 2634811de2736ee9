// SPDX-License-Identifier: MIT
// accept.cpp - taking connections off the listener: the refusals before
// the salt (a source locked out, the slots full, too many at the salt from
// one source), the places at the salt shared out, and short of descriptors, the spare one that still lets a connection be
// refused rather than left waiting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

#include "say.h"
#include "server.h"

namespace corvane_xdrd {

using corvane_tools::say;

namespace {

// How long the listener rests when no descriptor is left to refuse with.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// Connections taken in one wake: the loop holds the lock the stick's thread
// needs for every report, so a flood is served in turns, the listener
// staying readable for the next wake.
constexpr int kAcceptsPerWake = 64;

std::string peer_text(const sockaddr_storage &address)
{
	char host[INET6_ADDRSTRLEN] = "?";
	unsigned port = 0;
	if (address.ss_family == AF_INET) {
		const auto &in4 = reinterpret_cast<const sockaddr_in &>(address);
		inet_ntop(AF_INET, &in4.sin_addr, host, sizeof host);
		port = ntohs(in4.sin_port);
		return std::string(host) + ":" + std::to_string(port);
	}
	const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
	inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
	port = ntohs(in6.sin6_port);
	return "[" + std::string(host) + "]:" + std::to_string(port);
}

}  // namespace

UniqueFd Server::open_spare()
{
	UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
	if (!fd.valid())
		say("no spare descriptor (/dev/null: %s)", std::strerror(errno));
	return fd;
}

void Server::accept_clients()
{
	for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
		sockaddr_storage address{};
		socklen_t length = sizeof address;
		UniqueFd fd(accept4(listen_fd_.get(), reinterpret_cast<sockaddr *>(&address), &length,
				    SOCK_NONBLOCK | SOCK_CLOEXEC));
		if (fd.valid()) {
			if (accept_failing_) {
				say("accepting connections again (%llu closed unserved)",
				    static_cast<unsigned long long>(unserved_));
				accept_failing_ = false;
			}
			admit(std::move(fd), address);
			continue;
		}
		const int error = errno;
		if (error == ECONNABORTED)
			continue;  // that one is gone; the next may be waiting
		if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
			return;
		// Short of descriptors, accept fails whether a connection waits
		// or not: the spare one finds out, and closes it if one does.
		Refusal refusal = Refusal::Impossible;
		if (error == EMFILE || error == ENFILE)
			refusal = refuse_with_spare();
		if (refusal == Refusal::NoneWaiting)
			return;
		// The listener stays readable: said once, then the waiting
		// connections are closed unserved or the listener rests.
		if (!accept_failing_) {
			say("accept: %s; closing new connections until it passes", std::strerror(error));
			accept_failing_ = true;
			unserved_ = 0;
		}
		if (refusal == Refusal::Closed) {
			++unserved_;
			continue;
		}
		rest_until_ = Clock::now() + kAcceptRest;
		return;
	}
}

// Gives up the spare descriptor to take one connection and close it.
Server::Refusal Server::refuse_with_spare()
{
	if (!spare_fd_.valid())
		return Refusal::Impossible;
	spare_fd_.reset();
	UniqueFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
	const int error = errno;
	const bool taken = fd.valid();
	fd.reset();
	spare_fd_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
	if (taken)
		return Refusal::Closed;
	return error == EAGAIN || error == EWOULDBLOCK ? Refusal::NoneWaiting : Refusal::Impossible;
}

// A new connection gets its salt, or is closed at once.
void Server::admit(UniqueFd fd, const sockaddr_storage &address)
{
	const std::string peer = peer_text(address);
	const SourceAddress source = source_of(address);
	const auto now = Clock::now();
	std::string refusal;
	if (auto locked = sources_.lock_out(source.key, now))
		refusal = *locked;
	else
		refusal = place_at_salt(source);
	if (!refusal.empty()) {
		if (sources_.refused(source, now))
			say("refused %s: %s", peer.c_str(), refusal.c_str());
		return;
	}
	std::string salt;
	std::string error;
	if (!make_salt(salt, error)) {
		say("refused %s: %s", peer.c_str(), error.c_str());
		return;
	}
	// Each line goes out as it comes; the clients wait on them.
	const int on = 1;
	setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
	auto client = std::make_unique<Client>();
	client->id = ++last_id_;
	client->fd = std::move(fd);
	client->salt = salt;
	client->peer = peer;
	client->source = source;
	client->quiet = sources_.quiet(source.key);
	client->deadline = now + kLoginTime;
	if (!client->quiet)
		say("client %llu connected from %s", static_cast<unsigned long long>(client->id),
		    peer.c_str());
	queue(*client, client->salt + "\n");
	clients_.emplace(client->id, std::move(client));
	++stats_.clients_connected;
}

// Why a new connection from `source` has no place at the salt, if it has
// none. Where the places of its prefix, or all of them, are taken, the
// connection there that has waited longest without answering gives way: a
// client answers at once, so a new one has its chance however many silent
// ones hold the places, and a prefix that crowds in churns only its own.
std::string Server::place_at_salt(const SourceAddress &source)
{
	int at_salt = 0;
	int at_salt_in_prefix = 0;
	int at_salt_here = 0;
	int owners = 0;
	Client *longest = nullptr;
	Client *longest_in_prefix = nullptr;
	auto longer = [](Client *held, Client &c) {
		return c.state == State::Login && (!held || c.deadline < held->deadline) ? &c : held;
	};
	for (const auto &[id, client] : clients_) {
		if (client->dead)
			continue;
		if (client->admitted) {
			owners += client->authenticated;
			continue;
		}
		++at_salt;
		longest = longer(longest, *client);
		if (client->source.prefix == source.prefix) {
			++at_salt_in_prefix;
			longest_in_prefix = longer(longest_in_prefix, *client);
			at_salt_here += client->source.key == source.key;
		}
	}
	std::string refusal;
	Client *gives_way = nullptr;
	if (owners >= settings_.max_clients) {
		refusal = std::to_string(settings_.max_clients) + " clients already";  // guests would yield
	} else if (at_salt_here >= kMaxClientsAtSaltPerSource) {
		refusal = std::to_string(kMaxClientsAtSaltPerSource) + " connections from " + source.text +
			  " at the salt already";
	} else if (at_salt_in_prefix >= kMaxClientsAtSaltPerPrefix) {
		gives_way = longest_in_prefix;
		if (!gives_way)
			refusal = std::to_string(kMaxClientsAtSaltPerPrefix) + " connections from " +
				  source.prefix_text + " at the salt already";
	} else if (at_salt >= kMaxClientsAtSalt) {
		gives_way = longest;
		if (!gives_way)
			refusal = std::to_string(kMaxClientsAtSalt) + " connections at the salt already";
	}
	if (!gives_way)
		return refusal;
	drop(*gives_way, "a new connection took its place at the salt");
	// Closed now rather than at the loop's end, so that a flood taken in one
	// wake holds no more descriptors than the places.
	gives_way->fd.reset();
	return {};
}

}  // namespace corvane_xdrd
