# Makes the import libraries of a DLL from the .def that chose its exports:
# on 32-bit x86 each __stdcall name gets its @N from the DLL's own symbol
# table (nm), so that callers' decorated references resolve to the plain
# export names. Writes OUT_DEF (the .def as shipped), OUT_LIB (the MinGW
# import library, replacing the one the linker wrote) and OUT_MSVC (the same
# library under the name Microsoft's linker looks for).
#
#   cmake -DDLL=... -DDEF=... -DNM=... -DDLLTOOL=... -DMACHINE=i386|i386:x86-64
#         -DOUT_DEF=... -DOUT_LIB=... -DOUT_MSVC=... -P ImportLib.cmake
foreach(var DLL DEF NM DLLTOOL MACHINE OUT_DEF OUT_LIB OUT_MSVC)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ImportLib.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS ${DEF} lines)
set(names)
set(library "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line MATCHES "^LIBRARY[ \t]+\"?([^\" \t]+)")
    set(library ${CMAKE_MATCH_1})
  elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" AND NOT line STREQUAL "EXPORTS")
    list(APPEND names ${line})
  endif()
endforeach()
if(library STREQUAL "" OR NOT names)
  message(FATAL_ERROR "${DEF}: no LIBRARY line or no exports")
endif()

set(decorated ${names})
set(kill_at)
if(MACHINE STREQUAL "i386")
  execute_process(COMMAND ${NM} --defined-only ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${DLL}")
  endif()
  set(decorated)
  foreach(name IN LISTS names)
    if(symbols MATCHES "[ \n]_${name}(@[0-9]+)\n")
      list(APPEND decorated "${name}${CMAKE_MATCH_1}")
    elseif(symbols MATCHES "[ \n]_${name}\n")
      list(APPEND decorated "${name}")
    else()
      message(FATAL_ERROR "${DLL} does not define ${name}, which ${DEF} exports")
    endif()
  endforeach()
  set(kill_at -k)
endif()

list(JOIN decorated "\n    " body)
file(WRITE ${OUT_DEF} "LIBRARY ${library}\nEXPORTS\n    ${body}\n")
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} ${kill_at} -d ${OUT_DEF} -D ${library} -l ${OUT_LIB}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUT_LIB}")
endif()
configure_file(${OUT_LIB} ${OUT_MSVC} COPYONLY)
