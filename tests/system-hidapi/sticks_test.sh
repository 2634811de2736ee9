#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# corvane-sim --system-hidapi over one hidapi backend, as a user with several
# sticks meets it: the sticks listed in their order, -d N reading stick N, a
# stick pulled before its first report, and a run that succeeds printing
# nothing of the testbed's.
#   sticks_test.sh BACKEND RUNNER CORVANE_RDS LIBDIR CAPTURES
# LIBDIR holds the libcorvane.so linked to BACKEND; it goes first on the path.
set -uo pipefail

backend=$1 runner=$2 rds=$3 libdir=$4 captures=$5
# shellcheck source-path=SCRIPTDIR source=scaffold.sh
. "$(dirname "$0")/scaffold.sh"
start_in_scratch "$libdir"
nodes() { timeout 60 "$runner" -q --system-hidapi --backend "$backend" --fast "$@"; }

# Ten sticks: more than one digit of ports, and libusb lists the devices it
# found last first.
sticks=()
for n in $(seq 0 9); do
	[ "$n" -gt 0 ] && sticks+=(--stick)
	sticks+=(--station 94.0)
done
nodes "${sticks[@]}" -- "$rds" --list > list.out 2> list.err
expected=$(for n in $(seq 0 9); do echo "[$n] corvane-sim-$n"; done)
got=$(sed -n "s/^\(\[[0-9]*\]\) .* SN='\([^']*\)'.*/\1 \2/p" list.out)
result "the sticks are listed in their order" \
	"$([ "$got" = "$expected" ] || { echo "got:"; cat list.out list.err; })"

a=$captures/radio-f1.hex b=$captures/bbc-radio-4.hex
problem=""
for n in 0 1; do
	capture=$a
	[ "$n" -eq 1 ] && capture=$b
	nodes --station 94.0="$a" --stick --station 94.0="$b" -- "$rds" -d "$n" -f 94.0 --repeats -n 20 \
		> "d$n.out" 2> "d$n.err"
	diff <(head -n 20 "$capture") "d$n.out" > /dev/null ||
		problem="$problem; -d $n is not stick $n's capture: $(head -n 2 "d$n.out" "d$n.err")"
done
result "-d N reads stick N" "${problem#; }"

# Pulled after no report: the stick is there to be listed and opened (over
# libusb its reports flow from the open, so the power-up may already fail),
# and no group comes.
nodes --unplug-after 0 --station 94.0="$a" -- "$rds" -f 94.0 -n 3 > unplug.out 2> unplug.err
status=$?
problem=""
[ "$status" -eq 1 ] || problem="exit status $status, not 1"
[ -s unplug.out ] && problem="$problem; groups came: $(head -n 2 unplug.out)"
grep -q "SN='corvane-sim-0'" unplug.err || problem="$problem; the stick was not there: $(head -n 1 unplug.err)"
if [ "$backend" = hidraw ]; then
	grep -qx 'corvane-rds: tuned to 94.0 MHz' unplug.err || problem="$problem; the power-up did not work"
fi
result "--unplug-after 0 pulls the stick before its first report" "${problem#; }"

# libusb's reader thread is inside an ioctl whenever the command ends; the
# testbed's note of it is no error. A few runs, since it is a race.
problem=""
for run in 1 2 3 4 5; do
	nodes --station 94.0="$a" -- "$rds" -f 94.0 -n 3 > quiet.out 2> quiet.err
	status=$?
	[ "$status" -eq 0 ] || problem="$problem; run $run: exit status $status"
	# GLib's messages: "** (process:PID): CRITICAL **: ...".
	note=$(grep -m 1 -F '**' quiet.err) && { problem="$problem; run $run printed: $note"; break; }
done
result "a run that succeeds prints nothing of the testbed's" "${problem#; }"

finish
