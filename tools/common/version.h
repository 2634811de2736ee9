// SPDX-License-Identifier: MIT
// version.h - what --version prints, from the project's one version number.
#ifndef CORVANE_TOOLS_VERSION_H
#define CORVANE_TOOLS_VERSION_H

#include <string>

namespace corvane_tools {

// "corvane-rds (corvane) 0.1.0" and a newline: the first line as help2man
// and packagers expect it.
std::string version_text(const char *program);

// The version alone, "0.1.0".
const char *version();

}  // namespace corvane_tools

#endif
