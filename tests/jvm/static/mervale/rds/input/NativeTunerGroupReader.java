// SPDX-License-Identifier: MIT
package mervale.rds.input;

/** A host that declares the four methods other than readTuner static. */
public class NativeTunerGroupReader {
    static {
        System.loadLibrary("corvane");
    }

    public TunerData data = new TunerData();

    public static native boolean open();

    public static native int setFrequency(int kHz);

    public static native boolean seek(boolean up);

    public native int readTuner();

    public static native String getDeviceName();
}
