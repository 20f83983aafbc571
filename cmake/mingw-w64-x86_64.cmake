# Cross-builds for Windows on x86-64 with Debian's mingw-w64 (posix threads) and runs what the
# build and the tests execute through Wine. scripts/setup-windows.sh provides ICU, GoogleTest
# and the Wine prefix under build/ before the first configure.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)

# Backtraces name functions through the system's symbol helper, which under Wine reads DWARF up
# to version 4; g++ 12 writes version 5 unless told otherwise.
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -gdwarf-4")

# Every .exe carries libstdc++, libgcc and winpthreads, so neither Wine nor a user's machine
# needs a runtime DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

get_filename_component(_integrations_build_dir "${CMAKE_CURRENT_LIST_DIR}/../build" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${_integrations_build_dir}/windows-deps/icu
                         ${_integrations_build_dir}/windows-deps/googletest)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian keeps wine64 out of PATH. The environment is set here rather than in a preset so that
# ninja and ctest run by hand behave the same: the project's own prefix, no display (console
# programs need none) and no debug chatter mixed into the programs' output.
find_program(INTEGRATIONS_WINE64 wine64 HINTS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    WINEPREFIX=${_integrations_build_dir}/wine-prefix WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml= ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${INTEGRATIONS_WINE64})
