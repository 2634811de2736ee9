# SPDX-License-Identifier: MIT
"""What the corvane-rds tests share: the tool run as a user runs it, with the
simulated receiver preloaded playing real captures, and what a capture
should come out as. cli_test.py sets the paths before any test runs."""
import contextlib
import os
import re
import subprocess
import tempfile

TOOL = SIM = CAPTURES = RUNNER = XDRD = SIM_RUNNER = VERSION = None
NOBODY = 65534
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def capture(name):
    with open(os.path.join(CAPTURES, name)) as f:
        return [line.strip() for line in f if line.strip()]


def station(freq, name, **settings):
    words = [f"station freq={freq}", f"file={os.path.join(CAPTURES, name)}"]
    words += [f"{key}={value}" for key, value in settings.items()]
    return " ".join(words)


@contextlib.contextmanager
def started(config, *args, pace="fast", env=None, tool=None, **popen):
    """The tool running against a receiver configured by `config` (lines);
    `popen` goes to subprocess.Popen. Killed if still running at the end."""
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)  # for a run as another user
        path = os.path.join(tmp, "sim.conf")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(config) + "\n")
        environment = dict(os.environ, LD_PRELOAD=SIM, CORVANE_SIM_CONFIG=path, CORVANE_SIM_PACE=pace)
        environment.update(env or {})
        with subprocess.Popen([tool or TOOL, *args], env=environment, **popen) as process:
            try:
                yield process
            finally:
                if process.poll() is None:
                    process.kill()


def run(config, *args, pace="fast", timeout=60, env=None, stdout=subprocess.PIPE, **popen):
    """Runs the tool against a receiver configured by `config` (lines)."""
    with started(config, *args, pace=pace, env=env, stdout=stdout, stderr=subprocess.PIPE,
                 text=True, **popen) as process:
        out, err = process.communicate(timeout=timeout)
    return checked(subprocess.CompletedProcess(process.args, process.returncode, out, err))


def run_on_nodes(runner_args, *args, timeout=60, before=None, **popen):
    """The tool under corvane-sim --system-hidapi: the system's hidapi over a
    stick emulated at its device nodes; `before`, a shell command run first
    in the testbed."""
    command = [TOOL, *args]
    if before is not None:
        command = ["sh", "-c", before + ' && exec "$@"', "sh", *command]
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o777)  # the testbed, for a run as another user
        result = subprocess.run([RUNNER, "-q", "--system-hidapi", "--fast", *runner_args, "--", *command],
                                capture_output=True, text=True, timeout=timeout,
                                env=dict(os.environ, TMPDIR=tmp), **popen)
    return checked(result)


def as_another_user(case, *programs):
    """Root opens anything: a root run of a permission case goes as nobody.
    Skips `case` when nobody cannot run the tool and `programs` where they
    were built (a clone in /root is 0700 on Debian), or reach TMPDIR."""
    if os.geteuid() != 0:
        return {}
    nobody = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
    for program in (TOOL, *programs):
        try:
            reached = subprocess.run([program, "--version"], capture_output=True, timeout=30, **nobody)
        except PermissionError:
            reached = None
        if reached is None or reached.returncode != 0:
            case.skipTest(f"nobody cannot run {program}: build in a folder that others may enter")
    if subprocess.run(["test", "-r", SIM], **nobody).returncode != 0:
        case.skipTest(f"nobody cannot read {SIM}: build in a folder that others may enter")
    # The run's own files are made under the temporary folder.
    if subprocess.run(["test", "-x", tempfile.gettempdir()], **nobody).returncode != 0:
        case.skipTest(f"nobody cannot enter {tempfile.gettempdir()}: set TMPDIR to a folder others may enter")
    return nobody


def checked(result):
    # A sanitizer's exit status could pass for an expected 1.
    if "Sanitizer" in result.stderr or "runtime error:" in result.stderr:
        raise AssertionError(result.stderr)
    return result


def blocks_of(line):
    """A capture line as (value, missing) per block; missing blocks come as 0."""
    return [(0, True) if word == "----" else (int(word, 16), False) for word in line.split()]


def new_groups(lines):
    """The lines the driver takes in as new groups: those whose values differ
    from the group before; its memory starts at zero."""
    last, new = [0, 0, 0, 0], []
    for line in lines:
        values = [value for value, _ in blocks_of(line)]
        if values != last:
            new.append(line)
        last = values
    return new


def expected_hex(line, errors, max_error):
    """A capture line as printed when received blocks carry `errors` and the
    threshold is `max_error` (a missing block has level 3)."""
    words = []
    for value, missing in blocks_of(line):
        level = 3 if missing else errors
        words.append("----" if level > max_error else f"{value:04X}")
    return " ".join(words)


# What the tools say when no receiver is there to read.
NO_STICK = ("no supported receiver is attached: plug the stick in "
            "(lsusb shows 10C4:818A, 06E1:A155, 1B80:D700 or 10C5:819A)")
BEYOND = "no receiver at index {}: {} supported receiver{} attached, from index 0 (corvane-rds --list shows them)"
BUSY = ("receiver 0 (10C4:818A) is attached but would not open: another program may hold it, "
        "or the system's radio driver would not let it go (docs/hardware.md)")
GONE = "the receiver is gone (unplugged?): 5 reads in a row failed (driver result -22)"
