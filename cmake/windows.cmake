# What a Windows program of ours links besides its own libraries.

# SDL renames main to SDL_main; SDLmain's own main calls it.
find_library(AMTONE_SDLMAIN_LIBRARY SDLmain HINTS ${SDL_LIBRARY_DIRS} REQUIRED)

# A console program (no -mwindows: no window of its own for the text). The
# C and C++ runtimes and the thread library are linked in, so that the
# program needs no DLL but SDL's.
function(amtone_windows_program target)
  # The C runtime start-up in libmingw32 is what asks for main: it comes
  # first, so that SDLmain's main answers it.
  target_link_libraries(${target} PRIVATE mingw32 ${AMTONE_SDLMAIN_LIBRARY})
  target_link_options(${target} PRIVATE -static -mconsole)
endfunction()

# Every program of the build lands in one folder, with SDL.dll beside it as
# Windows looks for it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
find_file(AMTONE_SDL_DLL SDL.dll PATHS ${AMTONE_WINDOWS_DEPS}/bin NO_DEFAULT_PATH REQUIRED)
file(COPY ${AMTONE_SDL_DLL} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
