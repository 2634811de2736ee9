#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""corvane-xdrd's systemd unit as installed for the prefix /usr (into a
staging folder): systemd's own checks on it, the users its sysusers files
make, and its command line run under the installed corvane-sim as the
service manager would run it: options from the environment file, the
password as a credential, readiness and stopping told on the notify socket.

Usage: service_test.py --build DIR [--cmake PATH] | --root DIR, --captures DIR --docs DIR [TestCase ...]
Exits 77 (skipped) without systemd-analyze, systemd-sysusers or systemd's
own units.
"""
import argparse
import hashlib
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD = CAPTURES = DOCS = CMAKE = ROOT = None
SKIPPED = 77
SYSTEM_UNITS = "/lib/systemd/system"
UNIT = "usr/lib/systemd/system/corvane-xdrd.service"
PASSWORD = "service test password"


def unit_settings(path):
    """Every Key=value of the unit, in order, as (key, value)."""
    with open(path) as f:
        return [tuple(line.rstrip("\n").split("=", 1)) for line in f
                if re.match(r"^[A-Za-z]+=", line)]


def environment_assignments(text):
    """KEY=value words as systemd reads Environment= and environment files."""
    return dict(word.split("=", 1) for word in shlex.split(text, comments=True) if "=" in word)


class Unit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        if ROOT:
            # The packages' own tree, unpacked by the package test.
            cls.root = ROOT
        else:
            cls.root = os.path.join(cls.tmp.name, "root")
            install = subprocess.run([CMAKE, "--install", BUILD, "--prefix", "/usr"],
                                     env=dict(os.environ, DESTDIR=cls.root), capture_output=True, text=True)
            if install.returncode != 0:
                raise AssertionError(install.stdout + install.stderr)
        cls.unit = os.path.join(cls.root, UNIT)
        cls.settings = unit_settings(cls.unit)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setting(self, key):
        values = [value for k, value in self.settings if k == key]
        self.assertEqual(len(values), 1, key)
        return values[0]

    def test_systemd_analyze_verifies_the_unit_and_rates_it_as_documented(self):
        # The staging root has the unit and the program; the targets every
        # service depends on come from the system's own units.
        units = os.path.dirname(self.unit)
        for name in os.listdir(SYSTEM_UNITS):
            if name.endswith(".target") and not os.path.exists(os.path.join(units, name)):
                shutil.copy(os.path.join(SYSTEM_UNITS, name), units, follow_symlinks=True)
        verify = subprocess.run(["systemd-analyze", "verify", f"--root={self.root}", "--man=no",
                                 "--generators=no", self.unit], capture_output=True, text=True, timeout=60)
        # Unknown or malformed settings are only warned about: none may be.
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))

        with open(os.path.join(DOCS, "monitoring.md")) as f:
            documented = float(re.search(r"Overall exposure level: (\d+\.\d)", f.read()).group(1))
        security = subprocess.run(["systemd-analyze", "security", "--offline=yes", f"--root={self.root}",
                                   self.unit], capture_output=True, text=True, timeout=60)
        found = re.search(r"Overall exposure level for corvane-xdrd\.service: (\d+\.\d)", security.stdout)
        self.assertTrue(found, security.stdout + security.stderr)
        self.assertLessEqual(float(found.group(1)), documented, "the unit rates worse than docs/monitoring.md says")

    def test_sysusers_make_the_units_user_in_the_sticks_group(self):
        sysroot = os.path.join(self.tmp.name, "sysroot")
        os.makedirs(os.path.join(sysroot, "etc"))
        files = [os.path.join(self.root, "usr/lib/sysusers.d", name) for name in ("corvane.conf", "corvane-xdrd.conf")]
        made = subprocess.run(["systemd-sysusers", f"--root={sysroot}", *files], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(os.path.join(sysroot, "etc/passwd")) as f:
            users = {line.split(":")[0]: line.split(":") for line in f}
        with open(os.path.join(sysroot, "etc/group")) as f:
            groups = {line.split(":")[0]: line.strip().split(":")[3].split(",") for line in f}
        user, group = self.setting("User"), self.setting("Group")
        self.assertIn(user, users)
        self.assertLess(int(users[user][2]), 1000, "not a system user")
        self.assertIn(user, groups[group])
        with open(os.path.join(self.root, "usr/lib/udev/rules.d/70-corvane.rules")) as f:
            self.assertIn(f'GROUP="{group}"', f.read())

    def test_the_command_line_runs_under_corvane_sim_as_the_service_manager_runs_it(self):
        work = os.path.join(self.tmp.name, "run")
        credentials = os.path.join(work, "credentials")
        os.makedirs(credentials)
        # The credential as LoadCredential= hands it over, and the options as
        # docs/monitoring.md shows them, on free ports.
        with open(os.path.join(credentials, "password"), "w") as f:
            f.write(PASSWORD + "\n")
        environment = environment_assignments(self.setting("Environment"))
        options_file = self.setting("EnvironmentFile").lstrip("-")
        self.assertEqual(options_file, "/etc/corvane/xdrd.conf")
        self.assertEqual(self.setting("LoadCredential"), "password:/etc/corvane/xdrd.password")
        self.assertIn("--metrics 127.0.0.1:", environment["CORVANE_XDRD_OPTIONS"])
        environment.update(environment_assignments(
            'CORVANE_XDRD_OPTIONS="-f 94.0 --listen 127.0.0.1:0 --metrics 127.0.0.1:0"'))
        command = []
        for word in shlex.split(self.setting("ExecStart")):
            command += shlex.split(environment[word[1:]]) if word.startswith("$") else [word]
        self.assertEqual(command[0], "/usr/bin/corvane-xdrd")
        command[0] = self.root + command[0]

        notify_path = os.path.join(work, "notify")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        notify.settimeout(30)
        env = dict(os.environ, NOTIFY_SOCKET=notify_path, CREDENTIALS_DIRECTORY=credentials)
        env.pop("CORVANE_XDRD_PASSWORD", None)
        proc = subprocess.Popen([os.path.join(self.root, "usr/bin/corvane-sim"), "-q", "--station",
                                 f"94.0={CAPTURES}/radio-f1.hex", "--", *command], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        log = []
        reader = threading.Thread(target=lambda: log.extend(proc.stderr), daemon=True)
        reader.start()
        def logged(pattern):
            # The line comes before READY=1, but its reader may lag behind.
            for _ in range(100):
                found = re.search(pattern, "".join(log))
                if found:
                    return int(found.group(1))
                time.sleep(0.05)
            raise AssertionError(f"no {pattern!r} in the log:\n" + "".join(log))

        try:
            self.assertEqual(notify.recv(256), b"READY=1")
            port = logged(r"listening on 127\.0\.0\.1:(\d+) \(password required")
            with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
                stream = client.makefile("rwb")
                salt = stream.readline().strip()
                stream.write(hashlib.sha1(salt + PASSWORD.encode()).hexdigest().encode() + b"\nx\n")
                stream.flush()
                self.assertEqual(stream.readline(), b"OK\n")  # not a0: the credential's password
            metrics_port = logged(r"metrics on http://127\.0\.0\.1:(\d+)/")
            with socket.create_connection(("127.0.0.1", metrics_port), timeout=10) as scraper:
                scraper.sendall(b"GET /metrics HTTP/1.1\r\n\r\n")
                self.assertTrue(scraper.recv(100).startswith(b"HTTP/1.1 200 OK"))
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(notify.recv(256), b"STOPPING=1")
            self.assertEqual(proc.wait(30), 0)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)  # passed on to the daemon
                proc.wait(30)
            reader.join(10)
            if not reader.is_alive():
                proc.stderr.close()
            notify.close()
        self.assertNotIn(PASSWORD, "".join(log))
        self.assertNotIn("Sanitizer", "".join(log))

    def test_an_empty_or_unreadable_credential_is_no_password(self):
        # The unit's fallback, when the administrator wrote no password file,
        # is an empty credential: loopback only. Refused before the receiver
        # is touched, so no simulator is needed.
        daemon = os.path.join(self.root, "usr/bin/corvane-xdrd")

        def empty(path):
            with open(path, "w") as f:
                f.write("\n")  # as SetCredential=password:\n makes it
        for name, make, message in (
                ("empty", empty,
                 "--listen 0.0.0.0:7373 is not a loopback address: a password is required"),
                ("a directory", os.mkdir, "/password: is a directory")):
            with self.subTest(credential=name), tempfile.TemporaryDirectory() as credentials:
                make(os.path.join(credentials, "password"))
                env = dict(os.environ, CREDENTIALS_DIRECTORY=credentials)
                env.pop("CORVANE_XDRD_PASSWORD", None)
                result = subprocess.run([daemon, "--listen", "0.0.0.0:7373"], env=env, capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)


def main():
    global BUILD, CAPTURES, DOCS, CMAKE, ROOT
    parser = argparse.ArgumentParser()
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--build", help="a build tree, installed for /usr into a staging folder")
    target.add_argument("--root", help="a tree the packages were unpacked into")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--captures", required=True)
    parser.add_argument("--docs", required=True)
    args, rest = parser.parse_known_args()
    missing = [tool for tool in ("systemd-analyze", "systemd-sysusers") if not shutil.which(tool)]
    if missing or not os.path.exists(os.path.join(SYSTEM_UNITS, "sysinit.target")):
        print(f"SKIPPED: needs systemd's tools and units (Debian's package systemd); missing {missing or SYSTEM_UNITS}")
        sys.exit(SKIPPED)
    BUILD, CAPTURES, DOCS, CMAKE, ROOT = args.build, os.path.abspath(args.captures), args.docs, args.cmake, args.root
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
