// SPDX-License-Identifier: MIT
// credential.cpp - reading the password credential.
#include "credential.h"

#include <sys/stat.h>

#include <cstdlib>

#include "corvane_input_file.h"

namespace corvane_xdrd {
namespace {

// Looks for the password file in the service manager's credentials directory and keeps three
// outcomes apart: true with no value when none is found, true with the file's first line, false
// with a message when reading it fails.
constexpr size_t kMaxCredentialBytes = 4096;

}  // namespace

bool password_credential(std::optional<std::string> &password, std::string &error)
{
	password.reset();
	const char *directory = std::getenv("CREDENTIALS_DIRECTORY");
	if (!directory || !*directory)
		return true;
	const std::string path = std::string(directory) + "/" + kPasswordCredential;
	struct stat st {};
	if (stat(path.c_str(), &st) != 0)
		return true;  // the unit passes no password
	const auto file = corvane_input::read_input_file(path, kMaxCredentialBytes);
	if (file.status != corvane_input::InputFile::Status::Ok) {
		error = "credential " + path + ": " +
			corvane_input::describe_problem(file, kMaxCredentialBytes);
		return false;
	}
	// Without a newline, find gives npos and substr keeps the whole text; "abc\r\nnote" ends up as
	// "abc".
	std::string line = file.text.substr(0, file.text.find('\n'));
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	password = line;
	return true;
}

}  // namespace corvane_xdrd
