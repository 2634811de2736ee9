// SPDX-License-Identifier: MIT
// server.h - the XDR clients: login, commands, and the stream fanned out.
//
// The caller's thread serves every client with poll(2); the stick's thread
// hands each report's lines over through the StreamSink calls, which queue
// and send them at once. Both work under one lock and neither ever blocks on
// a client: each has a bounded output buffer and is dropped when it fills.
// The poll loop is in server.cpp, accepting in accept.cpp, the login in
// login.cpp, a client's lines in session.cpp; what is remembered of each
// source, in source_book.h.
#ifndef CORVANE_XDRD_SERVER_H
#define CORVANE_XDRD_SERVER_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "output_queue.h"
#include "protocol.h"
#include "source_book.h"
#include "stats.h"
#include "stick.h"
#include "unique_fd.h"

namespace corvane_xdrd {

using corvane_tools::UniqueFd;

// Connections still at the salt, apart from --max-clients: in all, from one
// wider prefix (an IPv4 /24, an IPv6 /48), and from one source (an IPv4
// address, an IPv6 /64).
constexpr int kMaxClientsAtSalt = 16;
constexpr int kMaxClientsAtSaltPerPrefix = 8;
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

// A command line longer than this ends the client's connection.
constexpr size_t kMaxLineBytes = 1024;
// Output a client may have waiting: minutes of the stream at the real pace.
constexpr size_t kMaxOutputBytes = size_t{256} * 1024;
// Time to answer the salt: a client answers at once, and a stranger holds
// a connection at the salt no longer. Then the time to take the last lines
// before a close.
constexpr auto kLoginTime = std::chrono::seconds(3);
constexpr auto kClosingTime = std::chrono::seconds(5);

enum class State {
	Login,      // salt sent, waiting for the answer
	LoggedIn,   // may send commands; not in session until its x
	InSession,  // receives the stream
	Closing,    // sends what it has left, then closes
};

struct Client {
	ClientId id = 0;
	UniqueFd fd;
	std::string salt;
	std::string peer;  // address and port, for the log
	SourceAddress source;
	State state = State::Login;
	bool admitted = false;       // past the login: holds a slot of --max-clients
	bool authenticated = false;  // false after login: a guest
	bool quiet = false;          // its source's lines are being summed up
	LineSplitter in{kMaxLineBytes};
	OutputQueue out{kMaxOutputBytes};
	ScanRange scan;
	std::optional<Clock::time_point> deadline;
	bool dead = false;
};

class Server final : public StreamSink {
public:
	// `listen_fd` listens, non-blocking, and is closed when run() ends;
	// SIGINT and SIGTERM, blocked in every thread, are read from
	// `signal_fd`, which stays the caller's.
	Server(UniqueFd listen_fd, int signal_fd, ServerSettings settings);
	Server(const Server &) = delete;
	Server &operator=(const Server &) = delete;

	// False when the server could not set itself up (said why).
	[[nodiscard]] bool ready() const { return wake_fd_.valid(); }
	// The counters, for the metrics endpoint; read from any thread.
	[[nodiscard]] const ServerStats &stats() const { return stats_; }

	// Serves until a signal (returns 0) or until the receiver is gone
	// (returns 1); the clients get X either way, and the stick is asked to
	// stop.
	int run(Stick &stick);

	// The sink's side, on the stick's thread.
	void broadcast(const std::string &text) override;
	void to_client(ClientId id, const std::string &text) override;
	void receiver_gone(const std::string &why) override;

private:
	enum class Refusal { Closed, NoneWaiting, Impossible };

	// server.cpp
	void wake();
	[[nodiscard]] int poll_timeout_ms() const;
	int finish(int status, const char *why = nullptr);

	// accept.cpp
	static UniqueFd open_spare();
	void accept_clients();
	Refusal refuse_with_spare();
	void admit(UniqueFd fd, const sockaddr_storage &address);
	std::string place_at_salt(const SourceAddress &source);

	// login.cpp
	void log_in(Client &c, const std::string &answer);
	bool make_room(Client &c, bool with_password);

	// session.cpp
	void receive(Client &c);
	void handle_line(Client &c, const std::string &line);
	void close_after_output(Client &c);
	void announce_online();
	void queue(Client &c, const std::string &text);
	void flush(Client &c);
	void flush_all();
	void expire();
	void drop(Client &c, const char *why);
	void remove_dead();
	void count_out(const Client &c);

	ServerStats stats_;
	UniqueFd listen_fd_;  // closed when the loop ends, so that nobody waits on it
	const int signal_fd_;
	const UniqueFd wake_fd_;  // written when the loop has something to look at
	const ServerSettings settings_;
	Stick *stick_ = nullptr;

	// Everything below, the clients' buffers included, under this lock.
	std::mutex mutex_;
	std::map<ClientId, std::unique_ptr<Client>> clients_;
	ClientId last_id_ = 0;
	std::optional<std::string> gone_;
	SourceBook sources_;
	UniqueFd spare_fd_;  // given up to refuse a connection when none is left
	bool accept_failing_ = false;
	uint64_t unserved_ = 0;                        // connections closed at once meanwhile
	std::optional<Clock::time_point> rest_until_;  // the listener is not polled until then
};

}  // namespace corvane_xdrd

#endif
