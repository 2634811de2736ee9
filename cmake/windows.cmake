# SPDX-License-Identifier: MIT
# What the Windows build finds in place of Debian's packages: hidapi's
# Windows backend and GoogleTest, staged by scripts/stage-windows.sh with the
# cross compiler, and the JDK's jni.h with a jni_md.h of our own for this
# target. The Linux-only parts are left out by the folders that hold them.
set(CORVANE_WINDOWS_PREFIX "" CACHE PATH
  "hidapi and GoogleTest built for Windows (empty: staged by scripts/stage-windows.sh into the user's cache)")
if(NOT CORVANE_WINDOWS_PREFIX)
  execute_process(
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/stage-windows.sh ${CMAKE_TOOLCHAIN_FILE}
    OUTPUT_VARIABLE staged OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${staged}")
    message(FATAL_ERROR "scripts/stage-windows.sh could not stage hidapi and GoogleTest for Windows")
  endif()
  set(CORVANE_WINDOWS_PREFIX ${staged} CACHE PATH "" FORCE)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${CORVANE_WINDOWS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${CORVANE_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CORVANE_HIDAPI_MODULE hidapi)
set(CORVANE_HIDAPI_DLL ${CORVANE_WINDOWS_PREFIX}/bin/libhidapi.dll)

# Programs and DLLs side by side, as Windows finds a program's DLLs in its
# own folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
file(COPY ${CORVANE_HIDAPI_DLL} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

# No Linux-only dependency is asked for: these build nothing here.
set(CORVANE_BENCHMARKS OFF CACHE BOOL "" FORCE)
set(CORVANE_NODES OFF CACHE BOOL "" FORCE)
set(CORVANE_MAN_PAGES OFF CACHE STRING "" FORCE)
set(CORVANE_INSTALL_UDEV_RULE OFF CACHE BOOL "" FORCE)
set(CORVANE_INSTALL_SYSTEMD_UNIT OFF CACHE BOOL "" FORCE)
message(STATUS "Windows: corvane-xdrd, corvane-sim, the device-node and kernel simulators, "
  "the man pages, the udev rule, the systemd unit, the benchmarks and the Debian packages are Linux-only; left out")

# FindJNI looks for a JDK of the target: the host JDK's jni.h is the same,
# and only jni_md.h differs.
if(CORVANE_JNI)
  find_package(Java 11 REQUIRED COMPONENTS Development)
  get_filename_component(javac ${Java_JAVAC_EXECUTABLE} REALPATH)
  get_filename_component(jdk ${javac} DIRECTORY)
  get_filename_component(jdk ${jdk} DIRECTORY)
  find_path(CORVANE_JNI_H jni.h PATHS ${jdk}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CORVANE_JNI_H)
    message(FATAL_ERROR "no jni.h in the JDK of ${Java_JAVAC_EXECUTABLE}")
  endif()
  set(JNI_INCLUDE_DIRS ${CORVANE_JNI_H} ${PROJECT_SOURCE_DIR}/JNIBackends/Corvane/jni/windows)
  set(JNI_FOUND TRUE)
endif()

# The tests run under wine64, in the build's own prefix (scripts/test.sh
# lays it fresh and keeps one wineserver for the run), without Wine's
# chatter on standard error.
find_program(CORVANE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(CORVANE_WINE_ENV WINEPREFIX=${PROJECT_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
if(CORVANE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${CORVANE_WINE_ENV} ${CORVANE_WINE64})
endif()

# The test programs list their tests when ctest starts, under the Wine that
# runs them, rather than under Wine in the middle of the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The staged headers stand where /usr/include does on Linux, so that
# <hidapi/hidapi.h> is found the same way.
include_directories(SYSTEM ${CORVANE_WINDOWS_PREFIX}/include)
