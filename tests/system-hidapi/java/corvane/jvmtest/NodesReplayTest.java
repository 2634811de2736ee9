// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import mervale.rds.input.NativeTunerGroupReader;
import mervale.rds.input.TunerData;

/**
 * readTuner over the system's hidapi, with the stick emulated at its device
 * nodes (corvane-sim --system-hidapi): a real capture, each group in two
 * reports, reaches TunerData in order, a new group with 0 and its repeat
 * with -5. The stick streams whether or not anyone reads, so the reports
 * hidapi queued while the tune settled come first, and carry no group.
 */
public final class NodesReplayTest {
    private static final int NEW_GROUP = 0;
    private static final int NO_GROUP = -3;
    private static final int REPEAT = -5;
    // Far more than hidapi queues (30 reports) before the tune is done.
    private static final int SETTLE_REPORTS = 100;

    private NodesReplayTest() {
    }

    public static void main(String[] args) {
        String file = System.getProperty("corvane.capture");
        int frequency = Integer.getInteger("corvane.frequency");
        NativeTunerGroupReader reader = new NativeTunerGroupReader();
        equal(true, reader.open(), "open");
        test("replay of " + Paths.get(file).getFileName(), () -> {
            List<CaptureReplayTest.Group> groups = CaptureReplayTest.load(Paths.get(file));
            equal(frequency, reader.setFrequency(frequency), "tune");
            int result = NO_GROUP;
            for (int i = 0; i < SETTLE_REPORTS && result == NO_GROUP; i++) {
                result = reader.readTuner();
            }
            short[] last = new short[4];
            for (int i = 0; i < groups.size(); i++) {
                CaptureReplayTest.Group g = groups.get(i);
                boolean same = Arrays.equals(g.block, last);
                for (int report = 0; report < 2; report++) {
                    if (i > 0 || report > 0) {
                        result = reader.readTuner();
                    }
                    int expected = report == 0 && !same ? NEW_GROUP : REPEAT;
                    String what = "group " + (i + 1) + " report " + (report + 1);
                    TunerData d = reader.data;
                    equal(expected, result, what + ": result");
                    equal(Arrays.toString(g.block), Arrays.toString(d.block), what + ": blocks");
                    equal(Arrays.toString(g.err), Arrays.toString(d.err), what + ": error levels");
                    equal(frequency, d.frequency, what + ": frequency");
                    that(d.rdsSynchronized && d.stereo, what + ": synchronised, stereo");
                }
                last = g.block;
            }
            equal(NO_GROUP, reader.readTuner(), "after the last group");
        });
        Check.finish();
    }
}
