#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the commands of the README and of the pages given, as written,
against an installed tree.

Usage: readme_commands.py README PREFIX CAPTURE package|prefix LIBDIR [PAGE...]

Every line of their ```sh blocks is either run or skipped for a reason
named in SKIPPED below, so a new command cannot go untested unseen. Each
```java and ```c program is saved under the name its first line gives it
("// PiPs.java: ..."), in one folder where the commands run. Commands meant
for a stick run inside corvane-sim with CAPTURE on 94.0 MHz.

package: the Debian packages unpacked under PREFIX/.. (PREFIX is ROOT/usr).
The compiler, the loader and pkg-config are pointed at it as they would find
/usr by themselves; the README's `export` line is for the other install.
prefix: `cmake --install --prefix PREFIX`. The shell's variables are what the
README's `export` line makes of them, so that line is checked too.
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

SKIPPED = [
    (r"^scripts/", "the repository's own commands: CI runs scripts/test.sh"),
    (r"^(cmake|\(cd build)", "the build and the install: the test's own steps"),
    (r"^sudo ", "changes the system (packages, udev, ldconfig)"),
    (r"^prefix=", "the test sets $prefix to the tree it installed"),
    (r"--listen 0\.0\.0\.0", "listens beyond loopback, with the user's password file"),
    (r"^corvane-xdrd ", "a daemon that serves until stopped: tests/corvane-xdrd cover it"),
]
STICK_COMMANDS = re.compile(r"^(corvane-rds|corvane-xdrd|java|\./read_groups)\b")
TIMEOUT_S = 60


def blocks(text, language):
    """The ```LANGUAGE blocks of the text, each as (first line number, text)."""
    found = []
    for m in re.finditer(r"^```" + language + r"\n(.*?)^```", text, re.S | re.M):
        found.append((text.count("\n", 0, m.start()) + 2, m.group(1)))
    return found


def commands(text):
    for first, block in blocks(text, "sh"):
        pending, start = "", first
        for number, line in enumerate(block.splitlines(), first):
            if not pending:
                start = number
            if line.endswith("\\"):
                pending += line[:-1] + " "
                continue
            command = (pending + line).strip()
            pending = ""
            if command and not command.startswith("#"):
                yield start, command


def environment(mode, prefix, libdir, text):
    env = dict(os.environ, prefix=prefix)
    if mode == "package":
        root_lib = f"{prefix}/{libdir}"
        env["PATH"] = f"{prefix}/bin:{env['PATH']}"
        env["CPATH"] = f"{prefix}/include"
        env["LIBRARY_PATH"] = root_lib
        env["LD_LIBRARY_PATH"] = root_lib
        env["PKG_CONFIG_PATH"] = f"{root_lib}/pkgconfig"
        return env, {"export"}
    exports = [c for _, c in commands(text) if c.startswith("export ")]
    if not exports:
        sys.exit("README: no export line for the install into a prefix")
    shown = subprocess.run(["bash", "-c", "; ".join(exports) + "; env -0"], env=env,
                           check=True, capture_output=True).stdout
    env = dict(item.split("=", 1) for item in shown.decode().split("\0") if "=" in item)
    return env, set()


def save_programs(page, text, work):
    """Each program of the page, under the name its first line gives."""
    for language in ("java", "c"):
        for first, block in blocks(text, language):
            named = re.match(r"(?://|/\*) *([\w.-]+\." + language + r"):", block)
            if named is None:
                sys.exit(f"{page}:{first}: the ```{language} program names no file in its first line")
            pathlib.Path(work, named.group(1)).write_text(block, encoding="utf-8")


def main():
    readme, prefix, capture, mode, libdir, *pages = sys.argv[1:]
    pages = [readme, *pages]
    texts = {page: pathlib.Path(page).read_text(encoding="utf-8") for page in pages}
    env, skip_words = environment(mode, prefix, libdir, texts[readme])
    has_java = pathlib.Path(prefix, "share/java/corvane-host.jar").exists()

    with tempfile.TemporaryDirectory(prefix="corvane-readme.") as work:
        for page, text in texts.items():
            save_programs(page, text, work)
        failures = sum(run_all(os.path.basename(page), text, env, skip_words, has_java, capture, work)
                       for page, text in texts.items())
    if failures:
        sys.exit(f"{failures} commands failed")


def run_all(name, text, env, skip_words, has_java, capture, work):
    """Runs the page's commands in the folder `work`; how many failed."""
    failures = 0
    for number, command in commands(text):
        reason = next((why for pattern, why in SKIPPED if re.search(pattern, command)), None)
        if command.split()[0] in skip_words:
            reason = "for the other install"
        if reason is None and re.search(r"\bjavac?\b", command) and not has_java:
            reason = "this build has no Java"
        if reason:
            print(f"{name}:{number}: skipped ({reason}): {command}")
            continue
        argv = ["bash", "-o", "pipefail", "-c", command]
        if STICK_COMMANDS.match(command):
            argv = ["corvane-sim", "--fast", "-q", "--station", f"94.0={capture}", "--"] + argv
        try:
            run = subprocess.run(argv, cwd=work, env=env, capture_output=True, text=True,
                                 timeout=TIMEOUT_S)
            status, output = run.returncode, run.stdout + run.stderr
        except subprocess.TimeoutExpired:
            status, output = "timeout", f"still running after {TIMEOUT_S} s"
        if status == 0:
            print(f"{name}:{number}: ran: {command}")
        else:
            failures += 1
            print(f"{name}:{number}: FAIL ({status}): {command}\n{output}")
    return failures


if __name__ == "__main__":
    main()
