// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;
import static corvane.jvmtest.Check.throwsA;

import java.util.Arrays;
import mervale.rds.input.NativeTunerGroupReader;
import mervale.rds.input.TunerData;

/** readTuner: its results and every field it writes into TunerData. */
public final class ReadTunerTest {
    // STATUSRSSI bits.
    private static final int RDSR = 0x8000;
    private static final int RDSS = 0x0800;
    private static final int ST = 0x0100;
    private static final int BLERA_SHIFT = 9;
    // READCHAN bits.
    private static final int BLERB_SHIFT = 14;
    private static final int BLERC_SHIFT = 12;
    private static final int BLERD_SHIFT = 10;
    private static final int RSSI_SCALE = 873;

    private static final NativeTunerGroupReader reader = new NativeTunerGroupReader();

    private ReadTunerTest() {
    }

    /** The next input report carries these six registers (10 to 15). */
    static void plant(int status, int readchan, int... blocks) {
        Sim.setRegister(Sim.STATUSRSSI, status);
        Sim.setRegister(Sim.READCHAN, readchan);
        for (int i = 0; i < 4; i++) {
            Sim.setRegister(Sim.RDSA + i, blocks[i]);
        }
    }

    static int readchan(int blerb, int blerc, int blerd, int channel) {
        return blerb << BLERB_SHIFT | blerc << BLERC_SHIFT | blerd << BLERD_SHIFT | channel;
    }

    static short[] shorts(int... values) {
        short[] s = new short[values.length];
        for (int i = 0; i < values.length; i++) {
            s[i] = (short) values[i];
        }
        return s;
    }

    static void assertFields(TunerData d, int result, short[] block, short[] err, boolean sync, boolean stereo,
            int rssi, int frequency) {
        equal(Arrays.toString(block), Arrays.toString(Arrays.copyOf(d.block, 4)), "block");
        equal(Arrays.toString(err), Arrays.toString(Arrays.copyOf(d.err, 4)), "err");
        equal(result == 0, d.groupReady, "groupReady for result " + result);
        equal(sync, d.rdsSynchronized, "rdsSynchronized");
        equal(stereo, d.stereo, "stereo");
        equal(rssi, d.rssi, "rssi");
        equal(frequency, d.frequency, "frequency");
    }

    /** A fresh receiver, opened, powered up and tuned to a channel without a station. */
    static void openFresh(String... lines) {
        Sim.start(lines);
        that(reader.open(), "open");
        equal(100000, reader.setFrequency(100000), "tune");
        reader.data = new TunerData();
    }

