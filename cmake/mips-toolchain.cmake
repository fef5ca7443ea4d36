# Cross build of the user-space driver and its tests for the target:
# 32-bit MIPS32r2, big-endian, o32 ABI, Debian's mips-linux-gnu toolchain.
# Executables are static and run under qemu-mips-static, which ctest (and the
# test discovery) uses as the emulator; the machine has no binfmt_misc, so a
# binary started directly fails with "Exec format error".
#
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-toolchain.cmake
#
# User space on the target is hard-float and position-independent, so only the
# language flags of the kernel build apply here, not its code generation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(POE_MIPS_PREFIX mips-linux-gnu- CACHE STRING "Prefix of the MIPS cross tools")
set(CMAKE_C_COMPILER ${POE_MIPS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${POE_MIPS_PREFIX}g++)

set(POE_MIPS_ARCH_FLAGS "-march=mips32r2 -mabi=32 -EB")
set(CMAKE_C_FLAGS_INIT "${POE_MIPS_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${POE_MIPS_ARCH_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${POE_MIPS_ARCH_FLAGS} -static")

set(CMAKE_FIND_ROOT_PATH /usr/mips-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(POE_QEMU_MIPS qemu-mips-static PATHS /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(POE_QEMU_MIPS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${POE_QEMU_MIPS})
endif()
