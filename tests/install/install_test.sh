#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and uses it as a user would:
# the files are where GNUInstallDirs puts them, the README's C example builds
# against the installed header with pkg-config and with find_package, and runs
# against the installed simulator through the installed runner; then every
# command of the README and of docs/java.md runs as written over the prefix.
set -euo pipefail

build=$1 example=$2 captures=$3 bindir=$4 libdir=$5 includedir=$6
tools=$7 sanitize_flags=$8 cc=$9 cmake=${10} readme=${11} udev_rules_dir=${12:-} # empty: no rule

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# shellcheck source=SCRIPTDIR/tree_checks.sh
. "$(dirname "$0")/tree_checks.sh"

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" ||
	{ cat "$work/install.log"; exit 1; }

expected=(
	"$libdir/libcorvane.so" "$includedir/corvane.h"
	"$libdir/libcorvane_sim.so" "$includedir/corvane_sim.h"
	"$libdir/pkgconfig/corvane.pc"
	"$libdir/cmake/corvane/corvaneConfig.cmake"
	"$libdir/cmake/corvane/corvaneConfigVersion.cmake"
	"$libdir/cmake/corvane/corvaneTargets.cmake"
	"$libdir/cmake/corvane/corvaneSimTargets.cmake"
	"share/corvane/rds/yle-x3m.hex" "share/corvane/rds/SOURCES.md"
	"share/doc/libcorvane0/copyright" "share/doc/corvane-sim/README.md"
)
for tool in $tools; do
	expected+=("$bindir/$tool")
done
[ -z "$udev_rules_dir" ] || expected+=("$udev_rules_dir/70-corvane.rules")
# The Java host classes, when the build made them.
if [ -e "$build/host/corvane-host.jar" ]; then
	expected+=("share/java/corvane-host.jar")
fi
for file in "${expected[@]}"; do
	[ -e "$prefix/$file" ] || fail "not installed: $file"
done
# Nothing may land outside the prefix, whatever the rule's usual home is.
outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" | grep -v "^$prefix/" || true)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

# The installed tools find the installed library without LD_LIBRARY_PATH.
for tool in $tools; do
	"$prefix/$bindir/$tool" --help > /dev/null 2>&1 || fail "installed $tool does not run"
done

# Installed, --kernel has no guest to boot: it says so in one line at once,
# before any download of the kernel.
kernel_err=$(CORVANE_KERNEL_CACHE=$work/kernel-cache timeout 30 "$prefix/$bindir/corvane-sim" -q --kernel -- true 2>&1) &&
	fail "the installed corvane-sim --kernel succeeded"
case "$kernel_err" in
*$'\n'*) fail "the installed corvane-sim --kernel said more than one line: $kernel_err" ;;
"corvane-sim: --kernel: "*) ;;
*) fail "the installed corvane-sim --kernel said '$kernel_err'" ;;
esac
[ ! -e "$work/kernel-cache" ] || fail "the installed corvane-sim --kernel began preparing the guest"

# pkg-config, as the README says.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs corvane)
case "$flags" in
*"-I$prefix/$includedir"*"-L$prefix/$libdir"*-lcorvane*) ;;
*) fail "pkg-config --cflags --libs corvane gave '$flags', not the prefix's directories" ;;
esac
# shellcheck disable=SC2086 # the flags are words
"$cc" $sanitize_flags -o "$work/read_groups" "$example" $flags \
	-Wl,-rpath,"$(pkg-config --variable=libdir corvane)" ||
	fail "the README example does not build with pkg-config"

# Run through the installed runner: it must preload the installed simulator.
station_runner=$prefix/$bindir/corvane-sim
check_runner_preloads "$prefix/$libdir/libcorvane_sim.so" installed
if [ -x "$work/read_groups" ]; then
	run_station "$work/read_groups" 94000 8 > "$work/groups.out" 2> "$work/groups.err" ||
		fail "read_groups failed: $(cat "$work/groups.err")"
	if ! diff <(expected_groups) <(groups "$work/groups.out") > "$work/diff"; then
		fail "read_groups did not receive the capture:"
		cat "$work/diff" "$work/groups.out"
	fi
fi

# Piped, the example hands on each group as it comes, not once stdio's
# buffer fills (some 200 groups, 18 s at the real rate): the first group
# arrives within seconds.
if [ -x "$work/read_groups" ]; then
	first=$(timeout 10 "$prefix/$bindir/corvane-sim" -q --station 94.0="$captures/yle-x3m.hex" -- \
		"$work/read_groups" 94000 100000 2> /dev/null |
		groups -m 1 || true)
	[ "$first" = "$(head -n 1 "$captures/yle-x3m.hex")" ] ||
		fail "piped, read_groups gave '$first' in 10 s, not its first group"
fi

# find_package, with the targets the package exports.
mkdir -p "$work/app"
cat > "$work/app/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(app C)
find_package(corvane 0.1 REQUIRED COMPONENTS sim)
if(NOT TARGET corvane::sim)
  message(FATAL_ERROR "corvane::sim is not exported")
endif()
add_executable(read_groups "$example")
target_link_libraries(read_groups PRIVATE corvane::corvane)
EOF
if "$cmake" -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$prefix" "${nested_cmake_args[@]}" \
	-DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$sanitize_flags" > "$work/app.log" 2>&1 &&
	"$cmake" --build "$work/app/build" >> "$work/app.log" 2>&1; then
	run_station "$work/app/build/read_groups" 94000 4 > "$work/app.out" 2>&1 ||
		fail "read_groups built with find_package failed: $(cat "$work/app.out")"
else
	fail "the README example does not build with find_package(corvane):"
	cat "$work/app.log"
fi

# The README's commands need its plain cc line, which cannot link a
# sanitized library.
if [ -n "$sanitize_flags" ]; then
	echo "the README's commands are run by the normal build's test"
elif ! PATH=$(readme_path "$work/readme-bin" "$cc") python3 "$(dirname "$0")/readme_commands.py" "$readme" "$prefix" \
	"$prefix/share/corvane/rds/yle-x3m.hex" prefix "$libdir" "$(dirname "$readme")/docs/java.md" \
	> "$work/readme.log" 2>&1; then
	fail "the README's commands:"
	cat "$work/readme.log"
fi

if [ "$failures" -ne 0 ]; then
	echo "$failures failed"
	exit 1
fi
[ -f "$work/readme.log" ] && cat "$work/readme.log"
echo "installed into a prefix, built against it and ran"
