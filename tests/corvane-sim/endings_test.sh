#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# However a corvane-sim run ends, it leaves nothing behind: no private
# directory, no testbed, no command running on as an orphan. Also what
# strains a run: one inside another, many stations on one large capture, and
# capture paths that a configuration cannot quote.
#   endings_test.sh RUNNER CORVANE_RDS CAPTURES NODES SIMULATOR SANITIZED EMULATED
# NODES is 1 when the runner has --system-hidapi, SANITIZED when it is built
# with the sanitizers, EMULATED when it runs under qemu-user; SIMULATOR is
# libcorvane_sim.so by its soname.
set -uo pipefail

runner=$1 rds=$2 captures=$3 nodes=$4 library=$5 sanitized=$6 emulated=$7
work=$(mktemp -d)
cleanup() {
	# Whatever a failed case left running.
	for f in "$work"/*.pid; do [ -s "$f" ] && kill -KILL "$(cat "$f")" 2> /dev/null; done
	rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir tmp
export TMPDIR=$work/tmp
ulimit -c 0  # SIGQUIT dumps core by default

failures=0 passes=0
result() { # NAME PROBLEM: PROBLEM empty means passed
	if [ -n "$2" ]; then echo "FAIL $1: $2"; failures=$((failures + 1)); else echo "ok   $1"; passes=$((passes + 1)); fi
}
# What a run left in TMPDIR, emptied for the next one.
leftovers() { ls -A tmp; rm -rf tmp/* tmp/.[!.]* 2> /dev/null; }
# Whether the command whose pid is in FILE still runs.
still_running() { [ -s "$1" ] && kill -0 "$(cat "$1")" 2> /dev/null; }
capture=$captures/radio-f1.hex
other=$captures/bbc-radio-4.hex
# A command that says when it runs, and waits to be ended.
waiting='echo $$ > command.pid; exec sleep 30'

# Each signal that ends a process by default reaches the command, and the
# runner ends as the command did: by that signal, which a shell's status
# (128 + N either way) cannot tell from an exit, so a parent that can says how
# it ended. It runs in the foreground, so that the runner does not start with
# SIGINT and SIGQUIT ignored as a background job would.
ended_by() { # SIG GLOBS COMMAND...: runs COMMAND, sends it SIG as soon as a
	# non-empty file or a directory matches one of GLOBS (comma-separated)
	python3 -c '
import glob, os, signal, subprocess, sys, time
process = subprocess.Popen(sys.argv[3:])
patterns, until = sys.argv[2].split(","), time.monotonic() + 10
while time.monotonic() < until and not any(
        os.path.getsize(f) for pattern in patterns for f in glob.glob(pattern)):
    time.sleep(0.01)
process.send_signal(getattr(signal, "SIG" + sys.argv[1]))
code = process.wait()
print(f"signal {-code}" if code < 0 else f"exit status {code}")' "$@"
}
signals="HUP INT QUIT USR1 USR2 PIPE ALRM TERM RTMIN"
if [ "$emulated" = 1 ]; then
	signals=${signals% RTMIN}
	echo "skip SIGRTMIN: qemu-user passes no real-time signal on to the runner"
fi
for sig in $signals; do
	rm -f command.pid
	how=$(ended_by "$sig" command.pid "$runner" -q --station 94.0="$capture" -- sh -c "$waiting")
	problem=""
	[ "$how" = "signal $(kill -l "$sig")" ] || problem="$how"
	sleep 0.1
	still_running command.pid && problem="$problem; the command runs on"
	left=$(leftovers)
	[ -z "$left" ] || problem="$problem; left $left"
	result "SIG$sig ends the command, then the runner by SIG$sig, and leaves nothing" "${problem#; }"
done

# Standard error a pipe that nobody reads (its reading end closed before the
# runner starts): the runner's first message meets SIGPIPE before the
# command starts.
how=$(python3 -c '
import os, subprocess, sys
read, write = os.pipe()
os.close(read)
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=write).returncode
print(f"signal {-code}" if code < 0 else f"exit status {code}")' "$runner" --station 94.0="$capture" -- touch started)
problem=""
[ "$how" = "signal 13" ] || problem="$how, not SIGPIPE"
[ -e started ] && problem="$problem; the command started"
left=$(leftovers)
[ -z "$left" ] || problem="$problem; left $left"
result "SIGPIPE at the first message leaves nothing" "${problem#; }"

if [ "$nodes" = 1 ]; then
	# A termination while the testbed is being built, the moment umockdev's
	# directory appears: the run ends by it, with nothing started or left.
	sticks=()
	for n in $(seq 0 15); do
		[ "$n" -gt 0 ] && sticks+=(--stick)
		sticks+=(--station 94.0="$capture")
	done
	rm -f command.pid
	how=$(ended_by TERM 'tmp/umockdev.*,command.pid' "$runner" -q --system-hidapi --fast "${sticks[@]}" \
		-- sh -c "$waiting")
	problem=""
	[ "$how" = "signal 15" ] || problem="$how, not SIGTERM"
	sleep 0.1
	still_running command.pid && problem="$problem; the command runs on"
	left=$(leftovers)
	[ -z "$left" ] || problem="$problem; left $left"
	result "SIGTERM during the --system-hidapi set-up leaves nothing" "${problem#; }"

	# One mode inside the other: the inner run's stick is the one the command
	# reads.
	for outer in "" "--system-hidapi"; do
		inner=--system-hidapi
		[ -n "$outer" ] && inner=""
		# shellcheck disable=SC2086
		timeout 30 "$runner" -q --fast $outer --station 94.0="$capture" -- \
			"$runner" -q --fast $inner --station 94.0="$other" -- "$rds" -f 94.0 --repeats -n 5 \
			> nested.out 2> nested.err
		status=$?
		problem=""
		[ "$status" -eq 0 ] || problem="exit status $status: $(tail -n 2 nested.err)"
		# Groups of the inner run's capture (a loaded machine may make libusb's
		# queue drop some), and none of the outer's.
		[ "$(wc -l < nested.out)" -eq 5 ] && ! grep -qvxFf "$other" nested.out ||
			problem="$problem; not the inner run's capture: $(head -n 2 nested.out)"
		left=$(leftovers)
		[ -z "$left" ] || problem="$problem; left $left"
		result "corvane-sim ${inner:-(default mode)} inside corvane-sim ${outer:-(default mode)}" \
			"${problem#; }"
	done
else
	echo "skip --system-hidapi set-up and nested runs: this build has no device-node front-end"
fi

# 121 stations playing one 16 MiB capture: it is read, and held, once.
# ulimit -v does not go with a sanitizer, which reserves its shadow memory,
# nor with qemu-user, which reserves its translation buffer.
limits=1
[ "$sanitized" = 1 ] || [ "$emulated" = 1 ] && limits=0
yes "C204 1120 80E1 DDC0" | head -n 838860 > big.hex  # 20 bytes a line, just under 16 MiB
stations=()
for n in $(seq 0 120); do stations+=(--station $((87500 + 100 * n))=big.hex); done
(
	[ "$limits" = 0 ] || ulimit -v 400000
	"$runner" -q --fast "${stations[@]}" -- true 2> many.err
)
status=$?
problem=""
[ "$status" -eq 0 ] || problem="exit status $status: $(head -n 2 many.err)"
left=$(leftovers)
[ -z "$left" ] || problem="$problem; left $left"
result "121 stations on one 16 MiB capture" "${problem#; }"

# Distinct captures are bounded together (each name counts once); beyond
# that, and when memory runs out first, exit 2 with a message.
four=(--station 94.0=big.hex --station 95.0=./big.hex --station 96.0="$work/big.hex" --station 97.0=.//big.hex)
"$runner" -q "${four[@]}" --station 98.0=../"${work##*/}"/big.hex -- touch started 2> total.err
status=$?
problem=""
[ "$status" -eq 2 ] || problem="exit status $status, not 2"
grep -q 'the captures together are larger than 67108864 bytes' total.err ||
	problem="$problem; message: $(head -n 1 total.err)"
