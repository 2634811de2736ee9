// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.IntSupplier;
import mervale.rds.input.NativeTunerGroupReader;
import mervale.rds.input.TunerData;

/**
 * Every transfer of open, setFrequency, seek and readTuner made to fail in
 * turn, through the binding in a real JVM. The positions come from the
 * transcript of one successful call, so a call that gains or loses a
 * transfer is swept all the same. For each one: the method's result, the
 * transfers that still follow, the driver's printed lines, and that the
 * reader goes on working afterwards.
 */
public final class FaultSweepTest {
    private static final int TRANSFER_FAILED = -22;
    private static final int NO_RECEIVER = -19; // the binding's answer for a record never powered up
    private static final int HID_FAILURE = -1;

    // Report IDs: register n goes in feature report n + 1.
    private static final int POWERCFG_REPORT = Sim.POWERCFG + 1;
    private static final int CHANNEL_REPORT = Sim.CHANNEL + 1;
    private static final int STATUSRSSI_REPORT = Sim.STATUSRSSI + 1;
    private static final int READCHAN_REPORT = Sim.READCHAN + 1;
    private static final int RDSD_REPORT = 15 + 1;
    private static final int SCRATCH_REPORT = 20;

    private static final String GET_LINE = "corvane_get_report: hid_get_feature_report returned -1";
    private static final String SET_LINE = "corvane_set_report: hid_send_feature_report returned -1";
    private static final String SCRATCH_LINE = "corvane_get_scratch: corvane_get_report returned -1";
    private static final String OPEN_FAILED_LINE =
        "Opening device 10C4:818A failed. Make sure you have the necessary permissions.";

    private static final int STATUS_RDSR = 0x8000;

    // A station on each of two channels, each group new to the poll's memory.
    private static final String[] STATIONS = {"station freq=94000", "group freq=94000 2205 0548 A6A8 5241",
        "station freq=100000", "group freq=100000 232F 0449 E816 5A55", "tune reads=2", "seek reports=1"};
    private static final short[] STATION_100000_GROUP = {0x232F, 0x0449, (short) 0xE816, 0x5A55};

    private static final NativeTunerGroupReader reader = new NativeTunerGroupReader();

    private FaultSweepTest() {
    }

    /** One transfer of a transcript: its kind, report ID (-1 for open and close) and result. */
    static final class Transfer {
        final int kind;
        final int report;
        final int result;
        /** Which transfer of its kind it is in the transcript, from 1: what failNth counts. */
        final int nth;

        Transfer(int kind, int report, int result, int nth) {
            this.kind = kind;
            this.report = report;
            this.result = result;
            this.nth = nth;
        }

        /** Kind and report: what the comparison of two transcripts looks at. */
        String shape() {
            String[] kinds = {"get", "set", "read", "open", "close"};
            return report < 0 ? kinds[kind] : kinds[kind] + " " + report;
        }
    }

    static List<Transfer> transcript() {
        List<Transfer> transfers = new ArrayList<>();
        int[] seen = new int[5];
        for (int i = 0; i < Sim.transcriptSize(); i++) {
            int kind = Sim.transcriptKind(i);
            boolean hasReport = kind == Sim.GET || kind == Sim.SET || kind == Sim.READ;
            int report = hasReport ? Sim.transcriptSent(i)[0] & 0xFF : -1;
            transfers.add(new Transfer(kind, report, Sim.transcriptResult(i), ++seen[kind]));
        }
        return transfers;
    }

    static List<String> shapes(List<Transfer> transfers) {
        List<String> s = new ArrayList<>();
        for (Transfer t : transfers) {
            s.add(t.shape());
        }
        return s;
    }

    /** The lines a failed transfer of this kind prints: the wrapper's, and the scratch read's own. */
    static List<String> transportLines(Transfer t) {
        if (t.kind == Sim.GET) {
            return t.report == SCRATCH_REPORT ? List.of(GET_LINE, SCRATCH_LINE) : List.of(GET_LINE);
        }
        return t.kind == Sim.SET ? List.of(SET_LINE) : List.of(); // hid_read and hid_open print none
    }

