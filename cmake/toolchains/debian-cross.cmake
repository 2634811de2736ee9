# SPDX-License-Identifier: MIT
# What the two ARM toolchain files share: Debian's cross compilers for the
# triplet they set, the target's multiarch libraries and .pc files beside
# the build machine's own, and qemu-user to run the target's programs
# (gtest's discovery, the tests) on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CORVANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CORVANE_CROSS_TRIPLET}-g++)
# Libraries come from /usr/lib/<triplet>, where Debian's :arm64 and :armhf
# packages put them; headers from /usr/include, which they share.
set(CMAKE_LIBRARY_ARCHITECTURE ${CORVANE_CROSS_TRIPLET})
# Only the target's .pc files: the build machine's would name its own
# libraries, which the cross linker cannot use.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CORVANE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# The multiarch libc is installed, so qemu needs no -L: the target's loader
# is at its usual path.
find_program(CORVANE_CROSS_QEMU NAMES ${CORVANE_CROSS_QEMU_NAME}-static ${CORVANE_CROSS_QEMU_NAME})
if(CORVANE_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_CROSS_QEMU})
endif()
