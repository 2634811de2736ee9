// SPDX-License-Identifier: MIT
// stats.h - the daemon's counters: kept by the server, read by the log and
// the metrics endpoint.
#ifndef CORVANE_XDRD_STATS_H
#define CORVANE_XDRD_STATS_H

#include <atomic>
#include <cstdint>

namespace corvane_xdrd {

struct ServerStats {
	std::atomic<int64_t> clients_connected{0};       // accepted and still open
	std::atomic<int64_t> clients_logged_in{0};       // of those, past the login
	std::atomic<uint64_t> failed_logins_total{0};    // wrong answers to the salt
	std::atomic<uint64_t> dropped_clients_total{0};  // closed by the daemon
};

}  // namespace corvane_xdrd

#endif
