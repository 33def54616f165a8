# What the Windows build hands to Windows programmers, after TESKOR32.dll
# and its MinGW import library are made:
#   - in Release builds the module stripped, its debug information kept in
#     bin/TESKOR32.dll.debug and named by a .gnu_debuglink section;
#   - TESKOR32.def, the module definition with the __stdcall argument sizes
#     (GetDIBWidth@4), and TESKOR32.lib, an import library in the format of
#     Visual C++ made from it (when llvm-dlltool is found);
#   - the folder dist/TESKOR32-<version>-win32 with the module, the header,
#     both import libraries, the .def and README.md, and its zip.

set(TESKOR_DIST_NAME TESKOR32-${PROJECT_VERSION}-win32)
set(TESKOR_DIST_DIR ${CMAKE_BINARY_DIR}/dist/${TESKOR_DIST_NAME})
set(TESKOR_DEF_DECORATED ${CMAKE_BINARY_DIR}/stdcall.def)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/dist)

find_program(TESKOR_OBJCOPY NAMES ${CMAKE_OBJCOPY} i686-w64-mingw32-objcopy)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  if(NOT TESKOR_OBJCOPY)
    message(FATAL_ERROR "objcopy is needed to strip the Release module")
  endif()
  # After the import library is made: POST_BUILD commands run in order.
  add_custom_command(TARGET teskor32 POST_BUILD
    COMMAND ${TESKOR_OBJCOPY} --only-keep-debug TESKOR32.dll TESKOR32.dll.debug
    COMMAND ${TESKOR_OBJCOPY} --strip-all --add-gnu-debuglink=TESKOR32.dll.debug TESKOR32.dll
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    VERBATIM)
endif()

find_program(TESKOR_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
set(TESKOR_MSVC_LIB ${CMAKE_BINARY_DIR}/TESKOR32.lib)
if(TESKOR_LLVM_DLLTOOL)
  # -k: the library resolves _GetDIBWidth@4 and imports GetDIBWidth.
  add_custom_command(TARGET teskor32 POST_BUILD
    COMMAND ${TESKOR_LLVM_DLLTOOL} -m i386 -k -d ${TESKOR_DEF_DECORATED} -D TESKOR32.dll -l ${TESKOR_MSVC_LIB}
    VERBATIM)
else()
  message(STATUS "llvm-dlltool not found: no TESKOR32.lib for Visual C++")
endif()

set(dist_files
  $<TARGET_FILE:teskor32>
  ${CMAKE_SOURCE_DIR}/include/teskor32.h
  $<TARGET_LINKER_FILE:teskor32>)
if(TESKOR_LLVM_DLLTOOL)
  list(APPEND dist_files ${TESKOR_MSVC_LIB})
endif()
add_custom_target(teskor32_dist ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TESKOR_DIST_DIR} ${TESKOR_DIST_DIR}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TESKOR_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${dist_files} ${TESKOR_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${TESKOR_DEF_DECORATED} ${TESKOR_DIST_DIR}/TESKOR32.def
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/windows.md ${TESKOR_DIST_DIR}/README.md
  COMMAND ${CMAKE_COMMAND} -E tar cf ${TESKOR_DIST_NAME}.zip --format=zip ${TESKOR_DIST_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/dist
  COMMENT "Distributable ${TESKOR_DIST_NAME}.zip"
  VERBATIM)
add_dependencies(teskor32_dist teskor32)
