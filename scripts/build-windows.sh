#!/usr/bin/env bash
# Cross-builds the tree for Windows (MinGW-w64, i686) into build-windows/, with GoogleTest
# built from Debian's sources by the same compiler, and makes the build's Wine prefix once.
#   scripts/build-windows.sh          -> build-windows/bin: sondrel.dll, the host DLLs,
#                                        sondrel.exe, the test programs
# Run a program of the build with build-windows/wine-run PROGRAM ARGS; the tests with
#   (cd build-windows && ctest --output-on-failure)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-windows
toolchain=$PWD/cmake/mingw-i686.cmake
gtest_src=/usr/src/googletest
gtest_prefix=$PWD/$dir/googletest/install

if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  if [ ! -f "$gtest_src/CMakeLists.txt" ]; then
    echo "build-windows: $gtest_src is missing: run SONDREL_WINDOWS=1 scripts/setup.sh" >&2
    exit 1
  fi
  cmake -S "$gtest_src" -B "$dir/googletest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
    -Dgtest_disable_pthreads=ON >/dev/null
  cmake --build "$dir/googletest/build" >/dev/null
  cmake --install "$dir/googletest/build" >/dev/null
fi

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDREL_BUILD_BENCH=OFF \
    -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
fi

# The prefix is made once; later runs find it and start at once.
if [ ! -f "$dir/wine/system.reg" ]; then
  "$dir/wine-run" wineboot --init >/dev/null 2>&1
  # No crash dialog: a crashing test prints its backtrace and ends.
  "$dir/wine-run" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 \
    /f >/dev/null 2>&1
  WINEPREFIX=$PWD/$dir/wine wineserver --wait
fi

cmake --build "$dir" -- -k 0
