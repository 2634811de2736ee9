#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs corvane-xdrd with the simulated receiver preloaded and talks to it as
the XDR clients do, over loopback.

Usage: xdrd_test.py --tool PATH --sim PATH --captures DIR [TestCase ...]
"""
import argparse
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
# A weak station's first groups: lost blocks and a run of repeats, about two
# seconds at the real pace.
WEAK = ("yle-radio-suomi-helsinki.hex", 24)
STRONG = ("radio-f1.hex", 12)
EMPTY_CHANNEL_KHZ = 87500
NO_STATION_LEVEL = "19.25"  # RSSI 8 dBuV in dBf
PASSWORD = "corvane test password"


def capture(name, count):
    with open(os.path.join(CAPTURES, name)) as f:
        return [line.strip() for line in f if line.strip()][:count]


def blocks_of(line):
    """A capture line as (value, lost) per block; lost blocks come as 0."""
    return [(0, True) if word == "----" else (int(word, 16), False) for word in line.split()]


def expected_stream(lines, errors, level, stereo):
    """The lines one report after another brings: S always, P and R for a new
    group; the driver's memory of the last group starts at zero."""
    out, last = [], [0, 0, 0, 0]
    for line in lines:
        out.append(f"S{'s' if stereo else 'm'}{level}")
        blocks = blocks_of(line)
        values = [value for value, _ in blocks]
        if values != last:
            levels = [3 if lost else errors for _, lost in blocks]
            error_byte = levels[0] << 6 | levels[1] << 4 | levels[2] << 2 | levels[3]
            out.append(f"P{values[0]:04X}" + "?" * levels[0])
            out.append("R" + "".join(f"{v:04X}" for v in values) + f"{error_byte:02X}")
        last = values
    return out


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
        full_env = dict(os.environ, LD_PRELOAD=SIM, CORVANE_SIM_CONFIG=path, CORVANE_SIM_PACE=pace)
        full_env.pop("CORVANE_XDRD_PASSWORD", None)
        full_env.update(env or {})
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


