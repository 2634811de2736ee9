#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages as a packager would, from their own build tree
# configured for the prefix /usr, and checks them: the five file names, each
# package's files where Debian wants them and in no other package, the man
# pages, the sonames, no RPATH, Depends (hidapi for the library, umockdev for
# the simulator alone, the library's exact version for the rest), the
# changelog's version, no lintian error or warning. Then, with all five
# unpacked into one /usr tree, the README's C example and corvane-rds run
# under the simulator, and so does every command of the README and of
# docs/java.md, and the service's checks.
set -euo pipefail

source_dir=$1 build=$2 example=$3 captures=$4 version=$5 jni=$6 java=$7
cmake=$8 cpack=$9 cc=${10} cxx=${11} backend=${12} werror=${13}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=SCRIPTDIR/tree_checks.sh
. "$(dirname "$0")/tree_checks.sh"
step() { # step LOG COMMAND...: the command's output only when it fails
	local log=$work/$1.log
	shift
	"$@" > "$log" 2>&1 || { echo "FAIL: $*"; cat "$log"; exit 1; }
}

# The tree persists beside the test, so a second run rebuilds only changes.
step configure "$cmake" -S "$source_dir" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr "${nested_cmake_args[@]}" \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
	-DCORVANE_BUILD_TESTS=OFF -DCORVANE_BENCHMARKS=OFF -DCORVANE_MAN_PAGES=ON -DCORVANE_JNI="$jni" -DCORVANE_JAVA="$java" \
	-DCORVANE_HIDAPI_BACKEND="$backend" -DCORVANE_WERROR="$werror"
step build "$cmake" --build "$build" --parallel 4
step cpack "$cpack" -G DEB -B "$work/debs" --config "$build/CPackConfig.cmake"

# A cross build's packages are the target's (CORVANE_TEST_DEB_ARCH).
arch=${CORVANE_TEST_DEB_ARCH:-$(dpkg --print-architecture)}
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2> /dev/null)
lib=usr/lib/$multiarch
packages=(libcorvane0 libcorvane-dev corvane-tools corvane-sim)
[ "$java" = ON ] && packages+=(libcorvane-java)

# What each package must hold; its doc directory is checked for all.
declare -A holds=(
	[libcorvane0]="$lib/libcorvane.so.0 usr/lib/udev/rules.d/70-corvane.rules"
	[libcorvane-dev]="$lib/libcorvane.so usr/include/corvane.h $lib/pkgconfig/corvane.pc
		$lib/cmake/corvane/corvaneConfig.cmake $lib/cmake/corvane/corvaneConfigVersion.cmake
		$lib/cmake/corvane/corvaneTargets.cmake"
	[corvane-tools]="usr/bin/corvane-rds usr/bin/corvane-xdrd usr/share/man/man1/corvane-rds.1.gz
		usr/share/man/man1/corvane-xdrd.1.gz"
	[corvane-sim]="usr/bin/corvane-sim $lib/libcorvane_sim.so.0 $lib/libcorvane_sim.so usr/include/corvane_sim.h
		$lib/cmake/corvane/corvaneSimTargets.cmake usr/share/corvane/rds/yle-x3m.hex
		usr/share/corvane/rds/SOURCES.md usr/share/man/man1/corvane-sim.1.gz"
	[libcorvane-java]="usr/share/java/corvane-host.jar usr/share/doc/libcorvane-java/examples/TunerDemo.java
		usr/share/doc/libcorvane-java/docs/java.md"
)
[ "$jni" = ON ] && holds[libcorvane0]+=" $lib/jni/libcorvane.so"

declare -A deb
for package in "${packages[@]}"; do
	file_arch=$arch
	[ "$package" = libcorvane-java ] && file_arch=all
	deb[$package]=$work/debs/${package}_${version}_$file_arch.deb
	[ -f "${deb[$package]}" ] || fail "cpack made no $(basename "${deb[$package]}")"
