// SPDX-License-Identifier: MIT
// unique_fd.h - one file descriptor with one owner: closed when the owner
// goes, handed on by a move and never copied, so that no two owners close it.
#ifndef CORVANE_TOOLS_UNIQUE_FD_H
#define CORVANE_TOOLS_UNIQUE_FD_H

#include <unistd.h>

namespace corvane_tools {

class UniqueFd {
public:
	UniqueFd() = default;
	// Takes `fd`; a negative one (a failed call's result) owns nothing.
	explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
	~UniqueFd() { reset(); }

	UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
	UniqueFd &operator=(UniqueFd &&other) noexcept
	{
		if (this != &other)
			reset(other.release());
		return *this;
	}
	UniqueFd(const UniqueFd &) = delete;
	UniqueFd &operator=(const UniqueFd &) = delete;

	[[nodiscard]] int get() const noexcept { return fd_; }
	[[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

	// Closes the one held, if any, and takes `fd`.
	void reset(int fd = -1) noexcept
	{
		if (fd_ >= 0)
			close(fd_);
		fd_ = fd < 0 ? -1 : fd;
	}

	// Gives the descriptor up without closing it.
	[[nodiscard]] int release() noexcept
	{
		const int fd = fd_;
		fd_ = -1;
		return fd;
	}

private:
	int fd_ = -1;
};

}  // namespace corvane_tools

#endif
