// SPDX-License-Identifier: MIT
// launch.cpp - the command started with the simulator in place, and the
// ending signals held, passed on and ended by.
#include "launch.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "corvane_sim.h"

namespace corvane_sim_tool {

bool simulator_library(std::string &path, std::string &error)
{
	Dl_info info{};
	if (dladdr(reinterpret_cast<void *>(&corvane_sim_configure), &info) == 0 || !info.dli_fname) {
		error = "cannot locate libcorvane_sim.so";
		return false;
	}
	path = std::filesystem::absolute(info.dli_fname).lexically_normal().string();
	return true;
}

namespace {

// ld.so splits LD_PRELOAD at spaces and colons: such a path would preload
// nothing, and the command would reach the real hidapi and a real stick.
bool preloadable(const std::string &path)
{
	return path.find_first_of(" \t\n:") == std::string::npos;
}

}  // namespace

bool preload_path(const std::string &library, Workspace &workspace, std::string &path, std::string &error)
{
	if (preloadable(library)) {
		path = library;
		return true;
	}
	const std::string link = workspace.dir() + "/libcorvane_sim.so";
	if (!preloadable(link)) {
		error = "cannot preload " + library + ": its path and the temporary directory " +
			workspace.dir() + " both have a space or ':' (set TMPDIR to a directory without one)";
		return false;
	}
	if (symlink(library.c_str(), link.c_str()) != 0) {
		error = "cannot link " + link + ": " + std::strerror(errno);
		return false;
	}
	workspace.adopt(link);
	path = link;
	return true;
}

namespace {

volatile pid_t child_pid = 0;

// Every signal whose default is to end a process, apart from the runner's
// own faults (SIGSEGV and the like, which no one sends to end a run): each
// ends a run the same way, the private directory and the testbed gone and
// the command, once started, ended by it first.
std::vector<int> ending_signals()
{
	std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
				 SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO};
#ifdef SIGSTKFLT
	sigs.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
	sigs.push_back(SIGPWR);
#endif
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
		sigs.push_back(sig);
	return sigs;
}

// How the runner was started: restored in the command.
struct Inherited {
	sigset_t mask;
	std::map<int, struct sigaction> actions;
};
Inherited inherited;
sigset_t endings;  // those the runner handles: not ignored when it started

void forward_signal(int sig, siginfo_t *info, void *)
{
	// A terminal sends its Ctrl-C and quit to the whole foreground group, the
	// command included; only one sent to the runner alone is passed on.
	if ((sig == SIGINT || sig == SIGQUIT) && info && info->si_code == SI_KERNEL)
		return;
	if (child_pid > 0)
		kill(child_pid, sig);
}

}  // namespace

void hold_endings()
{
	sigemptyset(&endings);
	for (int sig : ending_signals()) {
		struct sigaction old {};
		sigaction(sig, nullptr, &old);
		inherited.actions[sig] = old;
		if (old.sa_handler != SIG_IGN)
			sigaddset(&endings, sig);
	}
	sigprocmask(SIG_BLOCK, &endings, &inherited.mask);
	struct sigaction action {};
	action.sa_sigaction = forward_signal;
	action.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&action.sa_mask);
	for (const auto &[sig, old] : inherited.actions)
		if (sigismember(&endings, sig))
			sigaction(sig, &action, nullptr);
}

void restore_inherited_signals()
{
	for (const auto &[sig, old] : inherited.actions)
		sigaction(sig, &old, nullptr);
	sigprocmask(SIG_SETMASK, &inherited.mask, nullptr);
}

int pending_ending(Workspace &workspace, const std::function<void()> &undo)
{
	sigset_t pending;
	sigpending(&pending);
	for (const auto &[sig, old] : inherited.actions) {
		if (sigismember(&endings, sig) && sigismember(&pending, sig)) {
			if (undo)
				undo();
			workspace.remove();
			return -sig;
		}
	}
	return 0;
}

int end_as(int status)
{
	if (status >= 0)
		return status;
	const int sig = -status;
	std::signal(sig, SIG_DFL);
	raise(sig);
	// Held until now, while the run was being set up or ended.
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, sig);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	return 128 + sig;  // not reached: the signal ends the process
}

std::string prepend_preload(const std::string &entry)
{
	const char *preload = std::getenv("LD_PRELOAD");
	return preload && *preload ? entry + ":" + preload : entry;
}

int run(const Options &o, Workspace &workspace, const std::vector<std::pair<std::string, std::string>> &env,
	const std::function<void()> &after)
{
	if (const int ending = pending_ending(workspace, after))
		return ending;
	const pid_t pid = fork();
	if (pid < 0) {
		std::fprintf(stderr, "%s: fork: %s\n", kProgram, std::strerror(errno));
		if (after)
			after();
		workspace.remove();
		return kCannotRunExit;
	}
	if (pid == 0) {
		restore_inherited_signals();
		for (const auto &[name, value] : env)
			setenv(name.c_str(), value.c_str(), 1);
		execvp(o.command[0], o.command.data());
		std::fprintf(stderr, "%s: cannot run '%s': %s\n", kProgram, o.command[0],
			     std::strerror(errno));
		_exit(kCannotRunExit);
	}
	child_pid = pid;
	// Signals held during the set-up are passed on now.
	sigprocmask(SIG_SETMASK, &inherited.mask, nullptr);
	sigprocmask(SIG_UNBLOCK, &endings, nullptr);
	// Waited for without reaping, so that its pid cannot be reused by another
	// process while a signal may still be passed on to it.
	siginfo_t ended{};
	while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
	}
	sigprocmask(SIG_BLOCK, &endings, nullptr);
	child_pid = 0;
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (after)
		after();
	workspace.remove();
	return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace corvane_sim_tool
