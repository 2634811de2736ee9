# SPDX-License-Identifier: MIT
"""corvane-rds --scan, --seek and --diagnose: the stations of the band and
what the receiver hears on one channel."""
import json
import os
import tempfile
import unittest

from cli_support import capture, station, run


# What a scan cannot name a station by: no PS run (type 2A groups only), or
# PS runs of two texts taking turns, neither coming twice in a row.
def ps_run(freq, ps, pi="2205"):
    """The four 0A groups of one PS, as configuration lines."""
    return [f"group freq={freq} {pi} 054{segment} 0000 {ps[2 * segment:2 * segment + 2].encode().hex().upper()}"
            for segment in range(4)]


class Scan(unittest.TestCase):
    def setUp(self):
        self.config = [station(89700, "cro-radiozurnal.hex", rssi=50),
                       station(93400, "radio-f1.hex", rssi=30, stereo=0),
                       # Its PS changes inside a run: the first whole run is HITRCINA.
                       station(94300, "hitradio-vysocina-mid-run.hex"),
                       *ps_run(96000, "FIRST PS", pi="1234"), *ps_run(96000, "OTHER PS", pi="1234"),
                       station(101100, "radio-lora.hex")]  # PS from 0B groups

    def test_finds_every_station_with_a_ps_it_sent(self):
        result = run(self.config, "--scan", "--listen", "0.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        rows = [line.split() for line in lines]
        self.assertEqual(rows[0][:5], ["MHz", "RSSI", "stereo", "PI", "PS"])
        self.assertEqual([row[:5] for row in rows[1:]],
                         [["89.7", "50", "yes", "232F", "R-ZURNAL"],
                          ["93.4", "30", "no", "2205", "RADIO"],  # "RADIO F1"
                          ["94.3", "45", "yes", "2A2A", "VYSOCINA*"],
                          ["96.0", "45", "yes", "1234", "-"],
                          ["101.1", "45", "yes", "4001", "LORA"]])
        # The mark right after the PS column, where the PS has changed.
        mark = lines[0].index("PS") + 8
        self.assertEqual([line[mark] for line in lines[1:]], [" ", " ", "*", "*", " "])
        self.assertIn("5 stations", result.stderr)

        result = run(self.config, "--scan", "--listen", "0.3", "--json")
        found = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([(s["frequency"], s["pi"], s["ps"], s["ps_changes"], s["stereo"]) for s in found],
                         [(89700, "232F", "R-ZURNAL", False, True), (93400, "2205", "RADIO F1", False, False),
                          (94300, "2A2A", "VYSOCINA", True, True), (96000, "1234", None, True, True),
                          (101100, "4001", "LORA    ", False, True)])

    def test_columns_line_up_however_many_groups(self):
        # A six-digit count of groups (RadioText only), then a PS twice: the
        # scan moves on only after all of them, however fast they come.
        radiotext = 100000
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "long.hex")
            with open(path, "w") as f:
                f.writelines(f"2205 254{n % 16:X} {n % 65536:04X} 2020\n" for n in range(radiotext))
                f.writelines(" ".join(line.split()[2:]) + "\n" for line in ps_run(93400, "RADIO F1") * 2)
            result = run([station(93400, path)], "--scan", "--listen", "60", timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        header, row = result.stdout.splitlines()
        self.assertGreaterEqual(int(row.split()[-1]), radiotext)
        self.assertEqual(len(row), len(header), "groups right-aligned under its heading")
        self.assertRegex(row, r" 2205  RADIO F1  +\d+$")

    def test_listens_only_until_a_pi_came_twice_and_a_ps_twice_in_a_row(self):
        # At the fast pace fixed listening would take millions of groups.
        lines = capture("radio-f1.hex")
        result = run([station(93400, "radio-f1.hex")], "--scan", "--listen", "30", "--json", timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        [found] = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual((found["pi"], found["ps"]), ("2205", "RADIO F1"))
        self.assertLessEqual(found["groups"], len(lines))

        # The PS twice with block A lost, one PI 1111, the PS again, then the
        # PI 2222 twice: named once a PI came twice, the scan shows 2222
        # (1111 had it stopped at one PI, none had it not waited for one).
        no_pi = [line.replace(" 2205 ", " ---- ") for line in ps_run(93400, "PI TWICE")]
        pi = [f"group freq=93400 {pi} 254{n} 0000 2020" for n, pi in enumerate(("1111", "2222", "2222"))]
        result = run([*no_pi, *no_pi, pi[0], *no_pi, *pi[1:]], "--scan", "--listen", "30", "--json",
                     timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        [found] = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual((found["pi"], found["ps"]), ("2222", "PI TWICE"))

    def test_finds_the_stations_at_both_band_edges(self):
        # A seek leaves the channel it starts on: the bottom one is looked at
        # before the first seek.
        for band, bottom, top in (([], 87500, 107900), (["--band", "76-90"], 76000, 89900)):
            with self.subTest(band=band):
                # The bottom one at exactly the seek threshold: a seek would stop there.
                config = [station(bottom, "radio-lora.hex", rssi=16),
                          station(94000 if not band else 80000, "radio-f1.hex"),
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
