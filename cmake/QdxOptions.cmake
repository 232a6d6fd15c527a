# Build options. Each part is on or off by choice; a part that is on with a
# dependency missing stops the configuration with the Debian package to
# install, so that nothing (and no test) silently drops out of a build.
#
#   QDX_GUI     the class-library layer (Qt 6 Widgets on Linux, the Windows API on
#               Windows) and the Quodrix panel
#   QDX_SIM     the simulated controller qdxsim
#   QDX_TOOLS   qdxctl and the udev rule
#   QDX_BENCH   the benchmarks (Google Benchmark)
#   QDX_TESTS   the tests of every part that is on (GoogleTest)
#   QDX_FUZZ    the libFuzzer targets (clang)
#   QDX_PYTHON  the Python package and its tests (python3, pytest)
#   QDX_SANITIZE  empty, or a -fsanitize= list such as address,undefined or thread
option(QDX_GUI "Build the class-library layer and the Quodrix panel" ON)
option(QDX_SIM "Build the simulated controller qdxsim" ON)
option(QDX_TOOLS "Build qdxctl and the udev rule" ON)
option(QDX_BENCH "Build the benchmarks" ON)
option(QDX_TESTS "Build the tests" ON)
option(QDX_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(QDX_PYTHON "Install the Python package and run its tests" ON)

# Stops the configuration: option needs a package that was not found.
function(qdx_missing option what package)
  message(FATAL_ERROR
    "${option} is on, but ${what} was not found. Install the Debian package "
    "'${package}' (apt-get install ${package}), or configure with -D${option}=OFF.")
endfunction()

if(WIN32)
  # A Windows build (mingw-w64) makes the DLLs, qdxctl.exe, the panel on the
  # Win32 backend of the class-library layer, and their tests; the simulator,
  # the Google benchmarks and the Python package are Linux builds. The tests
  # run under wine against the Linux qdxsim named by QDX_HOST_QDXSIM
  # (tests/support/wine/qdx-wine-run). The panel's icon is drawn by the
  # Linux build-time tool named by QDX_HOST_ICONGEN.
  foreach(part QDX_SIM QDX_PYTHON QDX_FUZZ QDX_SANITIZE)
    if(${part})
      message(FATAL_ERROR "${part} is not part of a Windows build: configure with -D${part}=OFF "
                          "(scripts/build-windows sets the options).")
    endif()
  endforeach()
  set(QDX_HOST_QDXSIM "" CACHE FILEPATH "The Linux qdxsim the Windows tests run against")
  set(QDX_HOST_ICONGEN "" CACHE FILEPATH "The Linux quodrix_icongen that draws the panel's icon")
  if(QDX_GUI AND NOT EXISTS "${QDX_HOST_ICONGEN}")
    message(FATAL_ERROR "The panel's icon is drawn by the Linux build-time tool: configure with "
                        "-DQDX_HOST_ICONGEN=/path/to/quodrix_icongen (scripts/build-windows builds "
                        "it), or -DQDX_GUI=OFF.")
  endif()
  set(QDX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
      "The private wine prefix of the Windows tests (made at the first test run)")
  if(QDX_TESTS OR QDX_BENCH)
    if(NOT EXISTS "${QDX_HOST_QDXSIM}")
      message(FATAL_ERROR "The Windows tests and benchmark run against the Linux qdxsim: configure "
                          "with -DQDX_HOST_QDXSIM=/path/to/qdxsim (scripts/build-windows builds it).")
    endif()
    find_program(QDX_WINE wine)
    if(NOT QDX_WINE)
      qdx_missing(QDX_TESTS "wine" "wine wine64 wine32:i386")
    endif()
    set(QDX_WINE_RUN ${PROJECT_SOURCE_DIR}/tests/support/wine/qdx-wine-run)
    if(QDX_GUI)
      # The panel's windows need an X display under wine.
      find_program(QDX_XVFB Xvfb)
      if(NOT QDX_XVFB)
        qdx_missing(QDX_TESTS "Xvfb" "xvfb")
      endif()
      set(QDX_XVFB_RUN ${PROJECT_SOURCE_DIR}/tests/support/xvfb/qdx-xvfb-run)
    endif()
  endif()
else()
  # Parts that need another part.
  foreach(part QDX_TESTS QDX_BENCH QDX_PYTHON)
    if(${part} AND NOT QDX_SIM)
      message(FATAL_ERROR "${part} needs the simulated controller: configure with -DQDX_SIM=ON.")
    endif()
  endforeach()
endif()

if(QDX_GUI AND NOT WIN32)
  find_package(Qt6 QUIET COMPONENTS Widgets Gui)
  if(NOT Qt6Widgets_FOUND)
    qdx_missing(QDX_GUI "Qt 6 Widgets" qt6-base-dev)
  endif()
  if(QDX_TESTS)
    find_package(Qt6 QUIET COMPONENTS Test)
    if(NOT Qt6Test_FOUND)
      qdx_missing(QDX_GUI "Qt 6 Test" qt6-base-dev)
    endif()
  endif()
endif()

if(QDX_TESTS AND QDX_GTEST_SOURCE_DIR)
  # A cross-build compiles GoogleTest from its sources (libgtest-dev ships them).
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QDX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  set(GTest_FOUND TRUE)
elseif(QDX_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    qdx_missing(QDX_TESTS "GoogleTest" libgtest-dev)
  endif()
endif()

if(QDX_BENCH AND NOT WIN32)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    qdx_missing(QDX_BENCH "Google Benchmark" libbenchmark-dev)
  endif()
endif()

if(QDX_PYTHON AND (QDX_SANITIZE OR QDX_FUZZ))
  # python3 is not instrumented and cannot load instrumented libraries.
  message(FATAL_ERROR "QDX_PYTHON cannot be tested with instrumented libraries: configure "
                      "with -DQDX_PYTHON=OFF when QDX_SANITIZE or QDX_FUZZ is set.")
endif()
if(QDX_FUZZ AND NOT QDX_TESTS)
  message(FATAL_ERROR "QDX_FUZZ builds with the tests: configure with -DQDX_TESTS=ON.")
endif()
if(QDX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  qdx_missing(QDX_FUZZ "a clang compiler (configure with CC=clang CXX=clang++)" "clang libclang-rt-14-dev")
endif()

if(QDX_PYTHON)
  # The system's python3 (Debian's /usr/bin/python3) before any other on PATH:
  # the package is installed for it and tested with it.
  if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The python3 the package is built for")
  endif()
  find_package(Python3 QUIET COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    qdx_missing(QDX_PYTHON "python3" python3)
  endif()
  if(QDX_TESTS)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest"
                    RESULT_VARIABLE qdx_pytest_missing OUTPUT_QUIET ERROR_QUIET)
    if(qdx_pytest_missing)
      qdx_missing(QDX_PYTHON "pytest for ${Python3_EXECUTABLE}" python3-pytest)
    endif()
  endif()
endif()
