set(AMTONE_MINGW_HOST i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# 32-bit x86 computes in the x87 unit by default, whose 80-bit registers
# round floats and doubles differently from every other build: the tone and
# the picture would change. SSE2 arithmetic rounds each operation to its type.
#
# Windows starts a 32-bit thread with its stack aligned to 4 bytes, and
# SSE2's aligned loads and stores fault below 16: each function that keeps
# such a value on its stack realigns it first (-mstackrealign, a few
# instructions where it is needed). GCC for mingw-w64 does so by default;
# said here, since the threads that PortAudio's hosts and the pipe reader
# start begin so aligned (tests/thread_stack_test.cpp runs code built with
# these flags on them).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
