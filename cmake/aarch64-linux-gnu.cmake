# Cross-compiling for 64-bit Arm on a Debian 12 amd64 machine, with Debian's
# cross compiler (g++-aarch64-linux-gnu) and the arm64 -dev packages
# installed through multiarch (libpng-dev:arm64 and the like). The programs
# and tests run under qemu-user (scripts/test_arm64.sh installs all of it):
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(STRIVANE_CROSS_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${STRIVANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${STRIVANE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${STRIVANE_CROSS_TRIPLET})

# The cross C library lives in /usr/aarch64-linux-gnu; the -dev packages put
# their headers in /usr/include (shared by every architecture, or under
# /usr/include/aarch64-linux-gnu) and their libraries in
# /usr/lib/aarch64-linux-gnu. Searching below "/" with the library
# architecture set finds those and never the machine's own amd64 ones.
set(CMAKE_FIND_ROOT_PATH /usr/${STRIVANE_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the arm64 packages' .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${STRIVANE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Tests, and GoogleTest's listing of them, run under qemu-user. The arm64
# loader and C library it loads are libc6:arm64's, at their multiarch paths
# ("-L /"): the cross compiler's own copy in /usr/aarch64-linux-gnu is of
# another build, and its loader would still take libc.so.6 from multiarch
# through the machine's ld.so.cache; a process of the two mixed hangs in
# fork's child.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/)
