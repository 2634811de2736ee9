// SPDX-License-Identifier: MIT
// server.cpp - the XDR clients on one poll loop.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "log.h"
#include "output_queue.h"
#include "protocol.h"

namespace corvane_xdrd {
namespace {

using Clock = std::chrono::steady_clock;

// A command line longer than this ends the client's connection.
constexpr size_t kMaxLineBytes = 1024;
// Output a client may have waiting: minutes of the stream at the real pace.
constexpr size_t kMaxOutputBytes = 256 * 1024;
constexpr size_t kReadChunkBytes = 4096;
// Time to answer the salt: a client answers at once, and a stranger holds
// a connection at the salt no longer. Then the time to take the last lines
// before a close.
constexpr auto kLoginTime = std::chrono::seconds(3);
constexpr auto kClosingTime = std::chrono::seconds(5);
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
// Descriptors of the daemon itself and its receiver, beyond the clients'.
constexpr int kOwnDescriptors = 32;
// How long the listener rests when no descriptor is left to refuse with.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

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
	std::string peer;    // address and port, for the log
	std::string source;  // the key of its source's record
	std::string source_text;
	State state = State::Login;
	bool admitted = false;       // past the login: holds a slot of --max-clients
	bool authenticated = false;  // false after login: a guest
	bool quiet = false;          // its source's lines are being summed up
	std::string in;
	OutputQueue out{kMaxOutputBytes};
	ScanRange scan;
	std::optional<Clock::time_point> deadline;
	bool dead = false;

	~Client()
	{
		if (fd >= 0)
			close(fd);
	}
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

// Whom the limits count together: an IPv4 address, mapped into IPv6 or not,
// or an IPv6 /64, which one subscriber usually holds whole. The key, then
// the text for the log.
std::pair<std::string, std::string> source_of(const sockaddr_storage &address)
{
	char host[INET6_ADDRSTRLEN] = "?";
	in_addr in4{};
	if (address.ss_family == AF_INET) {
		in4 = reinterpret_cast<const sockaddr_in &>(address).sin_addr;
	} else {
		const in6_addr &in6 = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
		if (!IN6_IS_ADDR_V4MAPPED(&in6)) {
			in6_addr prefix{};
			std::memcpy(prefix.s6_addr, in6.s6_addr, 8);
			inet_ntop(AF_INET6, &prefix, host, sizeof host);
			return {std::string(reinterpret_cast<const char *>(prefix.s6_addr), 8),
				std::string(host) + "/64"};
		}
		std::memcpy(&in4, in6.s6_addr + 12, sizeof in4);
	}
	inet_ntop(AF_INET, &in4, host, sizeof host);
	return {std::string(reinterpret_cast<const char *>(&in4), sizeof in4), host};
}

long long seconds(Clock::duration d)
{
	return std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count();
}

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
	      settings_(settings), spare_fd_(open_spare())
	{
		if (wake_fd_ < 0)
			say("eventfd: %s", std::strerror(errno));
	}

	~Impl()
	{
		clients_.clear();
		if (wake_fd_ >= 0)
			close(wake_fd_);
		if (spare_fd_ >= 0)
			close(spare_fd_);
	}

	ServerStats stats;

	bool ready() const { return wake_fd_ >= 0; }

