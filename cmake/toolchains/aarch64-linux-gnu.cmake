# SPDX-License-Identifier: MIT
# 64-bit ARM, Debian's arm64 (64-bit Raspberry Pi OS): cmake --preset arm64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CORVANE_CROSS_TRIPLET aarch64-linux-gnu)
set(CORVANE_CROSS_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
