// SPDX-License-Identifier: MIT
// http.h - the metrics endpoint: GET /metrics over HTTP/1.1, on a thread of
// its own so that a slow scraper never holds up the stick or the clients.
//
// Built for a scraper, not a browser's every wish: one request a connection,
// then the connection closes. Bounded everywhere: the request's size, the
// time to send it, the connections at once and from one source, so that a
// few silent connections cannot make the box look down to its monitoring.
#ifndef CORVANE_XDRD_HTTP_H
#define CORVANE_XDRD_HTTP_H

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "unique_fd.h"

namespace corvane_xdrd {

// A request longer than this (request line and headers) gets 431.
constexpr size_t kMaxRequestBytes = 8192;
// Connections served at once, and of those from one source (source.h). A
// new connection takes the place of the one that has been silent longest:
// of its own source's when that source has all its places, else of all.
constexpr int kMaxScrapers = 4;
constexpr int kMaxScrapersPerSource = 2;
// Time from the connection to the last byte of the answer, however the
// request trickles in: well under any scrape interval.
constexpr int kScrapeDeadline_ms = 5000;

// The status that answers a request's head (its request line and headers,
// whole and within kMaxRequestBytes); apart for the fuzzer.
int status_for_request(const std::string &head);

class MetricsEndpoint {
public:
	// `listen_fd` listens, non-blocking; `body` makes the metrics text, on
	// the endpoint's thread, once per scrape.
	MetricsEndpoint(corvane_tools::UniqueFd listen_fd, std::function<std::string()> body);
	~MetricsEndpoint();  // stops the thread
	MetricsEndpoint(const MetricsEndpoint &) = delete;
	MetricsEndpoint &operator=(const MetricsEndpoint &) = delete;

	// False when it could not set itself up (said why).
	[[nodiscard]] bool ready() const;

private:
	class Impl;
	std::unique_ptr<Impl> impl_;
	std::thread thread_;
};

}  // namespace corvane_xdrd

#endif