	int run(Stick &stick)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		stick_ = &stick;
		for (;;) {
			const short listening = rest_until_ ? 0 : POLLIN;
			std::vector<pollfd> fds = {
				{listen_fd_, listening, 0}, {wake_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
			std::vector<Client *> polled;
			for (auto &[id, client] : clients_) {
				short events = client->state == State::Closing ? 0 : POLLIN;
				if (!client->out.empty())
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
				if (!c.dead && (revents & (POLLIN | POLLHUP | POLLERR)) &&
				    c.state != State::Closing)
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
		std::optional<Clock::time_point> first = rest_until_;
		auto consider = [&first](const std::optional<Clock::time_point> &t) {
			if (t && (!first || *t < *first))
				first = t;
		};
		for (const auto &[id, client] : clients_)
			consider(client->deadline);
		for (const auto &[key, source] : sources_)
			consider(source.quiet_until);
		if (!first)
			return -1;
		const auto left =
			std::chrono::duration_cast<std::chrono::milliseconds>(*first - Clock::now());
		return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
	}

	static int open_spare()
	{
		const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			say("no spare descriptor (/dev/null: %s)", std::strerror(errno));
		return fd;
	}

	void accept_clients()
	{
		for (;;) {
			sockaddr_storage address{};
			socklen_t length = sizeof address;
			const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length,
					       SOCK_NONBLOCK | SOCK_CLOEXEC);
			if (fd >= 0) {
				if (accept_failing_) {
					say("accepting connections again (%llu closed unserved)",
					    static_cast<unsigned long long>(unserved_));
					accept_failing_ = false;
				}
				admit(fd, address);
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
				say("accept: %s; closing new connections until it passes",
				    std::strerror(error));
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

	enum class Refusal { Closed, NoneWaiting, Impossible };

	// Gives up the spare descriptor to take one connection and close it.
	Refusal refuse_with_spare()
	{
		if (spare_fd_ < 0)
			return Refusal::Impossible;
		close(spare_fd_);
		const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
		const int error = errno;
		if (fd >= 0)
			close(fd);
		spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
		if (fd >= 0)
			return Refusal::Closed;
		return error == EAGAIN || error == EWOULDBLOCK ? Refusal::NoneWaiting : Refusal::Impossible;
	}

	void admit(int fd, const sockaddr_storage &address)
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
			refusal = "locked out for " +
				  std::to_string(seconds(found->second.locked_until - now)) + " s after " +
				  std::to_string(found->second.failures) + " wrong passwords";
		else if (owners >= settings_.max_clients)
			refusal = std::to_string(settings_.max_clients) +
				  " clients already";  // guests would yield
		else if (at_salt >= kMaxClientsAtSalt)
			refusal = std::to_string(kMaxClientsAtSalt) + " connections at the salt already";
		else if (at_salt_here >= kMaxClientsAtSaltPerSource)
			refusal = std::to_string(kMaxClientsAtSaltPerSource) + " connections from " + host +
				  " at the salt already";
		if (!refusal.empty()) {
			if (!summed_up(remember(key, host), &Source::refused))
				say("refused %s: %s", peer.c_str(), refusal.c_str());
			close(fd);
			return;
		}
		const auto salt = make_salt();
		if (!salt) {
			say("refused %s: no random salt from the system", peer.c_str());
			close(fd);
			return;
		}
		// Each line goes out as it comes; the clients wait on them.
		const int on = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
		auto client = std::make_unique<Client>();
		client->id = ++last_id_;
		client->fd = fd;
		client->salt = *salt;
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
				queue(c, tuned_line(stick_->frequency()) +
						 "\n");  // a reset, or a guest's display put back
			else
				stick_->request_tune(c.id, *kHz);
		} else if (!c.authenticated) {
			// Guests change nothing.
		} else if (line == "D0" || line == "D1" || line == "D2") {
			// De-emphasis is set at power-up; the echo only keeps the client content.
			queue(c, line + "\n");
		} else if (line == "S") {
			stick_->request_scan(c.id, c.scan);
		} else if (line.size() > 2 && line[0] == 'S' &&
			   (line[1] == 'a' || line[1] == 'b' || line[1] == 'c')) {
			if (const auto kHz = parse_decimal(line.substr(2))) {
				int32_t &field = line[1] == 'a'   ? c.scan.start_kHz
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
		const bool good = !settings_.password || answer_matches(c.salt, *settings_.password, answer);
		// A guest's client answers with no password at all; anything else
		// is a guess, and slowed down as one.
		const bool guess = !good && !(settings_.guests &&
					      (answer.empty() || answer_matches(c.salt, "", answer)));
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

	// Counts a wrong answer and locks its source out once it has given too
	// many; whether to log it.
	bool count_failure(Client &c)
	{
		++stats.failed_logins_total;
		Source &s = remember(c.source, c.source_text);
		const auto now = Clock::now();
		if (now - s.last_failure > kForgetFailures)
			s.failures = 0;
		s.last_failure = now;
		if (++s.failures >= kFreeFailures) {
			const int doublings = std::min(s.failures - kFreeFailures, 20);
			s.locked_until = now + std::min<Clock::duration>(kFirstLockout * (1 << doublings),
									 kLongestLockout);
		}
		if (summed_up(s, &Source::wrong)) {
			c.quiet = true;
			return false;
		}
		return true;
	}

	// A slot for a client past the login: a login with the password takes
	// the last guest's when none is free; a guest takes a free one only.
	bool make_room(Client &c, bool with_password)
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

	Source &remember(const std::string &key, const std::string &text)
	{
		auto it = sources_.find(key);
		if (it != sources_.end())
			return it->second;
		if (sources_.size() >= kMaxSources) {
			// The one whose lock-out ended first; a flood from many
			// addresses makes the others forget a little sooner.
			sources_.erase(std::min_element(
				sources_.begin(), sources_.end(), [](const auto &a, const auto &b) {
					return a.second.locked_until < b.second.locked_until;
				}));
		}
		Source &s = sources_[key];
		s.text = text;
		return s;
	}

	// True when the event goes into the source's next summary line; false
	// when it is to be logged, which starts one.
	static bool summed_up(Source &s, unsigned Source::*counter)
	{
		if (s.quiet_until) {
			++(s.*counter);
			return true;
		}
		s.quiet_since = Clock::now();
		s.quiet_until = *s.quiet_since + kLogInterval;
		return false;
	}

	static void tell(Source &s, Clock::time_point now)
	{
		if (s.wrong + s.refused + s.unanswered == 0)
			return;
		say("%s, in %lld s: %u wrong passwords, %u connections refused, %u without an answer",
		    s.text.c_str(), seconds(now - s.quiet_since.value_or(now)), s.wrong, s.refused,
		    s.unanswered);
		s.wrong = s.refused = s.unanswered = 0;
	}

	// Summaries due, and sources with nothing left to remember.
	void review_sources(Clock::time_point now)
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
		if (!c.dead && !c.out.add(text))
			drop(c, "output buffer full");
	}

	void flush(Client &c)
	{
		if (c.dead)
			return;
		const OutputQueue::Sent sent = c.out.send_to(c.fd);
		if (sent == OutputQueue::Sent::Failed)
			drop(c, nullptr);
		else if (sent == OutputQueue::Sent::All && c.state == State::Closing)
			drop(c, nullptr);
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
				drop(*client,
				     client->state == State::Login ? "no answer to the salt" : nullptr);
		}
		review_sources(now);
	}

	void drop(Client &c, const char *why)
	{
		if (c.dead)
			return;
		const bool was_in_session = c.state == State::InSession;
		c.dead = true;
		wake();  // the poll loop frees the slot, whichever thread got here
		if (why)
			++stats.dropped_clients_total;
		// A connection that never answered is a stranger's as often as not.
		bool told = !c.quiet;
		if (c.state == State::Login) {
			Source &s = remember(c.source, c.source_text);
			if (c.quiet)
				++s.unanswered;
			else
				told = !summed_up(s, &Source::unanswered);
		}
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

	void remove_dead()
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

	void count_out(const Client &c)
	{
		--stats.clients_connected;
		if (c.admitted)
			--stats.clients_logged_in;
	}

	// Sends X to every client, once and without waiting, closes them all
	// and stops the stick.
	int finish(int status, const char *why = nullptr)
	{
		for (auto &[id, client] : clients_) {
			queue(*client, "X\n");
			client->state = State::Closing;
			flush(*client);
			count_out(*client);
		}
		clients_.clear();
		stick_->stop();
		if (why)
			say("%s", why);
		const auto now = Clock::now();
		for (auto &[key, source] : sources_)
			tell(source, now);
		say("%llu failed logins, %llu clients dropped",
		    static_cast<unsigned long long>(stats.failed_logins_total.load()),
		    static_cast<unsigned long long>(stats.dropped_clients_total.load()));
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
	std::map<std::string, Source> sources_;  // by source_of's key
	int spare_fd_;                           // given up to refuse a connection when none is left
	bool accept_failing_ = false;
	uint64_t unserved_ = 0;                        // connections closed at once meanwhile
	std::optional<Clock::time_point> rest_until_;  // the listener is not polled until then
};

Server::Server(int listen_fd, int signal_fd, const ServerSettings &settings)
    : impl_(std::make_unique<Impl>(listen_fd, signal_fd, settings))
{}

Server::~Server() = default;

bool Server::ready() const
{
	return impl_->ready();
}

const ServerStats &Server::stats() const
{
	return impl_->stats;
}

int descriptors_needed(int max_clients)
{
	return max_clients + kMaxClientsAtSalt + kOwnDescriptors;
}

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
