// SPDX-License-Identifier: MIT
// source.h - whom the daemon's limits count together, on both listeners: an
// IPv4 address, mapped into IPv6 or not, or an IPv6 /64, which one
// subscriber usually holds whole.
#ifndef CORVANE_XDRD_SOURCE_H
#define CORVANE_XDRD_SOURCE_H

#include <sys/socket.h>

#include <string>

namespace corvane_xdrd {

struct SourceOf {
	std::string key;   // bytes, compared only
	std::string text;  // for the log: "192.0.2.1", "2001:db8::/64"
};

[[nodiscard]] SourceOf source_of(const sockaddr_storage &address);

}  // namespace corvane_xdrd

#endif
