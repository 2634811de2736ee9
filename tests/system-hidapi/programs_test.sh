#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Programs that load libcorvane.so, run by corvane-sim --system-hidapi over
# one hidapi backend: they see what the hidapi-level simulator shows them,
# load the system's hidapi and nothing of the simulator, and fail as they
# should when the stick is pulled.
#   programs_test.sh BACKEND RUNNER CORVANE_RDS READ_GROUPS LIBDIR CAPTURES [JAVA DEMO_JAR]
# LIBDIR holds the libcorvane.so linked to BACKEND; it goes first on the path.
set -uo pipefail

backend=$1 runner=$2 rds=$3 read_groups=$4 libdir=$5 captures=$6 java=${7:-} demo_jar=${8:-}
# shellcheck source-path=SCRIPTDIR source=scaffold.sh
. "$(dirname "$0")/scaffold.sh"
start_in_scratch "$libdir"
nodes() { "$runner" -q --system-hidapi --backend "$backend" --fast "$@"; }
sim() { "$runner" -q --fast "$@"; }

# Every group as the capture has it (repeats and lost blocks included), and
# the usual output the same as over the hidapi-level simulator.
yle=$captures/yle-radio-suomi-helsinki.hex
nodes --station 94.0="$yle" -- "$rds" -f 94.0 --repeats -n 400 > yle.out 2> yle.err
result "corvane-rds receives the capture as it is" \
	"$(diff <(head -n 400 "$yle") yle.out > /dev/null || { echo "differs:"; head -n 5 yle.out yle.err; })"
bbc=$captures/bbc-radio-4.hex
nodes --station 94.1="$bbc" -- "$rds" -f 94.1 -n 300 > nodes.out 2> nodes.err
sim --station 94.1="$bbc" -- "$rds" -f 94.1 -n 300 > sim.out 2> /dev/null
problem=""
[ "$(wc -l < nodes.out)" -eq 300 ] || problem="$(wc -l < nodes.out) groups, not 300: $(tail -n 2 nodes.err)"
cmp -s sim.out nodes.out || problem="$problem; differs from the hidapi-level simulator's"
result "corvane-rds prints the same new groups as over the simulator" "${problem#; }"

# The dynamic loader's own account of what corvane-rds loaded.
LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/ld nodes --station 94.0="$yle" -- "$rds" -f 94.0 -n 5 > /dev/null 2>&1
loaded=$(grep -l 'initialize program: .*corvane-rds' ld.* 2> /dev/null | head -n 1)
problem=""
if [ -z "$loaded" ]; then
	problem="no loader trace of corvane-rds"
else
	grep -q "calling init: .*libhidapi-$backend\.so" "$loaded" || problem="libhidapi-$backend is not loaded"
	grep -q 'calling init: .*corvane_sim' "$loaded" && problem="$problem; the simulator is loaded"
	grep -q "calling init: $libdir/libcorvane\.so" "$loaded" || problem="$problem; not the libcorvane.so of $libdir"
fi
result "corvane-rds loads the system's hidapi and no simulator" "${problem#; }"

# Pulled mid-stream: the reads fail and corvane-rds gives up with its message.
nodes --unplug-after 100 --station 94.1="$bbc" -- "$rds" -f 94.1 -n 300 > unplug.out 2> unplug.err
status=$?
problem=""
[ "$status" -eq 1 ] || problem="exit status $status, not 1"
tail -n 1 unplug.err | grep -qx 'corvane-rds: the receiver is gone (unplugged?): 5 reads in a row failed (driver result -22)' ||
	problem="$problem; last message: $(tail -n 1 unplug.err)"
# The run's first failed read, and the end: not one line a read.
[ "$(grep -c 'failed' unplug.err)" -eq 2 ] || problem="$problem; the failure said more than twice"
cmp -s unplug.out <(head -n "$(wc -l < unplug.out)" sim.out) || problem="$problem; the groups before differ"
result "an unplug mid-stream ends corvane-rds with status 1" "${problem#; }"

# The README's C example.
if [ -n "$read_groups" ]; then
	nodes --station 94.0="$yle" -- "$read_groups" 94000 300 > example.out 2> example.err
	status=$?
	got=$(grep -E '^([0-9A-F]{4}|----)( ([0-9A-F]{4}|----)){3}$' example.out)
	n=$(printf '%s\n' "$got" | grep -c .)
	problem=""
	[ "$status" -eq 0 ] || problem="exit status $status: $(head -n 3 example.err)"
	[ "$n" -gt 0 ] && diff <(head -n "$n" "$yle") <(printf '%s\n' "$got") > /dev/null ||
		problem="$problem; $n groups, not the capture's first: $(head -n 3 example.out)"
	result "the README's C example receives the capture" "${problem#; }"
fi

# The Java demo decodes both stations' names and texts.
if [ -n "$java" ]; then
	nodes --station 89.7="$captures/cro-radiozurnal.hex" --station 93.4="$captures/radio-f1.hex" \
		-- "$java" -Djava.library.path="$libdir" -jar "$demo_jar" 89700 10 > demo.out 2>&1
	status=$?
	problem=""
	[ "$status" -eq 0 ] || problem="exit status $status"
	for expected in '89700 kHz: PS "R-ZURNAL", RT " Radiozurnal - kazdy den s Vami !"' \
		'93400 kHz: PS "RADIO F1", RT "KRYSTOF - Zustan tu se mnou (Za sny)"'; do
		grep -qF -- "$expected" demo.out || problem="$problem; no line '$expected'"
	done
	result "the Java demo receives both stations" "${problem#; }$([ -n "$problem" ] && grep -v ' kHz  rssi ' demo.out | head -n 10)"
fi

# The mode's own options, refused before anything starts.
if [ "$backend" = libusb ]; then
	for args in "--system-hidapi --backend usb" "--backend libusb" "--unplug-after 5" "--system-hidapi --unplug-after x"; do
		# shellcheck disable=SC2086
		"$runner" $args -- true > /dev/null 2> bad.err
		status=$?
		problem=""
		[ "$status" -eq 2 ] || problem="exit status $status, not 2"
		grep -q "^corvane-sim: --" bad.err || problem="$problem; message: $(head -n 1 bad.err)"
		result "corvane-sim $args is refused" "${problem#; }"
	done
fi

finish
