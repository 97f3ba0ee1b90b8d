# Cross build for Raspberry Pi OS 32-bit (armhf); see cross-toolchain.cmake.
#
# The toolchain's crt objects, libgcc and dynamic loader are ARMv7 (Thumb-2) code, so the
# result needs a Pi 2 or later; a Pi 1 or Zero (ARMv6) cannot run it.
set(VV_DEB_ARCHITECTURE armhf)
# The name the sysroot had when armhf was the only cross target.
if(NOT VV_SYSROOT AND VV_ARMHF_SYSROOT)
  set(VV_SYSROOT "${VV_ARMHF_SYSROOT}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
