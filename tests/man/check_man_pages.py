#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the tools' man pages: each renders without a warning from man, and
says every option its program's --help lists, and the program's version.

Usage: check_man_pages.py MAN_DIR TOOL...
Exits 77 (skipped) when man is not installed.
"""
import gzip
import os
import re
import shutil
import subprocess
import sys


def main():
    man_dir, tools = sys.argv[1], sys.argv[2:]
    if shutil.which("man") is None:
        print("man is not installed: skipped")
        return 77
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANROFFSEQ="")
    problems = []
    for tool in tools:
        name = os.path.basename(tool)
        page = os.path.join(man_dir, name + ".1.gz")
        # As lintian renders a page: every groff warning on standard error.
        shown = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", page],
                               capture_output=True, text=True, env=env, timeout=30)
        if shown.returncode != 0 or shown.stderr:
            problems.append(f"{name}: man says {shown.stderr.strip() or shown.returncode}")
        text = re.sub(r".\x08", "", shown.stdout).replace("\u2010", "-")
        text = re.sub(r"-\n\s*", "-", text)  # hyphenated at a line end
        helped = subprocess.run([tool, "--help"], capture_output=True, text=True, timeout=10).stdout
        version = subprocess.run([tool, "--version"], capture_output=True, text=True, timeout=10).stdout
        for option in sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", helped))):
            if option not in text:
                problems.append(f"{name}: {option} is in --help but not in the page")
        if version.split()[-1] not in gzip.open(page, "rt", encoding="utf-8").read():
            problems.append(f"{name}: the page does not carry the version {version.strip()!r}")
    for problem in problems:
        print(problem)
    print(f"{len(tools)} pages, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
