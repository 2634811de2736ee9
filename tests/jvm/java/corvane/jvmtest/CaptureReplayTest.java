// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import mervale.rds.input.NativeTunerGroupReader;
import mervale.rds.input.TunerData;

/**
 * Real captures replayed by the simulated receiver (configured through
 * CORVANE_SIM_CONFIG, every group sent twice, then reports without RDS):
 * every group reaches TunerData in order, a new one with 0 and its repeat
 * with -5. Only the host classes and libcorvane.so are loaded.
 */
public final class CaptureReplayTest {
    private static final int NEW_GROUP = 0;
    private static final int NO_GROUP = -3;
    private static final int REPEAT = -5;
    private static final short LOST_BLOCK_ERROR = 3;

    private CaptureReplayTest() {
    }

    /** One capture line: the four blocks as the receiver sends them, and which were lost. */
    static final class Group {
        final short[] block = new short[4];
        final short[] err = new short[4];

        Group(String line) {
            String[] words = line.trim().split(" ");
            for (int i = 0; i < 4; i++) {
                boolean lost = words[i].equals("----");
                block[i] = lost ? 0 : (short) Integer.parseInt(words[i], 16);
                err[i] = lost ? LOST_BLOCK_ERROR : 0;
            }
        }
    }

    static List<Group> load(Path file) throws Exception {
        List<Group> groups = new ArrayList<>();
        for (String line : Files.readAllLines(file)) {
            if (!line.isBlank()) {
                groups.add(new Group(line));
            }
        }
        return groups;
    }

    /** The programme service name from the 0A/0B groups among the readings. */
    static final class PsDecoder {
        private final char[] ps = new char[8];

        void take(TunerData d) {
            int b = d.block[1] & 0xFFFF;
            if (b >> 12 == 0 && d.err[1] == 0 && d.err[3] == 0) {
                int at = (b & 3) * 2;
                ps[at] = (char) ((d.block[3] >> 8) & 0xFF);
                ps[at + 1] = (char) (d.block[3] & 0xFF);
            }
        }

        String ps() {
            return new String(ps);
        }
    }

    public static void main(String[] args) {
        Path captures = Paths.get(System.getProperty("corvane.captures"));
        NativeTunerGroupReader reader = new NativeTunerGroupReader();
        equal(true, reader.open(), "open");
        // The poll remembers the last group across stations; a fresh process starts at zero.
        short[][] last = {new short[4]};

        // Frequency, capture, and its station name, as configured in replay.conf.
        Object[][] stations = {
            {93400, "radio-f1.hex", "RADIO F1"},
            {101100, "radio-lora.hex", "LORA    "}, // lost blocks, and immediate repeats in the capture
        };
        for (Object[] s : stations) {
            int frequency = (Integer) s[0];
            String file = (String) s[1];
            test("replay of " + file, () -> {
                List<Group> groups = load(captures.resolve(file));
                equal(frequency, reader.setFrequency(frequency), "tune");
                PsDecoder decoder = new PsDecoder();
                for (int i = 0; i < groups.size(); i++) {
                    Group g = groups.get(i);
                    boolean same = Arrays.equals(g.block, last[0]);
                    for (int report = 0; report < 2; report++) {
                        int expected = report == 0 && !same ? NEW_GROUP : REPEAT;
                        String what = file + " group " + (i + 1) + " report " + (report + 1);
                        int result = reader.readTuner();
                        TunerData d = reader.data;
                        equal(expected, result, what + ": result");
                        equal(expected == NEW_GROUP, d.groupReady, what + ": groupReady");
                        equal(Arrays.toString(g.block), Arrays.toString(d.block), what + ": blocks");
                        equal(Arrays.toString(g.err), Arrays.toString(d.err), what + ": error levels");
                        equal(frequency, d.frequency, what + ": frequency");
                        that(d.rdsSynchronized && d.stereo, what + ": synchronised, stereo");
                        decoder.take(d);
                    }
                    last[0] = g.block;
                }
                equal(NO_GROUP, reader.readTuner(), file + ": after the last group");
                equal(s[2], decoder.ps(), file + ": station name");
            });
        }
        Check.finish();
    }
}
