// The one capture of standard output for the native tests and the
// benchmarks: file descriptor 1 itself, so that the driver's printf lines
// are caught as well as anything written through C++ streams.
#ifndef CORVANE_TEST_STDOUT_H
#define CORVANE_TEST_STDOUT_H

#include <cstdio>
#include <string>

namespace corvane_test {

// Sends standard output to a temporary file while it lives and puts the real
// one back when it goes. A benchmark keeps one to quieten the open lines; a
// test reads what was printed with text().
class StdoutCapture {
public:
	// Throws std::runtime_error when standard output cannot be redirected.
	StdoutCapture();
	~StdoutCapture();
	StdoutCapture(const StdoutCapture &) = delete;
	StdoutCapture &operator=(const StdoutCapture &) = delete;

	// Everything printed since the capture began (stdio's buffer flushed
	// first); the capture goes on.
	std::string text();

private:
	std::FILE *file_ = nullptr;
	int saved_fd_ = -1;
};

} // namespace corvane_test

#endif
