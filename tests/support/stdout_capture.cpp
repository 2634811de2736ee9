// SPDX-License-Identifier: MIT
// The one capture of standard output: file descriptor 1 sent to a file, and
// put back when the capture goes.
#include "corvane_test_stdout.h"

#include <unistd.h>

#include <stdexcept>

namespace corvane_test {

StdoutCapture::StdoutCapture(Keep keep)
{
	// printf's buffer first, or lines printed before would land in the file.
	std::fflush(stdout);
	// /dev/null reads back as empty, so text() needs no case of its own.
	file_ = keep == Keep::Text ? std::tmpfile() : std::fopen("/dev/null", "r+");
	saved_fd_ = file_ != nullptr ? dup(STDOUT_FILENO) : -1;
	if (saved_fd_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) {
		if (saved_fd_ >= 0)
			close(saved_fd_);
		if (file_ != nullptr)
			std::fclose(file_);
		throw std::runtime_error("cannot redirect standard output");
	}
}

StdoutCapture::~StdoutCapture()
{
	std::fflush(stdout);
	dup2(saved_fd_, STDOUT_FILENO);
	close(saved_fd_);
	std::fclose(file_);
}

std::string StdoutCapture::text()
{
	std::fflush(stdout);
	std::string out;
	std::rewind(file_);
	char chunk[4096];
	for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;)
		out.append(chunk, n);
	// Writes through fd 1 go on at the end: its offset is the file's, shared.
	std::fseek(file_, 0, SEEK_END);
	return out;
}

}  // namespace corvane_test