    static List<String> transportLinesIn(List<String> printed) {
        List<String> lines = new ArrayList<>(printed);
        lines.removeIf(l -> !l.startsWith("corvane_"));
        return lines;
    }

    /** What a call with one failed transfer must give. */
    static final class Expected {
        int result;
        /** The transcript with the failure in it, up to where the call stopped. */
        List<Transfer> transfers;
        /** Runs after the call: the reader still works (or fails as the binding chose). */
        Runnable afterwards = () -> {
        };
    }

    interface Expectation {
        Expected at(List<Transfer> baseline, int failed);
    }

    /** The part of the baseline from the start up to and including `last`. */
    static List<Transfer> upTo(List<Transfer> baseline, int last) {
        return new ArrayList<>(baseline.subList(0, last + 1));
    }

    /**
     * Runs `call` once after `setUp` to get the baseline transcript, then once
     * per transfer in it, after the same set-up, with that transfer failing.
     */
    static void sweep(String method, Runnable setUp, IntSupplier call, int baselineResult, Expectation expect)
            throws Exception {
        setUp.run();
        int[] result = new int[1];
        List<String> printed = Sim.linesPrintedBy(() -> result[0] = call.getAsInt());
        equal(baselineResult, result[0], method + " succeeding");
        equal(List.of(), transportLinesIn(printed), method + " succeeding: transport lines");
        List<Transfer> baseline = transcript();
        that(!baseline.isEmpty(), method + " makes transfers");

        for (int i = 0; i < baseline.size(); i++) {
            Transfer t = baseline.get(i);
            if (t.kind == Sim.CLOSE) {
                continue; // hid_close gives no result, so it cannot fail
            }
            String what = method + " with " + t.shape() + " (transfer " + (i + 1) + " of " + baseline.size()
                + ") failing";
            setUp.run();
            Sim.failNth(t.kind, t.nth, HID_FAILURE);
            printed = Sim.linesPrintedBy(() -> result[0] = call.getAsInt());
            List<Transfer> actual = transcript();
            Expected e = expect.at(baseline, i);

            equal(e.result, result[0], what + ": result");
            equal(shapes(e.transfers).toString(), shapes(actual).toString(), what + ": transfers");
            equal(HID_FAILURE, actual.get(i).result, what + ": the failed transfer");
            equal(transportLines(t), transportLinesIn(printed), what + ": transport lines");
            if (!method.equals("open")) {
                equal(transportLines(t), printed, what + ": everything printed");
            }
            try {
                e.afterwards.run();
            } catch (AssertionError err) {
                throw new AssertionError(what + ", afterwards: " + err.getMessage(), err);
            }
        }
    }

    /** The record in dev was never powered up: the methods refuse without a transfer. */
    static void assertNotPoweredUp() {
        Sim.clearTranscript();
        equal(NO_RECEIVER, reader.setFrequency(94000), "setFrequency");
        that(!reader.seek(true), "seek is false");
        BeforeOpenTest.mark(reader.data);
        equal(NO_RECEIVER, reader.readTuner(), "readTuner");
        that(!reader.data.groupReady, "groupReady written false");
        BeforeOpenTest.assertMarked(reader.data);
        equal(0, Sim.transcriptSize(), "transfers");
    }

    /** The next input report carries these blocks as a new group. */
    static void plantGroup(int... blocks) {
        Sim.setRegister(Sim.STATUSRSSI, STATUS_RDSR);
        Sim.setRegister(Sim.READCHAN, (94000 - 87500) / 100);
        for (int i = 0; i < 4; i++) {
            Sim.setRegister(Sim.RDSA + i, blocks[i]);
        }
    }

    /** A fresh simulated receiver, opened and tuned to 94.0 MHz, as the sweeps after open start. */
    static void openAndTune(String tune) {
        Sim.start(STATIONS);
        that(reader.open(), "open");
        equal(94000, reader.setFrequency(94000), tune);
    }

