# SPDX-License-Identifier: MIT
# 32-bit ARM with hardware floating point, Debian's armhf (32-bit Raspberry
# Pi OS): cmake --preset armhf.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CORVANE_CROSS_TRIPLET arm-linux-gnueabihf)
set(CORVANE_CROSS_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
