// SPDX-License-Identifier: MIT
// version.cpp - the --version text of every tool.
#include "version.h"

namespace corvane_tools {

std::string version_text(const char *program)
{
	return std::string(program) + " (corvane) " CORVANE_VERSION "\n";
}

const char *version()
{
	return CORVANE_VERSION;
}

}  // namespace corvane_tools
