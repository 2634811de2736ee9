# SPDX-License-Identifier: MIT
# scaffold.sh - sourced by the shell tests here: a scratch folder to run in,
# the library under test first on the path, each case's verdict as a line,
# and the tally with the test's status at the end.
# shellcheck shell=bash

# Works in a fresh folder, gone at the end, with LIBDIR's libcorvane.so
# first on the library path.
start_in_scratch() { # LIBDIR
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	cd "$work" || exit 1
	export LD_LIBRARY_PATH=$1${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
}

failures=0 passes=0
result() { # NAME PROBLEM: PROBLEM empty means passed
	if [ -n "$2" ]; then echo "FAIL $1: $2"; failures=$((failures + 1)); else echo "ok   $1"; passes=$((passes + 1)); fi
}

# The tally; the status is 0 only when no case failed.
finish() {
	echo "$passes passed, $failures failed"
	[ "$failures" -eq 0 ]
}
