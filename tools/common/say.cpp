// SPDX-License-Identifier: MIT
// say.cpp - the tools' lines on standard error.
#include "say.h"

#include <cstdarg>
#include <cstdio>

namespace corvane_tools {
namespace {

// Set once by main before any thread starts, read by all of them after.
const char *g_program = "corvane";

}  // namespace

void set_program_name(const char *name)
{
	g_program = name;
}

void say(const char *format, ...)
{
	std::fflush(stdout);  // the driver's lines first, in order
	std::fprintf(stderr, "%s: ", g_program);
	va_list args;
	va_start(args, format);
	std::vfprintf(stderr, format, args);
	va_end(args);
	std::fputc('\n', stderr);
}

void say(const std::string &line)
{
	say("%s", line.c_str());
}

}  // namespace corvane_tools
