# Cross build for a Raspberry Pi OS architecture with Debian's cross toolchain
# (crossbuild-essential-<arch> of the release that builds) against a sysroot of that release
# and architecture made by `scripts/root.sh sysroot RELEASE ARCH`. Included by
# toolchain-armhf.cmake and toolchain-arm64.cmake, which set VV_DEB_ARCHITECTURE.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-<arch>.cmake -DVV_SYSROOT=<dir> ...
set(vv_triplet_armhf arm-linux-gnueabihf)
set(vv_triplet_arm64 aarch64-linux-gnu)
set(vv_processor_armhf arm)
set(vv_processor_arm64 aarch64)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${vv_processor_${VV_DEB_ARCHITECTURE}})
set(CMAKE_LIBRARY_ARCHITECTURE ${vv_triplet_${VV_DEB_ARCHITECTURE}})
set(CMAKE_C_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-g++)

if(NOT VV_SYSROOT AND DEFINED ENV{VV_SYSROOT})
  set(VV_SYSROOT "$ENV{VV_SYSROOT}")
endif()
set(VV_SYSROOT "${VV_SYSROOT}" CACHE PATH "sysroot made by scripts/root.sh sysroot RELEASE ${VV_DEB_ARCHITECTURE}")
if(NOT EXISTS "${VV_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  message(FATAL_ERROR "No ${VV_DEB_ARCHITECTURE} sysroot at '${VV_SYSROOT}': "
                      "run scripts/root.sh sysroot RELEASE ${VV_DEB_ARCHITECTURE} and pass its path as VV_SYSROOT")
endif()
# try_compile projects read this file again without our cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VV_SYSROOT)

set(CMAKE_SYSROOT "${VV_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${VV_SYSROOT}")
# Build tools come from the build machine, everything linked in from the sysroot.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${VV_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:${VV_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VV_SYSROOT}")
