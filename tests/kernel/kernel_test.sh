#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# corvane-sim --kernel as a user runs it, over Debian's kernel in a qemu
# guest. Skips (77) where the guest's tools or the kernel package cannot be
# had; CI installs them.
#
#   kernel_test.sh capture SIM RDS CAPTURES
#       the capture's first 300 new groups at the real pace, exactly
#   kernel_test.sh runner SIM RDS CAPTURES
#       the command's working folder, environment, streams kept apart, exit
#       status and a signal that ends it, as corvane-sim passes them on; a
#       termination sent to corvane-sim ending the guest
#   kernel_test.sh checks SIM RDS CAPTURES GUEST CHECKS RULES [JAVA LIBDIR CLASSPATH]
#       one boot, the checks of CHECKS in it; then that the guest's kernel
#       tree and initramfs hold no radio driver
set -uo pipefail

mode=$1 sim=$2 rds=$3 captures=$4
shift 4
for tool in qemu-system-x86_64 cpio udevadm setpriv flock setsid; do
	if ! command -v "$tool" > /dev/null; then
		echo "SKIP: $tool is missing (Debian: qemu-system-x86, cpio, udev, util-linux)"
		exit 77
	fi
done
# The applet list is taken whole: grep -q ending the pipe early is no SIGPIPE
# failure under pipefail then.
if ! [ -x /bin/busybox ] || ! grep -qx switch_root <<< "$(/bin/busybox --list)"; then
	echo "SKIP: /bin/busybox is missing (Debian: busybox-static)"
	exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs corvane-sim --kernel; skips when the guest cannot be prepared here.
guest_run() {
	"$sim" "$@" 2> "$work/sim.err"
	local rc=$?
	if [ $rc -eq 2 ] && grep -q "cannot prepare the guest" "$work/sim.err"; then
		cat "$work/sim.err"
		echo "SKIP: the guest's kernel could not be prepared (apt-get download of the kernel image)"
		exit 77
	fi
	return $rc
}

f1=$captures/radio-f1.hex
case "$mode" in
capture)
	guest_run --kernel --station 94.0="$f1" -- "$rds" -f 94.0 -n 300 > "$work/out"
	rc=$?
	if [ $rc -ne 0 ] || ! diff <(uniq "$f1" | head -n 300) "$work/out" > "$work/diff"; then
		echo "FAIL the capture's first 300 new groups over the guest's kernel (exit $rc):"
		head -n 10 "$work/diff" "$work/sim.err"
		echo "0 passed, 1 failed"
		exit 1
	fi
	echo "ok   the capture's first 300 new groups over the guest's kernel"
	echo "1 passed, 0 failed"
	;;
runner)
	failures=0 passes=0
	result() {
		if [ -n "$2" ]; then echo "FAIL $1: $2"; failures=$((failures + 1)); else echo "ok   $1"; passes=$((passes + 1)); fi
	}
	mkdir "$work/here"
	(cd "$work/here" && CORVANE_TEST_WORD="a b" guest_run -q --kernel -- \
		sh -c 'echo "out $CORVANE_TEST_WORD $(pwd)"; echo "err" >&2; exit 7' > "$work/out")
	rc=$?
	problem=""
	[ $rc -eq 7 ] || problem="exit $rc, not 7"
	[ "$(cat "$work/out")" = "out a b $work/here" ] || problem="$problem; stdout '$(head -c 200 "$work/out")'"
	[ "$(cat "$work/sim.err")" = "err" ] || problem="$problem; stderr '$(head -c 300 "$work/sim.err")'"
	result "working folder, environment, streams and exit status" "${problem#; }"
	guest_run -q --kernel -- sh -c 'kill -TERM $$' > /dev/null
	rc=$?
	[ $rc -eq 143 ] && problem="" || problem="exit $rc, not 143 (SIGTERM): $(head -c 300 "$work/sim.err")"
	result "a signal that ends the command ends corvane-sim" "$problem"
	# A termination sent to corvane-sim, while the guest boots or runs,
	# ends the guest, and corvane-sim by the same signal.
	mkdir "$work/tmp"
	# In a session of its own, so that a runner that stays can be ended
	# with its guest.
	TMPDIR=$work/tmp setsid "$sim" -q --kernel -- sleep 60 > /dev/null 2> "$work/term.err" &
	pid=$!
	sleep 3
	kill -TERM "$pid"
	for _ in $(seq 40); do kill -0 "$pid" 2> /dev/null || break; sleep 0.5; done
	problem=""
	if kill -0 "$pid" 2> /dev/null; then
		problem="still running 20 s after SIGTERM"
		kill -KILL -- -"$pid"
	fi
	wait "$pid"
	rc=$?
	[ $rc -eq 143 ] || problem="$problem; exit $rc, not 143 (SIGTERM): $(head -c 300 "$work/term.err")"
	[ -z "$(ls -A "$work/tmp")" ] || problem="$problem; left behind: $(ls -A "$work/tmp")"
	result "a termination of corvane-sim ends the guest and corvane-sim by it" "${problem#; }"
	echo "$passes passed, $failures failed"
	[ "$failures" -eq 0 ]
	;;
checks)
	guest=$1 checks=$2 rules=$3
	shift 3
	cache=${CORVANE_KERNEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvane/kernel}
	# The JVM's replay, shorter than a whole capture.
	head -n 150 "$f1" > "$work/short.hex"
	stations="--station 94.0=$f1 --station 93.4=$work/short.hex,repeat=2,end=idle --station 101.1=$captures/radio-lora.hex"
	# shellcheck disable=SC2086
	CORVANE_TEST_MODULES=$cache/initrd/modules/order guest_run -q --kernel --fast $stations --stick $stations \
		--stick --usb-ids 06E1:A155 $stations --stick --usb-ids 1B80:D700 $stations --stick --usb-ids 10C5:819A $stations \
		--stick --usb-ids 1234:5678 -- bash "$checks" "$guest" "$rds" "$captures" "$rules" "$work/short.hex" "$@"
	rc=$?
	cat "$work/sim.err"
	# The unpacked kernel has no media radio drivers, and every module of the
	# initramfs comes from elsewhere in it.
	problem=$(ls -d "$cache"/root/lib/modules/*/kernel/drivers/media/radio 2> /dev/null)
	while read -r name; do
		path=$(find "$cache"/root/lib/modules/*/kernel -name "$name" | head -n 1)
		case "$path" in
		"") problem="$problem $name (not in the kernel tree)" ;;
		*/drivers/media/*) problem="$problem $path" ;;
		esac
	done < "$cache/initrd/modules/order"
	if [ -n "$problem" ]; then
		echo "FAIL the guest's kernel tree and initramfs hold no radio driver:$problem"
		rc=1
	else
		echo "ok   the guest's kernel tree and initramfs hold no radio driver"
	fi
	exit $rc
	;;
esac