done
made=$(cd "$work/debs" && ls ./*.deb | wc -l)
[ "$made" -eq "${#packages[@]}" ] || fail "cpack made $made packages: $(cd "$work/debs" && ls ./*.deb)"
[ "$failures" -eq 0 ] || exit 1

for package in "${packages[@]}"; do
	dpkg-deb -c "${deb[$package]}" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' > "$work/$package.contents"
	for file in ${holds[$package]} "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz" \
		"usr/share/doc/$package/README.md"; do
		grep -qxF "$file" "$work/$package.contents" || fail "not in $package: /$file"
	done
	stray=$(grep -v -e '^usr/' -e '^etc/' "$work/$package.contents" || true)
	[ -z "$stray" ] || fail "$package: outside /usr and /etc: $stray"
	! grep -q '^usr/local/' "$work/$package.contents" || fail "$package: files under /usr/local"
done
shared=$(cat "$work/"*.contents | sort | uniq -d)
[ -z "$shared" ] || fail "files in more than one package: $shared"
# Every file the build installs is in a package: an install rule without
# one of the packages' components would leave its file out silently.
DESTDIR=$work/full "$cmake" --install "$build" > /dev/null
(cd "$work/full" && find . ! -type d | sed 's|^\./||' | sort) > "$work/installed"
left_out=$(sort -u "$work/"*.contents | comm -13 - "$work/installed")
[ -z "$left_out" ] || fail "installed but in no package: $left_out"

# Depends: each package's own, and umockdev (with GLib) for the simulator only.
exact="libcorvane0 (= $version)"
for package in "${packages[@]}"; do
	depends=$(dpkg-deb -f "${deb[$package]}" Depends)
	case "$package" in
	libcorvane0) wanted=("libhidapi-$backend") ;;
	corvane-tools) wanted=("$exact" libnettle) ;;
	# A cross build has no --system-hidapi: umockdev is the build machine's only.
	corvane-sim) wanted=() && [ -n "${CORVANE_TEST_DEB_ARCH:-}" ] || wanted=(umockdev) ;;
	*) wanted=("$exact") ;;
	esac
	for name in "${wanted[@]}"; do
		case ", $depends" in
		*", $name"*) ;;
		*) fail "$package: Depends names no $name: '$depends'" ;;
		esac
	done
	if [ "$package" != corvane-sim ] && [[ "$depends" =~ umockdev|glib ]]; then
		fail "$package pulls in the simulator's dependencies: '$depends'"
	fi
done

mkdir "$work/root"
for package in "${packages[@]}"; do
	dpkg-deb -x "${deb[$package]}" "$work/root"
done
root=$work/root
for library in libcorvane.so.0 libcorvane_sim.so.0; do
	soname=$(readelf -d "$root/$lib/$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
	[ "$soname" = "$library" ] || fail "$library has the soname '$soname'"
done
for elf in "$root/usr/bin/"* "$root/$lib/"*.so.0; do
	# Taken whole, so that grep -q stopping early is no SIGPIPE under pipefail.
	if grep -q -E '\((RPATH|RUNPATH)\)' <<< "$(readelf -d "$elf")"; then
		fail "$(basename "$elf") carries an RPATH"
	fi
done
if [ "$jni" = ON ] && [ "$(readlink -f "$root/$lib/jni/libcorvane.so")" != "$(readlink -f "$root/$lib/libcorvane.so.0")" ]; then
	fail "the JVM's link $lib/jni/libcorvane.so does not lead to libcorvane.so.0"
fi
for package in "${packages[@]}"; do
	changelog_version=$(zcat "$root/usr/share/doc/$package/changelog.gz" | sed -n '1s/^corvane (\([^)]*\)).*/\1/p')
	[ "$changelog_version" = "$version" ] ||
		fail "$package: the changelog's latest entry is '$changelog_version', not $version"
done

# lintian: no error and no warning but those docs/install.md explains, which
# are overridden in packaging/lintian/.
# Its own temporary files go with the test's folder.
TMPDIR=$work lintian --tag-display-limit 0 "${deb[@]}" > "$work/lintian.out" 2>&1 || true
while read -r line; do
	case "$line" in
	[EW]:\ *) fail "lintian: $line" ;;
	esac
