// SPDX-License-Identifier: MIT
// kernel.cpp - corvane-sim --kernel: the command in a qemu guest (TCG) on
// Debian's kernel image, unpacked into a cache folder, with the machine's
// root shared read-only over 9p; the guest program presents the sticks to
// that kernel as USB devices and runs the command.
//
// The workspace is shared writable at its own path, so the configuration's
// capture paths hold in the guest; the guest's stdout and stderr come back
// over two virtio ports opened on this process's own.
#include "kernel.h"

#include "launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane_sim_tool {

namespace {

constexpr const char *kQemu = "qemu-system-x86_64";
constexpr const char *kMemory = "2048";
constexpr const char *kCpus = "4";
constexpr size_t kConsoleTail = 4000;

std::string cache_dir()
{
	if (const char *dir = std::getenv("CORVANE_KERNEL_CACHE"); dir && *dir)
		return dir;
	if (const char *dir = std::getenv("XDG_CACHE_HOME"); dir && *dir)
		return std::string(dir) + "/corvane/kernel";
	const char *home = std::getenv("HOME");
	return std::string(home && *home ? home : "/tmp") + "/.cache/corvane/kernel";
}

bool write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary);
	out << text;
	return static_cast<bool>(out.flush());
}

volatile sig_atomic_t qemu_pid = 0;
volatile sig_atomic_t caught_signal = 0;

// Runs `args`; its exit status, or -1 when it could not start. With
// `held`, signals the caller keeps blocked, they are let go once the
// child's pid is in `started`, so that a handler that comes then finds it.
int run_and_wait(const std::vector<std::string> &args, volatile sig_atomic_t *started = nullptr,
		 const sigset_t *held = nullptr)
{
	std::vector<char *> argv;
	argv.reserve(args.size() + 1);
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	const pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		restore_inherited_signals();
		// Standard input stays with this runner: the guest takes none.
		const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the guest gets it as 0 only
		dup2(null, 0);
		execvp(argv[0], argv.data());
		std::fprintf(stderr, "%s: --kernel: cannot run %s: %s\n", kProgram, argv[0],
			     std::strerror(errno));
		_exit(kCannotRunExit);
	}
	if (started)
		*started = pid;
	if (held)
		sigprocmask(SIG_UNBLOCK, held, nullptr);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void on_signal(int sig)
{
	caught_signal = sig;
	if (qemu_pid > 0)
		kill(qemu_pid, SIGTERM);
}

// Whether execvp would find `name`.
bool on_path(const std::string &name)
{
	const char *path = std::getenv("PATH");
	std::istringstream dirs(path ? path : "/usr/bin:/bin");
	for (std::string dir; std::getline(dirs, dir, ':');)
		if (access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0)
			return true;
	return false;
}

bool has_space(const std::string &s)
{
	return s.find_first_of(" \t\n\"") != std::string::npos;
}

std::string joined(char *const *command)
{
	std::string text;
	for (char *const *a = command; *a; ++a) {
		text += *a;
		text.push_back('\0');
	}
	return text;
}

}  // namespace

