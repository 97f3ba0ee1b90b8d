# Cross build for Raspberry Pi OS 64-bit (arm64); see cross-toolchain.cmake.
set(VV_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