[ -e started ] && problem="$problem; the command started"
result "captures over the total are refused" "${problem#; }"
if [ "$limits" = 1 ]; then
	rm -f started
	(
		ulimit -v 100000
		"$runner" -q "${four[@]}" -- touch started 2> memory.err
	)
	status=$?
	problem=""
	[ "$status" -eq 2 ] || problem="exit status $status, not 2"
	grep -q '^corvane-sim: out of memory' memory.err || problem="$problem; message: $(head -n 1 memory.err)"
	[ -e started ] && problem="$problem; the command started"
	left=$(leftovers)
	[ -z "$left" ] || problem="$problem; left $left"
	result "running out of memory ends with a message and leaves nothing" "${problem#; }"
else
	echo "skip running out of memory: ulimit -v does not go with a sanitizer or qemu-user"
fi
rm -f big.hex

# --print-config reads back through the simulator as the paths were given;
# a path the configuration cannot quote is refused, not spliced in.
mkdir 'odd \dir #1'
odd='odd \dir #1/a=b c.hex'
cp "$capture" "$odd"
"$runner" --fast --print-config --station 94.0="$odd" > printed.conf 2> printed.err
CORVANE_SIM_CONFIG=printed.conf LD_PRELOAD=$library timeout 20 "$rds" -f 94.0 --repeats -n 5 > readback.out 2> readback.err
problem=""
diff <(head -n 5 "$capture") readback.out > /dev/null ||
	problem="not the capture read back: $(cat printed.err readback.err | head -n 3)"
result "--print-config reads back with spaces, backslashes, # and =" "$problem"
injected=$'quote"\nrefuse-open 1\n#.hex'
cp "$capture" "$injected"
"$runner" --print-config --station 94.0="$injected" > injected.conf 2> injected.err
status=$?
problem=""
[ "$status" -eq 2 ] || problem="exit status $status, not 2"
grep -q '^refuse-open' injected.conf && problem="$problem; a directive was spliced in"
grep -q 'has a quote or a line break' injected.err || problem="$problem; message: $(head -n 1 injected.err)"
left=$(leftovers)
[ -z "$left" ] || problem="$problem; left $left"
result "--print-config refuses a path with a quote and line breaks" "${problem#; }"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
