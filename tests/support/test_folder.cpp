// SPDX-License-Identifier: MIT
// The test program's temporary folder: a new one under TMPDIR (Windows: its
// temporary folder), removed at exit.
#include "corvane_test_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace corvane_test {

namespace {

std::string made_folder;

void remove_folder()
{
	std::error_code ec;
	std::filesystem::remove_all(made_folder, ec);
}

}  // namespace

const std::string &test_folder()
{
	static const std::string folder = [] {
		// create_directory fails on a name that is taken, as mkdtemp's
		// does, and exists on both systems.
		const std::filesystem::path base = std::filesystem::temp_directory_path();
		std::random_device random;
		for (int attempt = 0; attempt < 100; ++attempt) {
			char name[32];
			std::snprintf(name, sizeof name, "corvane-test.%08x",
				      static_cast<unsigned>(random()));
			std::error_code ec;
			if (std::filesystem::create_directory(base / name, ec)) {
				made_folder = (base / name).string();
				std::atexit(remove_folder);
				return made_folder + "/";
			}
		}
		throw std::runtime_error("cannot make a folder in " + base.string());
	}();
	return folder;
}

}  // namespace corvane_test
