# Cross build for arm64 (a Raspberry Pi, an arm64 server) with Debian's
# g++-aarch64-linux-gnu. The C library and the C++ runtime come with the
# cross compiler; tinfo and GoogleTest come from arm64 packages unpacked
# into VARN_ARM64_SYSROOT (scripts/lib/arm64.sh makes it). The presets
# arm64 (build/arm64) and package-arm64 of CMakePresets.json use it:
#
#   cmake --preset arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(VARN_ARM64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/arm64-sysroot/root"
    CACHE PATH "The unpacked arm64 packages that VARN links against")
get_filename_component(VARN_ARM64_SYSROOT "${VARN_ARM64_SYSROOT}" ABSOLUTE)
if(NOT EXISTS "${VARN_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig/tinfo.pc")
  message(FATAL_ERROR "${VARN_ARM64_SYSROOT} holds no arm64 tinfo; scripts/package --arch arm64 "
                      "and scripts/test-vm make it (scripts/lib/arm64.sh)")
endif()

# Libraries and packages from the sysroot, programs from this machine.
set(CMAKE_FIND_ROOT_PATH "${VARN_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VARN_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VARN_ARM64_SYSROOT}")
# The linker resolves the libraries' own dependencies there too.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${VARN_ARM64_SYSROOT}/lib/aarch64-linux-gnu -Wl,-rpath-link,${VARN_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")

# The test binaries cannot run here: their tests are listed when ctest runs
# (in the arm64 guest), not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
