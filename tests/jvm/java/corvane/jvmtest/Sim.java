// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** The simulated receiver's control functions, through libcorvane_sim_control.so. */
public final class Sim {
    static {
        System.loadLibrary("corvane_sim_control");
    }

    // Transfer kinds, as the simulator counts them.
    public static final int GET = 0;
    public static final int SET = 1;
    public static final int READ = 2;
    public static final int OPEN = 3;
    public static final int CLOSE = 4;

    // Registers the tests look at.
    public static final int POWERCFG = 2;
    public static final int CHANNEL = 3;
    public static final int SYSCONFIG1 = 4;
    public static final int SYSCONFIG2 = 5;
    public static final int SYSCONFIG3 = 6;
    public static final int STATUSRSSI = 10;
    public static final int READCHAN = 11;
    public static final int RDSA = 12;

    public static final int POWERCFG_SKMODE = 0x0400;
    public static final int POWERCFG_SEEKUP = 0x0200;
    public static final int POWERCFG_SEEK = 0x0100;
    public static final int CHANNEL_TUNE = 0x8000;
    public static final int CHANNEL_CHAN = 0x03FF;

    private Sim() {
    }

    public static native void reset();
    /** Null, or the simulator's message. */
    public static native String configure(String text, String origin);
    public static native void failNth(int kind, int nth, int value);
    public static native void failAll(int kind, int value);
    public static native void shortRead(int nth, int length);
    public static native void clearTranscript();
    public static native int transcriptSize();
    public static native int transcriptKind(int index);
    public static native int transcriptResult(int index);
    public static native byte[] transcriptSent(int index);
    public static native int register(int reg);
    public static native void setRegister(int reg, int value);
    public static native void flushNativeOutput();

    /** HID handles open now: hid_open minus hid_close. */
    public static native int openHandles();
    /** The most handles open at once since the last reset. */
    public static native int peakOpenHandles();
    /** Device lists from hid_enumerate not yet given back to hid_free_enumeration. */
    public static native long liveEnumerations();
    /** Native heap in use (glibc's mallinfo2 uordblks, every arena), in bytes. */
    public static native long heapInUse();

    /** From now on everything written to standard output (fd 1) goes into a file... */
    public static native void captureStdout();
    /** ...until this call, which gives it back. */
    public static native byte[] endCapture();

    /**
     * Runs `body` with standard output captured and returns its lines. What
     * was captured is written out again afterwards, so that a warning of the
     * JVM's JNI checker among it still reaches the test's log.
     */
    public static List<String> linesPrintedBy(Check.Body body) throws Exception {
        return linesPrintedBy(body, true);
    }

    /** The same; with `echo` false only the JVM's warnings are written out again. */
    public static List<String> linesPrintedBy(Check.Body body, boolean echo) throws Exception {
        System.out.flush();
        captureStdout();
        byte[] printed;
        try {
            body.run();
        } finally {
            System.out.flush();
            printed = endCapture();
        }
        List<String> lines = new ArrayList<>(Arrays.asList(new String(printed, StandardCharsets.UTF_8).split("\n", -1)));
        if (lines.get(lines.size() - 1).isEmpty()) {
            lines.remove(lines.size() - 1); // what follows the last newline
        }
        for (String line : lines) {
            if (echo || line.contains("WARNING")) {
                System.out.println(line);
            }
        }
        System.out.flush();
        return lines;
    }

    /** Back to the defaults, then the given configuration lines; fails the test on a bad line. */
    public static void start(String... lines) {
        reset();
        String error = configure(String.join("\n", lines), null);
        if (error != null) {
            throw new AssertionError("simulator configuration: " + error);
        }
    }

    /** One register write: register number and value. */
    public static final class Write {
        public final int register;
        public final int value;

        Write(int register, int value) {
            this.register = register;
            this.value = value;
        }

        @Override
        public String toString() {
            return String.format("reg %d = 0x%04X", register, value);
        }
    }

    /** Register writes (feature reports 1 to 16) in the transcript, oldest first. */
    public static List<Write> registerWrites() {
        List<Write> writes = new ArrayList<>();
        for (int i = 0; i < transcriptSize(); i++) {
            if (transcriptKind(i) != SET) {
                continue;
            }
            byte[] sent = transcriptSent(i);
            int id = sent[0] & 0xFF;
            if (id >= 1 && id <= 16) {
                writes.add(new Write(id - 1, ((sent[1] & 0xFF) << 8) | (sent[2] & 0xFF)));
            }
        }
        return writes;
    }

    /** How many transfers of `kind` the transcript holds. */
    public static int count(int kind) {
        int n = 0;
        for (int i = 0; i < transcriptSize(); i++) {
            if (transcriptKind(i) == kind) {
                n++;
            }
        }
        return n;
    }

    /** Register reads (gets of feature reports 1 to 16) of `register` in the transcript. */
    public static int reads(int register) {
        int n = 0;
        for (int i = 0; i < transcriptSize(); i++) {
            if (transcriptKind(i) == GET && (transcriptSent(i)[0] & 0xFF) == register + 1) {
                n++;
            }
        }
        return n;
    }
}