bool run_in_guest(char *const *command, const std::string &workspace, size_t sticks, int &status,
		  std::string &error)
{
	const std::string guest_program = CORVANE_SIM_GUEST_PROGRAM;
	const std::string scripts = CORVANE_SIM_KERNEL_SCRIPTS;
	// The guest program and its scripts live in the build and source trees
	// only: refused before the kernel's download rather than after it.
	std::error_code same_ec;
	if (!std::filesystem::equivalent("/proc/self/exe", CORVANE_SIM_BUILT_AT, same_ec) ||
	    access(guest_program.c_str(), X_OK) != 0) {
		error = "runs from a build tree only, not installed: build the source and run its "
			"tools/corvane-sim/corvane-sim (docs/kernel.md)";
		return false;
	}
	std::string missing;
	for (const char *tool : {kQemu, "cpio"})
		if (!on_path(tool))
			missing += std::string(" ") + tool;
	if (access("/bin/busybox", X_OK) != 0)
		missing += " /bin/busybox";
	if (!missing.empty()) {
		error = "the guest needs" + missing +
			" (Debian: apt-get install qemu-system-x86 cpio busybox-static)";
		return false;
	}
	if (has_space(guest_program) || has_space(workspace)) {
		error = "the guest's paths " + guest_program + " and " + workspace +
			" must have no space or quote (set TMPDIR to a folder without one)";
		return false;
	}
	const std::string cache = cache_dir();
	if (run_and_wait({"sh", scripts + "/prepare-guest.sh", cache, scripts + "/init.sh"}) != 0) {
		error = "cannot prepare the guest in " + cache;
		return false;
	}
	const std::string guest = workspace + "/guest";
	std::error_code ec;
	std::filesystem::create_directory(guest, ec);
	std::string env;
	for (char **e = environ; *e; ++e) {
		env += *e;
		env.push_back('\0');
	}
	const std::string cwd = std::filesystem::current_path(ec).string();
	if (ec || !write_file(guest + "/argv", joined(command)) || !write_file(guest + "/env", env) ||
	    !write_file(guest + "/cwd", cwd)) {
		std::filesystem::remove_all(guest, ec);
		error = "cannot write the run's files in " + guest;
		return false;
	}

	const std::vector<std::string> qemu = {
		kQemu,
		"-accel",
		"tcg",
		"-m",
		kMemory,
		"-smp",
		kCpus,
		"-nodefaults",
		"-display",
		"none",
		"-no-reboot",
		"-kernel",
		cache + "/vmlinuz",
		"-initrd",
		cache + "/initrd.img",
		"-append",
		"console=ttyS0 quiet panic=-1 corvane.guest=" + guest_program + " corvane.run=" + workspace +
			" corvane.sticks=" + std::to_string(sticks),
		"-serial",
		"file:" + guest + "/console.log",
		"-virtfs",
		"local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
		"-virtfs",
		"local,path=" + workspace + ",mount_tag=run,security_model=none,multidevs=remap",
		"-device",
		"virtio-serial",
		"-chardev",
		"file,id=out,path=/proc/self/fd/1,append=on",
		"-device",
		"virtserialport,chardev=out,name=stdout",
		"-chardev",
		"file,id=err,path=/proc/self/fd/2,append=on",
		"-device",
		"virtserialport,chardev=err,name=stderr"};

	// An interrupt or termination ends the guest, and with it the command;
	// the runner then ends by the same signal. They were held during the
	// set-up: one that came then ends the run before the guest starts.
	struct sigaction action {};
	action.sa_handler = on_signal;
	sigemptyset(&action.sa_mask);
	sigset_t ending;
	sigemptyset(&ending);
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		sigaction(sig, &action, nullptr);
		sigaddset(&ending, sig);
	}
	// One held since the set-up comes now; the rest wait for qemu's pid.
	sigprocmask(SIG_UNBLOCK, &ending, nullptr);
	sigprocmask(SIG_BLOCK, &ending, nullptr);
	const int qemu_status = caught_signal ? 0 : run_and_wait(qemu, &qemu_pid, &ending);
	sigprocmask(SIG_UNBLOCK, &ending, nullptr);
	qemu_pid = 0;

	std::ifstream status_file(guest + "/status");
	std::string how;
	int value = -1;
	status_file >> how >> value;
	bool ended = true;
	if (caught_signal) {
		status = -caught_signal;
	} else if (how == "exit" && value >= 0) {
		status = value;
	} else if (how == "signal" && value > 0) {
		status = -value;
	} else {
		std::ifstream console(guest + "/console.log", std::ios::binary);
		std::stringstream text;
		text << console.rdbuf();
		const std::string log = text.str();
		error = "the guest ended (qemu status " + std::to_string(qemu_status) +
			") without the command's status; its console:\n" +
			log.substr(log.size() > kConsoleTail ? log.size() - kConsoleTail : 0);
		ended = false;
	}
	std::filesystem::remove_all(guest, ec);
	return ended;
}

}  // namespace corvane_sim_tool
