#!/bin/sh
# SPDX-License-Identifier: MIT
# Stages what the Windows build links that Debian ships only as source or
# for Linux: hidapi's Windows backend from Debian's source package, and
# GoogleTest from /usr/src/googletest, both built with the mingw-w64 cross
# compiler into one prefix, which it prints. Cached by the versions of both
# and the compiler's, so a second run prints at once.
#
#   stage-windows.sh TOOLCHAIN_FILE [CACHE_DIR]
#   stage-windows.sh --derive-sources ETC_APT OUT_DIR   (what the first would
#                                                      write, for its test)
#
# The source package needs a deb-src line: it is derived from the machine's
# own apt sources into a private apt configuration under the cache, so the
# machine's sources and lists stay as they are.
set -eu

# deb-src beside every deb entry of the apt sources under $1, in either
# format, into the apt folder $2: one-line entries in sources.list and
# *.list, deb822 stanzas in *.sources.
derive_sources() {
  rm -rf "$2/sources.list.d"
  mkdir -p "$2/sources.list.d"
  : > "$2/sources.list"
  for list in "$1/sources.list" "$1"/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$list" >> "$2/sources.list"
  done
  for part in "$1"/sources.list.d/*.sources; do
    [ -f "$part" ] || continue
    # Stanzas are separated by blank lines; one whose types include deb is
    # kept as deb-src alone, unless it is disabled.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        if ($0 !~ /(^|\n)Types:([^\n]*[[:space:]])?deb([[:space:]]|$)/) next
        if ($0 ~ /(^|\n)Enabled:[[:space:]]*[Nn]o/) next
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src")
        sub(/^\n/, "")
        print
      }' "$part" > "$2/sources.list.d/$(basename "$part")"
  done
}

if [ "$1" = --derive-sources ]; then
  derive_sources "$2" "$3"
  exit 0
fi

toolchain=$1
cache=${2:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvane/windows}
mkdir -p "$cache"
cd "$cache"
# Configures that start together wait for the one that stages.
exec 9> .lock
flock 9

cc=$(sed -n 's/^set(CMAKE_CXX_COMPILER \([^ )]*\))$/\1/p' "$toolchain")
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
# The last number changes with what this script stages.
stamp="$($cc -dumpversion) gtest $gtest_version stage 2"

apt_private() {
  apt-get -q -o Dir::Etc::SourceList="$cache/apt/sources.list" \
    -o Dir::Etc::SourceParts="$cache/apt/sources.list.d" \
    -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" \
    -o Debug::NoLocking=1 "$@"
}

if [ ! -f prefix/stamp ] || [ "$(cat prefix/stamp)" != "$stamp" ]; then
  rm -rf prefix src build
  mkdir -p apt/lists/partial apt/cache/archives/partial
  derive_sources /etc/apt apt
  apt_private update >&2
  mkdir src
  (cd src && apt_private source hidapi >&2)
  hidapi_src=$(find src -mindepth 1 -maxdepth 1 -type d -name 'hidapi-*' | head -n 1)
  if [ -z "$hidapi_src" ]; then
    echo "stage-windows: apt-get source hidapi gave no source folder" >&2
    exit 1
  fi
  # hidapi's own build picks its Windows backend for a Windows target.
  cmake -S "$hidapi_src" -B build/hidapi -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cache/prefix" \
    -DBUILD_SHARED_LIBS=ON -DHIDAPI_BUILD_HIDTEST=OFF >&2
  cmake --build build/hidapi -j "${CORVANE_JOBS:-4}" >&2
  cmake --install build/hidapi >&2
  # Its licence goes wherever its DLL does.
  mkdir -p prefix/share/hidapi
  cp "$hidapi_src"/LICENSE*.txt prefix/share/hidapi/
  dpkg-parsechangelog -l "$hidapi_src/debian/changelog" -S Version > prefix/share/hidapi/debian-version
  cmake -S /usr/src/googletest -B build/gtest -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cache/prefix" \
    -Dgtest_disable_pthreads=OFF >&2
  cmake --build build/gtest -j "${CORVANE_JOBS:-4}" >&2
  cmake --install build/gtest >&2
  rm -rf src build
  echo "$stamp" > prefix/stamp
fi
echo "$cache/prefix"
