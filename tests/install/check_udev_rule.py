#!/usr/bin/env python3
"""Checks the udev rule against the driver's table of supported receivers:
each vendor:product pair gets the seat's user access to both device nodes
hidapi may open (hidraw, and the USB device for the libusb backend), and
nothing grants access to everyone.

Usage: check_udev_rule.py RULES_FILE DRIVER_SOURCE
"""
import pathlib
import re
import sys


def main():
    rules_path, driver = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    table = re.search(r"known_devices\[\]\s*=\s*\{(.*?)\};", driver.read_text(), re.S)
    if not table:
        sys.exit(f"{driver}: no known_devices table")
    receivers = {(v.lower(), p.lower())
                 for v, p in re.findall(r"\{\s*0x([0-9A-Fa-f]{4})\s*,\s*0x([0-9A-Fa-f]{4})\s*,", table.group(1))}
    if not receivers:
        sys.exit(f"{driver}: no identifiers in known_devices")

    problems = []
    granted = set()
    previous = ""
    for number, line in enumerate(rules_path.read_text().splitlines(), 1):
        rule = line.strip()
        if rule and not rule.startswith("#"):
            if not previous.startswith("#"):
                problems.append(f"line {number}: no comment above the rule")
            if "MODE" in rule or "GROUP" in rule:
                problems.append(f"line {number}: grants by mode or group, not to the seat's user")
            if 'TAG+="uaccess"' not in rule:
                problems.append(f'line {number}: no TAG+="uaccess"')
            ids = dict(re.findall(r'ATTRS?\{(idVendor|idProduct)\}=="([^"]*)"', rule))
            subsystem = re.search(r'SUBSYSTEM=="([^"]*)"', rule)
            node = subsystem.group(1) if subsystem else None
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
    print(f"{len(receivers)} identifier pairs, hidraw and usb nodes, all by uaccess")


if __name__ == "__main__":
    main()
