# Windows builds (mingw-w64): how our DLLs and programs are linked.
#
# qdx_windows_dll(target DEF file.def DESCRIPTION "text")
#   Exports exactly the names the .def lists, undecorated on 32-bit x86 as on
#   x86-64 (__stdcall names lose their @N), adds a version resource, links
#   the MinGW runtime (libgcc, libstdc++, winpthread) in so that the DLL
#   imports only Windows system DLLs and the DLLs we name, and replaces the
#   linker's import library with one made from the .def (cmake/windows/
#   ImportLib.cmake), written twice: lib<name>.dll.a for MinGW and <name>.lib
#   for Microsoft's linker.
# qdx_windows_program(target DESCRIPTION "text")
#   The version resource of an .exe.
# Every program and DLL of a Windows build links the MinGW runtime in (-static
# makes the linker take libgcc, libstdc++ and winpthread as archives; Windows'
# own DLLs are import libraries and stay DLLs), so that nothing beyond
# Windows itself has to be installed beside them.
if(NOT WIN32)
  return()
endif()

add_link_options(-static -static-libgcc -static-libstdc++)

enable_language(RC)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  set(QDX_DLLTOOL_MACHINE i386)
else()
  set(QDX_DLLTOOL_MACHINE i386:x86-64)
endif()
find_program(QDX_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool dlltool REQUIRED)

# The file name of target without its suffix, in out.
function(qdx_output_name target out)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(qdx_windows_resource target file type description)
  set(QDX_RC_FILE ${file})
  set(QDX_RC_TYPE ${type})
  set(QDX_RC_DESCRIPTION "${description}")
  get_filename_component(QDX_RC_NAME ${file} NAME_WE)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

function(qdx_windows_dll target)
  cmake_parse_arguments(ARG "" "DEF;DESCRIPTION" "" ${ARGN})
  qdx_output_name(${target} name)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_sources(${target} PRIVATE ${ARG_DEF})
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--kill-at)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_DEF})
  qdx_windows_resource(${target} ${name}.dll VFT_DLL "${ARG_DESCRIPTION}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${target}> -DDEF=${ARG_DEF} -DNM=${CMAKE_NM}
            -DDLLTOOL=${QDX_DLLTOOL} -DMACHINE=${QDX_DLLTOOL_MACHINE}
            -DOUT_DEF=$<TARGET_LINKER_FILE_DIR:${target}>/${name}.decorated.def
            -DOUT_LIB=$<TARGET_LINKER_FILE:${target}>
            -DOUT_MSVC=$<TARGET_LINKER_FILE_DIR:${target}>/${name}.lib
            -P ${PROJECT_SOURCE_DIR}/cmake/windows/ImportLib.cmake
    VERBATIM)
endfunction()

function(qdx_windows_program target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  qdx_output_name(${target} name)
  qdx_windows_resource(${target} ${name}.exe VFT_APP "${ARG_DESCRIPTION}")
endfunction()
