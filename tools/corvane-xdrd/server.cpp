// server.cpp - the XDR clients on one poll loop.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "log.h"
#include "protocol.h"

namespace corvane_xdrd {
namespace {

using Clock = std::chrono::steady_clock;

// A command line longer than this ends the client's connection.
constexpr size_t kMaxLineBytes = 1024;
// Output a client may have waiting: minutes of the stream at the real pace.
constexpr size_t kMaxOutputBytes = 256 * 1024;
constexpr size_t kReadChunkBytes = 4096;
// Time to answer the salt, and to take the last lines before a close.
constexpr auto kLoginTime = std::chrono::seconds(10);
constexpr auto kClosingTime = std::chrono::seconds(5);

enum class State {
	Login,      // salt sent, waiting for the answer
	LoggedIn,   // may send commands; not in session until its x
	InSession,  // receives the stream
	Closing,    // sends what it has left, then closes
};

struct Client {
	ClientId id = 0;
	int fd = -1;
	std::string salt;
	State state = State::Login;
	bool authenticated = false;  // false after login: a guest
	bool logged_in = false;      // past the login, guest or not
	std::string in;
	std::string out;
	size_t sent = 0;  // bytes of out already sent
	ScanRange scan;
	std::optional<Clock::time_point> deadline;
	bool dead = false;

	~Client()
	{
		if (fd >= 0)
			close(fd);
	}
};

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

class Server::Impl {
public:
	Impl(int listen_fd, int signal_fd, const ServerSettings &settings)
		: listen_fd_(listen_fd), signal_fd_(signal_fd), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
		  settings_(settings)
	{
		if (wake_fd_ < 0)
			say("eventfd: %s", std::strerror(errno));
	}

	~Impl()
	{
		clients_.clear();
		if (wake_fd_ >= 0)
			close(wake_fd_);
	}

	bool ready() const { return wake_fd_ >= 0; }

	ServerStats stats;

	int run(Stick &stick)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		stick_ = &stick;
		for (;;) {
			std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0},
						   {signal_fd_, POLLIN, 0}};
			std::vector<Client *> polled;
			for (auto &[id, client] : clients_) {
				short events = client->state == State::Closing ? 0 : POLLIN;
				if (client->sent < client->out.size())
					events |= POLLOUT;
				fds.push_back({client->fd, events, 0});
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
				if (read(wake_fd_, &count, sizeof count) < 0) {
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
			if (fds[0].revents & POLLIN)
				accept_clients();
			expire();
			flush_all();
			remove_dead();
		}
	}

	// The sink's side, on the stick's thread.
	void broadcast(const std::string &text)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		for (auto &[id, client] : clients_) {
			if (client->state == State::InSession)
				queue(*client, text);
		}
		flush_all();
	}

	void to_client(ClientId id, const std::string &text)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (auto it = clients_.find(id); it != clients_.end()) {
			queue(*it->second, text);
			flush_all();
		}
	}

	void receiver_gone(const std::string &why)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		gone_ = why;
		wake();
	}

