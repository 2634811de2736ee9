// version.cpp - the --version text of every tool.
#include "version.h"

namespace corvane_tools {

std::string version_text(const char *program)
{
	return std::string(program) + " (corvane) " CORVANE_VERSION "\n";
}

}  // namespace corvane_tools
