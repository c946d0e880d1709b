#!/bin/sh
# Configures and builds the Windows pieces of the FSUIPC link with mingw-w64
# into CROSS_BUILD_DIR. Exit status 77 (skipped) when the cross compiler is
# missing (scripts/setup installs it).
# usage: build_cross.sh SOURCE_ROOT CROSS_BUILD_DIR
set -eu
ROOT=$1
CROSS=$2
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "SKIP: x86_64-w64-mingw32-g++-posix is not installed (package g++-mingw-w64-x86-64-posix)"
  exit 77
fi
generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S "$ROOT/tests/wine/cross" -B "$CROSS" $generator \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$CROSS" -j 2
