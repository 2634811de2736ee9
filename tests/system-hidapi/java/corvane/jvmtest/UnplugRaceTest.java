// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import mervale.rds.input.NativeTunerGroupReader;

/**
 * A host that breaks the one-call-at-a-time rule when the stick is pulled
 * (corvane-sim --system-hidapi --unplug-after N): reader threads in their
 * readTuner loops, then the main thread seeking beside them, all on one
 * handle. The JVM lives on, and every call fails with its own code. Failed
 * calls return at once, so each phase has them fail side by side thousands
 * of times.
 */
public final class UnplugRaceTest {
    private static final int READERS = 4;
    private static final long PHASE_NANOS = TimeUnit.SECONDS.toNanos(1);
    // Each failed seek prints a line: enough of them, not a flood.
    private static final int MOST_SEEKS = 500;
    private static final int GONE = -22;

    private UnplugRaceTest() {
    }

    public static void main(String[] args) {
        NativeTunerGroupReader reader = new NativeTunerGroupReader();
        equal(true, reader.open(), "open");
        test("readers, then a seek beside them, when the stick goes", () -> {
            AtomicBoolean stop = new AtomicBoolean();
            AtomicInteger wrong = new AtomicInteger();
            CountDownLatch failing = new CountDownLatch(READERS);
            List<Thread> threads = new ArrayList<>();
            for (int i = 0; i < READERS; i++) {
                NativeTunerGroupReader own = new NativeTunerGroupReader();
                Thread thread = new Thread(() -> {
                    boolean failed = false;
                    while (!stop.get()) {
                        int result = own.readTuner();
                        if (result == GONE) {
                            if (!failed) {
                                failing.countDown();
                            }
                            failed = true;
                        } else if (failed || (result != 0 && result != -3 && result != -5)) {
                            wrong.incrementAndGet(); // no report once the handle has failed
                        }
                    }
                }, "reader " + i);
                threads.add(thread);
                thread.start();
            }
            int seeks = 0;
            int failedSeeks = 0;
            try {
                that(failing.await(60, TimeUnit.SECONDS), "every reader saw the stick go");
                Thread.sleep(TimeUnit.NANOSECONDS.toMillis(PHASE_NANOS));
                for (long end = System.nanoTime() + PHASE_NANOS; System.nanoTime() < end && seeks < MOST_SEEKS;
                        seeks++) {
                    if (!reader.seek(true)) {
                        failedSeeks++;
                    }
                }
            } finally {
                stop.set(true);
                for (Thread thread : threads) {
                    thread.join();
                }
            }
            that(seeks > 0, "seeks made");
            equal(seeks, failedSeeks, "failed seeks");
            equal(0, wrong.get(), "calls with a result other than a failure's after the stick went");
            equal(GONE, reader.readTuner(), "a read afterwards");
        });
        Check.finish();
    }
}
