#!/usr/bin/env bash
# Builds the Debian package callprover_VERSION_ARCH.deb from the same CMake
# rules as `cmake --install`, in a build tree of its own: the programs' home
# fixed at /var/lib/callprover, no tests, no benchmarks, no test hooks, and
# Debian's build flags with every hardening feature (dpkg-buildflags).
#
#   tools/build_package.sh [OUT_DIR [BUILD_DIR]]
#
# OUT_DIR (default build-deb/) gets the .deb; BUILD_DIR (default
# OUT_DIR/build) is kept, so that a second run only rebuilds what changed.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$src/build-deb}" && cd "${1:-$src/build-deb}" && pwd)
build=${2:-$out/build}
jobs=${CALPRV_PACKAGE_JOBS:-$(nproc 2>/dev/null || echo 2)}

command -v dpkg-buildflags >/dev/null || { echo "build_package.sh: dpkg-buildflags is missing (dpkg-dev)" >&2; exit 1; }
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags=$(dpkg-buildflags --get CFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Build type None: the flags are Debian's alone, as debhelper builds CMake
# projects.
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$cflags $cppflags" -DCMAKE_CXX_FLAGS="$cxxflags $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DCALPRV_HOME_DIR=/var/lib/callprover \
  -DCALPRV_TESTS=OFF -DCALPRV_BENCH=OFF -DCALPRV_FUZZ=OFF -DCALPRV_SANITIZE=OFF -DCALPRV_TEST_HOOKS=OFF
cmake --build "$build" -j"$jobs"
rm -f "$out"/callprover_*.deb
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"
ls "$out"/callprover_*.deb
