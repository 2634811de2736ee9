// SPDX-License-Identifier: MIT
// server_impl.h - the server's state, shared by its files alone: the
// clients, the sources they come from, and the one lock over both. The poll
// loop is in server.cpp, accepting in accept.cpp, the login and the
// sources' lock-outs in login.cpp, a client's lines in session.cpp.
#ifndef CORVANE_XDRD_SERVER_IMPL_H
#define CORVANE_XDRD_SERVER_IMPL_H

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "output_queue.h"
#include "protocol.h"
#include "server.h"
#include "unique_fd.h"

namespace corvane_xdrd {

using Clock = std::chrono::steady_clock;
using corvane_tools::UniqueFd;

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
	std::string peer;    // address and port, for the log
	std::string source;  // the key of its source's record
	std::string source_text;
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

// What is remembered of one source: its wrong answers and lock-out, and what
// its next summary line will tell.
struct Source {
	std::string text;  // the address, for the log
	int failures = 0;  // wrong answers since the last good one
	Clock::time_point last_failure{};
	Clock::time_point locked_until{};
	std::optional<Clock::time_point> quiet_since, quiet_until;
	unsigned wrong = 0, refused = 0, unanswered = 0;
};

// A duration in whole seconds, rounded, for the log.
long long seconds(Clock::duration d);

class Server::Impl {
public:
	Impl(UniqueFd listen_fd, int signal_fd, ServerSettings settings);

	ServerStats stats;

	[[nodiscard]] bool ready() const { return wake_fd_.valid(); }
	int run(Stick &stick);

	// The sink's side, on the stick's thread.
	void broadcast(const std::string &text);
	void to_client(ClientId id, const std::string &text);
	void receiver_gone(const std::string &why);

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

	// login.cpp
	void log_in(Client &c, const std::string &answer);
	bool count_failure(Client &c);
	bool make_room(Client &c, bool with_password);
	Source &remember(const std::string &key, const std::string &text);
	static bool summed_up(Source &s, unsigned Source::*counter);
	static void tell(Source &s, Clock::time_point now);
	void review_sources(Clock::time_point now);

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
	std::map<std::string, Source> sources_;  // by source_of's key
	UniqueFd spare_fd_;                      // given up to refuse a connection when none is left
	bool accept_failing_ = false;
	uint64_t unserved_ = 0;                        // connections closed at once meanwhile
	std::optional<Clock::time_point> rest_until_;  // the listener is not polled until then
};

}  // namespace corvane_xdrd

#endif
