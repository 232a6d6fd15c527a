# Removes what `cmake --install` put in place, as its manifests in the build
# folder list it (install_manifest.txt, and install_manifest_COMPONENT.txt for
# a component installed by itself, such as the udev rule):
#
#   cmake -DBUILD_DIR=build -P cmake/QdxUninstall.cmake
#   (the target: cmake --build build --target uninstall)
#
# QDX_UNINSTALL_MANIFESTS in the environment, a colon-separated list of
# manifest files (a relative name is taken in the build folder), takes only
# those instead: QDX_UNINSTALL_MANIFESTS=install_manifest_udev.txt for the
# udev rule alone.
#
# Paths in a manifest already carry the DESTDIR of their installation. Besides
# the listed files it removes the bytecode python3 wrote for the package's
# listed .py files, and then the project's own folders (qdxlink, quodrix,
# __pycache__) when they are left empty; shared folders (bin, lib/cmake,
# share/man/man1, ...) stay, whoever made them. A file that was already gone
# is named and skipped; a file that cannot be removed fails the run, with
# everything it could remove removed.
if(NOT BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=<build folder> -P QdxUninstall.cmake")
endif()

if(NOT "$ENV{QDX_UNINSTALL_MANIFESTS}" STREQUAL "")
  string(REPLACE ":" ";" named "$ENV{QDX_UNINSTALL_MANIFESTS}")
  set(manifests "")
  foreach(manifest IN LISTS named)
    get_filename_component(manifest "${manifest}" ABSOLUTE BASE_DIR "${BUILD_DIR}")
    list(APPEND manifests "${manifest}")
    if(NOT EXISTS "${manifest}")
      message(FATAL_ERROR "QDX_UNINSTALL_MANIFESTS names ${manifest}, which does not exist; nothing removed.")
    endif()
  endforeach()
else()
  file(GLOB manifests "${BUILD_DIR}/install_manifest.txt" "${BUILD_DIR}/install_manifest_*.txt")
endif()
if(NOT manifests)
  message(FATAL_ERROR "Nothing to uninstall: ${BUILD_DIR} holds no install_manifest.txt "
                      "(cmake --install writes it).")
endif()

set(removed 0)
set(absent 0)
set(stuck "")
set(folders "")

foreach(manifest IN LISTS manifests)
  message(STATUS "Uninstalling what ${manifest} lists")
  file(STRINGS "${manifest}" files)
  foreach(f IN LISTS files)
    if(NOT IS_ABSOLUTE "${f}")
      continue()
    endif()
    get_filename_component(dir "${f}" DIRECTORY)
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
      if(IS_DIRECTORY "${f}" AND NOT IS_SYMLINK "${f}")
        message(WARNING "Not removed, a folder: ${f}")
        continue()
      endif()
      message(STATUS "Removing: ${f}")
      file(REMOVE "${f}")
      if(IS_SYMLINK "${f}" OR EXISTS "${f}")
        list(APPEND stuck "${f}")
        continue()
      endif()
      math(EXPR removed "${removed} + 1")
    else()
      message(STATUS "Already gone: ${f}")
      math(EXPR absent "${absent} + 1")
    endif()
    # The bytecode of an installed module (__pycache__/NAME.cpython-311.pyc).
    if(f MATCHES "\\.py$")
      get_filename_component(stem "${f}" NAME_WE)
      file(GLOB pycs "${dir}/__pycache__/${stem}.*.pyc")
      foreach(pyc IN LISTS pycs)
        message(STATUS "Removing: ${pyc}")
        file(REMOVE "${pyc}")
        if(EXISTS "${pyc}")
          list(APPEND stuck "${pyc}")
        endif()
      endforeach()
      list(APPEND folders "${dir}/__pycache__")
    endif()
    list(APPEND folders "${dir}")
  endforeach()
endforeach()

# The project's own folders, deepest first, each removed only when empty;
# the walk up stops at the first folder that is not the project's.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(dir IN LISTS folders)
  while(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    get_filename_component(name "${dir}" NAME)
    if(NOT name MATCHES "^(qdxlink|quodrix|__pycache__)$")
      break()
    endif()
    file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(left)
      break()
    endif()
    message(STATUS "Removing the empty folder: ${dir}")
    # rmdir: removes nothing but an empty folder, whatever appears meanwhile.
    execute_process(COMMAND rmdir -- "${dir}" RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      break()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()

message(STATUS "Removed ${removed} files; ${absent} were already gone")
if(stuck)
  list(JOIN stuck "\n  " text)
  message(FATAL_ERROR "Could not remove (run as the user who installed, e.g. with sudo):\n  ${text}")
endif()
