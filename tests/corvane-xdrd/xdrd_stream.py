# SPDX-License-Identifier: MIT
"""corvane-xdrd's stream: the lines each report brings, tunes, and the other
commands a client sends, echoed, ignored or scanned."""
import unittest

from xdrd_fixture import STRONG, Daemon, capture

# A weak station's first groups: lost blocks and a run of repeats, about two
# seconds at the real pace.
WEAK = ("yle-radio-suomi-helsinki.hex", 24)
EMPTY_CHANNEL_KHZ = 87500
NO_STATION_LEVEL = "19.25"  # RSSI 8 dBuV in dBf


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
                self.assertEqual(tunes(second.until(lambda line: line.startswith("T"))), ["T102000"], command)
            self.assertEqual(tunes(second.for_seconds(0.3)), [], "one answer each")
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

