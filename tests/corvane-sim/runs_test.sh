#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# corvane-sim running programs as a user would: the README's C example
# receives real captures through it, the options reach the simulated
# receiver, and the command's exit, signal and environment come through.
set -uo pipefail

runner=$1 read_groups=$2 captures=$3 library=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0 passes=0
result() { # NAME PROBLEM: PROBLEM empty means passed
	if [ -n "$2" ]; then
		echo "FAIL $1: $2"
		failures=$((failures + 1))
	else
		echo "ok   $1"
		passes=$((passes + 1))
	fi
}
# The group lines of read_groups' output (the library's own lines go there too).
groups() { grep -E '^([0-9A-F]{4}|----)( ([0-9A-F]{4}|----)){3}$' "$1"; }
# replays NAME OUTPUT CAPTURE: the groups received are the capture's first ones.
replays() {
	local n
	n=$(groups "$2" | wc -l)
	if [ "$n" -eq 0 ]; then
		result "$1" "no group received: $(cat "$2")"
	elif ! diff <(head -n "$n" "$3") <(groups "$2") > diff.out; then
		result "$1" "the groups differ from $(basename "$3"): $(head -n 6 diff.out)"
	else
		result "$1" ""
	fi
}

# A weak station: about half the blocks were lost and are "----" in the file.
yle=$captures/yle-radio-suomi-helsinki.hex
"$runner" --fast -q --station 94.0="$yle" -- "$read_groups" 94000 400 > out 2> err
replays "lost blocks replay as lost" out "$yle"

# A capture from a pipe is read once, before the command runs: the command
# still receives every group.
"$runner" --fast -q --station 94.0=<(cat "$yle") -- "$read_groups" 94000 400 > out 2> err
replays "a capture from a pipe" out "$yle"

# Two stations: each frequency gets its own capture.
"$runner" --fast -q --station 94.0="$captures/yle-x3m.hex" --station 89.7="$captures/cro-radiozurnal.hex" \
	-- "$read_groups" 89700 100 > out 2> err
replays "the tuned station of two" out "$captures/cro-radiozurnal.hex"

# Station settings and the chip's identification reach the program.
"$runner" --fast -q --station 94.0="$captures/yle-x3m.hex",rssi=20,stereo=0 \
	-- "$read_groups" 94000 5 > out 2> err
grep -q "^94000 kHz, RSSI 20, mono, RDS$" err
result "rssi and stereo of a station" "$([ $? -eq 0 ] || cat err)"

"$runner" --fast -q --chip si4702 --station 94.0="$captures/yle-x3m.hex" \
	-- "$read_groups" 94000 20 > out 2> err
problem=""
grep -q "^Device type:     0x1 (Si4702)$" out || problem="no Si4702 identification"
groups out > /dev/null && problem="$problem; groups from a chip without RDS"
result "an Si4702 has no RDS" "${problem#; }"

"$runner" --fast -q --usb-ids 06E1:A155 --station 94.0="$captures/yle-x3m.hex" \
	-- "$read_groups" 94000 1 > out 2> err
grep -q "^\[0\] 06E1:A155 " out
result "the stick's identifiers" "$([ $? -eq 0 ] || cat out err)"

# --usb-ids under its old name still works, and says the new one.
"$runner" --fast -q --device 06E1:A155 --station 94.0="$captures/yle-x3m.hex" \
	-- "$read_groups" 94000 1 > out 2> err
problem=""
grep -q "^\[0\] 06E1:A155 " out || problem="not the stick's identifiers"
grep -qx "corvane-sim: --device VID:PID is now --usb-ids VID:PID" err || problem="$problem; no word of --usb-ids"
result "--device, the old name of --usb-ids" "${problem#; }"

# Real time by default: about 11.4 groups a second, so 12 reports take a
# second (only the lower bound is checked, a loaded machine is slower).
start=$(date +%s%N)
"$runner" -q --station 94.0="$captures/yle-x3m.hex" -- "$read_groups" 94000 12 > out 2> err
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed_ms" -ge 800 ]
result "real-time pacing by default (${elapsed_ms} ms for 12 groups)" "$([ $? -eq 0 ] || echo too fast)"

