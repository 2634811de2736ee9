// SPDX-License-Identifier: MIT
package corvane.jvmtest;

import static corvane.jvmtest.Check.equal;
import static corvane.jvmtest.Check.test;
import static corvane.jvmtest.Check.that;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import mervale.rds.input.NativeTunerGroupReader;
import mervale.rds.input.TunerData;

/**
 * Every real capture, one after the other, played at full speed through the
 * JVM: every group reaches the host, in order, with its blocks, and the
 * results 0 and -5 fall exactly where consecutive groups are new or equal.
 *
 * How the receiver sends a capture line: a block written "----" goes out as
 * 0x0000 with error level 3, the others with error level 0, and every line
 * sets RDSR, also one of four "----". Such a line is the group 0000 0000 0000
 * 0000 to the poll: new (0) after any other group, a repeat (-5) after
 * another such line, and -5 as the very first group, since the poll's memory
 * is zero when the library is loaded.
 */
public final class LosslessReplayTest {
    private static final int FREQUENCY = 94000;
    private static final int NEW_GROUP = 0;
    private static final int NO_GROUP = -3;
    private static final int REPEAT = -5;
    private static final short LOST_BLOCK_ERROR = 3;
    private static final int STATION_RSSI = 45; // the simulator's default for a station
    private static final int RSSI_SCALE = 873;

    private static final Pattern LINE = Pattern.compile("([0-9A-Fa-f]{4}|----)( ([0-9A-Fa-f]{4}|----)){3}");

    private LosslessReplayTest() {
    }

    /** One capture line as the host must receive it. */
    static final class Group {
        final short[] block = new short[4];
        final short[] err = new short[4];
        final String line;

        Group(String line) {
            this.line = line;
            String[] words = line.split(" ");
            for (int i = 0; i < 4; i++) {
                boolean lost = words[i].equals("----");
                block[i] = lost ? 0 : (short) Integer.parseInt(words[i], 16);
                err[i] = lost ? LOST_BLOCK_ERROR : 0;
            }
        }
    }

    /** The groups of every file, in file-name order; the files themselves joined into `joined`. */
    static List<Group> join(List<Path> files, Path joined) throws Exception {
        that(!files.isEmpty(), "captures given");
        List<String> lines = new ArrayList<>();
        for (Path file : files) {
            List<String> own = Files.readAllLines(file);
            own.removeIf(String::isBlank);
            for (String line : own) {
                that(LINE.matcher(line).matches(), file.getFileName() + ": not a group line: '" + line + "'");
            }
            lines.addAll(own);
        }
        Files.write(joined, lines);
        List<Group> groups = new ArrayList<>();
        for (String line : lines) {
            groups.add(new Group(line));
        }
        return groups;
    }

    /** Results the poll must give for `groups`, each sent `repeat` times, from `memory` on; updates it. */
    static int[] expectedResults(List<Group> groups, int repeat, short[][] memory) {
        int[] results = new int[groups.size() * repeat];
        int n = 0;
        for (Group g : groups) {
            results[n++] = Arrays.equals(g.block, memory[0]) ? REPEAT : NEW_GROUP;
            for (int r = 1; r < repeat; r++) {
                results[n++] = REPEAT; // the same report again
            }
            memory[0] = g.block;
        }
        return results;
    }

    /** Lines in the capture files, counted on their own. */
    static long lineCount(List<Path> files) throws Exception {
        long lines = 0;
        for (Path file : files) {
            lines += Files.readAllLines(file).stream().filter(l -> !l.isBlank()).count();
        }
        return lines;
    }

    static int count(int[] results, int result) {
        int n = 0;
        for (int r : results) {
            n += r == result ? 1 : 0;
        }
        return n;
    }

    public static void main(String[] args) throws Exception {
        // The files come named rather than listed here: a 32-bit JVM under
        // qemu-user cannot read a 64-bit host's directory offsets.
        List<Path> captures = Stream.of(System.getProperty("corvane.capture.files").split(File.pathSeparator))
            .map(Paths::get).sorted().collect(Collectors.toList());
        Path joined = Files.createTempFile("corvane-captures", ".hex");
        joined.toFile().deleteOnExit();
        List<Group> groups = join(captures, joined);
        long lineCount = lineCount(captures);
        NativeTunerGroupReader reader = new NativeTunerGroupReader();
        // The poll's memory of the last group: zero when the library is loaded,
        // then carried from one replay to the next.
        short[][] memory = {new short[4]};

        for (int repeat : new int[] {1, 2}) {
            test("every capture, each group in " + repeat + " report(s)", () -> {
                // Full speed: one report per read, at once.
                Sim.start("pace fast",
                    "station freq=" + FREQUENCY + " file=\"" + joined + "\" repeat=" + repeat + " end=idle");
                that(reader.open(), "open");
                equal(FREQUENCY, reader.setFrequency(FREQUENCY), "tune");
                int[] expected = expectedResults(groups, repeat, memory);

                int[] actual = new int[expected.length];
                for (int n = 0; n < expected.length; n++) {
                    Group g = groups.get(n / repeat);
                    int result = reader.readTuner();
                    actual[n] = result;
                    TunerData d = reader.data;
                    if (result != expected[n] || !Arrays.equals(g.block, Arrays.copyOf(d.block, 4))
                            || !Arrays.equals(g.err, Arrays.copyOf(d.err, 4))) {
                        throw new AssertionError(String.format("report %d (line %d, '%s'): expected %d with %s %s,"
                            + " got %d with %s %s", n + 1, n / repeat + 1, g.line, expected[n],
                            Arrays.toString(g.block), Arrays.toString(g.err), result,
                            Arrays.toString(Arrays.copyOf(d.block, 4)), Arrays.toString(Arrays.copyOf(d.err, 4))));
                    }
                    that(d.groupReady == (result == NEW_GROUP), "report " + (n + 1) + ": groupReady");
                    that(d.frequency == FREQUENCY && d.rssi == STATION_RSSI * RSSI_SCALE && d.rdsSynchronized
                        && d.stereo, "report " + (n + 1) + ": status fields");
                }
                // After the last group the receiver reports no RDS: nothing more came.
                equal(NO_GROUP, reader.readTuner(), "after the last group");
                Group last = groups.get(groups.size() - 1);
                equal(Arrays.toString(last.block), Arrays.toString(Arrays.copyOf(reader.data.block, 4)),
                    "blocks after the last group");

                int zeros = count(actual, NEW_GROUP);
                int repeats = count(actual, REPEAT);
                equal(count(expected, NEW_GROUP), zeros, "results 0");
                equal(count(expected, REPEAT), repeats, "results -5");
                equal(lineCount * repeat, (long) zeros + repeats, "results against lines in the files");
                int[] allLost = new int[2]; // first reports of all-"----" lines giving 0, and -5
                for (int n = 0; n < actual.length; n += repeat) {
                    if (groups.get(n / repeat).line.equals("---- ---- ---- ----")) {
                        allLost[actual[n] == NEW_GROUP ? 0 : 1]++;
                    }
                }
                System.out.printf("%d lines, %d reports: %d new groups, %d repeats;"
                    + " lines of four lost blocks: %d new, %d repeats%n", lineCount, expected.length, zeros,
                    repeats, allLost[0], allLost[1]);
            });
        }
        Sim.flushNativeOutput();
        Check.finish();
    }
}
