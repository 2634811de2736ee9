// SPDX-License-Identifier: MIT
// server.h - the XDR clients: login, commands, and the stream fanned out.
//
// The caller's thread serves every client with poll(2); the stick's thread
// hands each report's lines over through the StreamSink calls, which queue
// and send them at once. Both work under one lock and neither ever blocks on
// a client: each has a bounded output buffer and is dropped when it fills.
#ifndef CORVANE_XDRD_SERVER_H
#define CORVANE_XDRD_SERVER_H

#include <memory>
#include <optional>
#include <string>

#include "stats.h"
#include "stick.h"
#include "unique_fd.h"

namespace corvane_xdrd {

// Connections still at the salt, apart from --max-clients: in all, and from
// one source (an IPv4 address, an IPv6 /64).
constexpr int kMaxClientsAtSalt = 16;
constexpr int kMaxClientsAtSaltPerSource = 2;

// The descriptors a server of `max_clients` may hold open at once, the
// daemon's own and its receiver's included.
int descriptors_needed(int max_clients);

struct ServerSettings {
	// None: every client counts as authenticated, whatever it answers
	// (allowed on loopback only).
	std::optional<std::string> password;
	bool guests = false;  // a wrong answer makes a read-only guest, not a0
	int max_clients = 5;  // past the login, guests included
};

class Server final : public StreamSink {
public:
	// `listen_fd` listens, non-blocking, and is closed when run() ends;
	// SIGINT and SIGTERM, blocked in every thread, are read from
	// `signal_fd`, which stays the caller's.
	Server(corvane_tools::UniqueFd listen_fd, int signal_fd, const ServerSettings &settings);
	~Server();
	Server(const Server &) = delete;
	Server &operator=(const Server &) = delete;

	// False when the server could not set itself up (said why).
	[[nodiscard]] bool ready() const;
	// The counters, for the metrics endpoint; read from any thread.
	[[nodiscard]] const ServerStats &stats() const;

	// Serves until a signal (returns 0) or until the receiver is gone
	// (returns 1); the clients get X either way, and the stick is asked to
	// stop.
	int run(Stick &stick);

	void broadcast(const std::string &text) override;
	void to_client(ClientId client, const std::string &text) override;
	void receiver_gone(const std::string &why) override;

private:
	class Impl;
	std::unique_ptr<Impl> impl_;
};

}  // namespace corvane_xdrd

#endif
