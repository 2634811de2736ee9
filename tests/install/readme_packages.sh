#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's apt-get line names the packages scripts/deps.sh says the
# package build needs, no more and no fewer, so that the README cannot fall
# behind a new dependency.
#
#   readme_packages.sh README DEPS_SH
set -euo pipefail

readme=$1 deps=$2
# shellcheck source=../../scripts/deps.sh
. "$deps"
line=$(sed -n 's/^sudo apt-get install --no-install-recommends \([^#]*\).*/\1/p' "$readme")
if [ -z "$line" ]; then
	echo "FAIL: the README has no line 'sudo apt-get install --no-install-recommends PACKAGES'"
	exit 1
fi
# shellcheck disable=SC2154,SC2086 # set by deps.sh; the lists are words
differ=$(diff <(printf '%s\n' $line | sort) <(printf '%s\n' $corvane_build_packages | sort) || true)
if [ -n "$differ" ]; then
	echo "FAIL: the README's packages (<) and deps.sh's corvane_build_packages (>) differ:"
	echo "$differ"
	exit 1
fi
echo "the README installs the $(wc -w <<< "$line") packages of corvane_build_packages"
