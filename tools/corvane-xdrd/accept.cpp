// SPDX-License-Identifier: MIT
// accept.cpp - taking connections off the listener: the refusals before
// the salt (a source locked out, the slots full, too many at the salt), and
// short of descriptors, the spare one that still lets a connection be
// refused rather than left waiting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "server_impl.h"
#include "source.h"

namespace corvane_xdrd {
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

UniqueFd Server::Impl::open_spare()
{
	UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
	if (!fd.valid())
		say("no spare descriptor (/dev/null: %s)", std::strerror(errno));
	return fd;
}

void Server::Impl::accept_clients()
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
Server::Impl::Refusal Server::Impl::refuse_with_spare()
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
void Server::Impl::admit(UniqueFd fd, const sockaddr_storage &address)
{
	const std::string peer = peer_text(address);
	const auto [key, host] = source_of(address);
	const auto now = Clock::now();
	const auto found = sources_.find(key);
	int at_salt = 0;
	int at_salt_here = 0;
	int owners = 0;
	for (const auto &[id, client] : clients_) {
		if (client->dead)
			continue;
		if (!client->admitted) {
			++at_salt;
			at_salt_here += client->source == key;
		} else if (client->authenticated) {
			++owners;
		}
	}
	std::string refusal;
	if (found != sources_.end() && now < found->second.locked_until)
		refusal = "locked out for " + std::to_string(seconds(found->second.locked_until - now)) +
			  " s after " + std::to_string(found->second.failures) + " wrong passwords";
	else if (owners >= settings_.max_clients)
		refusal = std::to_string(settings_.max_clients) + " clients already";  // guests would yield
	else if (at_salt >= kMaxClientsAtSalt)
		refusal = std::to_string(kMaxClientsAtSalt) + " connections at the salt already";
	else if (at_salt_here >= kMaxClientsAtSaltPerSource)
		refusal = std::to_string(kMaxClientsAtSaltPerSource) + " connections from " + host +
			  " at the salt already";
	if (!refusal.empty()) {
		if (!summed_up(remember(key, host), &Source::refused))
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
	client->source = key;
	client->source_text = host;
	client->quiet = found != sources_.end() && found->second.quiet_until;
	client->deadline = now + kLoginTime;
	if (!client->quiet)
		say("client %llu connected from %s", static_cast<unsigned long long>(client->id),
		    peer.c_str());
	queue(*client, client->salt + "\n");
	clients_.emplace(client->id, std::move(client));
	++stats.clients_connected;
}

}  // namespace corvane_xdrd
