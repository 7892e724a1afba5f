# i386 build on an x86-64 Linux machine with Debian's g++-multilib: 4-byte
# pointers, 32-bit long and size_t, the i386 C and C++ libraries.
#
# Marked as a cross build so that tests and test discovery run through
# CMAKE_CROSSCOMPILING_EMULATOR when one is given (qemu-i386-static where the
# kernel runs no i386 programs); without one they run directly.
# GoogleTest has no i386 package here: configure with
# -DCORVANE_GTEST_SOURCE=<googletest source tree> to build it alongside.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
