# SPDX-License-Identifier: MIT
"""corvane-rds's data on standard output, as hex and JSON lines, its counts,
and how a run ends: short of its groups, on a failed write, or with a
reader that stalls."""
import json
import signal
import subprocess
import time
import unittest

from cli_support import capture, station, started, run, blocks_of, new_groups, expected_hex, TIMESTAMP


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

    def test_silence_is_explained_again_after_groups_came_back(self):
        # Real pace, each group sent for 64 reports (5.6 s): 5 s of repeats
        # after each new group, the third one ending the run.
        result = run([station(94000, "yle-x3m.hex", repeat=64, end="idle")], "-f", "94.0", "-n", "3",
                     pace="realtime", timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        told = [line for line in result.stderr.splitlines() if line.startswith("corvane-rds: no RDS group")]
        self.assertEqual(told, ["corvane-rds: no RDS group in 5 s on 94.0 MHz: RSSI 45 dBµV (seek threshold 16), "
                                "stereo, RDS sync; corvane-rds --diagnose -f 94.0 tells why"] * 2)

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
