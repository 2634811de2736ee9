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

// The unit's password, when the directory is set and holds the file: its
// first line (empty: no password). False, with the message, when the file is
// there but cannot be read.
bool password_credential(std::optional<std::string> &password, std::string &error);

}  // namespace corvane_xdrd

#endif
