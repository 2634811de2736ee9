// SPDX-License-Identifier: MIT
package corvane.bench;

import mervale.rds.input.TunerData;

/**
 * The floor of readTuner: a reader whose {@code data} field has the same name
 * and type as NativeTunerGroupReader's, so that readFloor's lookups are
 * exactly those of readTuner.
 */
final class FloorReader {
    static {
        System.loadLibrary("corvane_bench_floor");
    }

    /** Written by {@link #readFloor()} as readTuner writes its own. */
    public TunerData data = new TunerData();

    /** The JNI lookups and writes of readTuner with constant values; returns 0. */
    native int readFloor();

    /** A native call that does nothing; returns 0. */
    native int nothing();
}
