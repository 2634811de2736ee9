#!/bin/sh
# SPDX-License-Identifier: MIT
# Lays a fresh Wine prefix at DEST for the Windows build's tests, and starts
# its one wineserver, kept until `WINEPREFIX=DEST wineserver -k`, with the
# prefix's services up: each test program then starts in a moment, where it
# would otherwise start and wait out a server of its own. The prefix is a
# copy of one made once per Wine version in the user's cache, as making one
# takes Wine 8.0 about two minutes on a machine whose 32-bit Wine runs only
# emulated, while a copy takes a moment.
#
#   wine-prefix.sh DEST
set -eu

dest=$1
cache=${CORVANE_WINE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvane/wine}
dest=$(realpath -m "$dest")
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
mkdir -p "$cache"
exec 9> "$cache/.lock"
flock 9

version=$("$wine64" --version)
if [ ! -f "$cache/prefix/.made-by" ] || [ "$(cat "$cache/prefix/.made-by")" != "$version" ]; then
  rm -rf "$cache/prefix"
  # No Mono or Gecko: nothing here needs .NET or a browser engine.
  WINEPREFIX="$cache/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine64" wineboot -i > /dev/null 2>&1
  WINEPREFIX="$cache/prefix" "$wineserver" -w
  echo "$version" > "$cache/prefix/.made-by"
fi
WINEPREFIX="$dest" "$wineserver" -k 2> /dev/null || true
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
cp -a "$cache/prefix" "$dest"
exec 9>&-

export WINEPREFIX="$dest" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wineserver" -p < /dev/null > /dev/null 2>&1
"$wine64" wineboot < /dev/null > /dev/null 2>&1
