// SPDX-License-Identifier: MIT
// http.cpp - the metrics endpoint's poll loop.
#include "http.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "metrics.h"
#include "say.h"
#include "source_book.h"

namespace corvane_xdrd {
namespace {

using Clock = std::chrono::steady_clock;
using corvane_tools::say;
using corvane_tools::UniqueFd;

constexpr size_t kReadChunkBytes = 2048;
// How long the listener rests after an accept that failed otherwise than for
// want of a connection: short of descriptors it stays readable, and polling it
// at once would spin.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// Connections taken in one wake (the listener's backlog): a flood of them
// is taken in turns with reading the requests and the deadlines.
constexpr int kAcceptsPerWake = 16;

struct Scraper {
	UniqueFd fd;
	std::string source;  // source_of's key
	std::string in;
	std::string out;
	size_t sent = 0;
	Clock::time_point deadline;
	Clock::time_point last_heard;  // the connection, then its last byte
	bool answered = false;
};

// The length of the request's head up to its blank line (CRLF CRLF, or
// LF LF from a client that sends bare line feeds), or npos while it has
// not come whole.
size_t head_length(const std::string &in)
{
	const size_t crlf = in.find("\r\n\r\n");
	const size_t lf = in.find("\n\n");
	const size_t crlf_end = crlf == std::string::npos ? crlf : crlf + 4;
	const size_t lf_end = lf == std::string::npos ? lf : lf + 2;
	return std::min(crlf_end, lf_end);
}

const char *reason(int status)
{
	switch (status) {
	case 200:
		return "OK";
	case 400:
		return "Bad Request";
	case 404:
		return "Not Found";
	case 405:
		return "Method Not Allowed";
	default:
		return "Request Header Fields Too Large";
	}
}

std::string answer(int status, const std::string &body, bool head_only)
{
	std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
	text += std::string("Content-Type: ") +
		(status == 200 ? kMetricsContentType : "text/plain; charset=utf-8") + "\r\n";
	if (status == 405)
		text += "Allow: GET, HEAD\r\n";
	text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
	if (!head_only)
		text += body;
	return text;
}

}  // namespace

// The status code that answers a request's head (its request line and
// headers, whole and within kMaxRequestBytes): 200 for GET or HEAD of
// /metrics, 404 for another path, 405 for another method, 400 for a request
// line that is not one. The headers are not looked at.
int status_for_request(const std::string &head)
{
	const size_t line_end = head.find_first_of("\r\n");
	const std::string line = head.substr(0, line_end);
	const size_t first_space = line.find(' ');
	const size_t second_space =
		first_space == std::string::npos ? first_space : line.find(' ', first_space + 1);
	if (second_space == std::string::npos || line.find(' ', second_space + 1) != std::string::npos)
		return 400;
	const std::string method = line.substr(0, first_space);
	std::string target = line.substr(first_space + 1, second_space - first_space - 1);
	const std::string version = line.substr(second_space + 1);
	if (version != "HTTP/1.1" && version != "HTTP/1.0")
		return 400;
	target = target.substr(0, target.find('?'));  // a scraper's parameters change nothing
	if (target.empty() || target[0] != '/')
		return 400;
	if (target != "/metrics")
		return 404;
	if (method != "GET" && method != "HEAD")
		return 405;
	return 200;
}

class MetricsEndpoint::Impl {
public:
	Impl(UniqueFd listen_fd, std::function<std::string()> body)
	    : listen_fd_(std::move(listen_fd)), stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
	      body_(std::move(body))
	{
		if (!stop_fd_.valid())
			say("eventfd: %s", std::strerror(errno));
	}

	[[nodiscard]] bool ready() const { return stop_fd_.valid(); }

	void stop()
	{
		const uint64_t one = 1;
		if (write(stop_fd_.get(), &one, sizeof one) < 0) {
			// Already signalled.
		}
	}

	void run()
	{
		for (;;) {
			const bool resting = Clock::now() < resting_until_;
			std::vector<pollfd> fds = {{stop_fd_.get(), POLLIN, 0},
						   {resting ? -1 : listen_fd_.get(), POLLIN, 0}};
			for (const Scraper &s : scrapers_)
				fds.push_back(
					{s.fd.get(), static_cast<short>(s.answered ? POLLOUT : POLLIN), 0});
			if (poll(fds.data(), fds.size(), timeout_ms()) < 0 && errno != EINTR) {
				say("metrics: poll: %s", std::strerror(errno));
				return;
			}
			if (fds[0].revents & POLLIN)
				return;
			for (size_t i = 0; i < scrapers_.size(); ++i)
				if (fds[2 + i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))
					serve(scrapers_[i]);
			const auto now = Clock::now();
			for (auto it = scrapers_.begin(); it != scrapers_.end();)
				if (!it->fd.valid() || it->deadline <= now)
					it = scrapers_.erase(it);
				else
					++it;
			if (fds[1].revents & POLLIN)
				accept_scrapers();
		}
	}

private:
	int timeout_ms() const
	{
		const bool resting = Clock::now() < resting_until_;
		if (scrapers_.empty() && !resting)
			return -1;
		auto first = resting ? resting_until_ : scrapers_.front().deadline;
		for (const Scraper &s : scrapers_)
			first = std::min(first, s.deadline);
		const auto left =
			std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
		return left < 0 ? 0 : static_cast<int>(left) + 1;
	}

