# Installs the build into a fresh prefix and builds a client against the
# installed tree twice: through find_package(teskor32) and through
# pkg-config.  Both must run and print what the library computed; the
# installed tool must run and have its man page and completion beside it.
# Needs BUILD_DIR, SOURCE_DIR, WORK_DIR; CLIENT_FLAGS go to the clients'
# compiler and linker (the sanitizers of an instrumented library).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(expected "2x1 24 bits, version 4096, first pixel 245 235 225")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/teskor32.h lib/pkgconfig/teskor32.pc lib/cmake/teskor32/teskor32Config.cmake
             bin/teskor share/man/man1/teskor.1 share/bash-completion/completions/teskor)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# find_package
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install -B ${WORK_DIR}/client -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_C_FLAGS=${CLIENT_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CLIENT_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/client)
run(${WORK_DIR}/client/client)
if(NOT out MATCHES "${expected}")
  message(FATAL_ERROR "find_package client printed: ${out}")
endif()

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --cflags --libs teskor32)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(client_flags UNIX_COMMAND "${CLIENT_FLAGS}")
run(cc ${client_flags} ${SOURCE_DIR}/tests/install/client.c ${flags} -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/client_pc)
run(${WORK_DIR}/client_pc)
if(NOT out MATCHES "${expected}")
  message(FATAL_ERROR "pkg-config client printed: ${out}")
endif()

# The tool's own sources build against the installed package alone (the
# generated table of bound exports comes from the build; no other format
# library is asked for).
file(GLOB tool_sources ${SOURCE_DIR}/tools/*.cpp)
run(c++ -std=c++20 ${client_flags} -I${SOURCE_DIR}/tools -I${BUILD_DIR}/tools/generated ${tool_sources} ${flags}
    -lpng -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/teskor_pc)
run(${WORK_DIR}/teskor_pc --version)
if(NOT out MATCHES "DIBGetVersion 0x1000")
  message(FATAL_ERROR "teskor built against the package printed: ${out}")
endif()

# The installed tool uses the installed library.
run(${prefix}/bin/teskor --version)
if(NOT out MATCHES "DIBGetVersion 0x1000")
  message(FATAL_ERROR "teskor --version printed: ${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
