# SPDX-License-Identifier: MIT
# Sourced by the run and test commands: installs what a fresh Debian machine
# lacks, as root with apt-get, or prints the exact command for a user.
#
# What building the Debian packages needs, the list the README's "With a
# stick" installs (tests/install checks the two against each other): the
# compiler and CMake, hidapi, nettle (the daemon's SHA-1), libsystemd (its
# readiness to the service manager), the JDK (the binding's headers, the
# jar), umockdev's headers (corvane-sim --system-hidapi), help2man (the man
# pages the packages carry), and dpkg-dev and file for cpack's Depends.
corvane_build_packages="cmake g++ make pkg-config libhidapi-dev nettle-dev libsystemd-dev default-jdk-headless libumockdev-dev help2man dpkg-dev file"
# The run and test commands add the test frameworks, Python and umockdev's
# tools.
corvane_packages="$corvane_build_packages libgtest-dev libgmock-dev python3 umockdev"
# The test command also builds the fuzz targets and the benchmarks, and
# checks the Debian package (lintian); the service's tests use Prometheus
# and systemd's offline tools, whose verify reads the unit's man page with
# man; corvane-sim
# --kernel's guest needs qemu, busybox-static and cpio for its initramfs and
# udev for the rule checks, and fetches the kernel image itself
# (simulator/kernel/prepare-guest.sh). scripts/lint.sh runs clang-format and
# clang-tidy (with run-clang-tidy) of clang's version.
corvane_test_packages="clang libclang-rt-14-dev libbenchmark-dev lintian man-db prometheus systemd qemu-system-x86 busybox-static cpio udev clang-format clang-tidy"
# The Windows build: mingw-w64's compiler, wine64 for its tests, and
# GoogleTest's sources (googletest) to build for it; hidapi's sources come
# with apt-get source (dpkg-dev unpacks them) in scripts/stage-windows.sh.
corvane_test_packages="$corvane_test_packages g++-mingw-w64-x86-64-posix wine64 googletest"
# The cross builds for arm64 and armhf (the Raspberry Pi) and their tests
# under qemu-user: Debian's cross toolchains, qemu-user for binfmt_misc, and
# each target's libraries beside the build machine's (multiarch), zlib for
# the target's JVM, which the tests unpack themselves
# (tests/jvm/target_jre.sh). umockdev has no co-installable :arm64, so the
# cross builds have no device-node front-end.
corvane_cross_arches="arm64 armhf"
corvane_cross_packages="crossbuild-essential-arm64 crossbuild-essential-armhf qemu-user-static binfmt-support"
for corvane_arch in $corvane_cross_arches; do
  for corvane_pkg in libhidapi-dev nettle-dev libsystemd-dev libgtest-dev libgmock-dev zlib1g; do
    corvane_cross_packages="$corvane_cross_packages $corvane_pkg:$corvane_arch"
  done
done
unset corvane_arch corvane_pkg

corvane_missing() {
  local missing="" pkg
  for pkg in $corvane_packages "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
  done
  echo "$missing"
}

corvane_install_deps() {
  local missing
  missing=$(corvane_missing "$@")
  [ -z "$missing" ] && return 0
  # A target's packages need its architecture known to dpkg before the
  # package lists are fetched.
  local arches="" arch known
  known=$(dpkg --print-foreign-architectures)
  for arch in $(tr ' ' '\n' <<< "$missing" | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u); do
    grep -qx "$arch" <<< "$known" || arches="$arches $arch"
  done
  if [ "$(id -u)" = 0 ]; then
    for arch in $arches; do dpkg --add-architecture "$arch"; done
    apt-get update
    # Nothing here needs a recommended package.
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
  else
    echo "Missing packages:$missing" >&2
    for arch in $arches; do echo "First, as root:  dpkg --add-architecture $arch" >&2; done
    echo "Install them as root:  apt-get update && apt-get install -y --no-install-recommends$missing" >&2
    echo "(with sudo in front where sudo is set up; or in a root shell from su -)" >&2
    exit 1
  fi
}
