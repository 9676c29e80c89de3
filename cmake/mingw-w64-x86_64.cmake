# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the
# "posix" thread model, which std::thread and std::mutex need). The programs
# are linked statically, so that they run under Wine or on a bare Windows
# without the compiler's run-time DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SW_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SW_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and test discovery run the programs under Wine. The caller chooses
# the prefix (WINEPREFIX); scripts/test-wine makes a throw-away one.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