# The command's own exit status, and a signal that ended it, come through.
"$runner" -q -- sh -c 'exit 7'
status=$?
result "exit status of the command" "$([ $status -eq 7 ] || echo "status $status")"
"$runner" -q -- sh -c 'kill -TERM $$'
status=$?
result "signal that ended the command" "$([ $status -eq 143 ] || echo "status $status")"
"$runner" -q -- ./no-such-program 2> err
status=$?
problem=""
[ $status -eq 127 ] || problem="status $status"
grep -q "cannot run './no-such-program'" err || problem="$problem; message: $(cat err)"
result "a command that cannot be run" "${problem#; }"

# The environment: the simulator preloaded ahead of the user's preloads, and
# a configuration file that lives as long as the command.
LD_PRELOAD=libm.so.6 "$runner" -q -- sh -c 'echo "$LD_PRELOAD"; test -f "$CORVANE_SIM_CONFIG" && echo "$CORVANE_SIM_CONFIG"' > out
preload=$(sed -n 1p out)
config=$(sed -n 2p out)
problem=""
case "$preload" in
/*/libcorvane_sim.so.[0-9]*:libm.so.6) [ -f "${preload%%:*}" ] || problem="preloads a missing ${preload%%:*}" ;;
*) problem="LD_PRELOAD is '$preload'" ;;
esac
[ -n "$config" ] || problem="$problem; no configuration file while the command ran"
[ -z "$config" ] || [ ! -e "$config" ] || problem="$problem; $config left behind"
result "preload and configuration file" "${problem#; }"

# A relative TMPDIR still gives an absolute configuration path, which the
# command finds from another directory.
mkdir relative-tmp
TMPDIR=relative-tmp "$runner" -q -- sh -c 'cd / && test -f "$CORVANE_SIM_CONFIG" && echo "$CORVANE_SIM_CONFIG"' > out 2> err
problem=""
case "$(cat out)" in
/*) ;;
*) problem="configuration path '$(cat out)' ($(cat err))" ;;
esac
[ -z "$(ls -A relative-tmp)" ] || problem="$problem; left $(ls relative-tmp)"
result "a relative TMPDIR" "${problem#; }"

# A simulator whose path has a space or a colon: ld.so would split
# LD_PRELOAD there and the command would reach the real hidapi. It is
# preloaded through a link without it, which goes with the run; or refused
# when the temporary directory has one too.
mkdir "tmp dir" own-tmp
for dir in "lib dir" "lib:dir"; do
	mkdir "$dir"
	cp "$library" "$dir/"
	# Found through a relative search path: LD_LIBRARY_PATH splits at a colon too.
	(cd "$dir" && TMPDIR=$work/own-tmp LD_LIBRARY_PATH=. "$runner" --fast -q --station 94.0="$yle" \
		-- sh -c 'readlink "${LD_PRELOAD%%:*}" && exec "$0" 94000 400' "$read_groups") > out 2> err
	problem=""
	[ "$(head -n 1 out)" = "$work/$dir/${library##*/}" ] || problem="preloaded '$(head -n 1 out)' ($(cat err))"
	[ -z "$(ls -A own-tmp)" ] || problem="$problem; left $(ls -A own-tmp)"
	result "a simulator path '$dir': the preloaded library, nothing left in TMPDIR" "${problem#; }"
	replays "a simulator path '$dir': the groups" out "$yle"
done
TMPDIR="$work/tmp dir" LD_LIBRARY_PATH="$work/lib dir" "$runner" -q -- touch started 2> err
status=$?
problem=""
[ $status -eq 2 ] || problem="status $status"
[ ! -e started ] || problem="$problem; the command ran"
grep -q "both have a space or ':'" err || problem="$problem; message: $(cat err)"
[ -z "$(ls -A "tmp dir")" ] || problem="$problem; left $(ls "tmp dir")"
result "refused when the temporary directory has a space too" "${problem#; }"

# An interrupt sent to the runner reaches the command, as a termination does.
set -m
"$runner" -q -- sh -c 'trap "echo interrupted; exit 3" INT; echo ready; while :; do sleep 0.05; done' > out 2> err &
runner_pid=$!
for _ in $(seq 100); do grep -q ready out && break; sleep 0.05; done
kill -INT "$runner_pid"
wait "$runner_pid"
status=$?
set +m
problem=""
[ $status -eq 3 ] || problem="status $status"
grep -q interrupted out || problem="$problem; the command saw no SIGINT"
result "SIGINT passed on to the command" "${problem#; }"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
