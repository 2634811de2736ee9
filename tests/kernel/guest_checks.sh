#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs in the guest (as corvane-sim --kernel's command), as root, one boot
# for all: the shipped library and Debian's libhidapi-libusb over the
# kernel's USB core, HID layer and udev, against sticks presented to that
# kernel as USB devices. Prints one line per check and a summary.
#
#   guest_checks.sh GUEST_PROGRAM CORVANE_RDS CAPTURES RULES SHORT_CAPTURE
#                   [JAVA LIBDIR CLASSPATH]
#
# The sticks, by serial: corvane-sim-0 and -1 10C4:818A, -2 06E1:A155,
# -3 1B80:D700, -4 10C5:819A, -5 1234:5678 (no supported stick: what the
# HID layer does with an ordinary device); each supported one with 94.0 MHz
# radio-f1, 93.4 MHz SHORT_CAPTURE (repeat=2, end=idle) and 101.1 MHz
# radio-lora.
set -uo pipefail

guest=$1 rds=$2 captures=$3 rules=$4 short_capture=$5
java=${6:-} libdir=${7:-} classpath=${8:-}
work=$(mktemp -d)
failures=0 passes=0
result() {
	if [ -n "$2" ]; then echo "FAIL $1: $2"; failures=$((failures + 1)); else echo "ok   $1"; passes=$((passes + 1)); fi
}
f1=$captures/radio-f1.hex lora=$captures/radio-lora.hex

# corvane-rds numbers the sticks in libusb's order: find each by serial.
index_of() {
	"$rds" --list 2>/dev/null | sed -n "s/^\[\([0-9]*\)\] .* SN='$1'.*/\1/p" | head -n 1
}
usb_dev_of() {
	grep -lx "$1" /sys/bus/usb/devices/*/serial 2>/dev/null | head -n 1 | xargs -r dirname
}
# Whether file $1 holds the first $3 groups of capture $2 in a row. A stick
# read before is still powered with RDS on, as a real one stays: until the
# new tune completes it streams where it was, and libusb's hidapi queues up
# to 30 of those reports, so that run starts with them.
has_run() {
	awk -v n="$3" 'NR == FNR { if (FNR <= n) want[FNR] = $0; next }
		{ got[++m] = $0 }
		END { for (i = 1; i + n - 1 <= m; i++) { j = 1; while (j <= n && got[i + j - 1] == want[j]) j++; if (j > n) exit 0 }
		      exit 1 }' "$2" "$1"
}
# Waits up to $2 tenths of a second for file $1 to have content.
wait_for_output() {
	local i
	for ((i = 0; i < $2; i++)); do
		[ -s "$1" ] && return 0
		sleep 0.1
	done
	return 1
}

# Half the endpoint's rate: a reader held up by a loaded machine then has
# 0.6 s before libusb's hidapi, which keeps 30 reports, drops one.
for sn in 0 1 2 3 4; do
	"$guest" --control gap $sn 20
done

# Nothing loaded in the guest but the initramfs's explicit list (whose
# modules the wrapper checked): no radio driver for these sticks.
problem=""
if [ -r "${CORVANE_TEST_MODULES:-}" ]; then
	allowed=$(sed 's/\.ko$//; s/-/_/g' "$CORVANE_TEST_MODULES")
	for m in $(cut -d ' ' -f 1 /proc/modules); do
		grep -qx "$m" <<< "$allowed" || problem="$problem $m"
	done
	[ -z "$problem" ] || problem="loaded beyond the list:$problem"
else
	problem="no module list in CORVANE_TEST_MODULES"
fi
result "only the listed modules loaded" "$problem"

# The kernel's HID layer and each identifier: a supported stick gets no
# driver and no hidraw node on this kernel, an ordinary HID device does. The
# day a kernel binds a supported stick, this says so (and docs/hardware.md
# must change: its hidraw backend would then see it).
for sn in 0 2 3 4 5; do
	dev=$(usb_dev_of corvane-sim-$sn)
	if [ -z "$dev" ]; then
		result "HID layer and stick corvane-sim-$sn" "no USB device with that serial"
		continue
	fi
	ids=$(cat "$dev/idVendor"):$(cat "$dev/idProduct")
	iface=$dev/$(basename "$dev"):1.0
	driver=$(basename "$(readlink "$iface/driver" 2>/dev/null)" 2>/dev/null)
	hidraw=$(ls "$iface"/*/hidraw 2>/dev/null | head -n 1)
	echo "     $ids on $(uname -r): driver '${driver:-none}', hidraw '${hidraw:-none}'"
	if [ "$sn" = 5 ]; then
		[ "$driver" = usbhid ] && [ -n "$hidraw" ] && problem="" ||
			problem="an ordinary HID device got driver '${driver:-none}', hidraw '${hidraw:-none}'"
	else
		[ -z "$driver" ] && [ -z "$hidraw" ] && problem="" ||
			problem="the kernel now binds $ids (driver '$driver', hidraw '${hidraw:-none}'): the hidraw backend would see it"
	fi
	result "HID layer and $ids" "$problem"
