#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs corvane-rds as a user would, with the simulated receiver preloaded
playing real captures, and checks what it prints and how it exits. The cases
are in cli_*_test.py, what they share in cli_support.py.

Usage: cli_test.py --tool PATH --sim PATH --captures DIR [TestCase ...]
"""
import argparse
import os
import sys
import unittest

# No __pycache__ beside the sources: the tree stays as it was checked out.
sys.dont_write_bytecode = True

import cli_support as support  # noqa: E402
from cli_output_test import HexOutput, JsonOutput, OutputErrors, ShortRun, StalledReader, Stats  # noqa: E402,F401
from cli_setup_test import Arguments, Listing, NoReceiver, OtherTools  # noqa: E402,F401
from cli_signal_test import Diagnose, Scan  # noqa: E402,F401


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--captures", required=True)
    parser.add_argument("--runner", help="corvane-sim, when it has --system-hidapi")
    parser.add_argument("--xdrd", help="corvane-xdrd")
    parser.add_argument("--corvane-sim", help="corvane-sim, for its --version")
    parser.add_argument("--version", help="the project's version")
    args, rest = parser.parse_known_args()
    support.TOOL, support.SIM, support.CAPTURES = args.tool, args.sim, os.path.abspath(args.captures)
    support.RUNNER, support.XDRD = args.runner, args.xdrd
    support.SIM_RUNNER, support.VERSION = args.corvane_sim, args.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
