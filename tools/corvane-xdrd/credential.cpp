// SPDX-License-Identifier: MIT
// credential.cpp - reading the password credential.
#include "credential.h"

#include <sys/stat.h>

#include <cstdlib>

#include "corvane_input_file.h"

namespace corvane_xdrd {
namespace {

constexpr size_t kMaxCredentialBytes = 4096;

}  // namespace

Credential password_credential()
{
	Credential result;
	const char *directory = std::getenv("CREDENTIALS_DIRECTORY");
	if (!directory || !*directory)
		return result;
	const std::string path = std::string(directory) + "/" + kPasswordCredential;
	struct stat st {};
	if (stat(path.c_str(), &st) != 0)
		return result;  // the unit passes no password
	result.found = true;
	const auto file = corvane_common::read_input_file(path, kMaxCredentialBytes);
	if (file.status != corvane_common::InputFile::Status::Ok) {
		result.error = "credential " + path + ": " +
			       corvane_common::describe_problem(file, kMaxCredentialBytes);
		return result;
	}
	result.password = file.text.substr(0, file.text.find('\n'));
	if (!result.password.empty() && result.password.back() == '\r')
		result.password.pop_back();
	return result;
}

}  // namespace corvane_xdrd
