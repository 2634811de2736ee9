#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The deb-src lines that scripts/stage-windows.sh derives from a machine's apt
# sources: one per deb entry, in both formats, nothing from entries that are
# commented out, disabled or already deb-src.
set -uo pipefail

stage=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc/sources.list.d"
cat > "$work/etc/sources.list" <<'LIST'
deb http://archive.example/debian bookworm main
# deb http://commented.example/debian bookworm main
deb-src http://archive.example/debian bookworm main
  deb [signed-by=/k.gpg arch=amd64] http://other.example/debian bookworm-updates main contrib
LIST
printf 'deb http://third.example/debian bookworm main\n' > "$work/etc/sources.list.d/third.list"
cat > "$work/etc/sources.list.d/archive.sources" <<'SOURCES'
Types: deb deb-src
URIs: http://archive.example/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/k.gpg

Types: deb-src
URIs: http://only-source.example/debian
Suites: bookworm
Components: main

Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
SOURCES

sh "$stage" --derive-sources "$work/etc" "$work/apt" || { echo "FAIL: the derivation failed"; exit 1; }
failures=0
expect() {
	if ! diff -u <(printf '%s' "$2") "$work/apt/$1"; then
		echo "FAIL: $1 is not as expected"
		failures=$((failures + 1))
	fi
}
expect sources.list 'deb-src http://archive.example/debian bookworm main
deb-src [signed-by=/k.gpg arch=amd64] http://other.example/debian bookworm-updates main contrib
deb-src http://third.example/debian bookworm main
'
expect sources.list.d/archive.sources 'Types: deb-src
URIs: http://archive.example/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/k.gpg

Types: deb-src
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main

'
echo "$((2 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
