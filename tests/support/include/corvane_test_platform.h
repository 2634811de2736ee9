// SPDX-License-Identifier: MIT
// The few calls of the native tests that differ between Linux and Windows:
// a folder made, a variable set, a device that never ends, a pipe read by
// its path (Linux only: /dev/fd has no Windows counterpart), and whether the
// Windows program runs under Wine, whose behaviour is not Windows'.
#ifndef CORVANE_TEST_PLATFORM_H
#define CORVANE_TEST_PLATFORM_H

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace corvane_test {

#ifdef _WIN32
constexpr bool kPipesHavePaths = false;
// Under Wine /dev/zero would open too, which Windows itself has not.
constexpr const char *kEndlessDevice = "NUL";
inline int make_folder(const std::string &path)
{
	return _mkdir(path.c_str());
}
inline void set_env(const char *name, const char *value)
{
	_putenv_s(name, value);
}
inline int make_pipe(int fds[2])
{
	return _pipe(fds, 65536, _O_BINARY);
}
// Wine's ntdll has a function that Windows' has not.
inline bool under_wine()
{
	const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
	return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
constexpr bool kPipesHavePaths = true;
constexpr const char *kEndlessDevice = "/dev/zero";
inline int make_folder(const std::string &path)
{
	return mkdir(path.c_str(), 0700);
}
inline void set_env(const char *name, const char *value)
{
	setenv(name, value, 1);
}
inline int make_pipe(int fds[2])
{
	return pipe(fds);
}
inline bool under_wine()
{
	return false;
}
#endif

}  // namespace corvane_test

#endif
