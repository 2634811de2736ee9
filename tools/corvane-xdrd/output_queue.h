// SPDX-License-Identifier: MIT
// output_queue.h - what one client has yet to receive, bounded by the bytes
// still unsent: a client that reads slowly but keeps up is never dropped for
// what it has already taken.
#ifndef CORVANE_XDRD_OUTPUT_QUEUE_H
#define CORVANE_XDRD_OUTPUT_QUEUE_H

#include <cstddef>
#include <string>

namespace corvane_xdrd {

class OutputQueue {
public:
	explicit OutputQueue(size_t limit_bytes) : limit_(limit_bytes) {}

	// Adds the text; false, and nothing added, when the unsent bytes would
	// pass the limit.
	[[nodiscard]] bool add(const std::string &text);

	enum class Sent { All, Partly, Failed };
	// Sends what the socket takes without blocking; Failed leaves errno set
	// (0 for a peer that closed).
	Sent send_to(int fd);

	[[nodiscard]] bool empty() const { return sent_ == buffer_.size(); }
	[[nodiscard]] size_t unsent() const { return buffer_.size() - sent_; }

private:
	std::string buffer_;
	size_t sent_ = 0;  // bytes of buffer_ already sent
	size_t limit_;
};

}  // namespace corvane_xdrd

#endif
