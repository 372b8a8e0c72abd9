set(AMTONE_MINGW_HOST i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# 32-bit x86 computes in the x87 unit by default, whose 80-bit registers
# round floats and doubles differently from every other build: the tone and
# the picture would change. SSE2 arithmetic rounds each operation to its type.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
