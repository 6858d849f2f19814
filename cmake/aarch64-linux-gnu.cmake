# Cross build for arm64 (aarch64-linux-gnu) with Debian's g++ 12 cross compiler and the arm64
# libraries of Debian's multiarch (the ":arm64" development packages). Programs built here run on
# this machine under qemu-user: CTest starts every test through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++-12)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# The loader and libraries of the arm64 packages live in the host's own /lib and /usr/lib
# (multiarch), so qemu needs no separate root. Keep it so: with the cross compiler's own copy
# (qemu-aarch64 -L /usr/aarch64-linux-gnu) a program that starts a thread can hang.
find_program(QUIBREL_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIBREL_QEMU_AARCH64})

# Headers and libraries come only from the arm64 side; programs (cmake, python3, ...) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