	void accept_scrapers()
	{
		for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
			sockaddr_storage address{};
			socklen_t length = sizeof address;
			UniqueFd fd(accept4(listen_fd_.get(), reinterpret_cast<sockaddr *>(&address), &length,
					    SOCK_NONBLOCK | SOCK_CLOEXEC));
			if (!fd.valid()) {
				const int error = errno;
				if (error == ECONNABORTED)
					continue;  // that one is gone; the next may be waiting
				if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
					return;
				if (!accept_failing_)
					say("metrics: accept: %s", std::strerror(error));
				accept_failing_ = true;  // said once until an accept succeeds
				resting_until_ = Clock::now() + kAcceptRest;
				return;
			}
			accept_failing_ = false;
			Scraper s;
			s.source = source_of(address).key;
			if (!make_room(s.source))
				continue;  // closed unanswered: a scraper retries at its next interval
			s.fd = std::move(fd);
			s.last_heard = Clock::now();
			s.deadline = s.last_heard + std::chrono::milliseconds(kScrapeDeadline_ms);
			scrapers_.push_back(std::move(s));
			// A scraper's request is usually there with its connection:
			// answered now, it cannot be the next one to give way.
			serve(scrapers_.back());
			if (!scrapers_.back().fd.valid())
				scrapers_.pop_back();
		}
	}

	// Closes the connection that has been silent longest, of `source` when
	// it has all its places, of any when all are taken; false when every
	// one that would do is being answered.
	bool make_room(const std::string &source)
	{
		const auto from_source = [&source](const Scraper &s) { return s.source == source; };
		const bool source_full = std::count_if(scrapers_.begin(), scrapers_.end(), from_source) >=
					 kMaxScrapersPerSource;
		if (!source_full && static_cast<int>(scrapers_.size()) < kMaxScrapers)
			return true;
		auto longest = scrapers_.end();
		for (auto it = scrapers_.begin(); it != scrapers_.end(); ++it) {
			if (it->answered || (source_full && !from_source(*it)))
				continue;
			if (longest == scrapers_.end() || it->last_heard < longest->last_heard)
				longest = it;
		}
		if (longest == scrapers_.end())
			return false;
		scrapers_.erase(longest);
		return true;
	}

	// Reads until the request's head is whole, then sends the answer.
	void serve(Scraper &s)
	{
		if (!s.answered) {
			char buffer[kReadChunkBytes];
			const ssize_t n = recv(s.fd.get(), buffer, sizeof buffer, 0);
			if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
				return;
			if (n <= 0) {
				finish(s);
				return;
			}
			s.in.append(buffer, static_cast<size_t>(n));
			s.last_heard = Clock::now();
			// Measured to its blank line: a body sent with the head in
			// one read is not part of the head's size.
			const size_t head = head_length(s.in);
			if (head == std::string::npos && s.in.size() <= kMaxRequestBytes)
				return;
			const int status = head <= kMaxRequestBytes ? status_for_request(s.in) : 431;
			const bool head_only = s.in.compare(0, 5, "HEAD ") == 0;
			s.out = answer(status, status == 200 ? body_() : std::string(reason(status)) + "\n",
				       head_only);
			s.answered = true;  // a request body, if any, is never read
		}
		while (s.sent < s.out.size()) {
			const ssize_t n =
				send(s.fd.get(), s.out.data() + s.sent, s.out.size() - s.sent, MSG_NOSIGNAL);
			if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
				return;
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			s.sent += static_cast<size_t>(n);
		}
		finish(s);
	}

	static void finish(Scraper &s) { s.fd.reset(); }

	const UniqueFd listen_fd_;
	const UniqueFd stop_fd_;
	const std::function<std::string()> body_;
	std::vector<Scraper> scrapers_;
	Clock::time_point resting_until_{};
	bool accept_failing_ = false;
};

MetricsEndpoint::MetricsEndpoint(UniqueFd listen_fd, std::function<std::string()> body)
    : impl_(std::make_unique<Impl>(std::move(listen_fd), std::move(body)))
{
	if (impl_->ready())
		thread_ = std::thread([this] { impl_->run(); });
}

MetricsEndpoint::~MetricsEndpoint()
{
	if (thread_.joinable()) {
		impl_->stop();
		thread_.join();
	}
}

bool MetricsEndpoint::ready() const
{
	return impl_->ready();
}

}  // namespace corvane_xdrd
