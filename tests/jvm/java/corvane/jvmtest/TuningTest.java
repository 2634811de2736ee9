// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.hex;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import java.util.List;
import mervale.rds.input.NativeTunerGroupReader;

/** setFrequency and seek through the JVM. */
public final class TuningTest {
    private static final int POWERED_UP = 0x4801; // POWERCFG as the power-up leaves it
    private static final int TRANSFER_FAILED = -22;

    private static final NativeTunerGroupReader reader = new NativeTunerGroupReader();

    private TuningTest() {
    }

    /** A fresh receiver, opened and powered up, with an empty transcript. */
    static void openFresh(String... lines) {
        Sim.start(lines);
        that(reader.open(), "open");
        Sim.clearTranscript();
    }

    static List<Sim.Write> writesOf(int register) {
        List<Sim.Write> writes = Sim.registerWrites();
        writes.removeIf(w -> w.register != register);
        return writes;
    }

    public static void main(String[] args) {
        test("setFrequency gives the frequency of the channel tuned to", () -> {
            openFresh();
            int[][] cases = {
                {108000, 108000}, // the top of the band
                {87500, 87500},   // the bottom
                {94050, 94000},   // 50 kHz above a channel: that channel
                {100099, 100000},
            };
            for (int[] c : cases) {
                Sim.clearTranscript();
                equal(c[1], reader.setFrequency(c[0]), "setFrequency(" + c[0] + ")");
                equal((c[1] - 87500) / 100, Sim.register(Sim.CHANNEL) & Sim.CHANNEL_CHAN, "chip channel");
                equal(0, Sim.register(Sim.CHANNEL) & Sim.CHANNEL_TUNE, "TUNE cleared in the chip");
                equal(1, Sim.reads(Sim.READCHAN), "READCHAN read back once");
            }
        });

        test("setFrequency outside the band gives a negative code and tunes nothing", () -> {
            openFresh();
            for (int kHz : new int[] {108100, 87400, 0, -94000}) {
                Sim.clearTranscript();
                int result = reader.setFrequency(kHz);
                that(result < 0, "setFrequency(" + kHz + ") negative, got " + result);
                equal(0, writesOf(Sim.CHANNEL).size(), "CHANNEL writes");
            }
        });

        test("a failed CHANNEL write gives -22 and no read-back", () -> {
            // Write 1 sets TUNE, write 2 clears it again.
            for (int nth = 1; nth <= 2; nth++) {
                openFresh();
                Sim.failNth(Sim.SET, nth, -1);
                equal(TRANSFER_FAILED, reader.setFrequency(94000), "CHANNEL write " + nth + " failing");
                equal(0, Sim.reads(Sim.READCHAN), "READCHAN reads");
                equal(nth, writesOf(Sim.CHANNEL).size(), "CHANNEL writes");
            }
        });

        test("a failed read-back still gives the frequency the shadow holds", () -> {
            openFresh("tune reads=2");
            equal(94000, reader.setFrequency(94000), "first tune");
            // Two status reads finish the tune; the third get is the read-back.
            Sim.clearTranscript();
            Sim.failNth(Sim.GET, 3, -1);
            equal(94000, reader.setFrequency(100000), "the last READCHAN the driver read");
            equal(1, Sim.reads(Sim.READCHAN), "READCHAN reads");
            equal(100000 - 87500, 100 * (Sim.register(Sim.READCHAN) & Sim.CHANNEL_CHAN), "the chip moved on");
        });

        test("seek up and down wraps around and is ended by the next report that shows its end", () -> {
            // Stations on 94.0 and 100.0 MHz only; a seek passes two reports before it ends.
            String[] stations = {"seek reports=3", "station freq=94000", "group freq=94000 2205 0548 A6A8 5241",
                "station freq=100000", "group freq=100000 232F 0449 E816 5A55"};
            Object[][] cases = {
                {94000, true, 100000},
                {94000, false, 100000},  // down past 87.5 MHz, wrapping to 108 MHz
                {100000, true, 94000},   // up past 108 MHz, wrapping to 87.5 MHz
                {100000, false, 94000},
            };
            for (Object[] c : cases) {
                int from = (Integer) c[0];
                boolean up = (Boolean) c[1];
                int to = (Integer) c[2];
                String what = "seek " + (up ? "up" : "down") + " from " + from;
                openFresh(stations);
                equal(from, reader.setFrequency(from), "tune");
                Sim.clearTranscript();

                that(reader.seek(up), what + " is true");
                // Started and returned: one POWERCFG write, nothing read.
                equal(1, Sim.transcriptSize(), what + ": transfers");
                List<Sim.Write> writes = Sim.registerWrites();
                equal(Sim.POWERCFG, writes.get(0).register, what + ": register written");
                hex(POWERED_UP | Sim.POWERCFG_SEEK | (up ? Sim.POWERCFG_SEEKUP : 0), writes.get(0).value,
                    what + ": POWERCFG (SKMODE clear: wrap)");

                for (int report = 1; report <= 2; report++) {
                    reader.readTuner();
                    that((Sim.register(Sim.POWERCFG) & Sim.POWERCFG_SEEK) != 0, what + ": still seeking");
                }
                int result = reader.readTuner();
                that(result == 0 || result == -5, what + ": the report that ends the seek carries a group");
                equal(to, reader.data.frequency, what + ": where the seek stopped");
                equal(0, Sim.register(Sim.POWERCFG) & Sim.POWERCFG_SEEK, what + ": SEEK cleared");
                writes = writesOf(Sim.POWERCFG);
                equal(2, writes.size(), what + ": POWERCFG writes");
                hex(POWERED_UP | (up ? Sim.POWERCFG_SEEKUP : 0), writes.get(1).value, what + ": SEEK cleared");
            }
        });

        test("a failed POWERCFG write makes seek false", () -> {
            openFresh("station freq=94000");
            Sim.failNth(Sim.SET, 1, -1);
            that(!reader.seek(true), "seek is false");
        });

        Sim.flushNativeOutput();
        Check.finish();
    }
}
