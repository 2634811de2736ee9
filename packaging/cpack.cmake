# `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# makes corvane_<version>_<arch>.deb. One package holds everything the build
# installs, so whatever install rule a target has, it lands in the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane developers")
set(CPACK_PACKAGE_CONTACT "Corvane developers <corvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# CPack puts the summary first and indents the rest.
set(CPACK_PACKAGE_DESCRIPTION "libcorvane.so receives RDS groups and tuner status from USB FM receiver
sticks built on the Si4700/01/02/03 chip, through hidapi, for a Java RDS
decoder that loads it through JNI or for a C program.

The package also holds the C header with the pkg-config and CMake files,
the Java host classes, the corvane-rds command-line receiver, a simulated
receiver with its corvane-sim runner, and a udev rule that gives the user
at the seat access to the sticks.")
# The package's files are the configured install: the prefix and the
# directories GNUInstallDirs chose for it (the multiarch library directory
# for /usr on Debian), with no RPATH in the tools there.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the ELF files (hidapi's library for libcorvane.so), and
# the shlibs file from the versioned sonames. The libraries in the linker's
# directory want the ldconfig trigger; CPack's own postinst and postrm call
# ldconfig besides, which does no harm.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships stripped programs and libraries, and directories 0755
# whatever the packager's umask.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
