// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import java.util.ArrayList;
import java.util.List;
import mervale.rds.input.NativeTunerGroupReader;

/**
 * A thousand opens in one JVM, some of them failing, with tunes and reads in
 * between: no HID handle, device list or receiver record is left behind.
 */
public final class LeakTest {
    private static final int OPENS = 1000;
    private static final int WARM_UP = 100;

    /*
     * Native memory: glibc's bytes in use (mallinfo2 uordblks, summed over
     * every arena) after the warm-up and after the last open. Of the 900 opens
     * in between, 720 replace the record in dev; one record left behind each
     * time adds 720 x 80 bytes (its malloc chunk) = 57,600 bytes, and its HID
     * handle as much again. The JVM runs with -Xint (tests/jvm/CMakeLists.txt):
     * with the JIT compilers on, their own native memory moved the figure by
     * 13 to 30 KB, once by 1.7 MB, in ten runs; interpreted, the growth was
     * exactly 0 bytes in each of ten runs. 8 KB is far below a leaked record
     * per open and far above that noise.
     */
    private static final long HEAP_GROWTH_LIMIT = 8 * 1024;

    private static final String[] STATION = {"station freq=94000", "group freq=94000 2205 0548 A6A8 5241",
        "group freq=94000 2205 0549 AABB 4449"};

    /** One way an open goes: what is attached or fails, and what open gives. */
    static final class Scenario {
        final String name;
        final String[] lines;
        final boolean opens;
        final boolean thenUse;

        Scenario(String name, boolean opens, boolean thenUse, String... faults) {
            this.name = name;
            List<String> all = new ArrayList<>(List.of(STATION));
            all.addAll(List.of(faults));
            this.lines = all.toArray(new String[0]);
            this.opens = opens;
            this.thenUse = thenUse;
        }
    }

    private LeakTest() {
    }

    public static void main(String[] args) {
        Scenario ok = new Scenario("an open", true, false);
        Scenario used = new Scenario("an open, then a tune and reads", true, true);
        // One round, repeated until a thousand opens are done.
        Scenario[] round = {
            ok, used,
            new Scenario("no receiver attached", false, false, "devices none"),
            ok,
            new Scenario("hid_open refused", false, false, "refuse-open 1"),
            used,
            new Scenario("a power-up write failing", false, false, "fail op=set nth=2"),
            ok,
            new Scenario("the read of register 15 failing", false, false, "fail op=get nth=16"),
            used,
        };
        NativeTunerGroupReader reader = new NativeTunerGroupReader();

        test("a thousand opens leave one handle, no device list and no memory behind", () -> {
            long[] heap = new long[OPENS + 1];
            List<String> printed = Sim.linesPrintedBy(() -> {
                for (int i = 1; i <= OPENS; i++) {
                    Scenario s = round[i % round.length];
                    String what = "open " + i + " (" + s.name + ")";
                    // A reset each time: the record held from before keeps its handle.
                    Sim.start(s.lines);
                    equal(s.opens, reader.open(), what);
                    // The record in dev holds one handle; every other one is closed.
                    equal(1, Sim.openHandles(), what + ": handles open");
                    // During an open the replaced record's handle stays open until the
                    // new one has opened (a failed open must leave the old one working),
                    // so for that moment there are two.
                    that(Sim.peakOpenHandles() <= 2, what + ": at most two open at once, saw "
                        + Sim.peakOpenHandles());
                    equal(0L, Sim.liveEnumerations(), what + ": device lists not freed");
                    if (s.thenUse) {
                        equal(94000, reader.setFrequency(94000), what + ": setFrequency");
                        for (int r = 0; r < 3; r++) {
                            int result = reader.readTuner();
                            that(result == 0 || result == -5, what + ": readTuner gives a group, got " + result);
                        }
                    }
                    heap[i] = Sim.heapInUse();
                }
            }, false);
            for (String line : printed) {
                that(!line.contains("WARNING"), "the JVM warned: " + line);
            }
            StringBuilder trace = new StringBuilder("native heap in use after open");
            for (int i = WARM_UP; i <= OPENS; i += WARM_UP) {
                trace.append(String.format(" %d: %d;", i, heap[i]));
            }
            System.out.println(trace);
            long growth = heap[OPENS] - heap[WARM_UP];
            System.out.println("growth from open " + WARM_UP + " to " + OPENS + ": " + growth + " bytes");
            that(growth < HEAP_GROWTH_LIMIT, "native heap grew by " + growth + " bytes, limit " + HEAP_GROWTH_LIMIT);
        });

        Sim.flushNativeOutput();
        Check.finish();
    }
}
