#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks corvane-rds's table of supported receivers against the driver's:
the same identifier pairs in the same order, each with the name the driver
shows for it (the first row of a pair; later rows of a pair are never shown).

Usage: check_receiver_table.py DRIVER_SOURCE LISTING_SOURCE
"""
import pathlib
import re
import sys

ROW = re.compile(r'\{\s*0x([0-9A-Fa-f]{4})\s*,\s*0x([0-9A-Fa-f]{4})\s*,\s*("(?:[^"\\]|\\.)*"|\w+)\s*\}')


def rows(path, table):
    text = path.read_text()
    macros = dict(re.findall(r'#define\s+(\w+)\s+("(?:[^"\\]|\\.)*")', text))
    body = re.search(table + r"\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if not body:
        sys.exit(f"{path}: no {table} table")
    found = []
    for vendor, product, name in ROW.findall(body.group(1)):
        name = macros.get(name, name)
        found.append(((vendor.upper(), product.upper()), name.strip('"')))
    if not found:
        sys.exit(f"{path}: no rows in {table}")
    return found


def main():
    driver = rows(pathlib.Path(sys.argv[1]), "known_devices")
    listing = rows(pathlib.Path(sys.argv[2]), "kReceivers")
    shown = []
    for ids, name in driver:
        if ids not in [i for i, _ in shown]:
            shown.append((ids, name))
    if listing != shown:
        print(f"{sys.argv[2]}: kReceivers differs from the driver's known_devices")
        print("  driver shows: " + "; ".join(f"{v}:{p} {n}" for (v, p), n in shown))
        print("  listing has:  " + "; ".join(f"{v}:{p} {n}" for (v, p), n in listing))
        sys.exit(1)
    print(f"{len(listing)} receivers, as the driver lists them")


if __name__ == "__main__":
    main()
