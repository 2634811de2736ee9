// SPDX-License-Identifier: MIT
// corvane-sim-guest: the guest side of corvane-sim --kernel.
//
//   corvane-sim-guest RUN_DIR        plug in the sticks of RUN_DIR's
//                                    configuration, run the command the run
//                                    describes, record how it ended
//   corvane-sim-guest --control WORDS...
//                                    ask the running sticks for a change:
//                                    unplug N | replug N |
//                                    stall N ID NTH | short N ID NTH LENGTH |
//                                    late N ID NTH MS | gap N MS (input
//                                    reports at least MS apart); or whether
//                                    stick N has answered with all its
//                                    faults: settled N
//
// As the guest's first process it also reaps orphans and powers the guest
// off when the run ends.
// RUN_DIR holds corvane-sim.conf and guest/argv, guest/env (both NUL
// separated) and guest/cwd, all written by corvane-sim; the command's end
// goes to guest/status as "exit N" or "signal N". Its standard output and
// error go to the virtio ports named stdout and stderr.
#include "usb_stick.h"

#include "corvane_input_file.h"
#include "corvane_values.h"
#include "model.h"

#include <fcntl.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace kernel = corvane_sim::kernel;

constexpr const char *kProgram = "corvane-sim-guest";
constexpr const char *kControlSocket = "/run/corvane-sim/control.sock";
constexpr int kSetupExit = 125;
constexpr int kCannotRunExit = 127;
constexpr int kConfigureTimeout_ms = 20000;
constexpr size_t kMaxRunFile = 1 << 20;

bool read_run_file(const std::string &path, std::string &text, std::string &error)
{
	corvane_input::InputFile file = corvane_input::read_input_file(path, kMaxRunFile);
	if (file.status != corvane_input::InputFile::Status::Ok) {
		error = path + ": " + corvane_input::describe_problem(file, kMaxRunFile);
		return false;
	}
	text = std::move(file.text);
	return true;
}

std::vector<std::string> split_nul(const std::string &text)
{
	std::vector<std::string> out;
	std::string::size_type at = 0;
	while (at < text.size()) {
		const auto end = text.find('\0', at);
		out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
		if (end == std::string::npos)
			break;
		at = end + 1;
	}
	return out;
}

// The /dev node of the virtio port called `name`, or "" without one.
std::string virtio_port(const std::string &name)
{
	std::error_code ec;
	for (const auto &entry : std::filesystem::directory_iterator("/sys/class/virtio-ports", ec)) {
		const corvane_input::InputFile file =
			corvane_input::read_input_file(entry.path() / "name", 256);
		if (file.status == corvane_input::InputFile::Status::Ok &&
		    file.text.substr(0, file.text.find('\n')) == name)
			return "/dev/" + entry.path().filename().string();
	}
	return "";
}

// A count or value of a control request; -1 when it is none.
int to_int(const std::string &word)
{
	const auto v = corvane_input::parse_integer(word, 0, INT_MAX);
	return v ? static_cast<int>(*v) : -1;
}

