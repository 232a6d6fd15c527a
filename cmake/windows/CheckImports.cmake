# Checks that a Windows binary imports only Windows system DLLs and the DLLs
# named in ALLOWED (nothing of the MinGW runtime: libgcc, libstdc++ and
# winpthread are linked in), as `objdump -p` lists its imports.
#
#   cmake -DFILE=x.dll -DOBJDUMP=objdump [-DALLOWED="FTD2XX.dll;qdxlink.dll"] -P CheckImports.cmake
cmake_policy(SET CMP0057 NEW)
set(system
  kernel32.dll ntdll.dll msvcrt.dll advapi32.dll user32.dll gdi32.dll setupapi.dll cfgmgr32.dll
  version.dll shell32.dll ole32.dll comctl32.dll comdlg32.dll shlwapi.dll uxtheme.dll ws2_32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${FILE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${out}")
set(allowed ${system})
foreach(dll IN LISTS ALLOWED)
  string(TOLOWER ${dll} dll)
  list(APPEND allowed ${dll})
endforeach()
set(bad "")
set(all "")
foreach(entry IN LISTS names)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  list(APPEND all ${dll})
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST allowed)
    list(APPEND bad ${dll})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${FILE} imports ${bad}, which a Windows PC may not have (all imports: ${all})")
endif()
message(STATUS "${FILE} imports: ${all}")
