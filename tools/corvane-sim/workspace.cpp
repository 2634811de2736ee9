// SPDX-License-Identifier: MIT
// workspace.cpp - the run's private directory, made and removed.
#include "workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace corvane_sim_tool {
namespace {

// TMPDIR, or /tmp, as an absolute path: the command may change directory
// before the simulator reads its configuration.
std::string temp_dir()
{
	const char *dir = std::getenv("TMPDIR");
	return std::filesystem::absolute(dir && *dir ? dir : "/tmp").lexically_normal().string();
}

}  // namespace

std::optional<Refusal> Workspace::create()
{
	std::string pattern = temp_dir();
	if (pattern.size() > 1 && pattern.back() == '/') {
		pattern.pop_back();
	}
	pattern += "/corvane-sim-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (!mkdtemp(name.data())) {
		return setup_failure("cannot create " + pattern + ": " + std::strerror(errno));
	}
	dir_ = name.data();
	// The configuration quotes paths; a quote or line break cannot be quoted.
	if (dir_.find_first_of("\"\n") != std::string::npos) {
		return setup_failure("the temporary directory " + dir_ +
				     " has a quote or a line break in its path");
	}
	return std::nullopt;
}

std::optional<Refusal> Workspace::write_file(const std::string &name, const std::string &text,
					     std::string &path)
{
	path = dir_ + "/" + name;
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0) {
		return setup_failure("cannot create " + path + ": " + std::strerror(errno));
	}
	files_.push_back(path);
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			const int error = errno;
			close(fd);
			return setup_failure("cannot write " + path + ": " + std::strerror(error));
		}
		done += static_cast<size_t>(n);
	}
	if (close(fd) != 0) {
		return setup_failure("cannot write " + path + ": " + std::strerror(errno));
	}
	return std::nullopt;
}

void Workspace::remove()
{
	for (const std::string &f : files_) {
		unlink(f.c_str());
	}
	files_.clear();
	if (!dir_.empty()) {
		rmdir(dir_.c_str());
		dir_.clear();
	}
}

}  // namespace corvane_sim_tool
