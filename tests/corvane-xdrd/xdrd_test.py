#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs corvane-xdrd with the simulated receiver preloaded and talks to it as
the XDR clients do, over loopback: the test cases named on the command line,
from the modules by job.

Usage: xdrd_test.py --tool PATH --sim PATH --captures DIR [TestCase ...]
"""
import sys

# The modules are imported from the source tree, which no run may change.
sys.dont_write_bytecode = True

import xdrd_fixture  # noqa: E402
from xdrd_arguments import Arguments  # noqa: E402,F401  run by name
from xdrd_login import Login  # noqa: E402,F401
from xdrd_robustness import Robustness  # noqa: E402,F401
from xdrd_stream import Stream  # noqa: E402,F401

if __name__ == "__main__":
    xdrd_fixture.run_tests()