class Login(unittest.TestCase):
    def test_a_good_answer_in_either_case_gets_ok_online_and_the_frequency(self):
        # MHz here, kHz elsewhere: --freq takes both, as the other tools do.
        daemon = Daemon(["station freq=94000"], "-f", "94.0",
                        env={"CORVANE_XDRD_PASSWORD": PASSWORD})
        try:
            for case in (str.lower, str.upper):
                with self.subTest(case=case.__name__):
                    client = daemon.client()
                    salt = client.line()
                    client.send(case(hashlib.sha1((salt + PASSWORD).encode()).hexdigest()), "x")
                    self.assertEqual([client.line() for _ in range(3)], ["OK", "o1,0", "T94000"])
                    client.close()
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_a_wrong_answer_gets_a0_and_the_connection_closes(self):
        with tempfile.NamedTemporaryFile("w", suffix=".pass") as pass_file:
            pass_file.write(PASSWORD + "\n")
            pass_file.flush()
            os.chmod(pass_file.name, 0o600)
            daemon = Daemon(["station freq=94000"], "--password-file", pass_file.name)
            flip = lambda digit: "1" if digit == "0" else "0"
            # Each from its own source, so that none is locked out.
            cases = [
                ("zeros", lambda right: "0" * 40),
                ("another salt's", lambda right: hashlib.sha1(b"other salt" + PASSWORD.encode()).hexdigest()),
                ("empty", lambda right: ""),
                ("a command", lambda right: "x"),
                ("right in its first half only", lambda right: right[:20] + "".join(map(flip, right[20:]))),
                ("wrong in its last digit only", lambda right: right[:-1] + flip(right[-1])),
            ]
            try:
                for number, (name, answer) in enumerate(cases, start=2):
                    with self.subTest(answer=name):
                        client = daemon.client(source=f"127.0.0.{number}")
                        salt = client.line()
                        client.send(answer(hashlib.sha1((salt + PASSWORD).encode()).hexdigest()))
                        self.assertEqual(client.line(), "a0")
                        self.assertIsNone(client.line())
            finally:
                self.assertEqual(daemon.stop(), 0)
        self.assertNotIn(PASSWORD, daemon.text())
        self.assertIn(f"{len(cases)} failed logins", daemon.text())

    def test_every_character_of_the_salt_is_random(self):
        daemon = Daemon(["station freq=94000"])
        try:
            salts = []
            for _ in range(8):
                client = daemon.client()
                salts.append(client.line())
                client.close()
            self.assertEqual(len(set(salts)), len(salts), salts)
            # Eight equal characters at one place by chance: one in 2^42.
            for place in range(16):
                self.assertGreater(len({salt[place] for salt in salts}), 1, (place, salts))
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_wrong_answers_lock_their_source_out_and_the_log_sums_them_up(self):
        daemon = Daemon(["station freq=94000"], "-f", "94000", env={"CORVANE_XDRD_PASSWORD": PASSWORD})
        stranger = "127.0.0.2"
        try:
            def guess():
                client = daemon.client(source=stranger)
                client.log_in(answer="0" * 40)
                return client.rest()

            for attempt in range(5):
                self.assertEqual(guess(), ["a0"], attempt)
            locked_out = daemon.client(source=stranger)
            self.assertIsNone(locked_out.line())
            self.assertEqual(daemon.client().join(PASSWORD), ["OK", "o1,0", "T94000"])
            # After its second, a source is locked out after every wrong answer.
            time.sleep(1.2)
            self.assertEqual(guess(), ["a0"])
            self.assertIsNone(daemon.client(source=stranger).line())
        finally:
            self.assertEqual(daemon.stop(), 0)
        self.assertEqual(daemon.text().count("gave a wrong password"), 1, daemon.text())
        self.assertEqual(len(re.findall(r"connected from 127\.0\.0\.2", daemon.text())), 1, daemon.text())
        self.assertRegex(daemon.text(), r"127\.0\.0\.2, in \d+ s: 5 wrong passwords, 2 connections refused, "
                                        r"0 without an answer")
        self.assertIn("6 failed logins", daemon.text())

    def test_a_login_with_the_password_takes_a_guests_slot(self):
        daemon = Daemon(["station freq=94000"], "-f", "94000", "--guest", "--max-clients", "2",
                        env={"CORVANE_XDRD_PASSWORD": PASSWORD})
        try:
            def guest():
                client = daemon.client()
                client.log_in(answer="")  # a client without a password: no guess
                return client

            first, second = guest(), guest()
            for client, online in ((first, "o0,1"), (second, "o0,2")):
                self.assertEqual(client.line(), "a1")
                client.send("x")
                self.assertEqual(client.until(lambda line: line.startswith("T")), ["OK", online, "T94000"])
            owner = daemon.client()
            self.assertEqual(owner.join(PASSWORD), ["OK", "o1,1", "T94000"])
            self.assertEqual(second.rest()[-1:], ["X"])  # the guest that came last
            daemon.wait_for_log(r"client 2 dropped: a login with the password took its slot")
            # Full: another guest finds no slot; the first is still served.
            self.assertIsNone(guest().line())
            daemon.wait_for_log(r"client 4 dropped: no slot free for a guest")
            first.until(lambda line: line == "o1,1")
            # A second owner takes the last guest's slot; then nobody gets one.
            daemon.client().join(PASSWORD)
            self.assertEqual(first.rest()[-1:], ["X"])
            self.assertIsNone(daemon.client().line())
            daemon.wait_for_log(r"refused 127\.0\.0\.1:\d+: 2 clients already")
        finally:
            self.assertEqual(daemon.stop(), 0)
        self.assertIn("0 failed logins", daemon.text())

    def test_guests_see_the_stream_and_the_counts_but_cannot_tune(self):
        daemon = Daemon(["station freq=94000 file={radio-f1.hex} rssi=30",
                         "station freq=102000 file={radio-lora.hex}"],
                        "-f", "94000", "--guest", env={"CORVANE_XDRD_PASSWORD": PASSWORD},
                        captures=[STRONG, ("radio-lora.hex", 12)])
        try:
            owner = daemon.client()
            owner.join(PASSWORD)
            guest = daemon.client()
            guest.log_in(answer="0" * 40)
            self.assertEqual(guest.line(), "a1")
            guest.send("x")
            self.assertEqual(guest.until(lambda line: line.startswith("T")), ["OK", "o1,1", "T94000"])
            self.assertIn("o1,1", owner.until(lambda line: line.startswith("o")))

            # The guest's tune puts back only its own display; its other
            # settings change nothing.
            guest.send("T102000", "D1", "Sa87500", "S")
            commands = lambda lines: [line for line in lines if line[0] not in "SPR"]
            self.assertEqual(commands(guest.for_seconds(1)), ["T94000"])
            stream = owner.for_seconds(0.5)
            self.assertEqual(commands(stream), [])
            self.assertEqual({line for line in stream if line.startswith("P")}, {"P2205"})

            guest.send("X")
            self.assertEqual(commands(guest.rest()), [])
            self.assertIn("o1,0", owner.until(lambda line: line.startswith("o")))
        finally:
            self.assertEqual(daemon.stop(), 0)


