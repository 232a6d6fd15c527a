#!/bin/sh
# Checks an installation of the Quodrix host software as the README's
# install section describes it:
#   tests/install/check-install.sh BUILD_DIR   install BUILD_DIR into a new
#                                              temporary prefix, then check it
#   tests/install/check-install.sh PREFIX      check an existing installation
#
# With a build folder, the installation is moved to another folder after
# `cmake --install`, so that the checks also prove it relocatable. Then:
#   1. qdxlink.pc, qdxcontrol.pc and ftd2xx.pc name the prefix they lie in
#      (pkg-config), and the libraries and headers they point at exist;
#   2. a C program of the library (consumer.c) and one of the command layer
#      (control_consumer.c) are each built with pkg-config and by CMake with
#      find_package(qdxlink) (and COMPONENTS control), and all four run
#      against the installed simulator (qdxsim --run), without
#      LD_LIBRARY_PATH; a component the package does not have stops the
#      configuration;
#   3. the installed Python package, when there is one, imports from the
#      prefix and finds the installed libraries;
#   4. the installed panel, when there is one, keeps its settings in
#      $XDG_CONFIG_HOME/quodrix/ and ends by SIGTERM, SIGINT and SIGHUP through
#      its Exit path (tests/panel/quodrix-signals.sh);
#   5. the udev rule passes tools/udev/check-rules.sh (skipped where udevadm
#      cannot run);
#   6. with a build folder: `cmake --build BUILD_DIR --target uninstall`
#      leaves nothing of what was installed (nor the bytecode python3 wrote
#      for the package, nor the project's own folders).
# The build folder's install_manifest.txt, the record of a real
# installation that its uninstall target goes by, is put back as it was
# right after the install here; the uninstall here is told to take this
# check's manifest only (QDX_UNINSTALL_MANIFESTS), so that what a real
# installation put in place (the udev rule of install_manifest_udev.txt,
# say) is never touched.
# Needs cmake, make, a C compiler (cc) and pkg-config (and uses ninja when
# there is one). Exit status 0 when every check passed, 1 otherwise.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR | PREFIX" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qdx-install.XXXXXX")
build=
manifest=
# The build folder's manifest as it was before this script installed.
restore_manifest() {
    [ -n "$manifest" ] || return 0
    if [ -f "$work/install_manifest.saved" ]; then
        cp -p "$work/install_manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
}
trap 'restore_manifest; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "FAILED: $*"; exit 1; }
step() { echo "--- $*"; }

if [ -f "$1/CMakeCache.txt" ]; then
    build=$(cd "$1" && pwd)
    manifest=$build/install_manifest.txt
    [ -f "$manifest" ] && cp -p "$manifest" "$work/install_manifest.saved"
    step "cmake --install $1 --prefix $work/installed"
    cmake --install "$1" --prefix "$work/installed" > "$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install"; }
    cp "$manifest" "$work/install_manifest.txt"
    restore_manifest
    manifest=
    # Moved after the install: nothing may still point at the first prefix.
    mv "$work/installed" "$work/prefix"
    prefix=$work/prefix
else
    prefix=$(cd "$1" && pwd -P)
fi

