#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the udev rule made from the driver's table of supported receivers:
each vendor:product pair gets the seat's user and the sticks' group (the one
the sysusers.d file makes) access to both device nodes hidapi may open
(hidraw, matched by its USB parent's identifiers, and the USB device for the
libusb backend, by its own), and nothing grants access to everyone.

Usage: check_udev_rule.py RULES_FILE RECEIVERS_TABLE SYSUSERS_FILE
"""
import pathlib
import re
import sys


def main():
    rules_path, table, sysusers = (pathlib.Path(arg) for arg in sys.argv[1:4])
    groups = re.findall(r"^g\s+(\S+)", sysusers.read_text(), re.M)
    if len(groups) != 1:
        sys.exit(f"{sysusers}: not one group but {groups}")
    group_grant = f'GROUP="{groups[0]}", MODE="0660"'
    receivers = {(v.lower(), p.lower()) for v, p in re.findall(
        r"^\s*CORVANE_RECEIVER\(\s*0x([0-9A-Fa-f]{4})\s*,\s*0x([0-9A-Fa-f]{4})\s*,", table.read_text(), re.M)}
    if not receivers:
        sys.exit(f"{table}: no receivers in it")

    problems = []
    granted = set()
    previous = ""
    for number, line in enumerate(rules_path.read_text().splitlines(), 1):
        rule = line.strip()
        if "@" in rule:
            problems.append(f"line {number}: a placeholder left unfilled")
        if rule and not rule.startswith("#"):
            if not previous.startswith("#"):
                problems.append(f"line {number}: no comment above the rule")
            if 'TAG+="uaccess"' not in rule:
                problems.append(f'line {number}: no TAG+="uaccess"')
            # The group's grant, and no other mode or group beside it.
            if group_grant not in rule or rule.count("MODE") != 1 or rule.count("GROUP") != 1:
                problems.append(f"line {number}: not {group_grant} alone")
            subsystem = re.search(r'SUBSYSTEM=="([^"]*)"', rule)
            node = subsystem.group(1) if subsystem else None
            # A hidraw node has no identifiers of its own: they are its USB
            # parent's (ATTRS looks up the parents). The USB device node has
            # its own (ATTR, that device alone).
            key = "ATTRS" if node == "hidraw" else "ATTR"
            ids = dict(re.findall(key + r'\{(idVendor|idProduct)\}=="([^"]*)"', rule))
            if len(re.findall(r'ATTRS?\{id(?:Vendor|Product)\}', rule)) != len(ids):
                problems.append(f"line {number}: identifiers not matched by {key}")
            if node == "usb" and 'ENV{DEVTYPE}=="usb_device"' not in rule:
                problems.append(f"line {number}: USB rule not limited to the device node")
            granted.add((node, ids.get("idVendor"), ids.get("idProduct")))
        previous = rule

    for vendor, product in sorted(receivers):
        for node in ("hidraw", "usb"):
            if (node, vendor, product) not in granted:
                problems.append(f"no {node} rule for {vendor}:{product}")
    if problems:
        print(f"{rules_path}:")
        print("\n".join("  " + p for p in problems))
        sys.exit(1)
    print(f"{len(receivers)} identifier pairs, hidraw and usb nodes, by uaccess and the group {groups[0]}")


if __name__ == "__main__":
    main()