class Stream(unittest.TestCase):
    def test_the_lines_of_a_capture_follow_its_reports(self):
        # The start on an empty channel keeps the driver's memory of the last
        # group at zero, as expected_stream assumes.
        lines = capture(*WEAK)
        daemon = Daemon([f"station freq=94000 file={{{WEAK[0]}}} rssi=30 stereo=0 errors=1 end=idle"],
                        "-f", str(EMPTY_CHANNEL_KHZ), captures=[WEAK])
        try:
            client = daemon.client()
            self.assertEqual(client.join()[-1], f"T{EMPTY_CHANNEL_KHZ}")
            self.assertEqual(client.line(), f"Sm{NO_STATION_LEVEL}")
            client.send("T94000")
            client.until(lambda line: line == "T94000")
            expected = expected_stream(lines, errors=1, level="41.25", stereo=False)
            self.assertEqual([client.line() for _ in expected], expected)
            self.assertEqual(client.line(), "Sm41.25")  # idle: reports without a group
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_a_tune_reaches_every_client_and_the_new_stations_groups_follow(self):
        daemon = Daemon(["station freq=94000 file={radio-f1.hex}",
                         "station freq=102000 file={radio-lora.hex} stereo=0"],
                        "-f", "94000", captures=[STRONG, ("radio-lora.hex", 12)])
        try:
            first, second = daemon.client(), daemon.client()
            first.join()
            self.assertEqual(second.join(), ["OK", "o2,0", "T94000"])
            second.send("T102000")
            for client in (first, second):
                with self.subTest(client=client is first and "first" or "second"):
                    client.until(lambda line: line == "T102000")
                    after = client.until(lambda line: line.startswith("R"))
                    self.assertEqual(after, ["Sm56.25", "P4001", "R40010D494001524100"])
            # T0 repeats the frequency; a tune outside the band is refused, and
            # only the asker sees its display put back.
            tunes = lambda lines: [line for line in lines if line.startswith("T")]
            for command in ("T0", "T120000", "T87400"):
                second.send(command)
                self.assertEqual(tunes(second.for_seconds(0.3)), ["T102000"], command)
            self.assertEqual(tunes(first.for_seconds(0.5)), [])
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_other_commands_are_echoed_or_ignored_and_a_scan_comes_back(self):
        daemon = Daemon(["station freq=94000 file={radio-f1.hex} rssi=30",
                         "station freq=94200 rssi=50 stereo=0"],
                        "-f", "94000", captures=[STRONG])
        try:
            client = daemon.client()
            client.join()
            client.send("A1", "Y50", "F-1", "W0", "Z0", "G00", "V0", "Q-1", "C1", "I", "B1", "N",
                        "M0", "?", "", "D2", "Sa93900", "Sb94300", "Sc100", "S")
            self.assertEqual([line for line in client.until(lambda line: line.startswith("U"))
                              if line[0] not in "SPR"],
                             ["D2", "U93900=19.25,94000=41.25,94100=19.25,94200=61.25,94300=19.25"])
            # Back on the station, without a T: the frequency did not change.
            after = client.until(lambda line: line.startswith("P"))
            self.assertEqual((after[-2:], [l for l in after if l.startswith("T")]), (["Ss41.25", "P2205"], []))
            # Each level under the channel measured, whatever the grid; a scan
            # refused still gets its line.
            for setup, expected in ((["Sa93950"], "U94000=41.25,94100=19.25,94200=61.25,94300=19.25"),
                                    (["Sa94000", "Sc150"], "U94000=41.25,94100=19.25,94300=19.25"),
                                    (["Sa95000", "Sb94000"], "U")):
                with self.subTest(setup=setup):
                    client.send(*setup, "S")
                    self.assertEqual(client.until(lambda line: line.startswith("U"))[-1], expected)
        finally:
            self.assertEqual(daemon.stop(), 0)


