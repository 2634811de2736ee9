// server.h - the XDR clients: login, commands, and the stream fanned out.
//
// One thread (the caller's) serves every client with poll(2); no client can
// hold it up, as each has a bounded output buffer and is dropped when that
// fills.
#ifndef CORVANE_XDRD_SERVER_H
#define CORVANE_XDRD_SERVER_H

#include <optional>
#include <string>

#include "stick.h"

namespace corvane_xdrd {

struct ServerSettings {
	// None: every client counts as authenticated, whatever it answers
	// (allowed on loopback only).
	std::optional<std::string> password;
	bool guests = false;  // a wrong answer makes a read-only guest, not a0
	int max_clients = 5;
};

// Serves clients on the listening socket `listen_fd` until SIGINT or SIGTERM
// (blocked in every thread, read here from `signal_fd`) or until the stick
// fails. Returns the exit status: 0 after a signal, 1 when the receiver is
// gone. The stick's thread has been asked to stop either way.
int serve(int listen_fd, int signal_fd, const ServerSettings &settings, Stick &stick);

}  // namespace corvane_xdrd

#endif