    public static void main(String[] args) {
        test("every field of a report, and 0, -5 and -3", () -> {
            openFresh();
            // status, readchan, blocks A to D; then result, the fields expected.
            Object[][] reports = {
                // A new group: 0xFFFF and 0x8000 arrive as -1 and the smallest short.
                {RDSR | RDSS | ST | 1 << BLERA_SHIFT | 42, readchan(3, 2, 1, 125),
                    new int[] {0xFFFF, 0x8000, 0x1234, 0x7FFF},
                    0, shorts(-1, -32768, 0x1234, 0x7FFF), shorts(1, 3, 2, 1), true, true, 42, 100000},
                // The same four blocks again: -5, with the current status written.
                {RDSR | 75, readchan(0, 0, 0, 205), new int[] {0xFFFF, 0x8000, 0x1234, 0x7FFF},
                    -5, shorts(-1, -32768, 0x1234, 0x7FFF), shorts(0, 0, 0, 0), false, false, 75, 108000},
                // No new group: -3, still every field from the report.
                {RDSS | ST | 255, readchan(0, 1, 0, 0), new int[] {0x2205, 0x0548, 0xA6A8, 0x5241},
                    -3, shorts(0x2205, 0x0548, 0xA6A8, 0x5241), shorts(0, 0, 1, 0), true, true, 255, 87500},
                // A group after any number of -3 is still compared with the last one taken in.
                {RDSR, readchan(0, 0, 0, 65), new int[] {0xFFFF, 0x8000, 0x1234, 0x7FFF},
                    -5, shorts(-1, -32768, 0x1234, 0x7FFF), shorts(0, 0, 0, 0), false, false, 0, 94000},
                // Only block D differs: a new group.
                {RDSR | 1, readchan(0, 0, 0, 65), new int[] {0xFFFF, 0x8000, 0x1234, 0x7FFE},
                    0, shorts(-1, -32768, 0x1234, 0x7FFE), shorts(0, 0, 0, 0), false, false, 1, 94000},
            };
            for (Object[] r : reports) {
                plant((Integer) r[0], (Integer) r[1], (int[]) r[2]);
                int result = reader.readTuner();
                equal(r[3], result, "result");
                assertFields(reader.data, result, (short[]) r[4], (short[]) r[5], (Boolean) r[6],
                    (Boolean) r[7], (Integer) r[8] * RSSI_SCALE, (Integer) r[9]);
            }
        });

        test("a failed, short or empty read gives its code, groupReady false and leaves the rest", () -> {
            Object[][] faults = {{"fail op=read nth=1", -22}, {"short-read nth=1 length=5", -95},
                {"short-read nth=1 length=12", -102}, {"short-read nth=1 length=0", -90}};
            for (Object[] f : faults) {
                openFresh((String) f[0]);
                BeforeOpenTest.mark(reader.data);
                equal(f[1], reader.readTuner(), "result with " + f[0]);
                that(!reader.data.groupReady, "groupReady written false");
                BeforeOpenTest.assertMarked(reader.data);
                // The next report is read as usual.
                equal(-3, reader.readTuner(), "the next read");
                equal(100000, reader.data.frequency, "frequency of the next read");
            }
        });

        test("arrays of eight keep elements 4 to 7", () -> {
            openFresh();
            short[] block = shorts(9, 9, 9, 9, 4, 5, 6, 7);
            short[] err = shorts(9, 9, 9, 9, -4, -5, -6, -7);
            reader.data.block = block;
            reader.data.err = err;
            plant(RDSR, readchan(1, 1, 1, 125), 0xC0DE, 0xBEEF, 0xF00D, 0xCAFE);
            reader.readTuner();
            that(reader.data.block == block && reader.data.err == err, "the same arrays");
            equal(Arrays.toString(shorts(0xC0DE, 0xBEEF, 0xF00D, 0xCAFE, 4, 5, 6, 7)), Arrays.toString(block),
                "block");
            equal(Arrays.toString(shorts(0, 1, 1, 1, -4, -5, -6, -7)), Arrays.toString(err), "err");
        });

        test("the next reading goes to the objects in place at the call", () -> {
            openFresh();
            TunerData first = reader.data;
            plant(RDSR | 10, readchan(0, 0, 0, 125), 1, 2, 3, 4);
            equal(0, reader.readTuner(), "first read");

            TunerData second = new TunerData();
            reader.data = second;
            plant(RDSR | 20, readchan(0, 0, 0, 125), 5, 6, 7, 8);
            equal(0, reader.readTuner(), "second read");
            equal(Arrays.toString(shorts(1, 2, 3, 4)), Arrays.toString(first.block), "the first object kept");
            equal(10 * RSSI_SCALE, first.rssi, "the first object's rssi");
            equal(Arrays.toString(shorts(5, 6, 7, 8)), Arrays.toString(second.block), "the new object");
            equal(20 * RSSI_SCALE, second.rssi, "the new object's rssi");

            short[] oldBlock = second.block;
            second.block = new short[4];
            plant(RDSR | 30, readchan(0, 0, 0, 125), 9, 10, 11, 12);
            equal(0, reader.readTuner(), "third read");
            equal(Arrays.toString(shorts(5, 6, 7, 8)), Arrays.toString(oldBlock), "the replaced array kept");
            equal(Arrays.toString(shorts(9, 10, 11, 12)), Arrays.toString(second.block), "the new array");
        });

        test("fields are found on the run-time class of data", () -> {
            openFresh();
            TunerData derived = new TunerData() {
                public int extra = 7;
            };
            reader.data = derived;
            plant(RDSR | ST | 3, readchan(0, 0, 0, 125), 0x0A0A, 0x0B0B, 0x0C0C, 0x0D0D);
            equal(0, reader.readTuner(), "result");
            assertFields(derived, 0, shorts(0x0A0A, 0x0B0B, 0x0C0C, 0x0D0D), shorts(0, 0, 0, 0), false, true,
                3 * RSSI_SCALE, 100000);
        });

        test("a host breaking the contract gets the JVM's exception, and the reader goes on", () -> {
            openFresh("station freq=100000", "group freq=100000 232F 0449 E816 5A55");
            Object[][] breaches = {
                {"no data object", NullPointerException.class, (Runnable) () -> reader.data = null},
                {"no block array", NullPointerException.class, (Runnable) () -> reader.data.block = null},
                {"no err array", NullPointerException.class, (Runnable) () -> reader.data.err = null},
                {"block of three", ArrayIndexOutOfBoundsException.class,
                    (Runnable) () -> reader.data.block = new short[3]},
                {"err of none", ArrayIndexOutOfBoundsException.class,
                    (Runnable) () -> reader.data.err = new short[0]},
            };
            for (Object[] b : breaches) {
                reader.data = new TunerData();
                ((Runnable) b[2]).run();
                @SuppressWarnings("unchecked")
                Class<? extends Throwable> expected = (Class<? extends Throwable>) b[1];
                throwsA(expected, reader::readTuner, (String) b[0]);
                reader.data = new TunerData();
                int result = reader.readTuner();
                that(result == 0 || result == -5, b[0] + ": the next read gives a group, got " + result);
                equal(100000, reader.data.frequency, b[0] + ": frequency of the next read");
            }
        });

        Sim.flushNativeOutput();
        Check.finish();
    }
}