class Robustness(unittest.TestCase):
    def test_a_stalled_client_holds_up_nobody(self):
        daemon = Daemon(["station freq=94000 file={radio-f1.hex}"], "-f", "94000", captures=[STRONG])
        try:
            stalled = daemon.client(receive_buffer=4096)
            stalled.join()
            reader = daemon.client()
            reader.join()
            started = time.monotonic()
            lines = reader.until(lambda line: time.monotonic() - started > 1.5)
            # About 11 reports a second.
            self.assertGreater(sum(line.startswith("S") for line in lines), 12)
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_a_client_whose_buffer_fills_is_dropped(self):
        # The fast pace fills a stalled client's buffer in moments.
        daemon = Daemon(["station freq=94000 file={radio-f1.hex}"], "-f", "94000", pace="fast",
                        captures=[STRONG])
        try:
            stalled = daemon.client(receive_buffer=4096)
            stalled.join()
            daemon.wait_for_log(r"client 1 dropped: output buffer full")
            fresh = daemon.client()
            fresh.join()
            fresh.until(lambda line: line.startswith("R"))
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_misbehaving_clients_end_alone(self):
        daemon = Daemon(["station freq=94000 file={radio-f1.hex}", "station freq=102000"],
                        "-f", "94000", "--max-clients", "3", captures=[STRONG])
        try:
            watcher = daemon.client()
            watcher.join()
            # (what the client does after joining, what the daemon says); the
            # clients are numbered from 2.
            cases = [
                ("a line over 1 KB", b"T" + b"9" * 1100, "dropped: line too long"),
                ("a line over 1 KB ending in LF", b"T" + b"9" * 1100 + b"\n", "dropped: line too long"),
                ("a tune cut off mid-line", b"T102000", "left"),
                ("a close before the answer", None, "left"),
            ]
            for number, (name, sent, logged) in enumerate(cases, start=2):
                with self.subTest(case=name):
                    # The one that never answers from a source of its own: the
                    # source's later refusals are summed up in one line.
                    client = daemon.client(source="127.0.0.1" if sent else "127.0.0.2")
                    if sent is not None:
                        client.join()
                        client.sock.sendall(sent)
                    if logged.startswith("dropped"):
                        client.rest()  # the daemon closes it
                    client.close()
                    daemon.wait_for_log(rf"client {number} {logged}")
            # Every slot taken, the next connection closes unanswered.
            held = [daemon.client() for _ in range(2)]
            for client in held:
                client.join()
            self.assertIsNone(daemon.client().line())
            daemon.wait_for_log(r"refused 127\.0\.0\.1:\d+: 3 clients already")
            # Nothing was tuned, and the watcher's stream went on.
            lines = watcher.for_seconds(0.5)
            self.assertEqual([line for line in lines if line[0] not in "SPR"],
                             ["o2,0", "o1,0"] * 3 + ["o2,0", "o3,0"])
            self.assertEqual({line for line in lines if line.startswith("P")}, {"P2205"})
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_strangers_at_the_salt_keep_nobody_out_for_long(self):
        daemon = Daemon(["station freq=94000"], "-f", "94000", "--max-clients", "2")
        try:
            def at_salt(source):
                client = daemon.client(source=source)
                return client.line()

            # One source holds two connections at the salt, no more; the owner
            # gets in past them.
            self.assertEqual([at_salt("127.0.0.2") is not None for _ in range(3)], [True, True, False])
            daemon.wait_for_log(r"refused 127\.0\.0\.2:\d+: 2 connections from 127\.0\.0\.2 at the salt "
                                r"already")
            # The same over IPv6, where IPv4 clients arrive mapped: still one
            # source each, by their IPv4 address.
            mapped = Daemon(["station freq=94000"], listen="[::ffff:127.0.0.1]")
            try:
                sources = ["127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.2"]
                self.assertEqual([mapped.client(source=source).line() is not None for source in sources],
                                 [True, True, True, False])
                mapped.wait_for_log(r"refused \[::ffff:127\.0\.0\.2\]:\d+: 2 connections from 127\.0\.0\.2 at")
            finally:
                self.assertEqual(mapped.stop(), 0)
            owner = daemon.client()
            self.assertEqual(owner.join(), ["OK", "o1,0", "T94000"])
            # Many sources fill the allowance for everyone, until the login
            # time ends each.
            self.assertTrue(all(at_salt(f"127.0.0.{n // 2 + 3}") for n in range(14)))
            self.assertIsNone(at_salt("127.0.0.10"))
            daemon.wait_for_log(r"refused 127\.0\.0\.10:\d+: 16 connections at the salt already")
            # Seven sources' first: the rest are summed up with their source.
            daemon.wait_for_log(r"dropped: no answer to the salt", count=7)
            self.assertEqual(daemon.client().join(), ["OK", "o2,0", "T94000"])
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_out_of_descriptors_connections_are_closed_and_logged_once(self):
        # At start: a limit below what --max-clients needs is raised up to
        # the hard limit, or refused.
        config = tempfile.NamedTemporaryFile("w", suffix=".conf")
        self.addCleanup(config.close)
        config.write("station freq=94000\n")
        config.flush()
        for limits, status in (((40, 40), 2), ((40, 4096), None)):
            with self.subTest(limits=limits):
                full_env = dict(os.environ, LD_PRELOAD=SIM, CORVANE_SIM_CONFIG=config.name)
                full_env.pop("CORVANE_XDRD_PASSWORD", None)
                proc = subprocess.Popen([TOOL, "--listen", "127.0.0.1:0", "--max-clients", "100"], env=full_env,
                                        stderr=subprocess.PIPE, text=True,
                                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limits))
                try:
                    first = proc.stderr.readline()
                    if status is None:
                        lines = [first]
                        while lines[-1] and "listening on" not in lines[-1] and len(lines) < 50:
                            lines.append(proc.stderr.readline())
                        self.assertIn("listening on", lines[-1], lines)
                    else:
                        self.assertEqual(proc.wait(30), status)
                        self.assertEqual(first, "corvane-xdrd: --max-clients 100 needs 148 descriptors, "
                                                "but the limit is 40 (ulimit -n)\n")
                finally:
                    proc.terminate()
                    proc.wait(30)
                    proc.stderr.close()
        # Running: descriptors taken from under the daemon.
        daemon = Daemon(["station freq=94000"], "-f", "94000")
        try:
            held = [daemon.client(source=f"127.0.0.{n + 2}") for n in range(2)]
            # Past the login, so that the salt's deadline frees none of theirs.
            for client in held:
                client.log_in()
            daemon.wait_for_log(r"client 2 logged in")
            # The fewest seen open: a descriptor open only for a moment when
            # counted would leave a free one under the limit.
            open_now = len(os.listdir(f"/proc/{daemon.proc.pid}/fd"))
            for _ in range(10):
                time.sleep(0.02)
                open_now = min(open_now, len(os.listdir(f"/proc/{daemon.proc.pid}/fd")))
            try:
                resource.prlimit(daemon.proc.pid, resource.RLIMIT_NOFILE, (open_now, open_now))
            except PermissionError:
                self.skipTest("cannot lower the daemon's descriptor limit")
            for n in range(3):
                self.assertIsNone(daemon.client(source=f"127.0.1.{n + 2}").line())
            held[0].close()
            daemon.wait_for_log(r"client 1 left")
            self.assertIsNotNone(daemon.client(source="127.0.2.2").line())
            daemon.wait_for_log(r"accepting connections again \(3 closed unserved\)")
            self.assertEqual(len(re.findall(r"accept: ", daemon.text())), 1, daemon.text())
            self.assertIn("accept: Too many open files; closing new connections until it passes", daemon.text())
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_read_failures_short_of_five_in_a_row_are_ridden_out(self):
        failures = [3, 4, 5, 6, 8, 9, 10, 11, 13]
        daemon = Daemon(["station freq=94000 file={radio-f1.hex}",
                         *[f"fail op=read nth={n}" for n in failures]], "-f", "94000", captures=[STRONG])
        try:
            client = daemon.client()
            client.join()
            # Said once for each run of failures: 3-6, 8-11 and 13.
            daemon.wait_for_log(r"reading a report failed", count=3)
            client.until(lambda line: line.startswith("R"))
            self.assertIsNone(daemon.proc.poll())
        finally:
            self.assertEqual(daemon.stop(), 0)
        self.assertNotIn("reads in a row failed", daemon.text())

    def test_clients_coming_and_going_leak_nothing(self):
        # Run in the sanitizer build, the daemon's exit checks for leaks.
        daemon = Daemon(["station freq=94000 file={radio-f1.hex}"], "-f", "94000", "--max-clients", "20",
                        pace="fast", captures=[STRONG])
        try:
            for round_number in range(1, 6):
                # Each from a source of its own, so that no limit or summary
                # of a source comes in.
                clients = []
                for n in range(20):
                    client = daemon.client(source=f"127.0.{round_number}.{n + 1}")
                    clients.append(client)
                    if n % 4 == 0:
                        continue  # leaves before its answer
                    client.log_in()
                    if n % 4 == 1:
                        client.sock.sendall(b"T9")  # and leaves mid-command
                    else:
                        client.send("x")
                        client.until(lambda line: line.startswith("T"))
                for client in clients:
                    client.close()
                daemon.wait_for_log(r"client \d+ (left|dropped)", count=20 * round_number)
            last = daemon.client()
            self.assertEqual(last.join()[:2], ["OK", "o1,0"])
        finally:
            self.assertEqual(daemon.stop(), 0)
        self.assertNotIn("LeakSanitizer", daemon.text())

    def test_stopping_and_unplugging_send_x(self):
        strong = "station freq=94000 file={radio-f1.hex}"
        # Five failed reads in a row: the stick is gone.
        unplugged = [f"fail op=read nth={n}" for n in range(30, 35)]
        # Four groups, then no report at all: the stick's thread stays in
        # its read, and the stop does not wait for it for ever.
        silent = "station freq=94000 file={yle-x3m.hex} end=silent"
        for name, config, stop, status, reasons in (
                ("terminated", [strong], signal.SIGTERM, 0, ["stopping on Terminated"]),
                ("interrupted", [strong], signal.SIGINT, 0, ["stopping on Interrupt"]),
                ("unplugged", [strong, *unplugged], None, 1, ["5 reads in a row failed"]),
                ("stopped on a silent station", [silent], signal.SIGTERM, 0,
                 ["stopping on Terminated", "the receiver sent no report to end on"])):
            with self.subTest(case=name):
                daemon = Daemon(config, "-f", "94000", captures=[STRONG, ("yle-x3m.hex", 4)])
                try:
                    client = daemon.client()
                    client.join()
                    if stop:
                        time.sleep(0.5)
                        daemon.proc.send_signal(stop)
                    self.assertEqual(client.until(lambda line: line == "X")[-1], "X")
                    self.assertIsNone(client.line())
                    self.assertEqual(daemon.wait(), status)
                    for reason in reasons:
                        self.assertIn(reason, daemon.text())
                    # A stick that fails every read is said to fail once.
                    self.assertLessEqual(daemon.text().count("reading a report failed"), 1)
                finally:
                    daemon.stop()


