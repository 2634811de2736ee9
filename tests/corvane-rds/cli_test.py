#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs corvane-rds as a user would, with the simulated receiver preloaded
playing real captures, and checks what it prints and how it exits.

Usage: cli_test.py --tool PATH --sim PATH --captures DIR [TestCase ...]
"""
import argparse
import contextlib
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = SIM = CAPTURES = RUNNER = XDRD = SIM_RUNNER = VERSION = None
NOBODY = 65534
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def capture(name):
    with open(os.path.join(CAPTURES, name)) as f:
        return [line.strip() for line in f if line.strip()]


def station(freq, name, **settings):
    words = [f"station freq={freq}", f"file={os.path.join(CAPTURES, name)}"]
    words += [f"{key}={value}" for key, value in settings.items()]
    return " ".join(words)


@contextlib.contextmanager
def started(config, *args, pace="fast", env=None, tool=None, **popen):
    """The tool running against a receiver configured by `config` (lines);
    `popen` goes to subprocess.Popen. Killed if still running at the end."""
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)  # for a run as another user
        path = os.path.join(tmp, "sim.conf")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(config) + "\n")
        environment = dict(os.environ, LD_PRELOAD=SIM, CORVANE_SIM_CONFIG=path, CORVANE_SIM_PACE=pace)
        environment.update(env or {})
        with subprocess.Popen([tool or TOOL, *args], env=environment, **popen) as process:
            try:
                yield process
            finally:
                if process.poll() is None:
                    process.kill()


def run(config, *args, pace="fast", timeout=60, env=None, stdout=subprocess.PIPE, **popen):
    """Runs the tool against a receiver configured by `config` (lines)."""
    with started(config, *args, pace=pace, env=env, stdout=stdout, stderr=subprocess.PIPE,
                 text=True, **popen) as process:
        out, err = process.communicate(timeout=timeout)
    return checked(subprocess.CompletedProcess(process.args, process.returncode, out, err))


def run_on_nodes(runner_args, *args, timeout=60, before=None, **popen):
    """The tool under corvane-sim --system-hidapi: the system's hidapi over a
    stick emulated at its device nodes; `before`, a shell command run first
    in the testbed."""
    command = [TOOL, *args]
    if before is not None:
        command = ["sh", "-c", before + ' && exec "$@"', "sh", *command]
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o777)  # the testbed, for a run as another user
        result = subprocess.run([RUNNER, "-q", "--system-hidapi", "--fast", *runner_args, "--", *command],
                                capture_output=True, text=True, timeout=timeout,
                                env=dict(os.environ, TMPDIR=tmp), **popen)
    return checked(result)


def as_another_user():
    """Root opens anything: a root run of a permission case goes as nobody."""
    return {"user": NOBODY, "group": NOBODY, "extra_groups": []} if os.geteuid() == 0 else {}


def checked(result):
    # A sanitizer's exit status could pass for an expected 1.
    if "Sanitizer" in result.stderr or "runtime error:" in result.stderr:
        raise AssertionError(result.stderr)
    return result


def blocks_of(line):
    """A capture line as (value, missing) per block; missing blocks come as 0."""
    return [(0, True) if word == "----" else (int(word, 16), False) for word in line.split()]


def new_groups(lines):
    """The lines the driver takes in as new groups: those whose values differ
    from the group before; its memory starts at zero."""
    last, new = [0, 0, 0, 0], []
    for line in lines:
        values = [value for value, _ in blocks_of(line)]
        if values != last:
            new.append(line)
        last = values
    return new


def expected_hex(line, errors, max_error):
    """A capture line as printed when received blocks carry `errors` and the
    threshold is `max_error` (a missing block has level 3)."""
    words = []
    for value, missing in blocks_of(line):
        level = 3 if missing else errors
        words.append("----" if level > max_error else f"{value:04X}")
    return " ".join(words)


class HexOutput(unittest.TestCase):
    def test_groups_come_out_as_captured_in_order(self):
        for name in ("radio-f1.hex", "radio-lora.hex"):
            with self.subTest(capture=name):
                lines = capture(name)
                result = run([station(94000, name, end="idle")],
                             "-f", "94.0", "--repeats", "-n", str(len(lines)))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), lines)
                # The driver's own lines went to standard error.
                self.assertIn("Versions: sw=15, hw=2", result.stderr)
                self.assertIn("tuned to 94.0 MHz", result.stderr)

    def test_repeats_are_folded_unless_asked_for(self):
        lines = capture("radio-lora.hex")
        new = new_groups(lines)
        result = run([station(101100, "radio-lora.hex", repeat=3, end="idle")],
                     "-f", "101100", "-n", str(len(new)))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), new)

    def test_blocks_above_the_threshold_are_blanked(self):
        lines = capture("radio-lora.hex")
        for errors, max_error in ((0, 0), (1, 0), (1, 1), (2, 1), (2, 2), (3, 2), (3, 3)):
            with self.subTest(errors=errors, max_error=max_error):
                result = run([station(94000, "radio-lora.hex", errors=errors, end="idle")],
                             "-f", "94.0", "--repeats", "--max-error", str(max_error),
                             "-n", str(len(lines)))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(),
                                 [expected_hex(line, errors, max_error) for line in lines])


class JsonOutput(unittest.TestCase):
    def test_every_line_parses_and_carries_the_hex_blocks(self):
        lines = capture("radio-lora.hex")
        config = [station(101100, "radio-lora.hex", errors=1, rssi=37, stereo=0, end="idle")]
        args = ["-f", "101.1", "--max-error", "1", "--repeats", "-n", str(len(lines))]
        hex_result = run(config, *args)
        json_result = run(config, *args, "--json")
        self.assertEqual(json_result.returncode, 0, json_result.stderr)
        objects = [json.loads(line) for line in json_result.stdout.splitlines()]

        tuned = objects[0]
        self.assertEqual((tuned["event"], tuned["frequency"], tuned["by"]), ("tuned", 101100, "tune"))
        groups = objects[1:]
        self.assertEqual(len(groups), len(lines))
        as_hex = [" ".join(block or "----" for block in g["blocks"]) for g in groups]
        self.assertEqual(as_hex, hex_result.stdout.splitlines())
        for g, line in zip(groups, lines):
            self.assertRegex(g["time"], TIMESTAMP)
            self.assertEqual((g["frequency"], g["rssi"], g["stereo"], g["rds_sync"]),
                             (101100, 37, False, True))
            self.assertEqual(g["errors"], [3 if missing else 1 for _, missing in blocks_of(line)])
            self.assertIn(g["result"], ("group", "repeat"))
        self.assertEqual(sum(g["result"] == "group" for g in groups), len(new_groups(lines)))

    def test_reports_without_a_group_and_the_time_limit(self):
        # Real pace: four groups, then reports without RDS until the limit.
        lines = capture("yle-x3m.hex")
        started = time.monotonic()
        result = run([station(94000, "yle-x3m.hex", end="idle")],
                     "-f", "94.0", "--json", "--empty", "--stats", "-t", "1.5", pace="realtime")
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(result.returncode, 0, result.stderr)
        objects = [json.loads(line) for line in result.stdout.splitlines()]
        kinds = [o.get("result", o.get("event")) for o in objects]
        self.assertEqual(kinds[:5], ["tuned", "group", "group", "group", "group"])
        self.assertEqual(kinds[-1], "stats")
        empties = kinds.count("none")
        self.assertGreater(empties, 0)
        self.assertEqual(set(kinds[5:-1]), {"none"})
        self.assertEqual([" ".join(o["blocks"]) for o in objects[1:5]], lines)
        self.assertEqual((objects[-1]["groups"], objects[-1]["empty"]), (4, empties))


class Stats(unittest.TestCase):
    def expected(self, lines, errors):
        new = new_groups(lines)
        levels = {letter: [0, 0, 0, 0] for letter in "ABCD"}
        for line in new:
            for letter, (_, missing) in zip("ABCD", blocks_of(line)):
                levels[letter][3 if missing else errors] += 1
        return len(new), len(lines) - len(new), levels

    def test_counts_match_the_capture_and_a_silent_receiver_ends_on_time(self):
        # A weak station: many blocks missing, some groups repeated.
        lines = capture("yle-radio-suomi-helsinki.hex")
        groups, repeats, levels = self.expected(lines, errors=1)
        config = [station(94000, "yle-radio-suomi-helsinki.hex", errors=1, end="silent")]

        started = time.monotonic()
        result = run(config, "-f", "94.0", "--stats", "-t", "2")
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), groups)
        for letter in "ABCD":
            self.assertRegex(result.stderr, rf"block {letter} +{' +'.join(map(str, levels[letter]))}\n")
        self.assertIn(f"new groups: {groups}, repeats: {repeats} (folded), "
                      "reports without a group: 0", result.stderr)

        result = run(config, "-f", "94.0", "--stats", "--json", "-t", "2")
        stats = json.loads(result.stdout.splitlines()[-1])
        self.assertEqual((stats["event"], stats["groups"], stats["repeats"], stats["empty"]),
                         ("stats", groups, repeats, 0))
        self.assertEqual(stats["levels"], levels)


class Scan(unittest.TestCase):
    def setUp(self):
        self.config = [station(89700, "cro-radiozurnal.hex", rssi=50),
                       station(93400, "radio-f1.hex", rssi=30, stereo=0),
                       station(101100, "radio-lora.hex")]  # PS from 0B groups

    def test_finds_every_station_with_its_ps(self):
        result = run(self.config, "--scan", "--listen", "0.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()]
        self.assertEqual(rows[0][:5], ["MHz", "RSSI", "stereo", "PI", "PS"])
        self.assertEqual([row[:5] for row in rows[1:]],
                         [["89.7", "50", "yes", "232F", "R-ZURNAL"],
                          ["93.4", "30", "no", "2205", "RADIO"],  # "RADIO F1"
                          ["101.1", "45", "yes", "4001", "LORA"]])
        self.assertIn("3 stations", result.stderr)

        result = run(self.config, "--scan", "--listen", "0.3", "--json")
        found = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([(s["frequency"], s["pi"], s["ps"], s["stereo"]) for s in found],
                         [(89700, "232F", "R-ZURNAL", True), (93400, "2205", "RADIO F1", False),
                          (101100, "4001", "LORA    ", True)])

    def test_columns_line_up_however_many_groups(self):
        # Fast pace and a station that never completes its PS (RadioText
        # only): a whole second of listening, millions of groups.
        result = run(["group freq=93.4 2205 2540 5241 4449", "group freq=93.4 2205 2541 4F20 4631"],
                     "--scan", "--listen", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        header, row = result.stdout.splitlines()
        groups = row.split()[-1]
        self.assertGreater(int(groups), 100000)
        self.assertEqual(len(row), len(header), "groups right-aligned under its heading")
        self.assertRegex(row, r" 2205  -  +\d+$")

    def test_listens_only_until_pi_and_ps_are_complete(self):
        # At the fast pace fixed listening would take millions of groups.
        lines = capture("radio-f1.hex")
        result = run([station(93400, "radio-f1.hex")], "--scan", "--listen", "30", "--json", timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        [found] = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual((found["pi"], found["ps"]), ("2205", "RADIO F1"))
        self.assertLessEqual(found["groups"], len(lines))

    def test_finds_the_stations_at_both_band_edges(self):
        # A seek leaves the channel it starts on: the bottom one is looked at
        # before the first seek.
        for band, bottom, top in (([], 87500, 107900), (["--band", "76-90"], 76000, 89900)):
            with self.subTest(band=band):
                config = [station(bottom, "radio-lora.hex"), station(94000 if not band else 80000, "radio-f1.hex"),
                          station(top, "yle-x3m.hex")]
                result = run(config, "--scan", "--listen", "0.3", "--json", *band)
                self.assertEqual(result.returncode, 0, result.stderr)
                found = [json.loads(line) for line in result.stdout.splitlines()]
                self.assertEqual([(s["frequency"], s["pi"]) for s in found],
                                 [(bottom, "4001"), (94000 if not band else 80000, "2205"), (top, "6204")])

    def test_the_time_limit_ends_a_scan_or_diagnosis(self):
        # Listening longer than the whole run: -t ends it with what it has.
        on_air = station(94000, "yle-x3m.hex", end="idle")
        for args, shown in ((["--scan"], r"\n94\.0 "), (["--diagnose", "-f", "94.0"], r"groups: +4 new in [01]\.\d s")):
            with self.subTest(args=args):
                result = run([on_air], *args, "--listen", "60", "-t", "1.5", timeout=20)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout, shown)

    def test_seek_reports_where_it_stopped(self):
        result = run(self.config, "-f", "90.0", "--seek", "up", "--json", "-n", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        event = json.loads(result.stdout.splitlines()[1])
        self.assertEqual((event["event"], event["frequency"], event["by"]), ("tuned", 93400, "seek"))
        self.assertIn("tuned to 93.4 MHz", result.stderr)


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


NO_STICK = ("no supported receiver is attached: plug the stick in "
            "(lsusb shows 10C4:818A, 06E1:A155, 1B80:D700 or 10C5:819A)")
BEYOND = "no receiver at index {}: {} supported receiver{} attached, from index 0 (corvane-rds --list shows them)"
BUSY = ("receiver 0 (10C4:818A) is attached but would not open: another program may hold it, "
        "or the system's radio driver would not let it go (docs/hardware.md)")
GONE = "the receiver is gone (unplugged?): 5 reads in a row failed (driver result -22)"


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
        if RUNNER is None:
            self.skipTest("no device-node front-end in this build")
        on_air = ["--station", "94.0=" + os.path.join(CAPTURES, "radio-lora.hex")]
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


class ShortRun(unittest.TestCase):
    """A run that gets fewer groups than asked for, or none, says why and
    exits 3."""

    def test_ending_before_the_count_or_without_a_group_exits_3(self):
        lines = capture("yle-x3m.hex")
        idle = station(94000, "yle-x3m.hex", end="idle")
        for args, status in ((["-n", str(len(lines))], 0),
                             (["-n", str(len(lines) + 1), "-t", "1"], 3),
                             (["-t", "1"], 0),
                             (["-f", "100.0", "--empty", "-t", "1"], 3)):
            with self.subTest(args=args):
                result = run([idle], "-f", "94.0", "--repeats", *args)
                self.assertEqual(result.returncode, status, result.stderr)

    def test_a_signal_before_any_group_exits_3(self):
        with started([station(94000, "yle-x3m.hex")], "-f", "100.0", stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE, text=True) as process:
            for _ in range(20):  # the driver's lines, then ours
                if "tuned to 100.0 MHz" in process.stderr.readline():
                    break
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=5), 3)

    def test_a_chip_without_a_decoder_is_named_and_silence_explained(self):
        result = run(["chip chipid=0x1053", station(94000, "yle-x3m.hex", rssi=30)],
                     "-f", "94.0", "-n", "5", "-t", "7")
        self.assertEqual(result.returncode, 3, result.stderr)
        told = [line for line in result.stderr.splitlines() if line.startswith("corvane-rds: ")]
        self.assertEqual(told, [
            "corvane-rds: this receiver's chip is an Si4702, which has no RDS decoder: no group will come "
            "(tuning and the signal level work)",
            "corvane-rds: tuned to 94.0 MHz",
            "corvane-rds: no RDS group in 5 s on 94.0 MHz: RSSI 30 dBµV (seek threshold 16), stereo, "
            "no RDS sync; corvane-rds --diagnose -f 94.0 tells why"])


class OtherTools(unittest.TestCase):
    def test_every_tool_prints_the_one_version(self):
        for tool in (TOOL, XDRD, SIM_RUNNER):
            with self.subTest(tool=os.path.basename(tool)):
                result = subprocess.run([tool, "--version"], capture_output=True, text=True, timeout=10)
                self.assertEqual((result.returncode, result.stdout),
                                 (0, f"{os.path.basename(tool)} (corvane) {VERSION}\n"))

    def test_corvane_xdrd_says_why_no_receiver_opened(self):
        for config, args, message in ((["devices none"], [], NO_STICK),
                                      ([], ["-d", "1"], BEYOND.format(1, 1, " is"))):
            with self.subTest(config=config, args=args):
                result = run(config, "--listen", "127.0.0.1:0", *args, tool=XDRD, timeout=20)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"corvane-xdrd: {message}\n", result.stderr)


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


class OutputErrors(unittest.TestCase):
    def test_a_failed_write_says_so_and_exits_1(self):
        on_air = station(94000, "radio-lora.hex")
        for args in (["-f", "94.0"], ["-f", "94.0", "--json"], ["--list"], ["--help"]):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                result = run([on_air], *args, stdout=full, timeout=20)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.endswith(
                    "corvane-rds: write error: No space left on device\n"), result.stderr)

    def test_a_reader_that_went_away_ends_it_quietly(self):
        # SIGPIPE ignored, as some shells and services leave it: the write
        # fails with EPIPE instead.
        ignore_sigpipe = lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        with started([station(94000, "radio-lora.hex")], "-f", "94.0", stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True, preexec_fn=ignore_sigpipe) as process:
            for _ in range(5):
                self.assertTrue(process.stdout.readline())
            process.stdout.close()
            self.assertEqual(process.wait(timeout=10), 0)
            self.assertNotIn("write error", process.stderr.read())


class StalledReader(unittest.TestCase):
    def test_signals_and_the_time_limit_end_it(self):
        # A reader that never reads: the pipe fills and a data line blocks.
        on_air = station(94000, "radio-lora.hex")
        for how, args in ((signal.SIGINT, []), (signal.SIGTERM, []), (None, ["-t", "1"])):
            with self.subTest(how=how or "-t"), started([on_air], "-f", "94.0", "--repeats", "--stats", *args,
                                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as process:
                time.sleep(1)
                if how is not None:
                    process.send_signal(how)
                self.assertEqual(process.wait(timeout=3), 0)


class Diagnose(unittest.TestCase):
    def test_tells_why_there_is_or_is_no_rds(self):
        on_air = station(94000, "yle-x3m.hex")
        for config, args, chip, verdict in (
                ([on_air], ["-f", "94.0"], "Si4703", "RDS received"),
                (["chip chipid=0x1053", on_air], ["-f", "94.0"], "Si4702",
                 "no RDS: this chip has no RDS decoder"),
                ([on_air], ["-f", "100.0"], "Si4703",
                 "no RDS: the signal is too weak (RSSI below the seek threshold)")):
            with self.subTest(chip=chip, args=args):
                result = run(config, "--diagnose", "--listen", "0.3", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                report = dict(line.split(":", 1) for line in result.stdout.splitlines())
                self.assertTrue(report["chip"].strip().startswith(chip), report)
                self.assertIn("firmware", report)
                self.assertEqual(report["verdict"].strip(), verdict)


def main():
    global TOOL, SIM, CAPTURES, RUNNER, XDRD, SIM_RUNNER, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--captures", required=True)
    parser.add_argument("--runner", help="corvane-sim, when it has --system-hidapi")
    parser.add_argument("--xdrd", help="corvane-xdrd")
    parser.add_argument("--corvane-sim", help="corvane-sim, for its --version")
    parser.add_argument("--version", help="the project's version")
    args, rest = parser.parse_known_args()
    TOOL, SIM, CAPTURES = args.tool, args.sim, os.path.abspath(args.captures)
    RUNNER, XDRD, SIM_RUNNER, VERSION = args.runner, args.xdrd, args.corvane_sim, args.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
