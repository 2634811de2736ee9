// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;
import static corvane.jvmtest.Check.throwsA;

import mervale.rds.input.NativeTunerGroupReader;

/** A TunerData without the stereo field: NoSuchFieldError, nothing written, no crash. */
public final class MissingFieldTest {
    private MissingFieldTest() {
    }

    public static void main(String[] args) {
        NativeTunerGroupReader reader = new NativeTunerGroupReader();
        test("a missing field", () -> {
            that(reader.open(), "open");
            equal(94000, reader.setFrequency(94000), "setFrequency");
            reader.data.block[0] = 77;
            reader.data.groupReady = true;
            NoSuchFieldError e = throwsA(NoSuchFieldError.class, reader::readTuner, "readTuner");
            that(String.valueOf(e.getMessage()).contains("stereo"), "the missing field named: " + e.getMessage());
            equal((short) 77, reader.data.block[0], "block left alone");
            that(reader.data.groupReady, "groupReady left alone");
            throwsA(NoSuchFieldError.class, reader::readTuner, "readTuner again");
        });
        Check.finish();
    }
}
