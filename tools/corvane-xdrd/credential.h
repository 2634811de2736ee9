// SPDX-License-Identifier: MIT
// credential.h - the password as the service manager hands it over: a file
// in $CREDENTIALS_DIRECTORY, readable by this process only, never on a
// command line or in an environment.
#ifndef CORVANE_XDRD_CREDENTIAL_H
#define CORVANE_XDRD_CREDENTIAL_H

#include <optional>
#include <string>

namespace corvane_xdrd {

// The credential's name, as the unit's LoadCredential= gives it.
constexpr const char *kPasswordCredential = "password";

struct Credential {
	bool found = false;    // the directory is set and holds the file
	std::string password;  // its first line; empty: no password
	std::string error;     // one line, when it could not be read
};

Credential password_credential();

}  // namespace corvane_xdrd

#endif
