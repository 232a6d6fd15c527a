# Checks that libqdxcontrol.so exports exactly the functions its header
# declares, no more (no C++ symbols of the command layer) and no fewer.
#   cmake -DLIB=path -DHEADER=qdxcontrol.h -DNM=nm -P CheckExports.cmake
file(READ ${HEADER} header)
string(REGEX MATCHALL "QDXCONTROL_API[^;(]*[ *](qdxc_[a-z_0-9]+)\\(" decls "${header}")
set(want "")
foreach(decl IN LISTS decls)
  string(REGEX MATCH "(qdxc_[a-z_0-9]+)\\($" name "${decl}")
  list(APPEND want ${CMAKE_MATCH_1})
endforeach()
list(LENGTH want count)
if(count LESS 30)
  message(FATAL_ERROR "found only ${count} declarations in ${HEADER}: ${want}")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    if(CMAKE_MATCH_1 STREQUAL "A")
      continue()  # the version node
    endif()
    list(APPEND found ${CMAKE_MATCH_2})
  endif()
endforeach()

list(SORT found)
list(SORT want)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "exported: ${found}\ndeclared: ${want}")
endif()
message(STATUS "exports: ${found}")