    public static void main(String[] args) {
        test("open", () -> {
            Runnable setUp = () -> {
                Sim.start(STATIONS);
                that(reader.open(), "the open before");
                Sim.clearTranscript();
            };
            sweep("open", setUp, () -> reader.open() ? 1 : 0, 1, (baseline, failed) -> {
                Transfer t = baseline.get(failed);
                Expected e = new Expected();
                if (t.kind == Sim.OPEN) {
                    // The record of the open before stays, open and working.
                    e.result = 0;
                    e.transfers = upTo(baseline, failed);
                    e.afterwards = () -> {
                        equal(1, Sim.openHandles(), "handles open");
                        OpenTest.assertWorks(reader, "the record kept");
                    };
                } else if (t.kind == Sim.GET && t.report != RDSD_REPORT) {
                    // Registers 0 to 14 and the scratch versions do not decide the power-up.
                    e.result = 1;
                    e.transfers = baseline;
                    e.afterwards = () -> OpenTest.assertWorks(reader, "the new record");
                } else {
                    // Register 15 or one of the four writes: the power-up stops there,
                    // and dev holds the new record, never powered up. The record it
                    // replaced is closed last, as in the baseline.
                    e.result = 0;
                    e.transfers = upTo(baseline, failed);
                    e.transfers.add(baseline.get(baseline.size() - 1));
                    e.afterwards = () -> {
                        equal(1, Sim.openHandles(), "handles open");
                        assertNotPoweredUp();
                        that(reader.open(), "a further open");
                        OpenTest.assertWorks(reader, "after the further open");
                    };
                }
                return e;
            });
        });

        test("open: what it prints around a failed transfer", () -> {
            // hid_open failing: the listing line, then the driver's own line.
            Sim.start(STATIONS);
            Sim.failNth(Sim.OPEN, 1, HID_FAILURE);
            List<String> printed = Sim.linesPrintedBy(() -> that(!reader.open(), "open is false"));
            equal(2, printed.size(), "lines " + printed);
            that(printed.get(0).startsWith("[0] 10C4:818A "), "listing line: " + printed.get(0));
            equal(OPEN_FAILED_LINE, printed.get(1), "failure line");

            // A failed scratch read: no versions line, the identification still printed.
            Sim.start(STATIONS);
            Sim.failNth(Sim.GET, 17, HID_FAILURE);
            printed = Sim.linesPrintedBy(() -> that(reader.open(), "open is true"));
            that(printed.stream().noneMatch(l -> l.startsWith("Versions:")), "no versions line " + printed);
            equal("Corvane firmware: 19", printed.get(printed.size() - 1), "last line");

            // A failed power-up write: neither versions nor identification.
            Sim.start(STATIONS);
            Sim.failNth(Sim.SET, 4, HID_FAILURE);
            printed = Sim.linesPrintedBy(() -> that(!reader.open(), "open is false"));
            equal(List.of(SET_LINE), printed.subList(1, printed.size()), "after the listing line");
        });

        test("setFrequency", () -> {
            Runnable setUp = () -> {
                openAndTune("the tune before");
                Sim.clearTranscript();
            };
            sweep("setFrequency", setUp, () -> reader.setFrequency(100000), 100000, (baseline, failed) -> {
                Transfer t = baseline.get(failed);
                Expected e = new Expected();
                e.afterwards = () -> equal(100000, reader.setFrequency(100000), "the next setFrequency");
                if (t.kind == Sim.SET) {
                    // Either CHANNEL write: -22 and no read-back; after the first
                    // (TUNE set) nothing at all, no status read, no second write.
                    e.result = TRANSFER_FAILED;
                    e.transfers = upTo(baseline, failed);
                } else if (t.report == STATUSRSSI_REPORT) {
                    // The wait ends at once and the tune is ended unfinished: the
                    // chip stays on its channel, and the read-back says so.
                    e.result = 94000;
                    e.transfers = upTo(baseline, failed);
                    e.transfers.add(baseline.get(baseline.size() - 2)); // the CHANNEL write, TUNE clear
                    e.transfers.add(baseline.get(baseline.size() - 1)); // READCHAN
                } else {
                    // The read-back: the READCHAN the shadow held, from the tune before,
                    // although the chip has moved on.
                    e.result = 94000;
                    e.transfers = baseline;
                    e.afterwards = () -> {
                        equal((100000 - 87500) / 100, Sim.register(Sim.READCHAN) & Sim.CHANNEL_CHAN,
                            "the chip's channel");
                        equal(100000, reader.setFrequency(100000), "the next setFrequency");
                    };
                }
                return e;
            });
        });

        test("seek", () -> {
            Runnable setUp = () -> {
                openAndTune("tune");
                Sim.clearTranscript();
            };
            sweep("seek", setUp, () -> reader.seek(true) ? 1 : 0, 1, (baseline, failed) -> {
                Expected e = new Expected();
                e.result = 0;
                e.transfers = upTo(baseline, failed);
                e.afterwards = () -> {
                    equal(0, Sim.register(Sim.POWERCFG) & Sim.POWERCFG_SEEK, "no seek in the chip");
                    that(reader.seek(true), "the next seek");
                    int result = reader.readTuner();
                    that(result == 0 || result == -5, "the report that ends it carries a group, got " + result);
                    equal(100000, reader.data.frequency, "where it stopped");
                };
                return e;
            });
        });

        test("readTuner", () -> {
            // A seek that the next report ends: that poll reads, then writes
            // POWERCFG and CHANNEL to clear SEEK and TUNE.
            Runnable setUp = () -> {
                openAndTune("tune");
                plantGroup(0x1111, 0x2222, 0x3333, 0x4444); // the poll's memory: not the group to come
                equal(0, reader.readTuner(), "the read before");
                that(reader.seek(true), "seek");
                Sim.clearTranscript();
                reader.data = new TunerData();
                BeforeOpenTest.mark(reader.data);
            };
            sweep("readTuner", setUp, reader::readTuner, 0, (baseline, failed) -> {
                Transfer t = baseline.get(failed);
                Expected e = new Expected();
                if (t.kind == Sim.READ) {
                    // Nothing decoded: only groupReady written, nothing sent.
                    e.result = TRANSFER_FAILED;
                    e.transfers = upTo(baseline, failed);
                    e.afterwards = () -> {
                        that(!reader.data.groupReady, "groupReady written false");
                        BeforeOpenTest.assertMarked(reader.data);
                        // The report that was not read comes next.
                        equal(0, reader.readTuner(), "the next readTuner");
                        assertGroupOf100000(reader.data);
                        equal(0, Sim.register(Sim.POWERCFG) & Sim.POWERCFG_SEEK, "SEEK cleared in the chip");
                    };
                } else {
                    // A failed clean-up write: the poll's result all the same, and
                    // the other write still goes out.
                    e.result = 0;
                    e.transfers = baseline;
                    e.afterwards = () -> {
                        that(reader.data.groupReady, "groupReady");
                        assertGroupOf100000(reader.data);
                        int next = reader.readTuner();
                        equal(-5, next, "the next readTuner: the same group again");
                        equal(0, Sim.register(Sim.POWERCFG) & Sim.POWERCFG_SEEK, "SEEK cleared in the chip");
                        equal(0, Sim.register(Sim.CHANNEL) & Sim.CHANNEL_TUNE, "TUNE clear in the chip");
                    };
                }
                return e;
            });
        });

        Sim.flushNativeOutput();
        Check.finish();
    }

    static void assertGroupOf100000(TunerData d) {
        equal(Arrays.toString(STATION_100000_GROUP), Arrays.toString(Arrays.copyOf(d.block, 4)), "blocks");
        equal(100000, d.frequency, "frequency");
    }
}
