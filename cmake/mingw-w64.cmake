# Cross-compiling nvx for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix: C++20 and std::thread):
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Programs are linked statically, so each .exe runs on its own (also under
# Wine). Libraries built for Windows (libarchive, Qt) are found below the
# folders in NVX_WIN_PREFIX_PATH (a list; the libarchive cache of
# scripts/build-windows-deps.sh is added by default).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NVX_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${NVX_MINGW_TRIPLE}-gcc-posix ${NVX_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${NVX_MINGW_TRIPLE}-g++-posix ${NVX_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${NVX_MINGW_TRIPLE}-windres windres)
set(CMAKE_AR ${NVX_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${NVX_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT DEFINED NVX_WIN_PREFIX_PATH)
  if(DEFINED ENV{NVX_WIN_DEPS})
    set(NVX_WIN_PREFIX_PATH "$ENV{NVX_WIN_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(NVX_WIN_PREFIX_PATH "$ENV{XDG_CACHE_HOME}/nvx/windows-deps")
  else()
    set(NVX_WIN_PREFIX_PATH "$ENV{HOME}/.cache/nvx/windows-deps")
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${NVX_MINGW_TRIPLE} ${NVX_WIN_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the test programs that gtest_discover_tests lists.
find_program(NVX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NVX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NVX_WINE})
endif()