done

# A real capture through corvane-rds over libhidapi-libusb, on two sticks at
# once, every group exact.
i0=$(index_of corvane-sim-0) i1=$(index_of corvane-sim-1)
timeout 60 "$rds" -d "$i0" -f 94.0 --repeats -n 300 > "$work/s0.out" 2> "$work/s0.err" &
p0=$!
timeout 60 "$rds" -d "$i1" -f 101.1 --repeats -n 300 > "$work/s1.out" 2> "$work/s1.err"
wait $p0
problem=""
diff <(head -n 300 "$f1") "$work/s0.out" > /dev/null ||
	problem="stick 0 did not give radio-f1: $(head -n 3 "$work/s0.out" "$work/s0.err")"
diff <(head -n 300 "$lora") "$work/s1.out" > /dev/null ||
	problem="$problem; stick 1 did not give radio-lora: $(head -n 3 "$work/s1.out" "$work/s1.err")"
result "a capture on two sticks at once, every group exact" "${problem#; }"

# Feature sets the stick refuses by their ID or length fail on the bus, as
# they do at the report level: an LED set goes through, a register report
# cut short and a report that does not exist fail in hid_send_feature_report.
problem=$(python3 - <<'PY'
import ctypes
hid = ctypes.CDLL("libhidapi-libusb.so.0")
hid.hid_open.restype = ctypes.c_void_p
hid.hid_open.argtypes = [ctypes.c_ushort, ctypes.c_ushort, ctypes.c_wchar_p]
hid.hid_send_feature_report.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
hid.hid_close.argtypes = [ctypes.c_void_p]
dev = hid.hid_open(0x10C4, 0x818A, "corvane-sim-1")
if not dev:
    print("cannot open corvane-sim-1")
else:
    cases = [("the LED on", b"\x13\x35\x01", True), ("register 1 cut short", b"\x01\x12", False),
             ("report 17", b"\x11\x00\x00", False)]
    for name, report, taken in cases:
        result = hid.hid_send_feature_report(dev, report, len(report))
        if (result == len(report)) != taken:
            print(f"{name}: {result}", end="; ")
    hid.hid_close(dev)
PY
)
result "feature sets the stick refuses fail on the bus" "${problem%; }"

