#!/bin/sh
# Checks an installation of the Quodrix host software as the README's
# install section describes it:
#   tests/install/check-install.sh BUILD_DIR   install BUILD_DIR into a new
#                                              temporary prefix, then check it
#   tests/install/check-install.sh PREFIX      check an existing installation
#
# With a build folder, the installation is moved to another folder after
# `cmake --install`, so that the checks also prove it relocatable. Then:
#   1. qdxlink.pc and ftd2xx.pc name the prefix they lie in (pkg-config), and
#      the libraries and headers they point at exist;
#   2. a C program (consumer.c) built with `pkg-config --cflags --libs qdxlink`
#      and one built by CMake with find_package(qdxlink) both run against the
#      installed simulator (qdxsim --run), without LD_LIBRARY_PATH;
#   3. the installed panel, when there is one, keeps its settings in
#      $XDG_CONFIG_HOME/quodrix/ and ends by SIGTERM, SIGINT and SIGHUP through
#      its Exit path (tests/panel/quodrix-signals.sh);
#   4. the udev rule passes tools/udev/check-rules.sh (skipped where udevadm
#      cannot run).
# Needs cmake, a C compiler (cc) and pkg-config. Exit status 0 when every
# check passed, 1 otherwise.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR | PREFIX" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qdx-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
step() { echo "--- $*"; }

if [ -f "$1/CMakeCache.txt" ]; then
    step "cmake --install $1 --prefix $work/installed"
    cmake --install "$1" --prefix "$work/installed" > "$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install"; }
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
for pkg in qdxlink ftd2xx; do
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

# 2b. With find_package(qdxlink).
step "C consumer built with find_package(qdxlink)"
generator=
command -v ninja > /dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S "$here/cmake-consumer" -B "$work/cmake-consumer" $generator \
    -DCMAKE_PREFIX_PATH="$prefix" > "$work/consumer-configure.log" 2>&1 ||
    { cat "$work/consumer-configure.log"; fail "configuring the CMake consumer"; }
cmake --build "$work/cmake-consumer" > "$work/consumer-build.log" 2>&1 ||
    { cat "$work/consumer-build.log"; fail "building the CMake consumer"; }
env -u LD_LIBRARY_PATH "$qdxsim" --run "$work/cmake-consumer/consumer" ||
    fail "the CMake consumer against qdxsim"

# 3. The installed panel.
if [ -x "$prefix/bin/Quodrix" ]; then
    step "installed panel: settings folder and signals"
    [ -d "$prefix/share/quodrix" ] || fail "the panel is installed without share/quodrix"
    XDG_CONFIG_HOME=$work/config "$src/tests/panel/quodrix-signals.sh" "$prefix/bin/Quodrix" \
        "$work/config/quodrix/Quodrix.ini" "$prefix/bin/Quodrix.ini" ||
        fail "the installed panel"
else
    echo "--- no installed panel (built without QDX_GUI): not checked"
fi

# 4. The udev rule.
step "udev rule"
set +e
"$src/tools/udev/check-rules.sh" "$src/tools/udev/60-quodrix-ftdi.rules"
rc=$?
set -e
[ "$rc" = 0 ] || [ "$rc" = 77 ] || fail "the udev rule"

echo "passed: installation in $prefix"