# 1. pkg-config files.
qdxlink_pc=$(find "$prefix" -name qdxlink.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$qdxlink_pc" ] || fail "no qdxlink.pc under $prefix"
PKG_CONFIG_PATH=$(dirname "$qdxlink_pc")
export PKG_CONFIG_PATH
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR 2>/dev/null || true
real_prefix=$(cd "$prefix" && pwd -P)
for pkg in qdxlink qdxcontrol ftd2xx; do
    step "pkg-config $pkg"
    pkg-config --exists "$pkg" || fail "pkg-config does not find $pkg in $PKG_CONFIG_PATH"
    p=$(pkg-config --variable=prefix "$pkg")
    [ -d "$p" ] && [ "$(cd "$p" && pwd -P)" = "$real_prefix" ] ||
        fail "$pkg.pc names the prefix '$p', not $prefix"
    libdir=$(pkg-config --variable=libdir "$pkg")
    incdir=$(pkg-config --variable=includedir "$pkg")
    [ -e "$libdir/lib$pkg.so" ] || fail "$pkg.pc: no lib$pkg.so in '$libdir'"
    [ -e "$incdir/$pkg.h" ] || fail "$pkg.pc: no $pkg.h in '$incdir'"
    echo "$pkg: prefix $p, libdir $libdir"
done

qdxsim=$prefix/bin/qdxsim
[ -x "$qdxsim" ] || fail "no qdxsim in $prefix/bin"

# 2a. With pkg-config; the run path is what a program outside the system's
# library folders needs (a system prefix needs ldconfig instead, see README).
step "C consumer built with pkg-config"
libdir=$(pkg-config --variable=libdir qdxlink)
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/consumer-pkgconfig" "$here/consumer.c" \
    $(pkg-config --cflags --libs qdxlink) "-Wl,-rpath,$libdir" ||
    fail "building consumer.c with pkg-config"
env -u LD_LIBRARY_PATH "$qdxsim" --run "$work/consumer-pkgconfig" ||
    fail "the pkg-config consumer against qdxsim"

step "C consumer of the command layer built with pkg-config"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$work/control-consumer-pkgconfig" "$here/control_consumer.c" \
    $(pkg-config --cflags --libs qdxcontrol) "-Wl,-rpath,$libdir" ||
    fail "building control_consumer.c with pkg-config"
env -u LD_LIBRARY_PATH "$qdxsim" --run "$work/control-consumer-pkgconfig" ||
    fail "the pkg-config consumer of the command layer against qdxsim"

# 2b. With find_package(qdxlink), and with its control component.
# cmake_consumer NAME [CMAKE ARGUMENTS]: configures and builds
# tests/install/NAME against the prefix into $work/NAME.
cmake_consumer() {
    name=$1
    shift
    cmake -S "$here/$name" -B "$work/$name" -DCMAKE_PREFIX_PATH="$prefix" "$@" \
        > "$work/$name-configure.log" 2>&1 &&
        cmake --build "$work/$name" > "$work/$name-build.log" 2>&1
}
# The first with CMake's default generator, as a user who follows its
# comment builds it (Unix Makefiles: make); the others with Ninja when there is one.
step "C consumer built with find_package(qdxlink)"
cmake_consumer cmake-consumer ||
    { cat "$work/cmake-consumer-"*.log; fail "configuring or building the CMake consumer"; }
env -u LD_LIBRARY_PATH "$qdxsim" --run "$work/cmake-consumer/consumer" ||
    fail "the CMake consumer against qdxsim"

ninja=
command -v ninja > /dev/null 2>&1 && ninja="-G Ninja"
step "C consumer of the command layer built with find_package(qdxlink COMPONENTS control)"
# shellcheck disable=SC2086
cmake_consumer cmake-control-consumer $ninja ||
    { cat "$work/cmake-control-consumer-"*.log; fail "configuring or building the CMake consumer of the command layer"; }
env -u LD_LIBRARY_PATH "$qdxsim" --run "$work/cmake-control-consumer/control_consumer" ||
    fail "the CMake consumer of the command layer against qdxsim"

step "find_package(qdxlink COMPONENTS nosuch) stops the configuration"
rm -rf "$work/cmake-control-consumer"
# shellcheck disable=SC2086
if cmake_consumer cmake-control-consumer $ninja "-DQDX_COMPONENTS=control;nosuch"; then
    fail "find_package(qdxlink REQUIRED COMPONENTS nosuch) was accepted"
fi
grep -q "no component 'nosuch'" "$work/cmake-control-consumer-configure.log" ||
    { cat "$work/cmake-control-consumer-configure.log"; fail "the missing component is not named"; }

# 3. The installed Python package: it imports from the prefix (writing its
# bytecode there, which the uninstall below must take away too) and finds
# the installed libraries by itself.
package=$(find "$prefix" -type d -name qdxlink -path '*-packages/qdxlink' | head -n 1)
if [ -n "$package" ] && command -v python3 > /dev/null 2>&1; then
    step "Python package in $(dirname "$package")"
    # In a prefix of its own, the bytecode is written as a user's python3
    # writes it, for the uninstall below to take away.
    bytecode=
    [ -z "$build" ] || bytecode="-u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX"
    # shellcheck disable=SC2086
    env -u LD_LIBRARY_PATH -u QDXLINK_LIBRARY_PATH $bytecode PYTHONPATH="$(dirname "$package")" \
        python3 -c '
import os, sys, qdxlink
paths = qdxlink.library_paths()
print("qdxlink", qdxlink.__version__, "loaded", paths)
inside = [os.path.realpath(p).startswith(sys.argv[1] + "/") for p in paths.values()]
sys.exit(0 if inside and all(inside) else 1)' "$real_prefix" ||
        fail "the installed Python package does not load the installed libraries"
else
    echo "--- no installed Python package (built without QDX_PYTHON): not checked"
fi

# 4. The installed panel.
if [ -x "$prefix/bin/Quodrix" ]; then
    step "installed panel: settings folder and signals"
    [ -d "$prefix/share/quodrix" ] || fail "the panel is installed without share/quodrix"
    XDG_CONFIG_HOME=$work/config "$src/tests/panel/quodrix-signals.sh" "$prefix/bin/Quodrix" \
        "$work/config/quodrix/Quodrix.ini" "$prefix/bin/Quodrix.ini" ||
        fail "the installed panel"
else
    echo "--- no installed panel (built without QDX_GUI): not checked"
fi

# 5. The udev rule.
step "udev rule"
set +e
"$src/tools/udev/check-rules.sh" "$src/tools/udev/60-quodrix-ftdi.rules"
rc=$?
set -e
[ "$rc" = 0 ] || [ "$rc" = 77 ] || fail "the udev rule"

# 6. Uninstall, from the place the manifest names.
if [ -n "$build" ]; then
    step "cmake --build $1 --target uninstall"
    mv "$work/prefix" "$work/installed"
    QDX_UNINSTALL_MANIFESTS=$work/install_manifest.txt \
        cmake --build "$build" --target uninstall > "$work/uninstall.log" 2>&1 ||
        { cat "$work/uninstall.log"; fail "the uninstall target"; }
    left=
    while IFS= read -r f; do
        if [ -e "$f" ] || [ -L "$f" ]; then left="$left$f
"; fi
    done < "$work/install_manifest.txt"
    [ -z "$left" ] || fail "uninstall left what it installed:
$left"
    left=$(find "$work/installed" ! -type d)
    [ -z "$left" ] || fail "uninstall left files under the prefix:
$left"
    left=$(find "$work/installed" -type d \( -name qdxlink -o -name quodrix -o -name __pycache__ \))
    [ -z "$left" ] || fail "uninstall left the project's folders:
$left"
    echo "uninstalled: no file left under $work/installed"
fi

if [ -n "$build" ]; then
    echo "passed: installation from $build (moved after installing, then uninstalled)"
else
    echo "passed: installation in $prefix"
fi
