#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every line the library can print is in the troubleshooting
page, so the table cannot fall behind the source.

Usage: check_troubleshooting.py docs/troubleshooting.md SOURCE_DIR

Taken from every .cpp file in SOURCE_DIR: the format of each printf call and
every string literal that ends a line ("...\\n"), which covers the pieces
printed through "%s". A piece must appear in a row of the page's table as
written, without its final newline (a "%s" in a format stands for whatever
the row shows in its place); a mention in the prose does not count.
"""
import pathlib
import re
import sys

LITERAL = r'"(?:[^"\\\n]|\\.)*"'
PRINT_CALL = re.compile(r'\b(?:std::)?(?:printf|puts)\s*\(\s*((?:' + LITERAL + r'\s*)+)')
FPRINT_STDOUT = re.compile(r'\bfprintf\s*\(\s*stdout\s*,\s*((?:' + LITERAL + r'\s*)+)')
CONVERSION = re.compile(r'%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[diouxXcsp%]')


def without_comments(code):
    """Blanks // and /* */ comments, leaving string literals alone."""
    token = re.compile(LITERAL + r"|'(?:[^'\\\n]|\\.)*'|//[^\n]*|/\*.*?\*/", re.S)
    return token.sub(lambda m: m.group(0) if m.group(0)[0] in "\"'" else " ", code)


def decode(literals):
    text = "".join(re.findall(r'"((?:[^"\\\n]|\\.)*)"', literals))
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'"}
    return re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)), text)


def printed_pieces(code):
    pieces = set()
    for pattern in (PRINT_CALL, FPRINT_STDOUT):
        for m in pattern.finditer(code):
            text = decode(m.group(1))
            if CONVERSION.sub("", text).strip():  # not a bare "%s"
                pieces.add(text.rstrip("\n"))
    for m in re.finditer(LITERAL, code):
        text = decode(m.group(0))
        if text.endswith("\n") and text.strip():
            pieces.add(text.rstrip("\n"))
    return pieces


def documented(piece, section):
    if "%s" not in piece:
        return piece in section
    pattern = "[^\n]*?".join(re.escape(part) for part in piece.split("%s"))
    return re.search(pattern, section) is not None


def main():
    page, source_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    rows = [line for line in page.read_text(encoding="utf-8").splitlines() if line.startswith("|")]
    if not rows:
        sys.exit(f"{page}: no table")
    table = "\n".join(rows)
    missing = []
    found_any = False
    for source in sorted(source_dir.glob("*.cpp")):
        for piece in sorted(printed_pieces(without_comments(source.read_text(encoding="utf-8")))):
            found_any = True
            if not documented(piece, table):
                missing.append(f"{source.name}: {piece!r}")
    if not found_any:
        sys.exit(f"no printf format found in {source_dir}/*.cpp: has the source moved?")
    if missing:
        print(f"Printed by the library but not in the table of {page}:")
        print("\n".join("  " + m for m in missing))
        sys.exit(1)
    print(f"every printed line is in the table of {page}")


if __name__ == "__main__":
    main()
