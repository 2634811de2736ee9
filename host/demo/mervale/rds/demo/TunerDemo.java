// SPDX-License-Identifier: MIT
package mervale.rds.demo;

import mervale.rds.input.NativeTunerGroupReader;
import mervale.rds.input.TunerData;

/**
 * A small host: tunes, reads until the station's name and radiotext are in,
 * seeks up to the next station and does the same there. Prints every reading.
 *
 * Usage: TunerDemo [frequency-kHz] [seconds]   (defaults 89700 and 20; each
 * station gets half the time at most)
 */
public final class TunerDemo {
    private static final int DEFAULT_FREQUENCY_KHZ = 89700;
    private static final int DEFAULT_SECONDS = 20;
    private static final int RESULT_NEW_GROUP = 0;
    private static final int RESULT_NO_GROUP = -3;
    private static final int RESULT_REPEAT = -5;
    private static final int UNCORRECTABLE = 3;
    /** TunerData.rssi is the chip's RSSI in dBuV (decibels above a microvolt) times this. */
    private static final int RSSI_SCALE = 873;

    private TunerDemo() {
    }

    public static void main(String[] args) {
        int frequency = args.length > 0 ? Integer.parseInt(args[0]) : DEFAULT_FREQUENCY_KHZ;
        int seconds = args.length > 1 ? Integer.parseInt(args[1]) : DEFAULT_SECONDS;
        long deadline = System.nanoTime() + seconds * 1_000_000_000L;
        stopAfter(seconds + 2);

        NativeTunerGroupReader reader = new NativeTunerGroupReader();
        System.out.println("Receiver: " + reader.getDeviceName());
        if (!reader.open()) {
            System.out.println("No receiver could be opened.");
            System.exit(1);
        }
        System.out.println("Tuned to " + reader.setFrequency(frequency) + " kHz");
        // Half the time for the first station, the rest for the one the seek finds.
        long firstDeadline = System.nanoTime() + seconds * 500_000_000L;
        StationText first = listen(reader, firstDeadline);
        System.out.println(reader.seek(true) ? "Seeking up" : "Seek failed");
        StationText second = listen(reader, deadline);
        System.out.println(first.summary());
        System.out.println(second.summary());
        System.exit(0);
    }

    /** Reads until the station's name and text are complete or the deadline passes. */
    private static StationText listen(NativeTunerGroupReader reader, long deadline) {
        StationText text = new StationText(-1);
        int frequency = -1;
        while (System.nanoTime() < deadline && !text.complete()) {
            int result = reader.readTuner();
            TunerData d = reader.data;
            System.out.println(describe(result, d));
            if (result != RESULT_NEW_GROUP && result != RESULT_REPEAT && result != RESULT_NO_GROUP) {
                continue;
            }
            if (d.frequency != frequency) {
                frequency = d.frequency; // the seek moved on: a new station
                text = new StationText(frequency);
            }
            if (d.groupReady && text.take(d.block, d.err)) {
                System.out.println("    PS \"" + text.ps() + "\"  RT \"" + text.rt() + "\"");
            }
        }
        return text;
    }

    private static String describe(int result, TunerData d) {
        StringBuilder line = new StringBuilder();
        // "dBuV", in ASCII: the JVM writes only what its locale can.
        line.append(String.format("%6d kHz  rssi %6d (%3d dBuV)  %-6s %-7s", d.frequency, d.rssi,
                d.rssi / RSSI_SCALE, d.stereo ? "stereo" : "mono", d.rdsSynchronized ? "sync" : "no-sync"));
        for (int i = 0; i < 4; i++) {
            line.append(String.format("  %04X/%d", d.block[i] & 0xFFFF, d.err[i]));
        }
        switch (result) {
            case RESULT_NEW_GROUP: line.append("  new group"); break;
            case RESULT_REPEAT: line.append("  repeat"); break;
            case RESULT_NO_GROUP: line.append("  no group"); break;
            default: line.append("  read failed (").append(result).append(")"); break;
        }
        return line.toString();
    }

    /** readTuner has no time limit: a receiver that falls silent must not hold the demo. */
    private static void stopAfter(int seconds) {
        Thread watchdog = new Thread(() -> {
            try {
                Thread.sleep(seconds * 1000L);
            } catch (InterruptedException e) {
                return;
            }
            System.out.println("No report for too long; stopping.");
            System.exit(2);
        });
        watchdog.setDaemon(true);
        watchdog.start();
    }

    /** Programme service name (groups 0A/0B) and radiotext (2A/2B) as they build up. */
    static final class StationText {
        private static final int PS_LENGTH = 8;
        private static final int RT_LENGTH_A = 64;
        private static final int RT_LENGTH_B = 32;
        private static final char MISSING = '_';
        private static final char END_OF_TEXT = '\r';

        private final int frequency;
        private final char[] ps = filled(PS_LENGTH);
        private char[] rt = filled(RT_LENGTH_A);
        private int rtFlag = -1;

        StationText(int frequency) {
            this.frequency = frequency;
        }

        private static char[] filled(int length) {
            char[] text = new char[length];
            java.util.Arrays.fill(text, MISSING);
            return text;
        }

        /** Takes one group in; true when the name or the text changed. */
        boolean take(short[] block, short[] err) {
            int b = block[1] & 0xFFFF;
            if (err[1] >= UNCORRECTABLE) {
                return false;
            }
            int type = b >> 12;
            boolean versionB = (b & 0x0800) != 0;
            String before = ps() + rt();
            if (type == 0 && err[3] < UNCORRECTABLE) {
                put(ps, (b & 0x3) * 2, block[3]);
            } else if (type == 2) {
                int flag = (b >> 4) & 1;
                if (flag != rtFlag) {
                    rtFlag = flag; // the station starts a new text
                    rt = filled(versionB ? RT_LENGTH_B : RT_LENGTH_A);
                }
                int segment = b & 0xF;
                if (versionB) {
                    if (err[3] < UNCORRECTABLE) {
                        put(rt, segment * 2, block[3]);
                    }
                } else if (err[2] < UNCORRECTABLE && err[3] < UNCORRECTABLE) {
                    put(rt, segment * 4, block[2]);
                    put(rt, segment * 4 + 2, block[3]);
                }
            }
            return !before.equals(ps() + rt());
        }

        private static void put(char[] text, int at, short chars) {
            text[at] = character((chars >> 8) & 0xFF);
            text[at + 1] = character(chars & 0xFF);
        }

        /** RDS characters outside ASCII are shown as '?'; the end mark stays. */
        private static char character(int code) {
            if (code == END_OF_TEXT || (code >= 0x20 && code < 0x7F)) {
                return (char) code;
            }
            return '?';
        }

        String ps() {
            return new String(ps);
        }

        /** The text up to its end mark, with '_' where nothing has come yet. */
        String rt() {
            String text = new String(rt);
            int end = text.indexOf(END_OF_TEXT);
            return end < 0 ? text : text.substring(0, end);
        }

        String summary() {
            return String.format("%d kHz: PS \"%s\", RT \"%s\"%s", frequency, ps(), rt().stripTrailing(),
                    complete() ? "" : " (incomplete)");
        }

        boolean complete() {
            return ps().indexOf(MISSING) < 0 && rtFlag >= 0 && rt().indexOf(MISSING) < 0;
        }
    }
}
