# SPDX-License-Identifier: MIT
"""corvane-rds --scan, --seek and --diagnose: the stations of the band and
what the receiver hears on one channel."""
import json
import unittest

from cli_support import capture, station, run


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
