# Cross-building the Windows programs with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix: the posix thread model, which std::thread
# needs), linked statically so that the three .exe files are all there is to
# install, and run under wine where the build or the tests run them.
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DROVANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DROVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DROVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DROVANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DROVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLL beside the programs: the C, C++ and thread runtimes inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Through tools/wine-emulator.sh, which gives each test the wine prefix of
# its ctest slot when tools/test-windows.sh runs them side by side.
find_program(DROVANE_WINE NAMES wine wine64)
if(DROVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-emulator.sh ${DROVANE_WINE})
endif()
