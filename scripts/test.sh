#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the normal build, the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build (MinGW-w64) under
# Wine, and a comparison of the two builds' command-line output. Every step runs; the script
# fails if any of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
SONDREL_WINDOWS=1 bash scripts/setup.sh
jobs=$(nproc)
failed=()

run_suite() {
  local name=$1
  shift
  echo "== $name" >&2
  if ! "$@"; then
    failed+=("$name")
  fi
}

linux() {
  bash scripts/build.sh && (cd build && ctest --output-on-failure -j "$jobs" --timeout 900)
}

sanitized() {
  bash scripts/build.sh --sanitize || return 1
  # i386 has little address space: a smaller quarantine keeps ASan from running out of it.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=64
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900 -LE no_sanitizer)
}

# Wine's server and its system processes (services.exe and the rest) start with the first
# program of a prefix and inherit its standard output and error. Started by a test, they
# would hold that test's pipes open, and CTest (or the comparison's subprocess) would wait
# for it for ever: they are started first, with nothing to inherit, and stopped afterwards.
wine_up() {
  export WINEPREFIX=$PWD/build-windows/wine
  wineserver -p
  build-windows/wine-run cmd /c exit </dev/null >/dev/null 2>&1 || true
}
wine_down() {
  wineserver -k || true
  wineserver --wait || true
  unset WINEPREFIX
}

windows() {
  bash scripts/build-windows.sh || return 1
  local status=0
  wine_up
  # One program at a time: with many at once, the prefix's wineserver crashed ("wineserver
  # crashed, please enable coredumps") and every program still running hung until its
  # timeout; one at a time the suite passes in under three minutes.
  (cd build-windows && ctest --output-on-failure -j 1 --timeout 900) || status=1
  wine_down
  return $status
}

compare_builds() {
  local status=0
  wine_up
  python3 scripts/compare-builds.py || status=1
  wine_down
  return $status
}

run_suite "Linux (i386)" linux
run_suite "Linux (i386, ASan/UBSan)" sanitized
# After the fixed-seed replays of both suites: each fuzz target two minutes with the engine, in
# parallel (clang, ASan and UBSan); any finding fails the run.
run_suite "Fuzzing (libFuzzer, ASan/UBSan)" bash scripts/fuzz.sh ci 120
run_suite "Windows (MinGW-w64 i686, under Wine)" windows
# The same commands on the same files give the same output from both builds.
run_suite "Linux and Windows builds agree" compare_builds

if [ ${#failed[@]} -ne 0 ]; then
  printf 'test.sh: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test.sh: every suite passed" >&2
