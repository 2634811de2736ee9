# SPDX-License-Identifier: MIT
"""corvane-xdrd's command line: what it refuses before the receiver is
touched, and its --help."""
import os
import socket
import subprocess
import tempfile
import unittest

import xdrd_fixture as fixture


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
        # getopt_long's shortenings of --password-file, taken as a password.
        (["--password", "secret"], {}, "'--password': the password is never given on the command line"),
        (["-f", "94.0", "--pass=secret"], {}, "'--pass': the password is never given on the command line"),
        (["--max-clients", "0"], {}, "--max-clients: '0' is not a number from 1 to 100"),
        (["-f", "94,0"], {}, "--freq: '94,0' is not a frequency (MHz like 94.0 or kHz like 94000)"),
        (["-f", "120000"], {}, "--freq: '120000' is outside the band 87.5-108.0 MHz"),
        (["-f", "76.0"], {}, "--freq: '76.0' is outside the band 87.5-108.0 MHz"),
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
                result = subprocess.run([fixture.TOOL, *args], env=fixture.sim_env(os.devnull, **env),
                                        capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("corvane-xdrd: "), result.stderr)
                self.assertIn(message, result.stderr)

    def test_a_port_in_use_exits_1_as_a_state_that_may_clear(self):
        # 1, not 2: the service's unit starts it again, since the port may free.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = subprocess.run([fixture.TOOL, "--listen", f"127.0.0.1:{port}"],
                                    env=fixture.sim_env(os.devnull), capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr,
                         f"corvane-xdrd: cannot listen on 127.0.0.1:{port}: Address already in use\n")

    def test_help_lists_every_option(self):
        result = subprocess.run([fixture.TOOL, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        for option in ("--listen", "--password-file", "CORVANE_XDRD_PASSWORD", "--guest",
                       "--max-clients", "--metrics", "--device", "--freq", "--band", "--spacing", "--de-emphasis"):
            self.assertIn(option, result.stdout)