// One control request; the reply is "ok" or the reason it failed.
std::string obey(std::vector<std::unique_ptr<kernel::UsbStick>> &sticks, const std::string &line)
{
	std::istringstream in(line);
	std::vector<std::string> w;
	for (std::string word; in >> word;)
		w.push_back(word);
	if (w.size() < 2)
		return "no stick named";
	const int n = to_int(w[1]);
	if (n < 0 || static_cast<size_t>(n) >= sticks.size())
		return "no stick " + w[1];
	kernel::UsbStick &stick = *sticks[static_cast<size_t>(n)];
	std::string error;
	if (w[0] == "unplug" && w.size() == 2)
		return stick.unplug(error) ? "ok" : error;
	if (w[0] == "settled" && w.size() == 2) {
		const size_t left = stick.pending_faults();
		return left == 0 ? "ok" : std::to_string(left) + " fault(s) not yet answered with";
	}
	if (w[0] == "gap" && w.size() == 3 && to_int(w[2]) >= 0) {
		stick.set_report_gap(to_int(w[2]));
		return "ok";
	}
	if (w[0] == "replug" && w.size() == 2) {
		return stick.replug(error) && stick.wait_configured(kConfigureTimeout_ms)
			       ? "ok"
			       : "replug: " + error;
	}
	kernel::UsbFault f;
	const size_t words = w[0] == "stall" ? 4 : 5;
	if (w[0] == "stall")
		f.kind = kernel::UsbFault::Kind::Stall;
	else if (w[0] == "short")
		f.kind = kernel::UsbFault::Kind::Short;
	else if (w[0] == "late")
		f.kind = kernel::UsbFault::Kind::Late;
	else
		return "unknown request '" + w[0] + "'";
	if (w.size() != words)
		return w[0] + ": wrong number of values";
	f.report_id = to_int(w[2]);
	f.nth = to_int(w[3]);
	f.value = words == 5 ? to_int(w[4]) : 0;
	if (f.report_id < 0 || f.nth < 1 || f.value < 0)
		return w[0] + ": not a number";
	stick.add_fault(f);
	return "ok";
}

void serve_control(std::vector<std::unique_ptr<kernel::UsbStick>> &sticks)
{
	const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kControlSocket);
	unlink(kControlSocket);
	if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 4) != 0) {
		std::fprintf(stderr, "%s: cannot listen on %s: %s\n", kProgram, kControlSocket,
			     std::strerror(errno));
		return;
	}
	std::thread([s, &sticks] {
		for (;;) {
			const int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
			if (c < 0)
				continue;
			std::string line;
			char ch = 0;
			while (read(c, &ch, 1) == 1 && ch != '\n')
				line += ch;
			const std::string reply = obey(sticks, line) + "\n";
			[[maybe_unused]] const ssize_t n = write(c, reply.data(), reply.size());
			close(c);
		}
	}).detach();
}

// Asks the running sticks for the change the words name.
bool control(int argc, char **argv, std::string &error)
{
	std::string line;
	for (int i = 2; i < argc; ++i)
		line += (i > 2 ? " " : "") + std::string(argv[i]);
	const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kControlSocket);
	if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
		error = std::string("cannot reach the sticks at ") + kControlSocket + ": " +
			std::strerror(errno);
		return false;
	}
	line += "\n";
	[[maybe_unused]] const ssize_t w = write(s, line.data(), line.size());
	std::string reply;
	char ch = 0;
	while (read(s, &ch, 1) == 1 && ch != '\n')
		reply += ch;
	close(s);
	if (reply != "ok") {
		error = reply.empty() ? "no reply" : reply;
		return false;
	}
	return true;
}

void record(const std::string &path, const std::string &text)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd >= 0) {
		[[maybe_unused]] const ssize_t n = write(fd, text.data(), text.size());
		fsync(fd);
		close(fd);
	}
}

// What corvane-sim wrote for the run: its configuration and command.
struct RunFiles {
	std::string config;
	std::vector<std::string> args;
	std::vector<std::string> env;
	std::string cwd;
};

bool read_run_files(const std::string &run, RunFiles &files, std::string &error)
{
	std::string args;
	std::string env;
	if (!read_run_file(run + "/corvane-sim.conf", files.config, error) ||
	    !read_run_file(run + "/guest/argv", args, error) ||
	    !read_run_file(run + "/guest/env", env, error) ||
	    !read_run_file(run + "/guest/cwd", files.cwd, error))
		return false;
	files.args = split_nul(args);
	files.env = split_nul(env);
	if (files.args.empty()) {
		error = "no command";
		return false;
	}
	return true;
}

