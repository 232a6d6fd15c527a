# Checks that a shared library's dynamic symbol table defines exactly the
# expected functions (besides the version node that carries them): no more
# (no C++ symbols of the implementation) and no fewer.
#
#   cmake -DLIB=path -DNM=nm -DEXPECTED="a;b;c" -P CheckExports.cmake
#   cmake -DLIB=file.dll -DOBJDUMP=objdump ... (a Windows DLL's export table)
#   cmake -DLIB=path -DNM=nm -DHEADER=path -DAPI=MACRO -DPREFIX=name_prefix
#         [-DMIN_COUNT=n] -P CheckExports.cmake
#
# With HEADER, the expected functions are those the header declares with the
# export macro API ("MACRO type prefix_name(" on one line; the prefix keeps
# the macro's own definition out); MIN_COUNT guards against a pattern that
# silently stops matching the header's declarations.
if(DEFINED HEADER)
  file(READ ${HEADER} header)
  string(REGEX MATCHALL "${API}[^;(]*[ *\n](${PREFIX}[A-Za-z_0-9]*)\\(" decls "${header}")
  set(want "")
  foreach(decl IN LISTS decls)
    string(REGEX MATCH "(${PREFIX}[A-Za-z_0-9]*)\\($" name "${decl}")
    list(APPEND want ${CMAKE_MATCH_1})
  endforeach()
  list(LENGTH want count)
  if(DEFINED MIN_COUNT AND count LESS MIN_COUNT)
    message(FATAL_ERROR "found only ${count} declarations in ${HEADER}: ${want}")
  endif()
else()
  set(want ${EXPECTED})
endif()

set(found "")
if(DEFINED OBJDUMP)
  # The name pointer table of `objdump -p`: "\t[   0] name" lines. A name
  # that kept its @N would not match the expected plain name.
  execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIB}")
  endif()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${out}")
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND found ${CMAKE_MATCH_1})
    endif()
  endforeach()
else()
  execute_process(COMMAND ${NM} -D --defined-only ${LIB}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIB}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
      if(CMAKE_MATCH_1 STREQUAL "A")
        continue()  # the version node
      endif()
      list(APPEND found ${CMAKE_MATCH_2})
    endif()
  endforeach()
endif()

list(SORT found)
list(SORT want)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${want}")
endif()
message(STATUS "exports: ${found}")
