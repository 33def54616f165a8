# Rebuilds the import library of TESKOR32.dll with the __stdcall names a
# C or C++ caller links against (_GetDIBWidth@4 -> export GetDIBWidth).
# The linker's own import library carries the plain names only.  Fails when
# an exported name has no __stdcall definition in the objects.
#   cmake -DDEF_FILE=... -DOBJECT_LIST=... -DNM=... -DDLLTOOL=... -DDLL_NAME=... -DOUTPUT=... -DWORK=... -P
include(${CMAKE_CURRENT_LIST_DIR}/ExportNames.cmake)
teskor_read_names(${DEF_FILE} names)

file(STRINGS ${OBJECT_LIST} objects)
execute_process(COMMAND ${NM} --defined-only ${objects} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed")
endif()

set(def "LIBRARY ${DLL_NAME}\nEXPORTS\n")
set(not_stdcall "")
foreach(name IN LISTS names)
  if(symbols MATCHES "[ \t]T _${name}@([0-9]+)\n")
    string(APPEND def "    ${name}@${CMAKE_MATCH_1}\n")
  else()
    list(APPEND not_stdcall ${name})
  endif()
endforeach()
if(not_stdcall)
  message(FATAL_ERROR "exports without a __stdcall definition: ${not_stdcall}")
endif()

file(WRITE ${WORK}/stdcall.def "${def}")
execute_process(COMMAND ${DLLTOOL} --kill-at -d ${WORK}/stdcall.def -D ${DLL_NAME} -l ${OUTPUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed")
endif()
