# Cross-building for Windows with Debian's mingw-w64 compilers. Included by
# the per-architecture toolchain files, which set AMTONE_MINGW_HOST.
#
# AMTONE_WINDOWS_DEPS names the folder that scripts/windows/build-deps.sh
# built PortAudio and SDL into.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: std::thread and std::mutex exist only there. Named
# in full, since installing a win32 variant switches the plain names.
set(CMAKE_C_COMPILER ${AMTONE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AMTONE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${AMTONE_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${AMTONE_MINGW_HOST} ${AMTONE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the Windows builds of the libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${AMTONE_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AMTONE_MINGW_HOST AMTONE_WINDOWS_DEPS)