# readTuner in a JVM with the JNI checker, every report exact, over the
# short capture at 93.4 MHz. The JVM opens receiver 0; its stick sends no
# closer than 50 ms apart, since a JVM compiling under TCG falls behind 100
# reports a second and libusb's hidapi keeps only 30.
if [ -n "$java" ]; then
	jvm_sn=$("$rds" --list 2>/dev/null | sed -n "s/^\[0\] .* SN='corvane-sim-\([0-9]*\)'.*/\1/p")
	"$guest" --control gap "$jvm_sn" 50
	timeout 120 "$java" -Xcheck:jni -Djava.library.path="$libdir" -Dcorvane.capture="$short_capture" \
		-Dcorvane.frequency=93400 -cp "$classpath" corvane.jvmtest.NodesReplayTest > "$work/jvm.out" 2>&1
	rc=$?
	"$guest" --control gap "$jvm_sn" 20
	problem=""
	[ $rc -eq 0 ] || problem="exit $rc"
	grep -q -E 'WARNING|FAIL ' "$work/jvm.out" && problem="$problem; $(grep -E 'WARNING|FAIL ' "$work/jvm.out" | head -n 3)"
	result "readTuner in a JVM with -Xcheck:jni" "${problem#; }"
	[ -z "$problem" ] || head -n 20 "$work/jvm.out"
else
	echo "     readTuner in a JVM: not checked, this build has no JVM test classes"
fi

# The rule's tag on the USB node of each supported stick, from the kernel's
# own uevent properties; none on the ordinary device.
mkdir -p /run/udev/rules.d
cp "$rules" /run/udev/rules.d/
for sn in 0 2 3 4 5; do
	dev=$(usb_dev_of corvane-sim-$sn)
	ids=$(cat "$dev/idVendor"):$(cat "$dev/idProduct")
	tags=$(udevadm test "$dev" 2>/dev/null | sed -n 's/^TAGS=//p')
	if [ "$sn" = 5 ]; then
		case "$tags" in *:uaccess:*) problem="tagged: $tags" ;; *) problem="" ;; esac
	else
		case "$tags" in *:uaccess:*) problem="" ;; *) problem="TAGS='$tags'" ;; esac
	fi
	result "70-corvane.rules on $ids's USB node" "$problem"
done

# The rule's group, as the sticks' sysusers file makes it, applied by a
# running udevd: a user in the group, not root, opens the stick; the same
# user without the group cannot. 70-corvane.rules, copied above, is the rule
# as installed.
grep -v '^corvane:' /etc/group > "$work/group"
echo "corvane:x:4242:" >> "$work/group"
mount --bind "$work/group" /etc/group
problem=""
if /lib/systemd/systemd-udevd --daemon 2> "$work/udevd.err"; then
	udevadm trigger --action=add --subsystem-match=usb
	udevadm settle -t 20
	dev=$(usb_dev_of corvane-sim-1)
	node=/dev/bus/usb/$(printf '%03d/%03d' "$(cat "$dev/busnum")" "$(cat "$dev/devnum")")
	mode=$(stat -c '%a %g' "$node")
	[ "$mode" = "660 4242" ] || problem="$node is '$mode', not '660 4242'"
	i1=$(index_of corvane-sim-1)
	setpriv --reuid=4241 --regid=4241 --groups=4242 timeout 30 "$rds" -d "$i1" -f 94.0 --repeats -n 60 \
		> "$work/user.out" 2> "$work/user.err"
	has_run "$work/user.out" "$f1" 20 ||
		problem="$problem; the group's user did not get radio-f1: $(wc -l < "$work/user.out") groups, $(grep -v '^\[' "$work/user.err" | tail -n 2)"
	setpriv --reuid=4241 --regid=4241 --clear-groups timeout 30 "$rds" -d "$i1" -f 101.1 -n 1 \
		> /dev/null 2> "$work/nogroup.err" && problem="$problem; a user outside the group opened it"
	udevadm control --exit
else
	problem="udevd did not start: $(head -n 3 "$work/udevd.err")"
fi
umount /etc/group
result "70-corvane.rules's group applied by udevd" "${problem#; }"

