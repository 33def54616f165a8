# Cross-build of TESKOR32.dll for 32-bit Windows with mingw-w64 (i686).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The win32 thread model keeps the module free of a threads runtime DLL, so
# it imports only system DLLs.  TESKOR_MINGW_PREFIX picks another toolchain
# prefix (e.g. /opt/mingw/bin/i686-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT TESKOR_MINGW_PREFIX)
  set(TESKOR_MINGW_PREFIX i686-w64-mingw32)
endif()

find_program(TESKOR_MINGW_CC NAMES ${TESKOR_MINGW_PREFIX}-gcc-win32 ${TESKOR_MINGW_PREFIX}-gcc REQUIRED)
find_program(TESKOR_MINGW_CXX NAMES ${TESKOR_MINGW_PREFIX}-g++-win32 ${TESKOR_MINGW_PREFIX}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${TESKOR_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TESKOR_MINGW_CXX})
set(CMAKE_RC_COMPILER ${TESKOR_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TESKOR_MINGW_PREFIX}-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${TESKOR_MINGW_PREFIX}-ranlib CACHE FILEPATH "ranlib")
set(TESKOR_OBJDUMP ${TESKOR_MINGW_PREFIX}-objdump CACHE STRING "objdump of the cross tools")
set(TESKOR_DLLTOOL ${TESKOR_MINGW_PREFIX}-dlltool CACHE STRING "dlltool of the cross tools")

set(CMAKE_FIND_ROOT_PATH /usr/${TESKOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TESKOR_WINE wine)
  if(TESKOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TESKOR_WINE})
  endif()
endif()
