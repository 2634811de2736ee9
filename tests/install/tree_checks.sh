# SPDX-License-Identifier: MIT
# What the install test and the Debian package test check alike of a tree
# they put somewhere: its runner plays the test station under that tree's
# simulator, and a program under it receives the capture. Sourced, after
# `captures` (the data/rds folder) is set; failures are counted, and the
# caller ends with them.
# shellcheck shell=bash disable=SC2154 # captures is the caller's
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A cross build's toolchain file, CORVANE_TEST_TOOLCHAIN, for the nested
# CMake builds: without it they would build for the build machine.
nested_cmake_args=()
[ -z "${CORVANE_TEST_TOOLCHAIN:-}" ] || nested_cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$CORVANE_TEST_TOOLCHAIN")

# readme_path DIR CC: a PATH for the README's commands, whose cc and java
# are the build's C compiler and the tests' JVM, CORVANE_TEST_JAVA: a cross
# build's are the target's. A cross compiler ignores LIBRARY_PATH, which the
# package test sets for the unpacked tree, so cc hands it on as -L.
readme_path() {
	mkdir -p "$1"
	printf '#!/bin/sh\nexec "%s" ${LIBRARY_PATH:+-L"$LIBRARY_PATH"} "$@"\n' "$2" > "$1/cc"
	chmod +x "$1/cc"
	[ -z "${CORVANE_TEST_JAVA:-}" ] || ln -sf "$CORVANE_TEST_JAVA" "$1/java"
	echo "$1:$PATH"
}

# The tree's corvane-sim, which run_station runs.
station_runner=""

# run_station COMMAND...: COMMAND under the tree's runner, with one station
# at 94.0 MHz playing yle-x3m.hex in a loop, at the fast pace.
run_station() {
	"$station_runner" --fast -q --station 94.0="$captures/yle-x3m.hex" -- "$@"
}

# check_runner_preloads SIMULATOR WHICH: the runner preloads SIMULATOR, the
# tree's own, and not one from elsewhere; WHICH names the tree in the message.
check_runner_preloads() {
	local preload
	preload=$(run_station sh -c 'echo "$LD_PRELOAD"')
	case "$preload" in
	"$1"*) ;;
	*) fail "the $2 runner preloads '$preload', not the $2 simulator" ;;
	esac
}

# The lines of FILE (or standard input) that are groups, as read_groups and
# corvane-rds print them.
groups() { grep -E '^([0-9A-F]{4}|----)( ([0-9A-F]{4}|----)){3}$' "$@"; }

# The groups of eight polls: yle-x3m.hex holds four, and the station plays
# them in a loop.
expected_groups() { cat "$captures/yle-x3m.hex" "$captures/yle-x3m.hex"; }
