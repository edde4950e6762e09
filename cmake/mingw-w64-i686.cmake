# Cross build for 32-bit Windows with Debian's MinGW-w64 toolchain (g++-mingw-w64-i686-posix).
# How each binary takes the GCC runtime is set in windows-program.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KESTAVOR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTAVOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTAVOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTAVOR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTAVOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine.
find_program(KESTAVOR_WINE wine)
if(KESTAVOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTAVOR_WINE})
endif()

# <windows.h> without its min and max macros and rarely used parts.
set(CMAKE_C_FLAGS_INIT "-DNOMINMAX -DWIN32_LEAN_AND_MEAN")
set(CMAKE_CXX_FLAGS_INIT "-DNOMINMAX -DWIN32_LEAN_AND_MEAN")
