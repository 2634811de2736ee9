# SPDX-License-Identifier: MIT
# `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# makes one package per install component, split the way Debian splits a
# library: libcorvane0, libcorvane-dev, corvane-tools, corvane-sim and
# libcorvane-java, each <name>_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane developers")
set(CPACK_PACKAGE_CONTACT "Corvane developers <corvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Only these: a file installed without one of them is in no package, and the
# package test says which.
set(CPACK_COMPONENTS_ALL ${CORVANE_PACKAGES})
# The five come from one source, so lintian checks them as one group.
set(CPACK_DEBIAN_PACKAGE_SOURCE corvane)
# The package's files are the configured install: the prefix and the
# directories GNUInstallDirs chose for it (the multiarch library directory
# for /usr on Debian), with no RPATH in the tools there.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A cross build's packages carry the target's architecture; CPack would ask
# the build machine's dpkg.
if(CORVANE_CROSS_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CORVANE_CROSS_DEB_ARCH})
endif()
# Depends comes from the ELF files (hidapi's library for libcorvane.so,
# umockdev's for corvane-sim), and the shlibs files from the versioned
# sonames. libcorvane.so.0 is found in the build tree for the tools' Depends,
# which name its package below. The libraries in the linker's directory want
# the ldconfig trigger, and a postinst and postrm of their own, or CPack
# writes ones that call ldconfig on the running system whatever the root.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/JNIBackends/Corvane)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships stripped programs and libraries, and directories 0755
# whatever the packager's umask.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The packages built with the library depend on its exact version: they
# come from one build and are tested with that build's library only.
set(corvane_exact "libcorvane0 (= ${PROJECT_VERSION})")
set(lib0 LIBCORVANE0)
set(dev LIBCORVANE-DEV)
set(tools CORVANE-TOOLS)
set(sim CORVANE-SIM)
set(java LIBCORVANE-JAVA)
foreach(package IN LISTS CORVANE_PACKAGES)
  string(TOUPPER ${package} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_DEBIAN_${lib0}_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_${lib0}_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers
  ${CMAKE_CURRENT_LIST_DIR}/maintscripts/libcorvane0/postinst ${CMAKE_CURRENT_LIST_DIR}/maintscripts/libcorvane0/postrm)
set(CPACK_DEBIAN_${lib0}_DESCRIPTION "RDS from Si470x USB FM receiver sticks (library)
libcorvane.so receives RDS groups and tuner status from USB FM receiver
sticks built on the Si4700/01/02/03 chip, through hidapi, for a Java RDS
decoder that loads it through JNI or for a C program.
.
This package holds the shared library, with its JNI binding, and a udev
rule that gives the user at the seat access to the sticks.")

set(CPACK_DEBIAN_${dev}_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_${dev}_PACKAGE_DEPENDS "${corvane_exact}")
set(CPACK_DEBIAN_${dev}_DESCRIPTION "RDS from Si470x USB FM receiver sticks (development files)
libcorvane.so receives RDS groups and tuner status from USB FM receiver
sticks built on the Si4700/01/02/03 chip.
.
This package holds what a C or C++ program needs to build against it: the
header corvane.h, the link libcorvane.so, and the pkg-config and CMake
package files.")

set(CPACK_DEBIAN_${tools}_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_${tools}_PACKAGE_DEPENDS "${corvane_exact}")
set(CPACK_DEBIAN_${tools}_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/maintscripts/corvane-tools/postinst
  ${CMAKE_CURRENT_LIST_DIR}/maintscripts/corvane-tools/prerm ${CMAKE_CURRENT_LIST_DIR}/maintscripts/corvane-tools/postrm)
set(CPACK_DEBIAN_${tools}_DESCRIPTION "RDS from Si470x USB FM receiver sticks (command-line tools)
Tools for USB FM receiver sticks built on the Si4700/01/02/03 chip:
.
 * corvane-rds tunes the stick and prints its RDS groups as hex lines or
   JSON, lists the sticks, scans the band and says why a station shows RDS
   or not;
 * corvane-xdrd serves the stick as a network tuner for XDR clients.")

set(CPACK_DEBIAN_${sim}_PACKAGE_SECTION hamradio)
# --system-hidapi preloads libumockdev-preload.so.0, which is in umockdev;
# the libraries' own Depends name only libumockdev0. A build without it (a
# cross build: umockdev is the build machine's only) needs neither.
if(TARGET corvane_sim_nodes)
  set(CPACK_DEBIAN_${sim}_PACKAGE_DEPENDS umockdev)
endif()
set(CPACK_DEBIAN_${sim}_PACKAGE_RECOMMENDS corvane-tools)
set(CPACK_DEBIAN_${sim}_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers
  ${CMAKE_CURRENT_LIST_DIR}/maintscripts/corvane-sim/postinst ${CMAKE_CURRENT_LIST_DIR}/maintscripts/corvane-sim/postrm)
set(CPACK_DEBIAN_${sim}_DESCRIPTION "RDS from Si470x USB FM receiver sticks (simulated receiver)
A simulated USB FM receiver stick that plays recorded RDS captures, so that
programs using libcorvane.so, corvane-rds and corvane-xdrd run without a
stick.
.
corvane-sim runs a command against it, either in hidapi's place or emulated
at its device nodes for the system's own hidapi. Sample captures of real
stations are in /usr/share/corvane/rds.")

set(CPACK_DEBIAN_${java}_PACKAGE_SECTION java)
set(CPACK_DEBIAN_${java}_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_${java}_PACKAGE_DEPENDS "${corvane_exact}")
set(CPACK_DEBIAN_${java}_DESCRIPTION "RDS from Si470x USB FM receiver sticks (Java classes)
The Java classes through which a Java RDS decoder reads RDS groups and tuner
status from USB FM receiver sticks built on the Si4700/01/02/03 chip: they
load libcorvane.so, whose JNI binding they call.")
include(CPack)