// Plugs in every stick of `settings` and waits for the kernel to take each.
bool plug_in(const corvane_sim::Settings &settings, std::vector<std::unique_ptr<kernel::UsbStick>> &sticks,
	     std::string &error)
{
	for (size_t i = 0; i < settings.devices.size(); ++i) {
		sticks.push_back(std::make_unique<kernel::UsbStick>(&settings, i));
		if (!sticks.back()->start(error)) {
			error.insert(0, "stick " + std::to_string(i) + ": ");
			return false;
		}
	}
	for (size_t i = 0; i < sticks.size(); ++i) {
		if (!sticks[i]->wait_configured(kConfigureTimeout_ms)) {
			error = "stick " + std::to_string(i) + ": the kernel did not configure it";
			return false;
		}
	}
	return true;
}

// Runs the command as the run describes it; how it ended goes to `status_path`.
void run_command(RunFiles &files, const std::string &status_path)
{
	const std::string out = virtio_port("stdout");
	const std::string err = virtio_port("stderr");

	const pid_t child = fork();
	if (child == 0) {
		// Opened close-on-exec: the command gets them as 0, 1 and 2 only.
		const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
		dup2(null, 0);
		if (!out.empty()) {
			const int fd = open(out.c_str(), O_WRONLY | O_CLOEXEC);
			dup2(fd, 1);
		}
		if (!err.empty()) {
			const int fd = open(err.c_str(), O_WRONLY | O_CLOEXEC);
			dup2(fd, 2);
		}
		if (chdir(files.cwd.c_str()) != 0) {
			std::fprintf(stderr, "%s: cannot enter %s in the guest: %s\n", kProgram,
				     files.cwd.c_str(), std::strerror(errno));
			_exit(kCannotRunExit);
		}
		clearenv();
		for (const std::string &e : files.env)
			putenv(strdup(e.c_str()));
		std::vector<char *> cargs;
		cargs.reserve(files.args.size() + 1);
		for (std::string &a : files.args)
			cargs.push_back(a.data());
		cargs.push_back(nullptr);
		execvp(cargs[0], cargs.data());
		std::fprintf(stderr, "corvane-sim: cannot run '%s': %s\n", cargs[0], std::strerror(errno));
		_exit(kCannotRunExit);
	}
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	record(status_path, WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) + "\n"
						: "exit " + std::to_string(WEXITSTATUS(status)) + "\n");
}

// The run: its sticks plugged in and served, its command run to its end.
// Every file is read before the sticks start, so that nothing fails once the
// control thread serves them.
bool serve_run(const std::string &run, std::string &error)
{
	RunFiles files;
	if (!read_run_files(run, files, error))
		return false;
	corvane_sim::Settings settings = corvane_sim::default_settings();
	std::vector<std::unique_ptr<kernel::UsbStick>> sticks;
	std::vector<corvane_sim::FaultRequest> faults;  // corvane-sim writes none
	if (!corvane_sim::apply_config(files.config, "corvane-sim.conf", settings, faults, error) ||
	    !plug_in(settings, sticks, error))
		return false;
	serve_control(sticks);
	run_command(files, run + "/guest/status");
	return true;
}

// The exit status of the run, its set-up's failure said.
int guest_run(const std::string &run)
{
	std::string error;
	if (!serve_run(run, error)) {
		std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
		return kSetupExit;
	}
	return 0;
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc >= 2 && std::strcmp(argv[1], "--control") == 0) {
		std::string error;
		if (!control(argc, argv, error)) {
			std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
			return 1;
		}
		return 0;
	}
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s RUN_DIR | --control WORDS...\n", kProgram);
		return 2;
	}
	if (getpid() != 1)
		return guest_run(argv[1]);
	const pid_t run = fork();
	if (run == 0)
		_exit(guest_run(argv[1]));
	for (;;) {
		const pid_t ended = wait(nullptr);
		if (ended == run || (ended < 0 && errno == ECHILD))
			break;
	}
	sync();
	reboot(RB_POWER_OFF);
	return 0;
}
