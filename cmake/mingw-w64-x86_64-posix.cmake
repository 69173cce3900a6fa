# Cross compiler for the Windows build of the Qt-free parts: mingw-w64 with POSIX threads (so
# std::thread and std::mutex work), Debian package g++-mingw-w64-x86-64-posix. Test programs run
# under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(LANTERNWICK_WINE wine)
if(LANTERNWICK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LANTERNWICK_WINE})
endif()
