// SPDX-License-Identifier: MIT
package corvane.bench;

import java.util.Arrays;

import mervale.rds.input.NativeTunerGroupReader;

/**
 * ns per call of readTuner beside its floor (the same JNI lookups and writes
 * without a poll) and an empty native call, over whichever hidapi is
 * preloaded: the simulated stick at fast pace, or the instant stand-in whose
 * transfers cost next to nothing. The three are measured in interleaved rounds, in a rotating
 * order, so that drift of the machine affects all of them alike.
 *
 * Usage: ReadTunerBench [--rounds R] [--calls N] [--warmup W]
 *   R rounds (default 20) of N calls each (default 100000) per method, after
 *   W warm-up calls of each (default 300000).
 */
public final class ReadTunerBench {
    private static final int STATION_KHZ = 93400;
    private static final int NEW_GROUP = 0;
    private static final int NO_GROUP = -3;
    private static final int REPEAT = -5;

    // Indexes into results.
    private static final int NEW = 0;
    private static final int REPEATED = 1;
    private static final int NONE = 2;
    private static final int FAILED = 3;

    private static final int[] results = new int[4];
    private static long sink;

    private ReadTunerBench() {
    }

    public static void main(String[] args) {
        int rounds = 20;
        int calls = 100_000;
        int warmup = 300_000;
        for (int i = 0; i + 1 < args.length; i += 2) {
            int value = Integer.parseInt(args[i + 1]);
            switch (args[i]) {
                case "--rounds": rounds = value; break;
                case "--calls": calls = value; break;
                case "--warmup": warmup = value; break;
                default: usage("unknown option " + args[i]);
            }
        }
        if (rounds < 1 || calls < 1 || warmup < 0 || args.length % 2 != 0) {
            usage("bad arguments");
        }

        NativeTunerGroupReader reader = new NativeTunerGroupReader();
        if (!reader.open()) {
            fail("the receiver did not open");
        }
        int tuned = reader.setFrequency(STATION_KHZ);
        if (tuned != STATION_KHZ) {
            fail("tuned to " + tuned + " instead of " + STATION_KHZ);
        }
        FloorReader floor = new FloorReader();

        String[] names = {"readTuner", "floor", "empty native call"};
        for (int m = 0; m < names.length; m++) {
            run(m, reader, floor, warmup);
        }
        Arrays.fill(results, 0);

        double[][] nsPerCall = new double[names.length][rounds];
        double[] ratios = new double[rounds];
        double[] differences = new double[rounds];
        for (int round = 0; round < rounds; round++) {
            for (int k = 0; k < names.length; k++) {
                int m = (round + k) % names.length;
                nsPerCall[m][round] = run(m, reader, floor, calls) / calls;
            }
            ratios[round] = nsPerCall[0][round] / nsPerCall[1][round];
            differences[round] = nsPerCall[0][round] - nsPerCall[1][round];
        }
        if (results[FAILED] > 0) {
            fail(results[FAILED] + " readTuner calls failed");
        }

        System.out.printf("JVM benchmark: %d rounds of %d calls per method (%d readTuner calls timed)%n",
                rounds, calls, (long) rounds * calls);
        for (int m = 0; m < names.length; m++) {
            System.out.printf("  %-18s %8.1f ns/call (median; min %.1f, max %.1f)%n", names[m],
                    median(nsPerCall[m]), min(nsPerCall[m]), max(nsPerCall[m]));
        }
        System.out.printf("  readTuner / floor  %8.3f (median of the rounds' ratios)%n", median(ratios));
        System.out.printf("  readTuner - floor  %8.1f ns/call (median of the rounds' differences:"
                + " the poll and the binding's own checks)%n", median(differences));
        System.out.printf("  readTuner results: %d new, %d repeat, %d no group%n",
                results[NEW], results[REPEATED], results[NONE]);
        if (sink == 42) {
            System.out.println(); // keeps the results alive
        }
    }

    /** Nanoseconds for `calls` calls of method m; one loop each, so no call site is shared. */
    private static double run(int m, NativeTunerGroupReader reader, FloorReader floor, int calls) {
        long start = System.nanoTime();
        long acc = 0;
        switch (m) {
            case 0:
                for (int i = 0; i < calls; i++) {
                    int result = reader.readTuner();
                    acc += result;
                    results[result == NEW_GROUP ? NEW : result == REPEAT ? REPEATED
                            : result == NO_GROUP ? NONE : FAILED]++;
                }
                break;
            case 1:
                for (int i = 0; i < calls; i++) {
                    acc += floor.readFloor();
                }
                break;
            default:
                for (int i = 0; i < calls; i++) {
                    acc += floor.nothing();
                }
                break;
        }
        long elapsed = System.nanoTime() - start;
        sink += acc;
        return elapsed;
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    private static double min(double[] values) {
        return Arrays.stream(values).min().orElse(Double.NaN);
    }

    private static double max(double[] values) {
        return Arrays.stream(values).max().orElse(Double.NaN);
    }

    private static void usage(String why) {
        System.err.println(why);
        System.err.println("usage: ReadTunerBench [--rounds R] [--calls N] [--warmup W]");
        System.exit(2);
    }

    private static void fail(String why) {
        System.err.println("ReadTunerBench: " + why);
        System.exit(1);
    }
}