done < "$work/lintian.out"

# libcorvane-dev without corvane-sim: find_package(corvane) finds the
# library, and corvane::sim is absent rather than a missing file.
mkdir -p "$work/dev-only" "$work/app"
dpkg-deb -x "${deb[libcorvane0]}" "$work/dev-only"
dpkg-deb -x "${deb[libcorvane-dev]}" "$work/dev-only"
cat > "$work/app/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(app C)
find_package(corvane 0.1 REQUIRED)
if(TARGET corvane::sim OR corvane_sim_FOUND OR NOT corvane_LICENSE STREQUAL "MIT")
  message(FATAL_ERROR "corvane::sim without its package, or no licence")
endif()
add_executable(read_groups "$example")
target_link_libraries(read_groups PRIVATE corvane::corvane)
EOF
if ! "$cmake" -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$work/dev-only/usr" "${nested_cmake_args[@]}" \
	-DCMAKE_C_COMPILER="$cc" > "$work/app.log" 2>&1 ||
	! "$cmake" --build "$work/app/build" >> "$work/app.log" 2>&1; then
	fail "find_package(corvane) with libcorvane-dev and libcorvane0 alone:"
	cat "$work/app.log"
fi

# The unpacked tree as the system would use it: the loader finds its
# libraries (no RPATH), and the runner preloads the unpacked simulator.
export LD_LIBRARY_PATH=$root/$lib
station_runner=$root/usr/bin/corvane-sim
check_runner_preloads "$root/$lib/libcorvane_sim.so" unpacked
expected_groups > "$work/expected"

# shellcheck disable=SC2046 # the flags are words
if "$cc" -o "$work/read_groups" "$example" \
	$(pkg-config --define-variable=prefix="$root/usr" --cflags --libs "$root/$lib/pkgconfig/corvane.pc") \
	> "$work/cc.log" 2>&1; then
	run_station "$work/read_groups" 94000 8 > "$work/example.out" 2>&1 ||
		fail "read_groups failed: $(cat "$work/example.out")"
	groups "$work/example.out" | diff "$work/expected" - > "$work/diff" ||
		{ fail "read_groups did not receive the capture:"; cat "$work/diff"; }
else
	fail "the README example does not build against the unpacked package:"
	cat "$work/cc.log"
fi

run_station "$root/usr/bin/corvane-rds" -f 94.0 --repeats -n 8 > "$work/rds.out" 2> "$work/rds.err" ||
	fail "corvane-rds failed: $(cat "$work/rds.err")"
diff "$work/expected" "$work/rds.out" > "$work/diff" ||
	{ fail "corvane-rds did not receive the capture:"; cat "$work/diff"; }

# Every command of the README and of docs/java.md, as written, over the
# unpacked tree.
PATH=$(readme_path "$work/readme-bin" "$cc") python3 "$(dirname "$0")/readme_commands.py" "$source_dir/README.md" "$root/usr" \
	"$root/usr/share/corvane/rds/yle-x3m.hex" package "lib/$multiarch" "$source_dir/docs/java.md" \
	> "$work/readme.log" 2>&1 ||
	{ fail "the README's commands:"; cat "$work/readme.log"; }

# The service as the packages install it: systemd's checks of the unit, its
# users, and its command line under the unpacked corvane-sim.
status=0
python3 "$source_dir/tests/service/service_test.py" --root "$root" --captures "$captures" \
	--docs "$source_dir/docs" > "$work/service.log" 2>&1 || status=$?
case $status in
0) echo "the service from the packages: $(tail -1 "$work/service.log")" ;;
77) cat "$work/service.log" ;;
*) fail "the service from the packages:"; cat "$work/service.log" ;;
esac

