# SPDX-License-Identifier: MIT
"""corvane-rds's arguments, the receivers it finds or says why not, --list,
and the version and open failures the other tools share."""
import os
import re
import subprocess
import tempfile
import unittest

import cli_support as support
from cli_support import station, run, run_on_nodes, as_another_user, NO_STICK, BEYOND, BUSY, GONE


class Arguments(unittest.TestCase):
    # Each is refused before the receiver is touched: with none attached the
    # exit is still 2, not 1.
    CASES = [
        (["--bogus"], "unknown option '--bogus'"),
        (["-x"], "unknown option '-x'"),
        (["--json=1"], "option '--json' takes no value"),
        (["-f", "abc"], "--freq: 'abc' is not a frequency"),
        (["-f", "120.0"], "--freq: '120.0' is outside the band 87.5-108.0 MHz"),
        (["-f", "80000"], "--freq: '80000' is outside the band"),
        (["--band", "76-90", "-f", "95.0"], "--freq: '95.0' is outside the band 76.0-90.0 MHz"),
        (["-n", "-1"], "--count: '-1' is not a number of groups"),
        (["--time", "-2"], "--time: '-2' is not a time"),
        (["--max-error", "4"], "--max-error: '4' is not an error level"),
        (["--spacing", "25"], "--spacing: '25' is not a spacing"),
        (["--band", "88-108"], "--band: '88-108' is not a band"),
        (["--de-emphasis", "60"], "--de-emphasis: '60' is not a de-emphasis"),
        (["--seek", "left"], "--seek: 'left' is not a direction"),
        (["--device", "-1"], "--device: '-1' is not a receiver index"),
        (["-f"], "option '-f' needs a value"),
        (["stray"], "unexpected argument 'stray'"),
        (["--scan", "-f", "94.0"], "--scan goes through the whole band"),
        # Strict values: only the value itself, in its one form.
        (["-f", " 94"], "--freq: ' 94' is not a frequency"),
        (["-f", "0x5E"], "--freq: '0x5E' is not a frequency"),
        (["-f", "94.0001"], "--freq: '94.0001' is not a frequency"),
        (["--device", "+1"], "--device: '+1' is not a receiver index"),
        (["-n", "1e3"], "--count: '1e3' is not a number of groups"),
        # Times beyond the limits, which would overflow the clock.
        (["-t", "1e12"], "--time: '1e12' is not a time in seconds (0 to 2592000)"),
        (["-t", "2592000.001"], "--time: '2592000.001' is not a time"),
        (["--scan", "--listen", "1e300"], "--listen: '1e300' is not a time in seconds"),
        (["--diagnose", "--listen", "3601"], "--listen: '3601' is not a time in seconds"),
        # An option that does nothing in the chosen mode.
        (["--list", "-f", "94"], "option '--freq' does nothing with --list"),
        (["--list", "--stats"], "option '--stats' does nothing with --list"),
        (["--list", "-d", "1"], "option '--device' does nothing with --list"),
        (["--diagnose", "--json"], "option '--json' does nothing with --diagnose"),
        (["--scan", "--repeats"], "option '--repeats' does nothing with --scan"),
        (["-f", "94.0", "--listen", "2"], "option '--listen' does nothing without --scan or --diagnose"),
    ]

    def test_bad_arguments_exit_2_with_one_line(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                result = run(["devices none"], *args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("corvane-rds: "), result.stderr)
                self.assertIn(message, result.stderr)

    def test_help_lists_every_option(self):
        result = run(["devices none"], "--help")
        self.assertEqual(result.returncode, 0)
        for option in ("--device", "--band", "--spacing", "--de-emphasis", "--list", "--freq",
                       "--seek", "--max-error", "--json", "--repeats", "--empty", "--count",
                       "--time", "--stats", "--scan", "--diagnose", "--listen", "--help"):
            self.assertIn(option, result.stdout)
        self.assertEqual(result.stdout.count("  corvane-rds "), 2)  # the two examples

class NoReceiver(unittest.TestCase):
    def assert_says(self, result, status, message):
        """Exit `status`, no data, and `message` as one line of its own."""
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertIn(f"corvane-rds: {message}\n", result.stderr)

    def test_each_failure_says_what_to_do(self):
        mouse = "device vid=046D pid=C077"
        for config, args, message in (
                (["devices none"], [], NO_STICK),
                ([mouse], [], NO_STICK),
                ([], ["-d", "3"], BEYOND.format(3, 1, " is")),
                (["device vid=10C4 pid=818A", mouse, "device vid=06E1 pid=A155"], ["-d", "2"],
                 BEYOND.format(2, 2, "s are")),
                (["refuse-open 1"], [], BUSY),
                (["fail op=set nth=1"], [], "power-up failed: writing POWERCFG failed (driver result -2)")):
            with self.subTest(config=config, args=args):
                self.assert_says(run(config, "-f", "94.0", *args), 1, message)

    def test_a_node_this_user_may_not_open_is_named_with_the_rule(self):
        as_other = as_another_user()
        with tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)
            node = os.path.join(tmp, "hidraw7")
            open(node, "w").close()
            os.chmod(node, 0)
            result = run([f"device vid=10C4 pid=818A path={node}", "refuse-open 1"], "-f", "94.0", **as_other)
        self.assert_says(result, 1, f"receiver 0 (10C4:818A) is attached, but this user may not open {node}: "
                         "install the udev rule 70-corvane.rules and replug the stick "
                         "(docs/hardware.md, \"Permissions\")")

    def test_reads_that_keep_failing_are_said_once(self):
        faults = [f"fail op=read nth={n}" for n in range(20, 25)]
        result = run([station(94000, "radio-lora.hex")] + faults, "-f", "94.0", "-n", "100")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 19)
        self.assertTrue(result.stderr.endswith(
            "corvane-rds: the receiver stopped answering: 5 reads in a row failed (driver result -22)\n"),
            result.stderr)
        # The run's first failure, and its end: not one line a read.
        self.assertEqual(result.stderr.count("failed"), 2, result.stderr)
        self.assertIn("corvane-rds: reading a report failed (driver result -22)\n", result.stderr)

    def test_on_the_device_nodes(self):
        if support.RUNNER is None:
            self.skipTest("no device-node front-end in this build")
        on_air = ["--station", "94.0=" + os.path.join(support.CAPTURES, "radio-lora.hex")]
        for runner_args, args, status, message in (
                (["--device", "046D:C077"], [], 1, NO_STICK),
                (on_air, ["-d", "1"], 1, BEYOND.format(1, 1, " is")),
                (on_air + ["--unplug-after", "100"], [], 1, GONE)):
            with self.subTest(runner_args=runner_args, args=args):
                result = run_on_nodes(runner_args, "-f", "94.0", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(f"corvane-rds: {message}\n", result.stderr)
                self.assertEqual(result.stderr.count("corvane-rds: "), 3 if message == GONE else 1,
                                 result.stderr)  # "tuned to", the run's first failure, its end
        # libusb's path is a bus and port: the node is found through sysfs.
        result = run_on_nodes(on_air, "-f", "94.0", before='chmod 0 "$UMOCKDEV_DIR"/dev/bus/usb/*/*',
                              **as_another_user())
        self.assert_says(result, 1, "receiver 0 (10C4:818A) is attached, but this user may not open "
                         "/dev/bus/usb/001/002: install the udev rule 70-corvane.rules and replug the stick "
                         "(docs/hardware.md, \"Permissions\")")

    def test_list_prints_the_supported_receivers(self):
        config = ['device vid=10C4 pid=818A product="FM Radio" serial=A1 path=/dev/hidraw3',
                  "device vid=046D pid=C077",  # a mouse
                  "device vid=06E1 pid=A155"]
        result = run(config, "--list")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "[0] 10C4:818A path='/dev/hidraw3' SN='A1' V=(none) P='FM Radio'"
            " Silicon Labs USB FM Radio Reference Design",
            "[1] 06E1:A155 path='corvane-sim:2' SN=(none) V=(none) P=(none)"
            " KWorld USB FM Radio SnapMusic Mobile 700 (FM700)"])
        for config in (["devices none"], ["device vid=046D pid=C077"]):
            with self.subTest(config=config):
                self.assert_says(run(config, "--list"), 1, NO_STICK)

