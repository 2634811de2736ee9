#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Gives every source file of the tree an SPDX line naming the project's
licence, or with --check lists those without one and fails.

Usage: spdx.py [--check] [SOURCE_DIR]
Source files are found by walking the tree, so that a tarball works as well
as a clone; build trees and recorded data are left out."""
import os
import sys

TAG = "SPDX-License-Identifier: MIT"
SKIP_DIRS = {".git", "data", "corpus", "regressions"}
LINE_COMMENT = {".cpp": "// ", ".h": "// ", ".c": "// ", ".def": "// ", ".java": "// ",
                ".py": "# ", ".sh": "# ", ".cmake": "# ", ".rules": "# ",
                ".supp": "# ", ".service": "# ", ".conf": "# ", ".sysusers": "# "}


def comment_for(name):
    if name in ("CMakeLists.txt", "run", "postinst"):
        return "# ", ""
    if name.endswith((".cmake.in", ".pc.in", ".conf.in", ".service.in", ".rules.in")):
        return "# ", ""
    if name.endswith(".map"):
        return "/* ", " */"
    ext = os.path.splitext(name)[1]
    return (LINE_COMMENT[ext], "") if ext in LINE_COMMENT else (None, None)


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(files):
            opener, closer = comment_for(name)
            if opener is not None:
                yield os.path.join(folder, name), opener + TAG + closer + "\n"


def report(paths, problem):
    """Prints "PATH: PROBLEM" for each path; the exit status, 1 if any."""
    for path in paths:
        print(f"{path}: {problem}")
    return 1 if paths else 0


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    missing = []
    for path, line in source_files(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # The tag belongs in the header: the first lines, after any shebang.
        if TAG in "".join(text.splitlines(keepends=True)[:3]):
            continue
        if check:
            missing.append(os.path.relpath(path, root))
            continue
        if text.startswith("#!"):
            first, _, rest = text.partition("\n")
            text = first + "\n" + line + rest
        else:
            text = line + text
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return report(missing, f"no '{TAG}' line in its header")


if __name__ == "__main__":
    sys.exit(main())
