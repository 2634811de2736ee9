# SPDX-License-Identifier: MIT
"""corvane-xdrd's login: the salt and its answer, the lock-out of a source that
guesses, guests and the slots past the login."""
import hashlib
import os
import re
import tempfile
import time
import unittest

from xdrd_fixture import PASSWORD, STRONG, Daemon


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
            # The answer however long it takes, then nothing more for a while.
            self.assertEqual(commands(guest.until(lambda line: line.startswith("T"))), ["T94000"])
            self.assertEqual(commands(guest.for_seconds(0.5)), [])
            stream = owner.for_seconds(0.5) + owner.until(lambda line: line.startswith("P"))
            self.assertEqual(commands(stream), [])
            self.assertEqual({line for line in stream if line.startswith("P")}, {"P2205"})

            guest.send("X")
            self.assertEqual(commands(guest.rest()), [])
            self.assertIn("o1,0", owner.until(lambda line: line.startswith("o")))
        finally:
            self.assertEqual(daemon.stop(), 0)

