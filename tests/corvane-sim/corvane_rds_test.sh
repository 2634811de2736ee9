#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# corvane-rds under corvane-sim: it receives a real capture as recorded, and
# what it records replays unchanged.
set -uo pipefail

runner=$1 rds=$2 captures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
result() {
	if [ -n "$2" ]; then echo "FAIL $1: $2"; failures=$((failures + 1)); else echo "ok   $1"; passes=$((passes + 1)); fi
}
sim() { "$runner" --fast -q "$@"; }

# Every group, repeats included, with the lost blocks of a weak station.
yle=$captures/yle-radio-suomi-helsinki.hex
sim --station 94.0="$yle" -- "$rds" -f 94.0 --repeats -n 500 > "$work/yle.out" 2> "$work/yle.err"
result "receives the capture as it is" \
	"$(diff <(head -n 500 "$yle") "$work/yle.out" > /dev/null || { echo "differs:"; head -n 5 "$work/yle.out" "$work/yle.err"; })"

# A recording of the usual output (repeats folded) is a capture file itself.
sim --station 94.1="$captures/bbc-radio-4.hex" -- "$rds" -f 94.1 -n 300 > "$work/recorded.hex" 2> /dev/null
sim --station 101.1="$work/recorded.hex" -- "$rds" -f 101.1 -n 300 > "$work/replayed.hex" 2> "$work/replay.err"
problem=""
[ "$(wc -l < "$work/recorded.hex")" -eq 300 ] || problem="recorded $(wc -l < "$work/recorded.hex") groups, not 300"
cmp -s "$work/recorded.hex" "$work/replayed.hex" || problem="$problem; the replay differs: $(head -n 3 "$work/replay.err")"
result "a recording replays unchanged" "${problem#; }"

# Two identical sticks on different stations, one corvane-rds on each: -d N
# reads stick N and no other (a wrong stick has no station there: -t bounds the wait).
f1=$captures/radio-f1.hex lora=$captures/radio-lora.hex
sim --station 94.0="$f1" --stick --station 101.1="$lora" -- sh -c \
	"'$rds' -d 0 -f 94.0 --repeats -n 200 -t 10 > '$work/stick0.out' 2> '$work/stick0.err' &
	 '$rds' -d 1 -f 101.1 --repeats -n 200 -t 10 > '$work/stick1.out' 2> '$work/stick1.err'
	 wait \$!" 2> "$work/sticks.err"
problem=""
diff <(head -n 200 "$f1") "$work/stick0.out" > /dev/null ||
	problem="stick 0 did not give radio-f1: $(head -n 3 "$work/stick0.out" "$work/stick0.err")"
diff <(head -n 200 "$lora") "$work/stick1.out" > /dev/null ||
	problem="$problem; stick 1 did not give radio-lora: $(head -n 3 "$work/stick1.out" "$work/stick1.err")"
grep -q "^\[1\] 10C4:818A .* SN='corvane-sim-1'$" "$work/stick1.err" ||
	problem="$problem; stick 1 was not listed with its serial: $(head -n 3 "$work/stick1.err")"
result "two sticks, one corvane-rds each" "${problem#; }"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
