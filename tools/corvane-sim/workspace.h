// SPDX-License-Identifier: MIT
// workspace.h - the private directory of one run: the configuration, the
// copies of the captures and, when needed, a link to the simulator.
#ifndef CORVANE_SIM_WORKSPACE_H
#define CORVANE_SIM_WORKSPACE_H

#include <string>
#include <vector>

namespace corvane_sim_tool {

// Removed when its owner goes, and by remove() before the runner ends by a
// signal, which runs no destructor: whatever the run ends by, short of a kill
// that cannot be caught, leaves nothing behind.
class Workspace {
public:
	Workspace() = default;
	~Workspace() { remove(); }
	Workspace(const Workspace &) = delete;
	Workspace &operator=(const Workspace &) = delete;

	// A new directory under TMPDIR, or /tmp.
	bool create(std::string &error);
	// A new file in it holding `text`; its path in `path`.
	bool write_file(const std::string &name, const std::string &text, std::string &path,
			std::string &error);
	// `path`, made in the directory by the caller, goes with it.
	void adopt(const std::string &path) { files_.push_back(path); }

	const std::string &dir() const { return dir_; }

	// Only unlink and rmdir: safe however the run is ending.
	void remove();

private:
	std::string dir_;
	std::vector<std::string> files_;
};

}  // namespace corvane_sim_tool

#endif
