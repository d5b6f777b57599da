# Cross-compiles for the board: 32-bit ARM (armhf) running Debian 12, with Debian's cross toolchain
# and the armhf multiarch packages, which sit beside the native ones in /usr/lib/arm-linux-gnueabihf.
# scripts/cross-armhf installs them and configures with: cmake --toolchain cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes wherever ARM argument passing of a type changed in GCC 7.1 (every std::map use);
# everything here is built by GCC 12, so those notes only bury real warnings.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Libraries and CMake package files are looked up in the armhf multiarch directories, and
# pkg-config reads only the armhf .pc files: nothing from /usr/lib/x86_64-linux-gnu can be picked up.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(PKG_CONFIG_EXECUTABLE /usr/bin/arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for armhf")
# Boost.Log and Net-SNMP cannot be installed for armhf beside their native packages, so
# scripts/cross-armhf unpacks them under this root (build-armhf/armhf-root).
set(RFPROBE_ARMHF_UNPACKED_ROOT "" CACHE PATH "Root of the armhf packages unpacked by scripts/cross-armhf")
list(APPEND CMAKE_PREFIX_PATH ${RFPROBE_ARMHF_UNPACKED_ROOT}/usr)

# Build-time tools stay native: find_program finds /usr/bin/sdbus-c++-xml2cpp from the host's
# libsdbus-c++-bin. Never install libsdbus-c++-bin:armhf, it would replace that binary.

# The programs are copied to the board as built, so they get no RPATH into this machine's build tree.
set(CMAKE_SKIP_BUILD_RPATH ON)

# Test programs run under user-mode emulation, both for gtest_discover_tests and for ctest, finding
# the unpacked libraries through LD_LIBRARY_PATH. Without -L, qemu takes the armhf loader in /lib
# from libc6:armhf, which matches the libc it then loads; the cross toolchain's loader in
# /usr/arm-linux-gnueabihf is an older glibc build, and paired with that libc every program that
# starts a thread crashes.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static
    -E LD_LIBRARY_PATH=${RFPROBE_ARMHF_UNPACKED_ROOT}/usr/lib/arm-linux-gnueabihf)
