#!/usr/bin/env bash
# Builds the Debian package as a packager would, from its own build tree
# configured for the prefix /usr, and checks it: the file name, the files
# where Debian wants them, the sonames, no RPATH, Depends from shlibdeps
# naming hidapi, the changelog's version, no lintian error. Then the README's
# C example and corvane-rds run under the simulator from the unpacked tree.
set -euo pipefail

source_dir=$1 build=$2 example=$3 captures=$4 version=$5 jni=$6 java=$7
cmake=$8 cpack=$9 cc=${10} cxx=${11} backend=${12} werror=${13}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { # step LOG COMMAND...: the command's output only when it fails
	local log=$work/$1.log
	shift
	"$@" > "$log" 2>&1 || { echo "FAIL: $*"; cat "$log"; exit 1; }
}

# The tree persists beside the test, so a second run rebuilds only changes.
step configure "$cmake" -S "$source_dir" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
	-DCORVANE_BUILD_TESTS=OFF -DCORVANE_BENCHMARKS=OFF -DCORVANE_JNI="$jni" -DCORVANE_JAVA="$java" \
	-DCORVANE_HIDAPI_BACKEND="$backend" -DCORVANE_WERROR="$werror"
step build "$cmake" --build "$build" --parallel 4
step cpack "$cpack" -G DEB -B "$work" --config "$build/CPackConfig.cmake"

deb=corvane_${version}_$(dpkg --print-architecture).deb
[ -f "$work/$deb" ] || { echo "FAIL: cpack made $(cd "$work" && ls ./*.deb), not $deb"; exit 1; }
deb=$work/$deb

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
expected=(
	"$lib/libcorvane.so.0" "$lib/libcorvane.so" "usr/include/corvane.h"
	"$lib/pkgconfig/corvane.pc" "$lib/cmake/corvane/corvaneConfig.cmake"
	"$lib/cmake/corvane/corvaneConfigVersion.cmake" "$lib/cmake/corvane/corvaneTargets.cmake"
	"usr/bin/corvane-rds" "usr/bin/corvane-sim" "usr/bin/corvane-xdrd" "$lib/libcorvane_sim.so.0" "usr/include/corvane_sim.h"
	"usr/lib/udev/rules.d/70-corvane.rules"
	"usr/share/doc/corvane/copyright" "usr/share/doc/corvane/changelog.gz"
)
[ "$java" = ON ] && expected+=("usr/share/java/corvane-host.jar")
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' > "$work/contents"
for file in "${expected[@]}"; do
	grep -qxF "$file" "$work/contents" || fail "not in the package: /$file"
done
stray=$(grep -v -e '^usr/' -e '^etc/' "$work/contents" || true)
[ -z "$stray" ] || fail "outside /usr and /etc: $stray"
! grep -q '^usr/local/' "$work/contents" || fail "files under /usr/local"

depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
*libhidapi-$backend*) ;;
*) fail "Depends names no hidapi: '$depends'" ;;
esac
case "$depends" in
*libnettle*) ;;
*) fail "Depends names no nettle, which corvane-xdrd links: '$depends'" ;;
esac

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
root=$work/root
for library in libcorvane.so.0 libcorvane_sim.so.0; do
	soname=$(readelf -d "$root/$lib/$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
	[ "$soname" = "$library" ] || fail "$library has the soname '$soname'"
done
for elf in "$root/usr/bin/"* "$root/$lib/"*.so.0; do
	if readelf -d "$elf" | grep -q -E '\((RPATH|RUNPATH)\)'; then
		fail "$(basename "$elf") carries an RPATH"
	fi
done
changelog_version=$(zcat "$root/usr/share/doc/corvane/changelog.gz" | sed -n '1s/^corvane (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is '$changelog_version', not $version"

# lintian fails on errors; the warnings are the ones docs/install.md explains.
if ! lintian --no-tag-display-limit "$deb" > "$work/lintian.out" 2>&1; then
	fail "lintian reports errors:"
	cat "$work/lintian.out"
fi

# The unpacked tree as the system would use it: the loader finds its
# libraries (no RPATH), and the runner preloads the unpacked simulator.
export LD_LIBRARY_PATH=$root/$lib
run_unpacked() {
	"$root/usr/bin/corvane-sim" --fast -q --station 94.0="$captures/yle-x3m.hex" -- "$@"
}
preload=$(run_unpacked sh -c 'echo "$LD_PRELOAD"')
case "$preload" in
"$root/$lib/libcorvane_sim.so"*) ;;
*) fail "the unpacked runner preloads '$preload', not the unpacked simulator" ;;
esac
# yle-x3m.hex holds four groups; the station plays them in a loop.
cat "$captures/yle-x3m.hex" "$captures/yle-x3m.hex" > "$work/expected"
groups() { grep -E '^([0-9A-F]{4}|----)( ([0-9A-F]{4}|----)){3}$' "$1"; }

# shellcheck disable=SC2046 # the flags are words
if "$cc" -o "$work/read_groups" "$example" \
	$(pkg-config --define-variable=prefix="$root/usr" --cflags --libs "$root/$lib/pkgconfig/corvane.pc") \
	> "$work/cc.log" 2>&1; then
	run_unpacked "$work/read_groups" 94000 8 > "$work/example.out" 2>&1 ||
		fail "read_groups failed: $(cat "$work/example.out")"
	groups "$work/example.out" | diff "$work/expected" - > "$work/diff" ||
		{ fail "read_groups did not receive the capture:"; cat "$work/diff"; }
else
	fail "the README example does not build against the unpacked package:"
	cat "$work/cc.log"
fi

run_unpacked "$root/usr/bin/corvane-rds" -f 94.0 --repeats -n 8 > "$work/rds.out" 2> "$work/rds.err" ||
	fail "corvane-rds failed: $(cat "$work/rds.err")"
diff "$work/expected" "$work/rds.out" > "$work/diff" ||
	{ fail "corvane-rds did not receive the capture:"; cat "$work/diff"; }

if [ "$failures" -ne 0 ]; then
	echo "$failures failed"
	exit 1
fi
echo "built $(basename "$deb"), checked it and ran from the unpacked tree"
