# The tests of the Windows build, run under Wine.
#
# AMTONE_LINUX_BUILD names a Linux build of the same source: the end-to-end
# tests compare the window with the one it draws and use its test tools.

# No Windows build of GoogleTest is packaged; Debian's GoogleTest package
# ships its sources, which build here like ours.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(AMTONE_LINUX_BUILD "" CACHE PATH "A Linux build of amtone, for the tests' tools")
# The loader of the build's architecture: Wine's 64-bit one, or its 32-bit
# one for i686. Both run in a 64-bit prefix (scripts/windows/wine-prefix.sh),
# as a 32-bit program runs on 64-bit Windows.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(default_wine /usr/lib/wine/wine)
else()
  set(default_wine /usr/lib/wine/wine64)
endif()
set(AMTONE_WINE ${default_wine} CACHE FILEPATH "The wine loader")
set(AMTONE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "The Wine prefix the tests run in")
set(WINE_ENV WINEPREFIX=${AMTONE_WINE_PREFIX} WINEDEBUG=-all)

add_executable(unit_tests ${UNIT_TEST_SOURCES} thread_stack_test.cpp windows_test_main.cpp)
target_include_directories(unit_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(unit_tests PRIVATE amtone_core gtest)
target_link_options(unit_tests PRIVATE -static ${UNIT_TEST_LINK_OPTIONS})

add_executable(audio_layer_tests audio_layer_test.cpp)
target_include_directories(audio_layer_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(audio_layer_tests PRIVATE amtone_platform gtest gtest_main)
target_link_options(audio_layer_tests PRIVATE -static)

foreach(suite unit_tests audio_layer_tests)
  add_test(NAME windows_${suite} COMMAND ${AMTONE_WINE} $<TARGET_FILE:${suite}>)
  set_tests_properties(windows_${suite} PROPERTIES ENVIRONMENT "${WINE_ENV}" TIMEOUT 300)
endforeach()

find_program(PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME e2e_windows
         COMMAND ${PYTHON3} -m unittest -v test_windows
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
set_tests_properties(e2e_windows PROPERTIES TIMEOUT 600 ENVIRONMENT
  "${WINE_ENV};AMTONE_WINE=${AMTONE_WINE};AMTONE_EXE=$<TARGET_FILE:amtone>;AMTONE_ZIP=${CMAKE_BINARY_DIR}/../amtone-windows-${CMAKE_SYSTEM_PROCESSOR}.zip;AMTONE_OBJDUMP=${CMAKE_OBJDUMP};AMTONE_BIN=${AMTONE_LINUX_BUILD}/amtone;AMTONE_FLIP_PROBE=${AMTONE_LINUX_BUILD}/tests/libflip_probe.so;AMTONE_XWIN_TOOL=${AMTONE_LINUX_BUILD}/tests/xwin_tool")
