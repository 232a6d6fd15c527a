# qdx_pkg_config(TEMPLATE FILE VAR): configures the pkg-config template
# TEMPLATE into FILE in the current binary folder and installs it to
# LIBDIR/pkgconfig. The template takes @VAR_PC_PREFIX@, @VAR_PC_LIBDIR@ and
# @VAR_PC_INCLUDEDIR@.
#
# The prefix is found from the file's own place (${pcfiledir}), so that an
# installation to another prefix, or moved with DESTDIR, still describes
# itself. Absolute library or include folders are written as they are.
function(qdx_pkg_config template file var)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(${var}_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(${var}_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(${var}_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  else()
    file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(${var}_PC_PREFIX "\${pcfiledir}/${up}")
    set(${var}_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(${var}_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${file} @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
