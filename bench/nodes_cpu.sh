#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CPU time of corvane-rds streaming at the real RDS pace over the system's
# hidapi, with the stick emulated at its device nodes by corvane-sim
# --system-hidapi. Only corvane-rds is counted, never the emulator; and of
# corvane-rds, its main thread (the library, the decoding, the printing)
# apart from the threads hidapi's libusb backend starts. Those reap the USB
# node in a loop because umockdev's node is a regular file that poll()
# always reports ready, where a real node would let them sleep: that is the
# emulation's cost, shown on its own line.
#
#   bench/nodes_cpu.sh BUILD_DIR [SECONDS] [BACKEND]
#   bench/nodes_cpu.sh build/bench 30 libusb
set -euo pipefail
build=$1 seconds=${2:-30} backend=${3:-libusb}
captures=$(cd "$(dirname "$0")/../data/rds" && pwd)
libdir=$build/JNIBackends/Corvane
[ "$backend" = hidraw ] && libdir=$build/tests/system-hidapi/hidraw

LD_LIBRARY_PATH=$libdir "$build/tools/corvane-sim/corvane-sim" -q --system-hidapi --backend "$backend" \
	--station 94.0="$captures/bbc-radio-4.hex" -- "$build/tools/corvane-rds/corvane-rds" -f 94.0 > /dev/null 2>&1 &
runner=$!
trap 'kill $runner 2> /dev/null || true' EXIT
rds=""
for _ in $(seq 50); do
	# The runner starts itself again under umockdev's preload; corvane-rds is its child.
	rds=$(pgrep -P "$runner" -x corvane-rds || true)
	[ -n "$rds" ] && break
	sleep 0.1
done
[ -n "$rds" ] || { echo "corvane-rds did not start" >&2; exit 1; }
sleep 2  # past the start and the tune

# Time each thread spent on a CPU, in ns (schedstat: finer than the ticks of stat).
sample() {
	local t
	for t in /proc/"$rds"/task/*; do
		echo "$(basename "$t") $(awk '{ print $1 }' "$t/schedstat")"
	done
}
before=$(sample)
sleep "$seconds"
after=$(sample)
kill -INT "$rds" 2> /dev/null || true
wait "$runner" || true  # corvane-sim then takes its testbed away
trap - EXIT
awk -v pid="$rds" -v s="$seconds" -v hz=1e9 -v backend="$backend" '
	NR == FNR { start[$1] = $2; next }
	{ used = $2 - start[$1]; if ($1 == pid) main += used; else other += used }
	END {
		printf "%s, %d s at the RDS pace: corvane-rds main thread %.3f %% of one core", backend, s, 100 * main / hz / s
		printf "; hidapi/libusb threads (reaping the emulated node) %.1f %%\n", 100 * other / hz / s
	}' <(echo "$before") <(echo "$after")
