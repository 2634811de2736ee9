// SPDX-License-Identifier: MIT
package mervale.rds.input;

/**
 * RDS groups and tuner status from a USB FM receiver through libcorvane.so.
 * One receiver per process; call one method at a time.
 */
public class NativeTunerGroupReader {
    static {
        System.loadLibrary("corvane");
    }

    /** Receives each reading of {@link #readTuner()}; may be replaced between calls. */
    public TunerData data = new TunerData();

    /**
     * Opens the first supported receiver and powers it up (100 kHz spacing,
     * 87.5 to 108 MHz, 50 us de-emphasis). False when none was found or the
     * power-up failed.
     */
    public native boolean open();

    /** Tunes to kHz; the frequency tuned to, or a negative code on failure. */
    public native int setFrequency(int kHz);

    /** Starts a seek up (true) or down, wrapping at the band edges; returns at once. */
    public native boolean seek(boolean up);

    /**
     * Waits for the receiver's next report and writes it into {@link #data}.
     * 0: a new group; -3: no group in the report; -5: the same group again;
     * -22 or -(n + 90): the read failed, and only groupReady was written.
     */
    public native int readTuner();

    /** "Corvane", with or without a receiver. */
    public native String getDeviceName();
}
