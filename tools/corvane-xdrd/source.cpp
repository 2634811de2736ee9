// SPDX-License-Identifier: MIT
// source.cpp - a peer's address to the source its limits count under.
#include "source.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace corvane_xdrd {

// The key is 4 raw bytes for IPv4 and 8 for IPv6, so the two kinds never compare equal. Any family
// but AF_INET is read as IPv6.
SourceOf source_of(const sockaddr_storage &address)
{
	char host[INET6_ADDRSTRLEN] = "?";
	in_addr in4{};
	if (address.ss_family == AF_INET) {
		in4 = reinterpret_cast<const sockaddr_in &>(address).sin_addr;
	} else {
		const in6_addr &in6 = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
		if (!IN6_IS_ADDR_V4MAPPED(&in6)) {
			// The low 8 bytes stay zero, so 2001:db8::1 is told as 2001:db8::/64.
			in6_addr prefix{};
			std::memcpy(prefix.s6_addr, in6.s6_addr, 8);
			inet_ntop(AF_INET6, &prefix, host, sizeof host);
			return {std::string(reinterpret_cast<const char *>(prefix.s6_addr), 8),
				std::string(host) + "/64"};
		}
		std::memcpy(&in4, in6.s6_addr + 12, sizeof in4);
	}
	inet_ntop(AF_INET, &in4, host, sizeof host);
	// The length is explicit because address bytes may be zero, as in 10.0.0.1.
	return {std::string(reinterpret_cast<const char *>(&in4), sizeof in4), host};
}

}  // namespace corvane_xdrd
