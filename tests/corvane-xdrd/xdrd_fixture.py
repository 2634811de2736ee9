# SPDX-License-Identifier: MIT
"""What the corvane-xdrd tests share: the daemon run with the simulated
receiver preloaded, a client that talks to it over loopback as the XDR
clients do, and the command line every test program takes.

The test modules read TOOL, SIM and CAPTURES from here once run_tests has
set them.
"""
import argparse
import contextlib
import hashlib
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = SIM = CAPTURES = None
LINE_TIMEOUT_S = 5
PASSWORD = "corvane test password"
STRONG = ("radio-f1.hex", 12)  # a strong station's first groups


def capture(name, count):
    with open(os.path.join(CAPTURES, name)) as f:
        return [line.strip() for line in f if line.strip()][:count]


def lowest_free_descriptor(pid):
    """The number the process's next descriptor would get."""
    taken = {int(name) for name in os.listdir(f"/proc/{pid}/fd")}
    number = 0
    while number in taken:
        number += 1
    return number


@contextlib.contextmanager
def no_free_descriptor(pid):
    """The process's descriptors run short: its soft limit lowered until the
    block ends, so that its next accept fails with EMFILE. Yields a function
    that lets one more in. Skips the test where the limit cannot be moved."""
    # The limit bounds descriptor numbers, not their count: it is set to the
    # lowest free number, so that a hole left by a descriptor closed at start
    # (the sanitizer's runtime opens some in passing) is not a free one under
    # the limit. The lowest seen: one open only for a moment when looked at
    # would raise it.
    open_now = lowest_free_descriptor(pid)
    for _ in range(10):
        time.sleep(0.02)
        open_now = min(open_now, lowest_free_descriptor(pid))
    # Only the soft limit moves, so that it can go back up.
    soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    try:
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_now, hard))
    except PermissionError:
        raise unittest.SkipTest("cannot lower the daemon's descriptor limit")
    try:
        # One number more brings the lowest free one under the limit. A
        # client's own descriptor would not do: one may lie above a hole, and
        # so above the limit.
        yield lambda: resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_now + 1, hard))
    finally:
        # The sanitizer's runtime takes descriptors of its own as the threads
        # end: the stop gets the limit back.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))


@contextlib.contextmanager
def notify_socket():
    """A socket where systemd's service manager would hear a daemon's
    sd_notify, and the path to give as NOTIFY_SOCKET."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "notify")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as sock:
            sock.bind(path)
            sock.settimeout(LINE_TIMEOUT_S)
            yield sock, path


def sim_env(config, **extra):
    """The environment of a daemon over the simulated receiver configured by
    the file `config`, with no password but what `extra` gives."""
    env = dict(os.environ, LD_PRELOAD=SIM, CORVANE_SIM_CONFIG=config)
    env.pop("CORVANE_XDRD_PASSWORD", None)
    env.update(extra)
    return env


class Daemon:
    """corvane-xdrd on a free loopback port, with the receiver configured by
    `config` (simulator lines); `listen` is 127.0.0.1 in IPv4 or IPv6."""

    def __init__(self, config, *args, pace="realtime", env=None, captures=(), listen="127.0.0.1"):
        self.tmp = tempfile.TemporaryDirectory()
        files = {}
        for name, count in captures:
            files[name] = os.path.join(self.tmp.name, name)
            with open(files[name], "w") as f:
                f.write("\n".join(capture(name, count)) + "\n")
        path = os.path.join(self.tmp.name, "sim.conf")
        with open(path, "w") as f:
            for line in config:
                for name, copy in files.items():
                    line = line.replace("{" + name + "}", copy)
                f.write(line + "\n")
        full_env = sim_env(path, CORVANE_SIM_PACE=pace, **(env or {}))
        self.proc = subprocess.Popen([TOOL, "--listen", f"{listen}:0", *args], env=full_env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.log = []
        self.clients = []
        self.listening = threading.Event()
        self.port = None
        threading.Thread(target=self._read_log, daemon=True).start()
        if not self.listening.wait(30):
            self.stop()
            raise AssertionError("the daemon did not start:\n" + "".join(self.log))

    def _read_log(self):
        for line in self.proc.stderr:
            self.log.append(line)
            found = re.search(r"listening on (?:127\.0\.0\.1|\[::ffff:127\.0\.0\.1\]):(\d+)", line)
            if found:
                self.port = int(found.group(1))
                self.listening.set()

    def text(self):
        return "".join(self.log)

    def wait_for_log(self, pattern, count=1, timeout=LINE_TIMEOUT_S):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            if len(re.findall(pattern, self.text())) >= count:
                return
            time.sleep(0.02)
        raise AssertionError(f"no {pattern!r} in the log:\n{self.text()}")

    def wait(self, timeout=30):
        status = self.proc.wait(timeout)
        time.sleep(0.05)  # the log reader takes the last lines
        # A sanitizer's exit status could pass for an expected one.
        if "Sanitizer" in self.text() or "runtime error:" in self.text():
            raise AssertionError(self.text())
        return status

    def stop(self):
        """SIGTERM; returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.wait()
        finally:
            for client in self.clients:
                client.close()
            self.proc.stderr.close()
            self.tmp.cleanup()

    def client(self, **kwargs):
        self.clients.append(Client(self.port, **kwargs))
        return self.clients[-1]


class Client:
    """A connection from `source`, any address of 127.0.0.0/8: the daemon
    counts and throttles each source apart."""

    def __init__(self, port, receive_buffer=None, source="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.bind((source, 0))
        self.sock.settimeout(LINE_TIMEOUT_S)
        self.sock.connect(("127.0.0.1", port))
        self.buffer = b""

    def send(self, *lines):
        self.sock.sendall(b"".join(line.encode() + b"\n" for line in lines))

    def line(self):
        """The next line, or None at the end of the connection."""
        while b"\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def rest(self):
        """Every line up to the end of the connection."""
        return list(iter(self.line, None))

    def for_seconds(self, seconds):
        """The lines that come within `seconds`, the stream going on."""
        until = time.monotonic() + seconds
        return self.until(lambda line: time.monotonic() > until)

    def until(self, predicate, limit=100000):
        """The lines up to and including the first that satisfies predicate."""
        seen = []
        for _ in range(limit):
            line = self.line()
            if line is None:
                raise AssertionError(f"connection ended after {seen[-5:]}")
            seen.append(line)
            if predicate(line):
                return seen
        raise AssertionError(f"nothing matched in {len(seen)} lines, the last {seen[-5:]}")

    def log_in(self, password=None, answer=None):
        salt = self.line()
        assert re.fullmatch(r"[A-Za-z0-9_-]{16}", salt), salt
        if answer is None:
            answer = hashlib.sha1((salt + (password or "")).encode()).hexdigest()
        self.send(answer)
        return salt

    def join(self, password=None):
        """Logs in and starts the session; returns the session's first lines."""
        self.log_in(password)
        self.send("x")
        return self.until(lambda line: line.startswith("T"))

    def close(self):
        self.sock.close()



def run_tests(add_arguments=None, configure=None):
    """Parses --tool, --sim and --captures (and what `add_arguments` adds to
    the parser), hands the arguments to `configure`, then runs the test
    cases named on the rest of the command line, from the calling script."""
    global TOOL, SIM, CAPTURES
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--sim", "--captures"):
        parser.add_argument(option, required=True)
    if add_arguments:
        add_arguments(parser)
    args, rest = parser.parse_known_args()
    TOOL, SIM, CAPTURES = args.tool, args.sim, os.path.abspath(args.captures)
    if configure:
        configure(args)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
