// SPDX-License-Identifier: MIT
package mervale.rds.input;

/**
 * One reading of the receiver, written by {@link NativeTunerGroupReader#readTuner()}.
 * The native side writes every field and reads none; it writes elements 0 to 3
 * of the two arrays and never replaces them, so they must hold at least four.
 */
public class TunerData {
    /** RDS blocks A to D, each 16-bit pattern as received (0xFFFF reads as -1). */
    public short[] block = new short[4];
    /** Error level of each block: 0 (none) to 3 (uncorrectable). */
    public short[] err = new short[4];
    /** True when the four blocks are a new RDS group (readTuner returned 0). */
    public boolean groupReady;
    public boolean rdsSynchronized;
    public boolean stereo;
    /** Signal strength: the receiver's 0 to 255 times 873. */
    public int rssi;
    /** Frequency of the channel the receiver is on, in kHz. */
    public int frequency;
}