private:
	void wake()
	{
		const uint64_t one = 1;
		if (write(wake_fd_, &one, sizeof one) < 0) {
			// The counter is already non-zero: the poll wakes anyway.
		}
	}

	int poll_timeout_ms() const
	{
		std::optional<Clock::time_point> first;
		for (const auto &[id, client] : clients_) {
			if (client->deadline && (!first || *client->deadline < *first))
				first = client->deadline;
		}
		if (!first)
			return -1;
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*first - Clock::now());
		return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
	}

	void accept_clients()
	{
		for (;;) {
			sockaddr_storage address{};
			socklen_t length = sizeof address;
			const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length,
					       SOCK_NONBLOCK | SOCK_CLOEXEC);
			if (fd < 0) {
				if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
					say("accept: %s", std::strerror(errno));
				return;
			}
			const std::string peer = peer_text(address);
			if (static_cast<int>(clients_.size()) >= settings_.max_clients) {
				say("refused %s: %d clients already", peer.c_str(), settings_.max_clients);
				close(fd);
				continue;
			}
			const auto salt = make_salt();
			if (!salt) {
				say("refused %s: no random salt from the system", peer.c_str());
				close(fd);
				continue;
			}
			// Each line goes out as it comes; the clients wait on them.
			const int on = 1;
			setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
			auto client = std::make_unique<Client>();
			client->id = ++last_id_;
			client->fd = fd;
			client->salt = *salt;
			client->deadline = Clock::now() + kLoginTime;
			say("client %llu connected from %s", static_cast<unsigned long long>(client->id), peer.c_str());
			queue(*client, client->salt + "\n");
			clients_.emplace(client->id, std::move(client));
			++stats.clients_connected;
		}
	}

	void receive(Client &c)
	{
		char buffer[kReadChunkBytes];
		const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
			return;
		if (n <= 0) {
			drop(c, nullptr);  // closed, perhaps mid-line: that line is dropped with it
			return;
		}
		c.in.append(buffer, static_cast<size_t>(n));
		size_t begin = 0;
		for (size_t end; !c.dead && c.state != State::Closing &&
				 (end = c.in.find('\n', begin)) != std::string::npos;
		     begin = end + 1) {
			if (end - begin > kMaxLineBytes) {
				drop(c, "line too long");
				return;
			}
			std::string line = c.in.substr(begin, end - begin);
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			handle_line(c, line);
		}
		c.in.erase(0, begin);
		if (!c.dead && c.in.size() > kMaxLineBytes)
			drop(c, "line too long");
	}

	void handle_line(Client &c, const std::string &line)
	{
		if (c.state == State::Login) {
			log_in(c, line);
			return;
		}
		if (line.empty()) {
			return;
		} else if (line == "x") {
			queue(c, "OK\n");
			if (c.state == State::LoggedIn) {
				c.state = State::InSession;
				announce_online();
				queue(c, tuned_line(stick_->frequency()) + "\n");
			}
		} else if (line == "X") {
			close_after_output(c);
		} else if (line[0] == 'T') {
			const auto kHz = parse_decimal(line.substr(1));
			if (!kHz)
				return;
			if (*kHz == 0 || !c.authenticated)
				queue(c, tuned_line(stick_->frequency()) + "\n");  // a reset, or a guest's display put back
			else
				stick_->request_tune(c.id, *kHz);
		} else if (!c.authenticated) {
			// Guests change nothing.
		} else if (line == "D0" || line == "D1" || line == "D2") {
			// De-emphasis is set at power-up; the echo only keeps the client content.
			queue(c, line + "\n");
		} else if (line == "S") {
			stick_->request_scan(c.id, c.scan);
		} else if (line.size() > 2 && line[0] == 'S' && (line[1] == 'a' || line[1] == 'b' || line[1] == 'c')) {
			if (const auto kHz = parse_decimal(line.substr(2))) {
				int32_t &field = line[1] == 'a' ? c.scan.start_kHz
						 : line[1] == 'b' ? c.scan.end_kHz
								  : c.scan.step_kHz;
				field = *kHz;
			}
		}
		// Anything else (antenna, filter, squelch, AM, ...) is ignored.
	}

	void log_in(Client &c, const std::string &answer)
	{
		c.deadline.reset();
		const unsigned long long id = c.id;
		if (!settings_.password || answer_matches(c.salt, *settings_.password, answer)) {
			c.authenticated = true;
			c.state = State::LoggedIn;
			c.logged_in = true;
			++stats.clients_logged_in;
			say("client %llu logged in", id);
		} else if (settings_.guests) {
			++stats.failed_logins_total;
			c.state = State::LoggedIn;
			c.logged_in = true;
			++stats.clients_logged_in;
			queue(c, "a1\n");
			say("client %llu logged in as a guest", id);
		} else {
			++stats.failed_logins_total;
			queue(c, "a0\n");
			say("client %llu gave a wrong password", id);
			close_after_output(c);
		}
	}

	void close_after_output(Client &c)
	{
		const bool was_in_session = c.state == State::InSession;
		c.state = State::Closing;
		c.deadline = Clock::now() + kClosingTime;
		if (was_in_session)
			announce_online();
	}

	void announce_online()
	{
		int authenticated = 0;
		int guests = 0;
		for (const auto &[id, client] : clients_) {
			if (client->state == State::InSession && !client->dead)
				++(client->authenticated ? authenticated : guests);
		}
		const std::string line = online_line(authenticated, guests) + "\n";
		for (auto &[id, client] : clients_) {
			if (client->state == State::InSession && !client->dead)
				queue(*client, line);
		}
	}

	void queue(Client &c, const std::string &text)
	{
		if (c.dead)
			return;
		if (c.out.size() - c.sent + text.size() > kMaxOutputBytes) {
			drop(c, "output buffer full");
			return;
		}
		if (c.sent > 0 && c.sent == c.out.size()) {
			c.out.clear();
			c.sent = 0;
		}
		c.out += text;
	}

	void flush(Client &c)
	{
		while (!c.dead && c.sent < c.out.size()) {
			const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
			if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
				break;
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				drop(c, nullptr);
				return;
			}
			c.sent += static_cast<size_t>(n);
		}
		if (c.sent == c.out.size()) {
			c.out.clear();
			c.sent = 0;
			if (c.state == State::Closing)
				drop(c, nullptr);
		} else if (c.sent > kMaxOutputBytes) {
			c.out.erase(0, c.sent);
			c.sent = 0;
		}
	}

	void flush_all()
	{
		for (auto &[id, client] : clients_)
			flush(*client);
	}

	void expire()
	{
		const auto now = Clock::now();
		for (auto &[id, client] : clients_) {
			if (!client->dead && client->deadline && *client->deadline <= now)
				drop(*client, client->state == State::Login ? "no answer to the salt" : nullptr);
		}
	}

	void drop(Client &c, const char *why)
	{
		if (c.dead)
			return;
		const bool was_in_session = c.state == State::InSession;
		c.dead = true;
		wake();  // the poll loop frees the slot, whichever thread got here
		if (why)
			say("client %llu dropped: %s", static_cast<unsigned long long>(c.id), why);
		else
			say("client %llu left", static_cast<unsigned long long>(c.id));
		if (why)
			++stats.dropped_clients_total;
		if (was_in_session)
			announce_online();
	}

	void remove_dead()
	{
		for (auto it = clients_.begin(); it != clients_.end();) {
			if (it->second->dead) {
				--stats.clients_connected;
				if (it->second->logged_in)
					--stats.clients_logged_in;
				it = clients_.erase(it);
			}
			else
				++it;
		}
	}

	// Sends X to every client, once and without waiting, closes them all
	// and stops the stick.
	int finish(int status, const char *why = nullptr)
	{
		for (auto &[id, client] : clients_) {
			queue(*client, "X\n");
			client->state = State::Closing;
			flush(*client);
		}
		clients_.clear();
		stats.clients_connected = 0;
		stats.clients_logged_in = 0;
		stick_->stop();
		if (why)
			say("%s", why);
		return status;
	}

	const int listen_fd_;
	const int signal_fd_;
	const int wake_fd_;  // written when the loop has something to look at
	const ServerSettings settings_;
	Stick *stick_ = nullptr;

	// Everything below, the clients' buffers included, under this lock.
	std::mutex mutex_;
	std::map<ClientId, std::unique_ptr<Client>> clients_;
	ClientId last_id_ = 0;
	std::optional<std::string> gone_;
};

Server::Server(int listen_fd, int signal_fd, const ServerSettings &settings)
	: impl_(std::make_unique<Impl>(listen_fd, signal_fd, settings))
{
}

Server::~Server() = default;

bool Server::ready() const
{
	return impl_->ready();
}

const ServerStats &Server::stats() const { return impl_->stats; }

int Server::run(Stick &stick)
{
	return impl_->run(stick);
}

void Server::broadcast(const std::string &text)
{
	impl_->broadcast(text);
}

void Server::to_client(ClientId client, const std::string &text)
{
	impl_->to_client(client, text);
}

void Server::receiver_gone(const std::string &why)
{
	impl_->receiver_gone(why);
}

}  // namespace corvane_xdrd