class Arguments(unittest.TestCase):
    CASES = [
        (["--listen", "0.0.0.0:7373"], {}, "is not a loopback address: a password is required"),
        (["--listen", "[::]:7373"], {}, "is not a loopback address: a password is required"),
        # A LAN address as IPv4-mapped and IPv4-compatible IPv6.
        (["--listen", "[::ffff:192.168.1.2]:7373"], {}, "is not a loopback address: a password is required"),
        (["--listen", "[::192.168.1.2]:7373"], {}, "is not a loopback address: a password is required"),
        (["--listen", "0.0.0.0:7373"], {"CORVANE_XDRD_PASSWORD": "eleven char"},
         "the password is shorter than 12 bytes: too weak for --listen 0.0.0.0:7373, not a loopback address"),
        (["--listen", "192.168.1.2:7373", "--password-file", "/nonexistent/pass"], {},
         "--password-file: '/nonexistent/pass' cannot be read: No such file or directory"),
        (["--password-file", "{empty}"], {}, "holds no password"),
        ([], {"CORVANE_XDRD_PASSWORD": ""}, "CORVANE_XDRD_PASSWORD holds no password"),
        (["--password-file", "/dev/zero"], {}, "--password-file: '/dev/zero' is not a regular file or a pipe"),
        (["--password-file", "{large}"], {}, "is larger than 4096 bytes"),
        (["--password-file", "{long line}"], {}, "the password is longer than 1024 bytes"),
        (["--password-file", "/dev/null"], {"CORVANE_XDRD_PASSWORD": "p"}, "give it one way"),
        (["--listen", "localhost:7373"], {}, "is not ADDRESS:PORT"),
        (["--listen", "127.0.0.1:70000"], {}, "is not ADDRESS:PORT"),
        (["secret"], {}, "unexpected argument 'secret'"),
        (["--max-clients", "0"], {}, "--max-clients: '0' is not a number from 1 to 100"),
        (["-f", "94,0"], {}, "--freq: '94,0' is not a frequency (MHz like 94.0 or kHz like 94000)"),
        (["-f", "120000"], {}, "--freq: '120000' is outside the band 87500-108000 kHz"),
        (["-f", "76.0"], {}, "--freq: '76.0' is outside the band 87500-108000 kHz"),
        (["--device", "-1"], {}, "--device: '-1' is not a receiver index (0 or more)"),
        (["--max-clients", "101"], {}, "--max-clients: '101' is not a number from 1 to 100"),
        (["--guest=1"], {}, "option '--guest' takes no value"),
        (["--bogus"], {}, "unknown option '--bogus'"),
    ]

    def test_refused_before_the_receiver_is_touched(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        files = {"empty": "", "large": "p" * 5000 + "\n", "long line": "p" * 1025 + "\n"}
        for name, text in files.items():
            files[name] = os.path.join(tmp.name, name)
            with open(files[name], "w") as f:
                f.write(text)
            os.chmod(files[name], 0o600)
        # Each exits 2 at once; a daemon that started would listen instead.
        for args, env, message in self.CASES:
            with self.subTest(args=args, env=env):
                args = [files.get(arg[1:-1], arg) if arg.startswith("{") else arg for arg in args]
                full_env = dict(os.environ, LD_PRELOAD=SIM, CORVANE_SIM_CONFIG=os.devnull)
                full_env.pop("CORVANE_XDRD_PASSWORD", None)
                full_env.update(env)
                result = subprocess.run([TOOL, *args], env=full_env, capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("corvane-xdrd: "), result.stderr)
                self.assertIn(message, result.stderr)

    def test_help_lists_every_option(self):
        result = subprocess.run([TOOL, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        for option in ("--listen", "--password-file", "CORVANE_XDRD_PASSWORD", "--guest",
                       "--max-clients", "--metrics", "--device", "--freq", "--band", "--spacing", "--de-emphasis"):
            self.assertIn(option, result.stdout)


def main():
    global TOOL, SIM, CAPTURES
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--captures", required=True)
    args, rest = parser.parse_known_args()
    TOOL, SIM, CAPTURES = args.tool, args.sim, os.path.abspath(args.captures)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
