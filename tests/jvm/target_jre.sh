#!/bin/sh
# SPDX-License-Identifier: MIT
# Unpacks the target's Java runtime for a cross build's JVM tests: Debian's
# openjdk-17-jre-headless for ARCH, fetched with apt-get download and
# unpacked (never installed, as the build machine's own JDK holds the same
# paths) into CACHE_DIR, whose jre/bin/java the tests then run under
# qemu-user with the multiarch libc.
#
#   target_jre.sh ARCH CACHE_DIR
set -eu

arch=$1
cache=$2
mkdir -p "$cache"
cd "$cache"
# Tests that start together wait for the one that unpacks.
exec 9> .lock
flock 9
[ -x jre/bin/java ] && exit 0

rm -rf root jre ./*.deb
# apt-get's sandbox user cannot write into a root's cache folder, which it
# says in a warning of its own; the download goes ahead.
if ! apt-get download "openjdk-17-jre-headless:$arch" >&2 && [ "$(id -u)" = 0 ]; then
  apt-get update >&2
  apt-get download "openjdk-17-jre-headless:$arch" >&2
fi
dpkg-deb -x ./openjdk-17-jre-headless_*_"$arch".deb root
rm -f ./*.deb
# The configuration's absolute links point into /etc, which holds the build
# machine's own JDK's files if any: they are pointed into the unpacked tree.
find root -type l -lname '/etc/*' | while read -r link; do
  ln -sfn "$PWD/root$(readlink "$link")" "$link"
done
ln -s "root/usr/lib/jvm/java-17-openjdk-$arch" jre
