set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# clang, as the phone's own build uses, against Debian's cross C library and
# libstdc++ and the cross binutils.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy CACHE FILEPATH "")
set(CMAKE_NM aarch64-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_AR aarch64-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB aarch64-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs run on Debian's arm64 multiarch libraries (/lib/aarch64-linux-gnu,
# installed by scripts/setup with arm64 EGL and GLES): loader, C library and
# GL all from there. The cross sysroot's C library is only linked against;
# mixing its loader or libraries with the multiarch ones at run time hangs
# every program that starts a thread: "-L /usr/aarch64-linux-gnu" loads that
# tree's ld-linux (2.36-8cross1), which then finds the multiarch libc.so.6
# (2.36-9+deb12u15) through qemu's fallback to the host path, and the first
# pthread_create never returns (also in a program that only starts and
# joins one thread; with one tree for both, "-L /" or the cross tree with
# its own lib folder first, it returns).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/)
