// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import mervale.rds.input.NativeTunerGroupReader;

/**
 * The shipped library with the system's hidapi on a machine without a stick.
 * The runner checks that "No Corvane device found!" was printed.
 */
public final class SystemHidapiTest {
    private SystemHidapiTest() {
    }

    public static void main(String[] args) {
        NativeTunerGroupReader reader = new NativeTunerGroupReader();
        test("open finds no receiver", () -> {
            that(!reader.open(), "open is false");
            equal("Corvane", reader.getDeviceName(), "getDeviceName");
            that(reader.setFrequency(94000) < 0, "setFrequency negative");
            that(!reader.seek(true), "seek false");
            reader.data.groupReady = true;
            that(reader.readTuner() < 0, "readTuner negative");
            that(!reader.data.groupReady, "groupReady false");
        });
        Check.finish();
    }
}
