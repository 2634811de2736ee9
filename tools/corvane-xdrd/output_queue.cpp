// SPDX-License-Identifier: MIT
// output_queue.cpp - one client's unsent output and its non-blocking send.
#include "output_queue.h"

#include <sys/socket.h>

#include <cerrno>

namespace corvane_xdrd {

bool OutputQueue::add(const std::string &text)
{
	if (unsent() + text.size() > limit_)
		return false;
	buffer_ += text;
	return true;
}

OutputQueue::Sent OutputQueue::send_to(int fd)
{
	while (!empty()) {
		const ssize_t n = send(fd, buffer_.data() + sent_, unsent(), MSG_NOSIGNAL);
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = 0;
			return Sent::Failed;
		}
		sent_ += static_cast<size_t>(n);
	}
	if (empty()) {
		buffer_.clear();
		sent_ = 0;
		return Sent::All;
	}
	// What went out is let go of now and then, not on every send: erasing
	// the front moves the rest.
	if (sent_ > limit_) {
		buffer_.erase(0, sent_);
		sent_ = 0;
	}
	return Sent::Partly;
}

}  // namespace corvane_xdrd
