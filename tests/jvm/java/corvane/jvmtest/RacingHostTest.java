// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import mervale.rds.input.NativeTunerGroupReader;

/**
 * A host that breaks the one-call-at-a-time rule: a reader thread in its
 * readTuner loop while the main thread re-opens (a "reconnect" button), tunes
 * and seeks. The JVM must not crash, and every call still gives one of its
 * own results. Run with glibc's MALLOC_PERTURB_, so that a record used after
 * it was freed holds garbage rather than its old values.
 */
public final class RacingHostTest {
    private static final int REOPENS = 2000;
    private static final int TUNES = 500;

    private static final String[] STATIONS = {"station freq=94000 end=loop", "group freq=94000 2205 0548 A6A8 5241",
        "group freq=94000 2205 0549 AABB 4449", "station freq=101100"};

    private RacingHostTest() {
    }

    /**
     * Runs `other` while a reader thread, with its own reader object, polls
     * as a host's loop does; every poll must give a group, a repeat or none,
     * with a frequency in the band (a freed record gives none of these).
     */
    static void whileAReaderPolls(Check.Body other) throws Exception {
        NativeTunerGroupReader own = new NativeTunerGroupReader();
        AtomicBoolean stop = new AtomicBoolean();
        AtomicInteger polls = new AtomicInteger();
        AtomicInteger failed = new AtomicInteger();
        Thread thread = new Thread(() -> {
            while (!stop.get()) {
                int result = own.readTuner();
                int kHz = own.data.frequency;
                if ((result != 0 && result != -3 && result != -5) || kHz < 87500 || kHz > 108000) {
                    failed.incrementAndGet();
                }
                polls.incrementAndGet();
            }
        }, "reader");
        thread.start();
        try {
            while (polls.get() == 0) {
                Thread.onSpinWait();
            }
            other.run();
        } finally {
            stop.set(true);
            thread.join();
        }
        equal(0, failed.get(), "failed polls of " + polls.get());
    }

    public static void main(String[] args) {
        NativeTunerGroupReader reader = new NativeTunerGroupReader();

        test("re-opens while a reader polls free no record in use", () -> {
            Sim.start(STATIONS);
            that(reader.open(), "first open");
            equal(94000, reader.setFrequency(94000), "first tune");
            AtomicInteger failedOpens = new AtomicInteger();
            Sim.linesPrintedBy(() -> whileAReaderPolls(() -> {
                for (int i = 0; i < REOPENS; i++) {
                    if (!reader.open()) {
                        failedOpens.incrementAndGet();
                    }
                }
            }), false);
            equal(0, failedOpens.get(), "failed opens");
            equal(1, Sim.openHandles(), "handles open: the newest record's only");
            OpenTest.assertWorks(reader, "after the re-opens");
        });

        test("tunes and seeks while a reader polls complete", () -> {
            Sim.start(STATIONS);
            Sim.configure("tune reads=20", null); // input reports count towards a tune too
            that(reader.open(), "open");
            AtomicInteger wrongTunes = new AtomicInteger();
            AtomicInteger failedSeeks = new AtomicInteger();
            List<String> printed = Sim.linesPrintedBy(() -> whileAReaderPolls(() -> {
                for (int i = 0; i < TUNES; i++) {
                    int kHz = i % 2 == 0 ? 94000 : 101100;
                    if (reader.setFrequency(kHz) != kHz) {
                        wrongTunes.incrementAndGet();
                    }
                    if (!reader.seek(i % 3 != 0)) {
                        failedSeeks.incrementAndGet();
                    }
                }
            }), false);
            equal(List.of(), printed, "lines printed (\"tune does not complete\" is one)");
            equal(0, wrongTunes.get(), "tunes that did not reach their channel");
            equal(0, failedSeeks.get(), "seeks not started");
        });

        Sim.flushNativeOutput();
        Check.finish();
    }
}
