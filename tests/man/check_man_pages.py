#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the tools' man pages: each renders without a warning from man,
says every option its program's --help lists, and the program's version,
and reads as a page: no option's description run into its name, and no
column of --help left inside a paragraph.

Usage: check_man_pages.py MAN_DIR TOOL...
Exits 77 (skipped) when man is not installed.
"""
import gzip
import os
import re
import shutil
import subprocess
import sys


# A word of an option's name line: the option, its value's placeholder
# (FILE, ADDR:PORT, FREQ=FILE[,KEY=VALUE...]) or its choices (libusb|hidraw).
NAME_WORD = re.compile(r"^(-[\w-]+(=\S*)?,?|[A-Z][A-Z0-9_:.=,\[\]]*|\S*[|=]\S*)$")


def layout_problems(page, env):
    """What help2man took apart wrongly, as the page shows it unjustified:
    prose on an option's name line, or a run of spaces that was a column."""
    shown = subprocess.run(["man", "--nj", "--nh", "-E", "UTF-8", "-l", "-Tutf8", page],
                           capture_output=True, text=True, env=env, timeout=30).stdout
    lines = re.sub(r".\x08", "", shown).replace("\u2010", "-").splitlines()
    body = [line for line in lines if line.strip()][1:-1]  # the header and footer are columns
    problems, before = [], ""
    for line in lines:
        if line not in body:
            before = line
            continue
        name, text = "", line.strip()
        # A name shorter than the indent has its description beside it.
        if line.startswith(" " * 7) and line[7] != " ":
            if len(line) > 14 and line[13] == " " and line[14] != " ":
                name, text = line[7:14].strip(), line[14:]
            else:
                name, text = text, ""
        if name.startswith("-") and not before.strip() and not all(NAME_WORD.match(w) for w in name.split()):
            problems.append(f"an option's text runs into its name: {line.strip()!r}")
        if re.search(r"\S {3,}\S", text):
            problems.append(f"a column of --help inside a paragraph: {line.strip()!r}")
        before = line
    return problems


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
        problems += [f"{name}: {problem}" for problem in layout_problems(page, env)]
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
