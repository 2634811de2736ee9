// system_hidapi.cpp - corvane-sim --system-hidapi: the command in a umockdev
// testbed with the stick's sysfs, udev and /dev entries.
//
// umockdev's preload library must be in this process (the testbed's handlers
// run here) and in the command's: without it, corvane-sim starts itself
// again with it preloaded. Nothing of the simulator is preloaded into
// the command, so it talks through the hidapi it links to the emulated nodes.
#include "system_hidapi.h"

#include "stick_nodes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane_sim_tool {

namespace {

constexpr const char *kProgram = "corvane-sim";
constexpr int kSetupExit = 2;
constexpr int kCannotRunExit = 127;
constexpr const char *kPreload = "libumockdev-preload.so.0";
// Set before starting again, so that a preload that did not take is told
// apart from the first start.
constexpr const char *kRestartedVariable = "CORVANE_SIM_UNDER_WRAPPER";

pid_t child_pid = 0;

void forward_signal(int sig)
{
	if (child_pid > 0) {
		kill(child_pid, sig);
	}
}

[[noreturn]] void restart_under_preload(char **own_argv)
{
	if (std::getenv(kRestartedVariable)) {
		std::fprintf(stderr, "%s: umockdev's preload library %s did not load\n", kProgram, kPreload);
		std::exit(kSetupExit);
	}
	std::error_code ec;
	const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
	if (ec) {
		std::fprintf(stderr, "%s: cannot find its own program: %s\n", kProgram, ec.message().c_str());
		std::exit(kSetupExit);
	}
	// As umockdev-wrapper does it.
	const char *preload = std::getenv("LD_PRELOAD");
	const std::string new_preload = preload && *preload ? std::string(kPreload) + ":" + preload : kPreload;
	setenv("LD_PRELOAD", new_preload.c_str(), 1);
	setenv(kRestartedVariable, "1", 1);
	execv(self.c_str(), own_argv);
	std::fprintf(stderr, "%s: cannot start %s again: %s\n", kProgram, self.c_str(), std::strerror(errno));
	std::exit(kSetupExit);
}

}  // namespace

bool restarting()
{
	return std::getenv(kRestartedVariable) != nullptr;
}

namespace {

// Runs the command beside the testbed; its wait status, or -1 with the exit
// code in `code` when nothing ran. The testbed, and its directory, are gone
// when this returns.
int run_in_testbed(const SystemHidapiRun &run, int &code)
{
	using namespace corvane_sim;
	Settings settings = default_settings();
	std::vector<FaultRequest> faults;  // corvane-sim writes none
	std::string error;
	if (!apply_config(run.config_text, "corvane-sim.conf", settings, faults, error)) {
		std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
		code = kSetupExit;
		return -1;
	}
	nodes::StickNodes sticks(&settings, run.hidraw ? nodes::Backend::Hidraw : nodes::Backend::Libusb);
	if (run.unplug_after >= 0) {
		sticks.unplug_after(run.unplug_after);
	}
	if (!sticks.start(error)) {
		std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
		code = kSetupExit;
		return -1;
	}
	child_pid = fork();
	if (child_pid < 0) {
		std::fprintf(stderr, "%s: fork: %s\n", kProgram, std::strerror(errno));
		code = kCannotRunExit;
		return -1;
	}
	if (child_pid == 0) {
		execvp(run.command[0], run.command);
		std::fprintf(stderr, "%s: cannot run '%s': %s\n", kProgram, run.command[0], std::strerror(errno));
		_exit(kCannotRunExit);
	}
	// A terminal's Ctrl-C reaches the child by itself; a kill aimed at the
	// runner is passed on.
	std::signal(SIGINT, SIG_IGN);
	std::signal(SIGQUIT, SIG_IGN);
	std::signal(SIGTERM, forward_signal);
	std::signal(SIGHUP, forward_signal);
	int status = 0;
	while (waitpid(child_pid, &status, 0) < 0 && errno == EINTR) {
	}
	return status;
}

}  // namespace

int run_system_hidapi(const SystemHidapiRun &run)
{
	if (!corvane_sim::nodes::in_testbed_environment()) {
		restart_under_preload(run.own_argv);
	}
	unsetenv(kRestartedVariable);
	int code = 0;
	const int status = run_in_testbed(run, code);
	if (status < 0) {
		return code;
	}
	if (WIFSIGNALED(status)) {
		// End the same way, so the caller sees the signal and not a code.
		const int sig = WTERMSIG(status);
		std::signal(sig, SIG_DFL);
		raise(sig);
		return 128 + sig;
	}
	return WEXITSTATUS(status);
}

}  // namespace corvane_sim_tool
