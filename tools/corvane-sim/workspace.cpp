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

bool Workspace::create(std::string &error)
{
	std::string pattern = temp_dir();
	if (pattern.size() > 1 && pattern.back() == '/')
		pattern.pop_back();
	pattern += "/corvane-sim-XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (!mkdtemp(name.data())) {
		error = "cannot create " + pattern + ": " + std::strerror(errno);
		return false;
	}
	dir_ = name.data();
	// The configuration quotes paths; a quote or line break cannot be quoted.
	if (dir_.find_first_of("\"\n") != std::string::npos) {
		error = "the temporary directory " + dir_ + " has a quote or a line break in its path";
		return false;
	}
	return true;
}

bool Workspace::write_file(const std::string &name, const std::string &text, std::string &path,
			   std::string &error)
{
	path = dir_ + "/" + name;
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0) {
		error = "cannot create " + path + ": " + std::strerror(errno);
		return false;
	}
	files_.push_back(path);
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			const int failed = errno;
			close(fd);
			error = "cannot write " + path + ": " + std::strerror(failed);
			return false;
		}
		done += static_cast<size_t>(n);
	}
	if (close(fd) != 0) {
		error = "cannot write " + path + ": " + std::strerror(errno);
		return false;
	}
	return true;
}

void Workspace::remove()
{
	for (const std::string &f : files_)
		unlink(f.c_str());
	files_.clear();
	if (!dir_.empty()) {
		rmdir(dir_.c_str());
		dir_.clear();
	}
}

}  // namespace corvane_sim_tool