# The packages as dpkg installs, upgrades, removes and purges them in a root
# of its own, never this machine's: the maintainer scripts run outside a
# chroot with DPKG_ROOT set, as for a system being bootstrapped. The sticks'
# group holds corvane-xdrd's user; the unit is not enabled by the install,
# an owner's enabling outlives an upgrade, the removal masks the unit, and
# after the purge nothing is left but the users and the group (with the
# lock of their files).
if command -v systemd-sysusers > /dev/null && command -v deb-systemd-helper > /dev/null; then
	droot=$work/dpkg-root
	mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/etc"
	: > "$droot/var/lib/dpkg/status"
	# A cross build's packages install only where dpkg knows their architecture.
	[ "$arch" = "$(dpkg --print-architecture)" ] ||
		dpkg --root="$droot" --log=/dev/null --force-not-root --add-architecture "$arch"
	debs=() ldconfig_calls=""
	for package in "${packages[@]}"; do
		debs+=("${deb[$package]}")
		dpkg-deb -e "${deb[$package]}" "$work/control-$package"
		# Such a call would update this machine's cache, not the root's.
		if cat "$work/control-$package/"*inst "$work/control-$package/"*rm 2> /dev/null |
			grep -v '^[[:space:]]*#' | grep -w ldconfig > /dev/null; then
			ldconfig_calls="$ldconfig_calls $package"
		fi
	done
	if [ -n "$ldconfig_calls" ]; then
		fail "maintainer scripts call ldconfig rather than trigger it:$ldconfig_calls"
	else
		in_root() { # in_root STEP DPKG-ARGS...: dpkg on the root, its output only when it fails
			local step=$1
			shift
			dpkg --root="$droot" --log=/dev/null --force-script-chrootless --force-not-root --force-depends \
				"$@" > "$work/dpkg-$step.log" 2>&1 || { fail "dpkg $step:"; cat "$work/dpkg-$step.log"; }
		}
		unit=usr/lib/systemd/system/corvane-xdrd.service
		wants=etc/systemd/system/multi-user.target.wants/corvane-xdrd.service
		in_root install -i "${debs[@]}"
		grep -q '^corvane:[^:]*:[0-9]*:corvane-xdrd$' "$droot/etc/group" ||
			fail "after the install, the root's etc/group has no group corvane holding corvane-xdrd"
		[ -f "$droot/$unit" ] || fail "the install put no /$unit"
		[ ! -e "$droot/$wants" ] || fail "the install enabled the unit"
		# The owner enables it, as systemctl enable would.
		mkdir -p "$(dirname "$droot/$wants")"
		ln -s "/$unit" "$droot/$wants"
		in_root upgrade -i "${debs[@]}"
		[ -L "$droot/$wants" ] || fail "the upgrade took away the owner's enabling"
		in_root remove -r "${packages[@]}"
		[ ! -e "$droot/$unit" ] && [ ! -e "$droot/usr/bin/corvane-xdrd" ] || fail "the removal left the program or its unit"
		[ "$(readlink "$droot/etc/systemd/system/corvane-xdrd.service")" = /dev/null ] ||
			fail "the removal did not mask the unit, whose link remains until the purge"
		in_root purge -P "${packages[@]}"
		left=$(cd "$droot" && find . ! -type d ! -path './var/lib/dpkg/*' \
			! -regex '\./etc/\(passwd\|group\|shadow\|gshadow\)-?' ! -path ./etc/.pwd.lock | sort)
		[ -z "$left" ] || fail "the purge left behind: $left"
		grep -q '^corvane-xdrd:' "$droot/etc/passwd" && grep -q '^corvane:' "$droot/etc/group" ||
			fail "the purge took away the users or the group, which Debian keeps"
	fi
fi

if [ "$failures" -ne 0 ]; then
	echo "$failures failed"
	exit 1
fi
cat "$work/readme.log"
echo "built ${#packages[@]} packages, checked them and ran from the unpacked tree"