# A second open while the first handle has the stick claimed.
i1=$(index_of corvane-sim-1)
timeout 60 "$rds" -d "$i1" -f 101.1 -n 100000 > "$work/first.out" 2> /dev/null &
first=$!
problem=""
if wait_for_output "$work/first.out" 200; then
	timeout 30 "$rds" -d "$i1" -f 101.1 -n 1 > /dev/null 2> "$work/second.err" &&
		problem="the second open succeeded"
	grep -q "^Opening device 10C4:818A failed" "$work/second.err" ||
		problem="$problem; no open failure said: $(head -n 3 "$work/second.err")"
else
	problem="the first reader got no group"
fi
kill $first 2> /dev/null
wait $first 2> /dev/null
result "a second open while the first is claimed" "${problem#; }"

# Unplug mid-stream: the reader ends with its message; after the replug the
# stick opens and streams again.
i3=$(index_of corvane-sim-3)
timeout 60 "$rds" -d "$i3" -f 94.0 -n 100000 > "$work/unplug.out" 2> "$work/unplug.err" &
reader=$!
problem=""
if wait_for_output "$work/unplug.out" 200; then
	"$guest" --control unplug 3
	wait $reader
	rc=$?
	[ $rc -ne 0 ] && [ $rc -ne 124 ] || problem="the reader ended with $rc"
	echo "     unplugged: $(tail -n 1 "$work/unplug.err")"
	"$guest" --control replug 3 || problem="$problem; replug failed"
	# Configured is not yet listed: the kernel and udev may take a moment
	# on a loaded machine.
	i3=""
	for ((try = 0; try < 100; try++)); do
		i3=$(index_of corvane-sim-3)
		[ -n "$i3" ] && break
		sleep 0.1
	done
	timeout 30 "$rds" -d "$i3" -f 94.0 --repeats -n 20 > "$work/replug.out" 2> "$work/replug.err"
	diff <(head -n 20 "$f1") "$work/replug.out" > /dev/null ||
		problem="$problem; after the replug (index '$i3'): $(grep -v '^\[' "$work/replug.err" | tail -n 3)"
else
	problem="the reader got no group"
	kill $reader
fi
result "unplug mid-stream, then replug" "${problem#; }"

# The stick's faults on stick 2, each once: the stick answers with it, the
# driver and the tool react as they do over this kernel and hidapi, and the
# next open works.
i2=$(index_of corvane-sim-2)
while IFS='|' read -r name request expected; do
	"$guest" --control $request < /dev/null
	timeout 30 "$rds" -d "$i2" -f 94.0 --repeats -n 6 > "$work/fault.out" 2> "$work/fault.err" < /dev/null
	rc=$?
	problem=""
	"$guest" --control settled 2 2> /dev/null < /dev/null || problem="the stick did not answer with the fault"
	[ $rc -eq 0 ] || problem="$problem; exit $rc"
	grep -q -F -x "$expected" "$work/fault.err" ||
		problem="$problem; no '$expected' in: $(grep -v '^\[' "$work/fault.err" | tail -n 4)"
	timeout 30 "$rds" -d "$i2" -f 94.0 --repeats -n 40 > "$work/after.out" 2> "$work/after.err" < /dev/null
	has_run "$work/after.out" "$f1" 5 || problem="$problem; the next open: $(tail -n 2 "$work/after.err")"
	result "fault: $name" "${problem#; }"
done << 'FAULTS'
a stalled feature get|stall 2 1 1|corvane_get_report: hid_get_feature_report returned -1
a feature answer later than hidapi's timeout|late 2 1 1 1500|corvane_get_report: hid_get_feature_report returned -1
a short feature answer (2 of 3 bytes)|short 2 1 1 2|Manufacturer ID: 0x200 (Unknown)
a short input report (5 of 13 bytes)|short 2 18 3 5|corvane-rds: reading a report failed (driver result -95)
an empty input report|stall 2 18 3|corvane-rds: reading a report failed (driver result -90)
FAULTS

echo "$passes passed, $failures failed"
rm -rf "$work"
[ "$failures" -eq 0 ]
