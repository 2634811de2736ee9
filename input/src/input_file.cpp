// SPDX-License-Identifier: MIT
// input_file.cpp - bounded reading of a named file or pipe.
#include "corvane_input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane_input {
namespace {

// The two steps that differ by platform: opening without waiting for a
// writer, and reading a pipe to its end afterwards.
#ifdef _WIN32
// msvcrt's open() refuses a folder with EACCES, so a folder is told by its
// path first; opening a pipe does not wait there. Binary, as on Linux: a
// capture's bytes come as they are.
int open_to_read(const std::string &path, InputFile::Status &refusal)
{
	struct stat st {};
	if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
		refusal = InputFile::Status::IsDirectory;
		return -1;
	}
	refusal = InputFile::Status::CannotOpen;
	return open(path.c_str(), O_RDONLY | O_BINARY | O_NOINHERIT);
}

bool wait_for_writers(int)
{
	return true;
}
#else
// Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
int open_to_read(const std::string &path, InputFile::Status &refusal)
{
	refusal = InputFile::Status::CannotOpen;
	return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// A pipe with a writer is read to its end; one without reads as empty.
bool wait_for_writers(int fd)
{
	const int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}
#endif

// Closes the descriptor however the read ends.
class Descriptor {
public:
	explicit Descriptor(int fd) : fd_(fd) {}
	~Descriptor()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	Descriptor(const Descriptor &) = delete;
	Descriptor &operator=(const Descriptor &) = delete;
	int get() const { return fd_; }

private:
	int fd_;
};

InputFile failed(InputFile::Status status, int error_number = 0)
{
	InputFile f;
	f.status = status;
	f.error_number = error_number;
	return f;
}

}  // namespace

InputFile read_input_file(const std::string &path, size_t max_bytes)
{
	InputFile::Status refusal = InputFile::Status::CannotOpen;
	const Descriptor fd(open_to_read(path, refusal));
	if (fd.get() < 0)
		return failed(refusal, refusal == InputFile::Status::CannotOpen ? errno : 0);
	struct stat st {};
	if (fstat(fd.get(), &st) != 0)
		return failed(InputFile::Status::ReadFailed, errno);
	if (S_ISDIR(st.st_mode))
		return failed(InputFile::Status::IsDirectory);
	if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
		return failed(InputFile::Status::NotFileOrPipe);
	if (!wait_for_writers(fd.get()))
		return failed(InputFile::Status::ReadFailed, errno);

	InputFile f;
	char buffer[65536];
	for (;;) {
		const ssize_t n = read(fd.get(), buffer, sizeof buffer);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return failed(InputFile::Status::ReadFailed, errno);
		if (n == 0)
			break;
		if (f.text.size() + static_cast<size_t>(n) > max_bytes)
			return failed(InputFile::Status::TooLarge);
		f.text.append(buffer, static_cast<size_t>(n));
	}
	return f;
}

std::string describe_problem(const InputFile &file, size_t max_bytes)
{
	switch (file.status) {
	case InputFile::Status::Ok:
		return "";
	case InputFile::Status::CannotOpen:
	case InputFile::Status::ReadFailed:
		return std::string("cannot be read: ") + std::strerror(file.error_number);
	case InputFile::Status::IsDirectory:
		return "is a directory";
	case InputFile::Status::NotFileOrPipe:
		return "is not a regular file or a pipe";
	case InputFile::Status::TooLarge:
		return "is larger than " + std::to_string(max_bytes) + " bytes";
	}
	return "";
}

std::string cannot_read(const std::string &kind, const std::string &path, const InputFile &file,
			size_t max_bytes)
{
	if (file.status == InputFile::Status::CannotOpen)
		return "cannot read " + kind + " file '" + path + "': " + std::strerror(file.error_number);
	return path + ": " + describe_problem(file, max_bytes);
}

}  // namespace corvane_input
