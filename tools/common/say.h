// SPDX-License-Identifier: MIT
// say.h - the tools' own lines on standard error, "corvane-rds: ...", after
// whatever the driver printed on standard output.
#ifndef CORVANE_TOOLS_SAY_H
#define CORVANE_TOOLS_SAY_H

#include <string>

namespace corvane_tools {

// The name every line starts with; main sets it before anything is said.
void set_program_name(const char *name);

// One line, printf-style, with the program's name and a newline added.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
// One line as it is, so that a '%' in it is never read as a format.
void say(const std::string &line);

}  // namespace corvane_tools

#endif
