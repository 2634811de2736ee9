// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import mervale.rds.input.NativeTunerGroupReader;

/** The binding with a host whose open, setFrequency, seek and getDeviceName are static. */
public final class StaticHostTest {
    private StaticHostTest() {
    }

    public static void main(String[] args) {
        test("static methods", () -> {
            equal("Corvane", NativeTunerGroupReader.getDeviceName(), "getDeviceName before open");
            that(NativeTunerGroupReader.open(), "open");
            equal(94000, NativeTunerGroupReader.setFrequency(94000), "setFrequency");
            NativeTunerGroupReader reader = new NativeTunerGroupReader();
            equal(0, reader.readTuner(), "readTuner");
            equal(94000, reader.data.frequency, "frequency");
            that(NativeTunerGroupReader.seek(true), "seek up");
            // The seek ends on the only other station, 100.0 MHz.
            int result = reader.readTuner();
            that(result == 0 || result == -5, "the seek's report carries a group, got " + result);
            equal(100000, reader.data.frequency, "frequency after the seek");
            that(NativeTunerGroupReader.seek(false), "seek down");
            reader.readTuner();
            equal(94000, reader.data.frequency, "frequency after seeking down");
        });
        Check.finish();
    }
}
