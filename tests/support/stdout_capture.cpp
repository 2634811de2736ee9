// SPDX-License-Identifier: MIT
// The one capture of standard output: file descriptor 1 sent to a file, and
// put back when the capture goes.
#include "corvane_test_stdout.h"

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "corvane_test_folder.h"

namespace corvane_test {

namespace {

// msvcrt's tmpfile makes its file in the root of the drive, which a user may
// not write to and where parallel test programs draw the same names: there
// the file goes into the program's own folder.
std::FILE *capture_file()
{
#ifdef _WIN32
	static int made = 0;
	return std::fopen((test_folder() + "stdout." + std::to_string(++made)).c_str(), "w+b");
#else
	return std::tmpfile();
#endif
}

}  // namespace

StdoutCapture::StdoutCapture(Keep keep)
{
	// printf's buffer first, or lines printed before would land in the file.
	std::fflush(stdout);
	// /dev/null reads back as empty, so text() needs no case of its own.
	file_ = keep == Keep::Text ? capture_file() : std::fopen("/dev/null", "r+");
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
