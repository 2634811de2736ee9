// SPDX-License-Identifier: MIT
package mervale.rds.input;

/** A host's TunerData that lacks the stereo field. */
public class TunerData {
    public short[] block = new short[4];
    public short[] err = new short[4];
    public boolean groupReady;
    public boolean rdsSynchronized;
    public int rssi;
    public int frequency;
}
