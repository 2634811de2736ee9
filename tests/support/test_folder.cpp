// SPDX-License-Identifier: MIT
// The test program's temporary folder: mkdtemp under TMPDIR, removed at exit.
#include "corvane_test_folder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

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
		const char *tmp = std::getenv("TMPDIR");
		std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-test.XXXXXX";
		std::vector<char> name(pattern.begin(), pattern.end());
		name.push_back('\0');
		if (mkdtemp(name.data()) == nullptr)
			throw std::runtime_error("cannot make a folder like " + pattern);
		made_folder = name.data();
		std::atexit(remove_folder);
		return made_folder + "/";
	}();
	return folder;
}

}  // namespace corvane_test
