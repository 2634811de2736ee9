#!/bin/sh
# SPDX-License-Identifier: MIT
# Lays a fresh Wine prefix at DEST for the Windows build's tests: a copy of
# one made once per Wine version in the user's cache, as making one takes
# Wine 8.0 about two minutes here (wineboot waits that long on the 32-bit
# half it cannot start), while a copy takes a moment.
#
#   wine-prefix.sh DEST
set -eu

dest=$1
cache=${CORVANE_WINE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvane/wine}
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
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
cp -a "$cache/prefix" "$dest"
