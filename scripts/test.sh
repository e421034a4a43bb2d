#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the normal build, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$jobs" --timeout 900)

bash scripts/build.sh --sanitize
# i386 has little address space: a smaller quarantine keeps ASan from running out of it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900 -LE no_sanitizer)
