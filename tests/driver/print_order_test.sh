#!/bin/bash
# SPDX-License-Identifier: MIT
# The library's lines reach a pipe as they are printed: before the program's
# later output, and even when the program is killed.
# Usage: print_order_test.sh PROGRAM SIMULATOR
program=$1 sim=$2
out=$(LD_PRELOAD="$sim" "$program" | cat)
expected="[0] 10C4:818A Silicon Labs USB FM Radio Reference Design V='Silicon Labs' P='FM Radio' SN='(null)'
Versions: sw=15, hw=2
Part number:     0x1 (Si4700/01/02/03)
Manufacturer ID: 0x242 (Silicon Labs)
Chip revision:   D
Device type:     0x9 (Si4703)
Corvane firmware: 19
the program's own line"
if [ "$out" != "$expected" ]; then
	echo "piped, the lines came as:"
	printf '%s\n' "$out"
	exit 1
fi
