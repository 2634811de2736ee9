# SPDX-License-Identifier: MIT
"""corvane-xdrd under clients that stall, misbehave, crowd the salt or take
its descriptors, and under a receiver that fails, goes or stops."""
import re
import resource
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import xdrd_fixture as fixture
from xdrd_fixture import STRONG, Daemon, no_free_descriptor


class Robustness(unittest.TestCase):
    def test_a_stalled_client_holds_up_nobody(self):
        daemon = Daemon(["station freq=94000 file={radio-f1.hex}"], "-f", "94000", captures=[STRONG])
        try:
            stalled = daemon.client(receive_buffer=4096)
            stalled.join()
            reader = daemon.client()
            reader.join()
            # Reports counted rather than timed (about 11 come a second): a
            # reader held up by the stalled client would get none.
            for _ in range(13):
                reader.until(lambda line: line.startswith("S"))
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
            # Nothing was tuned, and the watcher's stream went on: its lines up
            # to the last client's arrival, and any that follow at once.
            lines = watcher.until(lambda line: line == "o3,0") + watcher.for_seconds(0.3)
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
                proc = subprocess.Popen([fixture.TOOL, "--listen", "127.0.0.1:0", "--max-clients", "100"],
                                        env=fixture.sim_env(config.name),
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
            with no_free_descriptor(daemon.proc.pid) as let_one_more_in:
                for n in range(3):
                    self.assertIsNone(daemon.client(source=f"127.0.1.{n + 2}").line())
                # As a client leaving does.
                let_one_more_in()
                self.assertIsNotNone(daemon.client(source="127.0.2.2").line())
                daemon.wait_for_log(r"accepting connections again \(3 closed unserved\)")
            self.assertEqual(len(re.findall(r"accept: ", daemon.text())), 1, daemon.text())
            self.assertIn("accept: Too many open files; closing new connections until it passes", daemon.text())
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_a_daemon_that_cannot_start_never_says_it_is_ready(self):
        # Each fails after the XDR listener is up: a service manager told
        # READY=1 would take the daemon for started.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            metrics_taken = f"127.0.0.1:{taken.getsockname()[1]}"
            for name, config, args, message in (
                    # The fifth set: the tune's channel write, after the
                    # power-up's four.
                    ("the tune fails", ["station freq=94000", "fail op=set nth=5"], [],
                     "tuning to 94000 kHz failed"),
                    ("the metrics port is taken", ["station freq=94000"], ["--metrics", metrics_taken],
                     f"cannot listen on {metrics_taken}")):
                with self.subTest(case=name), fixture.notify_socket() as (notify, path), \
                        tempfile.NamedTemporaryFile("w", suffix=".conf") as conf:
                    conf.write("\n".join(config) + "\n")
                    conf.flush()
                    result = subprocess.run([fixture.TOOL, "--listen", "127.0.0.1:0", "-f", "94000", *args],
                                            env=fixture.sim_env(conf.name, NOTIFY_SOCKET=path),
                                            capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(message, result.stderr)
                    notify.setblocking(False)
                    self.assertRaises(BlockingIOError, notify.recv, 256)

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
            with self.subTest(case=name), fixture.notify_socket() as (notify, path):
                daemon = Daemon(config, "-f", "94000", captures=[STRONG, ("yle-x3m.hex", 4)],
                                env={"NOTIFY_SOCKET": path})
                try:
                    self.assertEqual(notify.recv(256), b"READY=1")
                    client = daemon.client()
                    client.join()
                    if stop:
                        time.sleep(0.5)
                        daemon.proc.send_signal(stop)
                    self.assertEqual(client.until(lambda line: line == "X")[-1], "X")
                    self.assertIsNone(client.line())
                    # Told as the stop starts, before the wait for the
                    # stick's thread, which a silent station never ends.
                    self.assertEqual(notify.recv(256), b"STOPPING=1")
                    self.assertEqual(daemon.wait(), status)
                    for reason in reasons:
                        self.assertIn(reason, daemon.text())
                    # A stick that fails every read is said to fail once.
                    self.assertLessEqual(daemon.text().count("reading a report failed"), 1)
                finally:
                    daemon.stop()

