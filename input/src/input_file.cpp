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
	// Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
	const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
	if (fd.get() < 0)
		return failed(InputFile::Status::CannotOpen, errno);
	struct stat st {};
	if (fstat(fd.get(), &st) != 0)
		return failed(InputFile::Status::ReadFailed, errno);
	if (S_ISDIR(st.st_mode))
		return failed(InputFile::Status::IsDirectory);
	if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
		return failed(InputFile::Status::NotFileOrPipe);
	// A pipe with a writer is read to its end; one without reads as empty.
	const int flags = fcntl(fd.get(), F_GETFL);
	if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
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
