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
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
		sigs.push_back(sig);
	}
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
	if ((sig == SIGINT || sig == SIGQUIT) && info && info->si_code == SI_KERNEL) {
		return;
	}
	if (child_pid > 0) {
		kill(child_pid, sig);
	}
}

}  // namespace

void hold_endings()
{
	sigemptyset(&endings);
	for (int sig : ending_signals()) {
		struct sigaction old {};
		sigaction(sig, nullptr, &old);
		inherited.actions[sig] = old;
		if (old.sa_handler != SIG_IGN) {
			sigaddset(&endings, sig);
		}
	}
	sigprocmask(SIG_BLOCK, &endings, &inherited.mask);
	struct sigaction action {};
	action.sa_sigaction = forward_signal;
	action.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&action.sa_mask);
	for (const auto &[sig, old] : inherited.actions) {
		if (sigismember(&endings, sig)) {
			sigaction(sig, &action, nullptr);
		}
	}
}

namespace {

// Ends the runner by `sig`, as the default action would.
[[noreturn]] void die_by(int sig)
{
	std::signal(sig, SIG_DFL);
	raise(sig);
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, sig);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	std::_Exit(128 + sig);  // not reached: the signal ends the process
}

}  // namespace

void end_if_signalled(Workspace &workspace, const std::function<void()> &undo)
{
	sigset_t pending;
	sigpending(&pending);
	for (const auto &[sig, old] : inherited.actions) {
		if (sigismember(&endings, sig) && sigismember(&pending, sig)) {
			if (undo) {
				undo();
			}
			workspace.remove();
			die_by(sig);
		}
	}
}

std::string prepend_preload(const std::string &entry)
{
	const char *preload = std::getenv("LD_PRELOAD");
	return preload && *preload ? entry + ":" + preload : entry;
}

int run(const Options &o, Workspace &workspace, const std::vector<std::pair<std::string, std::string>> &env,
	const std::function<void()> &after)
{
	end_if_signalled(workspace, after);
	const pid_t pid = fork();
	if (pid < 0) {
		std::fprintf(stderr, "%s: fork: %s\n", kProgram, std::strerror(errno));
		if (after) {
			after();
		}
		workspace.remove();
		return kCannotRunExit;
	}
	if (pid == 0) {
		// As the runner got them: a background job keeps ignoring SIGINT.
		for (const auto &[sig, old] : inherited.actions) {
			sigaction(sig, &old, nullptr);
		}
		sigprocmask(SIG_SETMASK, &inherited.mask, nullptr);
		for (const auto &[name, value] : env) {
			setenv(name.c_str(), value.c_str(), 1);
		}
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
	if (after) {
		after();
	}
	workspace.remove();
	if (WIFSIGNALED(status)) {
		// End the same way, so the caller sees the signal and not a code.
		die_by(WTERMSIG(status));
	}
	return WEXITSTATUS(status);
}

}  // namespace corvane_sim_tool
