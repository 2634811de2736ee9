#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists the tracked source files that do not say their job in a comment at
their head, and fails if there are any.

Usage: first_comment.py [FILE...]   (default: every file git tracks)
A source file is C, C++, Java, Python, shell or CMake, by its name or, for a
script without an extension, by its shebang. After the shebang and the SPDX
line, the first line that is not blank must open a comment (for Python, a
docstring will do) that has words in it. Java's is the type's documentation
comment, after the package and imports, where javadoc reads it."""
import os
import re
import subprocess
import sys

from spdx import report

C_LIKE = {".c", ".cc", ".cpp", ".h", ".hpp", ".java"}
HASH = {".py", ".sh", ".bash", ".cmake"}
SHEBANG = re.compile(r"^#!.*\b(ba|da|)sh\b|^#!.*\bpython3?\b")


def kind(path):
    """'c' or 'hash' for a source file, None for anything else."""
    name = os.path.basename(path)
    if name == "CMakeLists.txt" or name.endswith(".cmake.in"):
        return "hash"
    ext = os.path.splitext(name)[1]
    if ext in C_LIKE:
        return "c"
    if ext in HASH:
        return "hash"
    if ext == "":
        try:
            with open(path, encoding="utf-8") as f:
                first = f.readline()
        except (OSError, UnicodeDecodeError):
            return None
        return "hash" if SHEBANG.match(first) else None
    return None


def has_words(text):
    return re.search(r"[A-Za-z]{2}", text) is not None


def opens_with_comment(lines, style, python, java):
    """Whether the first lines after the shebang and SPDX line are a comment."""
    rest = list(lines)
    if rest and rest[0].startswith("#!"):
        rest = rest[1:]
    if rest and "SPDX-License-Identifier" in rest[0]:
        rest = rest[1:]
    while rest and (not rest[0].strip() or (java and re.match(r"^(package|import) ", rest[0]))):
        rest = rest[1:]
    if not rest:
        return False
    first = rest[0].strip()
    if style == "c":
        if first.startswith("//"):
            return has_words(first[2:])
        if first.startswith("/*"):
            # Words on the opening line or before the comment closes.
            block = []
            for line in rest:
                block.append(line)
                if "*/" in line:
                    break
            return has_words("".join(block).replace("/*", "").replace("*/", ""))
        return False
    if first.startswith("#"):
        return has_words(first.lstrip("#"))
    if python and re.match(r'^[rRuU]?("""|\'\'\')', first):
        return has_words("".join(rest[:3]))
    return False


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-z"], check=True, capture_output=True).stdout
    return [p for p in out.decode().split("\0") if p]


def main():
    paths = sys.argv[1:] or tracked_files()
    missing = []
    for path in paths:
        style = kind(path)
        if style is None or not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        python = path.endswith(".py") or (lines and "python" in lines[0] and lines[0].startswith("#!"))
        if not opens_with_comment(lines, style, python, path.endswith(".java")):
            missing.append(path)
    return report(missing, "no comment at its head saying what the file is for")


if __name__ == "__main__":
    sys.exit(main())
