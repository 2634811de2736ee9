#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Java demo under corvane-sim: the library loaded by a JVM receives two
# real captures, and the demo decodes both stations' names and texts.
set -uo pipefail

runner=$1 java=$2 libdir=$3 demo_jar=$4 captures=$5
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$runner" --fast -q --station 89.7="$captures/cro-radiozurnal.hex" --station 93.4="$captures/radio-f1.hex" \
	-- "$java" -Djava.library.path="$libdir" -jar "$demo_jar" 89700 10 > "$out" 2>&1
status=$?
failures=0
for expected in '89700 kHz: PS "R-ZURNAL", RT " Radiozurnal - kazdy den s Vami !"' \
	'93400 kHz: PS "RADIO F1", RT "KRYSTOF - Zustan tu se mnou (Za sny)"'; do
	grep -qF -- "$expected" "$out" || { echo "FAIL: no line '$expected'"; failures=$((failures + 1)); }
done
[ "$status" -eq 0 ] || { echo "FAIL: the demo exited with $status"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then
	grep -v ' kHz  rssi ' "$out" | head -n 40
	exit 1
fi
echo "the demo received both stations"
