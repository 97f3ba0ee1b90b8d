# Cross build for Raspberry Pi OS 32-bit (armhf, bookworm) with Debian's cross toolchain
# (crossbuild-essential-armhf) against the sysroot that scripts/armhf-sysroot.sh makes.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DVV_ARMHF_SYSROOT=<dir> ...
#
# The toolchain's crt objects, libgcc and dynamic loader are ARMv7 (Thumb-2) code, so the
# result needs a Pi 2 or later; a Pi 1 or Zero (ARMv6) cannot run it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(NOT VV_ARMHF_SYSROOT)
  if(DEFINED ENV{VV_ARMHF_SYSROOT})
    set(VV_ARMHF_SYSROOT "$ENV{VV_ARMHF_SYSROOT}")
  else()
    set(VV_ARMHF_SYSROOT /var/cache/vezevizevovar-sysroot/bookworm-armhf)
  endif()
endif()
set(VV_ARMHF_SYSROOT "${VV_ARMHF_SYSROOT}" CACHE PATH "armhf sysroot made by scripts/armhf-sysroot.sh")
if(NOT EXISTS "${VV_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf")
  message(FATAL_ERROR "No armhf sysroot at ${VV_ARMHF_SYSROOT}: run scripts/armhf-sysroot.sh")
endif()
# try_compile projects read this file again without our cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VV_ARMHF_SYSROOT)

set(CMAKE_SYSROOT "${VV_ARMHF_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${VV_ARMHF_SYSROOT}")
# Build tools come from the build machine, everything linked in from the sysroot.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${VV_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${VV_ARMHF_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VV_ARMHF_SYSROOT}")

# Read by the packaging: the Debian architecture of what this toolchain builds.
set(VV_DEB_ARCHITECTURE armhf)
