# Cross build for Linux arm64 (scripts/build-wheel): Debian's cross compiler
# (g++-aarch64-linux-gnu, with its own C library and libstdc++), the arm64
# development packages unpacked into a sysroot, and qemu-user to run what
# the build itself must run on the target (the stub writer imports the
# build-only extension).
#   -DREVIZER_SYSROOT=DIR         the unpacked arm64 packages
#   -DREVIZER_TARGET_PYTHON=FILE  an arm64 Python 3.14 (run under qemu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# try_compile projects read this file again: hand them the settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REVIZER_SYSROOT REVIZER_TARGET_PYTHON)
if(NOT IS_DIRECTORY "${REVIZER_SYSROOT}")
  message(FATAL_ERROR "REVIZER_SYSROOT must name the arm64 sysroot (scripts/build-wheel makes it)")
endif()
set(CMAKE_SYSROOT "${REVIZER_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The build machine's pkg-config, reading only the sysroot's package files.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${REVIZER_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${REVIZER_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${REVIZER_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot's libraries are found by qemu's loader prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${REVIZER_SYSROOT}")
