# SPDX-License-Identifier: MIT
# Sourced by the run and test commands: installs what a fresh Debian machine
# lacks, as root with apt-get, or prints the exact command for a user.
corvane_packages="cmake g++ make pkg-config libhidapi-dev nettle-dev libsystemd-dev libgtest-dev libgmock-dev default-jdk-headless python3 umockdev libumockdev-dev help2man"
# The test command also builds the fuzz targets and the benchmarks, and
# builds and checks the Debian package (dpkg-shlibdeps, file, lintian); the
# service's tests use Prometheus and systemd's offline tools; corvane-sim
# --kernel's guest needs qemu, busybox-static and cpio for its initramfs and
# udev for the rule checks, and fetches the kernel image itself
# (simulator/kernel/prepare-guest.sh). scripts/lint.sh runs clang-format and
# clang-tidy (with run-clang-tidy) of clang's version.
corvane_test_packages="clang libclang-rt-14-dev libbenchmark-dev dpkg-dev file lintian prometheus systemd qemu-system-x86 busybox-static cpio udev clang-format clang-tidy"
# The Windows build: mingw-w64's compiler, wine64 for its tests, and
# GoogleTest's sources (googletest) to build for it; hidapi's sources come
# with apt-get source (dpkg-dev unpacks them) in scripts/stage-windows.sh.
corvane_test_packages="$corvane_test_packages g++-mingw-w64-x86-64-posix wine64 googletest"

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
  if [ "$(id -u)" = 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
  else
    echo "Missing packages:$missing" >&2
    echo "Install them with:  sudo apt-get install -y$missing" >&2
    exit 1
  fi
}
