#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every bad argument to corvane-sim: its message on standard error, exit
# status 2, and nothing started (the command never runs, no configuration
# file is left behind).
set -uo pipefail

runner=$1 captures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

good=$captures/yle-x3m.hex
printf '6204 0130 966B 594C\n# a comment\n6204 0131 93CD\n' > short-line.hex
printf '6204 0130 966B 594C\n6204 01G1 93CD 4520\n' > not-hex.hex
: > empty.hex
printf '# recorded at night\n\n# nothing came\n' > comments.hex
mkdir folder.hex
mkfifo fifo.hex

failures=0 passes=0
# check NAME MESSAGE ARGS...: the runner given ARGS must fail with MESSAGE.
check() {
	local name=$1 message=$2
	shift 2
	rm -f started
	# Bounded: reading a FIFO or a device must not hang.
	timeout 20 "$runner" "$@" > out 2> err
	local status=$?
	local problem=""
	[ "$status" -eq 2 ] || problem="exit status $status, not 2"
	grep -qF -- "$message" err || problem="$problem; no message '$message'"
	[ ! -e started ] || problem="$problem; the command ran"
	[ -z "$(ls -A "$TMPDIR")" ] || problem="$problem; left $(ls "$TMPDIR")"
	if [ -n "$problem" ]; then
		echo "FAIL $name: ${problem#; }"
		sed 's/^/    stderr: /' err
		failures=$((failures + 1))
	else
		echo "ok   $name: $(head -n 1 err)"
		passes=$((passes + 1))
	fi
}

start=(-- touch started)
check "missing capture file" "--station 94.0=absent.hex: cannot read capture file 'absent.hex'" \
	--station 94.0=absent.hex "${start[@]}"
check "line with three blocks" "short-line.hex:3: expected four 4-digit hex blocks" \
	--station 94.0=short-line.hex "${start[@]}"
check "block that is not hex" "not-hex.hex:2: expected four 4-digit hex blocks" \
	--station 101.1="$good" --station 94.0=not-hex.hex "${start[@]}"
check "frequency above the band" "--station 108.1=$good: 108.1 MHz is outside the band (76.0 to 108.0 MHz)" \
	--station 108.1="$good" "${start[@]}"
check "frequency below the band, in kHz" "75900=$good: 75.9 MHz is outside the band" \
	--station 75900="$good" "${start[@]}"
check "frequency between channels" "no channel is on 94.03 MHz" \
	--station 94.03="$good" "${start[@]}"
check "not a frequency" "'FM4' is not a frequency" \
	--station FM4="$good" "${start[@]}"
check "two stations on one frequency" "is already on 94.0 MHz" \
	--station 94.0="$good" --station 94000="$good" "${start[@]}"
check "no capture file after =" "no capture file after '='" \
	--station 94.0= "${start[@]}"
check "unknown station setting" "'volume=3' is not a station setting" \
	--station 94.0="$good",volume=3 "${start[@]}"
check "rssi out of range, from the simulator" "--station 94.0=$good,rssi=300: bad number '300' for rssi" \
	--station 94.0="$good",rssi=300 "${start[@]}"
check "bad end of capture" "bad end 'stop'" \
	--station 94.0="$good",end=stop "${start[@]}"
check "unknown chip" "--chip: 'si4705' is not one of si4700, si4701, si4702 or si4703" \
	--chip si4705 --station 94.0="$good" "${start[@]}"
check "malformed identifiers" "--usb-ids: '10C4' is not VID:PID in hex" \
	--usb-ids 10C4 "${start[@]}"
# Input that gives no groups, or never ends, is refused with the file's name.
check "empty capture" "--station 94.0=empty.hex: empty.hex: no groups" \
	--station 94.0=empty.hex "${start[@]}"
check "capture of comments only" "comments.hex: no groups" \
	--station 94.0=comments.hex "${start[@]}"
check "capture that is a directory" "folder.hex: is a directory" \
	--station 94.0=folder.hex "${start[@]}"
check "capture from a device without end" "/dev/zero: is not a regular file or a pipe" \
	--station 94.0=/dev/zero "${start[@]}"
check "capture from a FIFO nobody writes" "fifo.hex: no groups" \
	--station 94.0=fifo.hex "${start[@]}"
# Values are strict: what is not exactly a value is refused.
check "frequency after a space" "' 94.0' is not a frequency" \
	--station " 94.0=$good" "${start[@]}"
check "frequency in hex" "'0x5E' is not a frequency" \
	--station 0x5E="$good" "${start[@]}"
check "identifiers with a space" "--usb-ids: '10C4: 18A' is not VID:PID in hex" \
	--usb-ids "10C4: 18A" "${start[@]}"
check "identifiers with a doubled prefix" "not VID:PID in hex" \
	--usb-ids 0x0x10C4:818A "${start[@]}"
check "station setting given twice" "--station 94.0=$good,rssi=10,rssi=20: duplicate key 'rssi'" \
	--station 94.0="$good",rssi=10,rssi=20 "${start[@]}"
check "two chips for one stick" "--chip: this stick already has one" \
	--chip si4703 --chip si4702 "${start[@]}"
check "two identifiers for one stick" "--usb-ids: this stick already has one" \
	--usb-ids 10C4:818A --stick --usb-ids 06E1:A155 --device 1B80:D700 "${start[@]}"
too_many=()
for _ in $(seq 16); do too_many+=(--stick); done
check "more sticks than a hub holds" "--stick: at most 16 sticks" \
	"${too_many[@]}" "${start[@]}"
check "option without its value" "option '--station' needs a value" \
	--station
check "unknown option" "unknown option '--slow' (see --help)" \
	--slow --station 94.0="$good" "${start[@]}"
check "no command" "no command to run" \
	--station 94.0="$good"
check "no command after --" "no command to run" \
	--station 94.0="$good" --
check "command without --" "unexpected argument 'touch' (the command goes after '--')" \
	--station 94.0="$good" touch started

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
