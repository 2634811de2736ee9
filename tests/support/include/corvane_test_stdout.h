// SPDX-License-Identifier: MIT
// The one capture of standard output for the native tests and the
// benchmarks: file descriptor 1 itself, so that the driver's printf lines
// are caught as well as anything written through C++ streams.
#ifndef CORVANE_TEST_STDOUT_H
#define CORVANE_TEST_STDOUT_H

#include <cstdio>
#include <string>

namespace corvane_test {

// Sends standard output elsewhere while it lives and puts the real one back
// when it goes. A test keeps the text in a temporary file and reads it with
// text(); a benchmark keeps nothing, so that the open lines of thousands of
// opens cost neither disk nor time.
class StdoutCapture {
public:
	enum class Keep { Text, Nothing };

	// Throws std::runtime_error when standard output cannot be redirected.
	explicit StdoutCapture(Keep keep = Keep::Text);
	~StdoutCapture();
	StdoutCapture(const StdoutCapture &) = delete;
	StdoutCapture &operator=(const StdoutCapture &) = delete;

	// Everything printed since the capture began (stdio's buffer flushed
	// first), or nothing when it keeps nothing; the capture goes on.
	std::string text();

private:
	std::FILE *file_ = nullptr;
	int saved_fd_ = -1;
};

}  // namespace corvane_test

#endif
