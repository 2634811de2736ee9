// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import java.util.Objects;

/** A minimal test runner: named cases, plain assertions, a non-zero exit on any failure. */
public final class Check {
    private static int failures;
    private static int cases;

    private Check() {
    }

    public interface Body {
        void run() throws Exception;
    }

    /** Runs one case; a failure is reported and the next case still runs. */
    public static void test(String name, Body body) {
        cases++;
        try {
            body.run();
            System.out.println("ok    " + name);
        } catch (Throwable t) {
            failures++;
            System.out.println("FAIL  " + name + ": " + t);
            t.printStackTrace(System.out);
        }
        System.out.flush();
    }

    /** Ends the run: exit status 1 when any case failed. */
    public static void finish() {
        System.out.println(cases - failures + " of " + cases + " cases passed");
        System.exit(failures == 0 ? 0 : 1);
    }

    public static void equal(Object expected, Object actual, String what) {
        if (!Objects.equals(expected, actual)) {
            throw new AssertionError(what + ": expected " + expected + ", got " + actual);
        }
    }

    public static void hex(int expected, int actual, String what) {
        if (expected != actual) {
            throw new AssertionError(String.format("%s: expected 0x%04X, got 0x%04X", what, expected, actual));
        }
    }

    public static void that(boolean condition, String what) {
        if (!condition) {
            throw new AssertionError(what);
        }
    }

    /** Runs `body` and returns the exception it must throw, of type `type`. */
    public static <T extends Throwable> T throwsA(Class<T> type, Body body, String what) {
        try {
            body.run();
        } catch (Throwable t) {
            if (type.isInstance(t)) {
                return type.cast(t);
            }
            throw new AssertionError(what + ": expected " + type.getSimpleName() + ", got " + t, t);
        }
        throw new AssertionError(what + ": expected " + type.getSimpleName() + ", nothing thrown");
    }
}
