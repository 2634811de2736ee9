#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# corvane-rds.exe under Wine, as a Windows user runs it: from a folder with
# libcorvane.dll and, under hidapi's name, the simulated stick. It must print
# a real capture's groups exactly, each line ending in LF alone, and end
# quietly when its reader goes.
#
#   corvane_rds_test.sh WINE64 FOLDER_OR_ZIP SIM_DLL CAPTURE GROUPS
set -uo pipefail

wine64=$1 from=$2 sim=$3 capture=$4 groups=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
result() {
	if [ -n "$2" ]; then echo "FAIL $1: $2"; failures=$((failures + 1)); else echo "ok   $1"; passes=$((passes + 1)); fi
}

if [ "${from##*.}" = zip ]; then
	# The zip's own folder, as a user unpacks it.
	(cd "$work" && cmake -E tar xf "$from") || { echo "FAIL the zip does not unpack"; exit 1; }
	app=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
else
	app=$work/app
	mkdir "$app"
	cp "$from/corvane-rds.exe" "$from/libcorvane.dll" "$app/"
fi
cp "$sim" "$app/libhidapi.dll"

printf 'pace fast\nstation freq=94.0 file=%s\n' "$capture" > "$work/stick.conf"
CORVANE_SIM_CONFIG=$work/stick.conf "$wine64" "$app/corvane-rds.exe" -f 94.0 --repeats -n "$groups" \
	> "$work/out.hex" 2> "$work/err.txt"
status=$?
result "ends with status 0" "$([ "$status" -eq 0 ] || { echo "status $status:"; head -n 5 "$work/err.txt"; })"
result "prints the capture's $groups groups exactly" \
	"$(cmp <(head -n "$groups" "$capture") "$work/out.hex" 2>&1 | head -n 1)"
result "ends its lines in LF alone" "$(grep -c $'\r' "$work/out.hex" | grep -v '^0$' | sed 's/$/ lines hold a CR/')"

# A reader that stops early: msvcrt reports the closed pipe as EINVAL, and
# the end is as quiet as EPIPE's on Linux.
CORVANE_SIM_CONFIG=$work/stick.conf "$wine64" "$app/corvane-rds.exe" -f 94.0 --repeats -n "$groups" \
	2> "$work/closed.txt" | head -n 3 > /dev/null
status=${PIPESTATUS[0]}
result "ends quietly when its reader closes the pipe" \
	"$([ "$status" -eq 0 ] && ! grep -q 'write error' "$work/closed.txt" || { echo "status $status:"; grep 'error' "$work/closed.txt"; })"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