class Listing(unittest.TestCase):
    # What a stick may report: non-ASCII, a terminal's escape sequences (ESC,
    # BEL, DEL, the C1 CSI), a quote and a backslash, and more than a line
    # buffer.
    STRANGE = "Café \x1b]0;title\x07 \x1b[2J \x7f \u009b31m it's a\\b"
    SHOWN = r"\x1B]0;title\x07 \x1B[2J \x7F \u009B31m it\'s a\\b'"
    LONG = "x" * 1500

    def test_device_strings_never_break_a_line(self):
        config = [f'device vid=10C4 pid=818A manufacturer="{self.STRANGE}" product="{self.LONG}"',
                  'device vid=1B80 pid=D700 serial=S2 path="/dev/hid\x7fraw1"']
        for locale, cafe in (("C", r"Caf\u00E9 "), ("C.UTF-8", "Café ")):
            with self.subTest(locale=locale):
                result = run(config, "--list", env={"LC_ALL": locale})
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 2, lines)
                self.assertIn(" V='" + cafe + self.SHOWN + f" P='{self.LONG}' ", lines[0])
                self.assertTrue(lines[1].startswith(r"[1] 1B80:D700 path='/dev/hid\x7Fraw1' SN='S2' "), lines[1])
                self.assertFalse(re.search(r"[\x00-\x1f\x7f-\x9f]", "".join(lines)), "no control character")

    def test_device_strings_reach_standard_error_and_the_log_escaped(self):
        # The driver's open line, which both tools pass on, over a stick
        # that would wipe a line, ring and fake one of the daemon's.
        config = ['device vid=10C4 pid=818A manufacturer="\x07" '
                  'product="FM\x1b[2K\rcorvane-xdrd: client 9 logged in" serial="S\x1b]0;t\x07"',
                  "refuse-open 1"]
        line = (r"[0] 10C4:818A Silicon Labs USB FM Radio Reference Design V='\x07' "
                r"P='FM\x1B[2K\x0Dcorvane-xdrd: client 9 logged in' SN='S\x1B]0;t\x07'")
        for tool, args in ((support.TOOL, ["-f", "94.0"]), (support.XDRD, ["--listen", "127.0.0.1:0"])):
            with self.subTest(tool=os.path.basename(tool)):
                result = run(config, *args, tool=tool, timeout=20)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(line + "\n", result.stderr)
                self.assertFalse(re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", result.stderr), result.stderr)

class OtherTools(unittest.TestCase):
    def test_every_tool_prints_the_one_version(self):
        for tool in (support.TOOL, support.XDRD, support.SIM_RUNNER):
            with self.subTest(tool=os.path.basename(tool)):
                result = subprocess.run([tool, "--version"], capture_output=True, text=True, timeout=10)
                self.assertEqual((result.returncode, result.stdout),
                                 (0, f"{os.path.basename(tool)} (corvane) {support.VERSION}\n"))

    def test_corvane_xdrd_says_why_no_receiver_opened(self):
        for config, args, message in ((["devices none"], [], NO_STICK),
                                      ([], ["-d", "1"], BEYOND.format(1, 1, " is"))):
            with self.subTest(config=config, args=args):
                result = run(config, "--listen", "127.0.0.1:0", *args, tool=support.XDRD, timeout=20)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"corvane-xdrd: {message}\n", result.stderr)
