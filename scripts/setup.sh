#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12 (bookworm).
# Idempotent: when every package is already there it only checks and exits.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib clang-format
  libgtest-dev:i386 libgmock-dev:i386
  libsndfile1-dev:i386 sndfile-programs
  sox libsox-fmt-all ffmpeg mediainfo
  valgrind libc6-dbg:i386 python3 file binutils
  # The benchmarks' whole-process timings (bench/cli_vs_sox.py, scripts/bench.sh codecs).
  time
  # The fuzzing build (scripts/fuzz.sh): clang, whose runtime package carries libFuzzer and
  # the sanitizers for i386 as well.
  clang libclang-rt-14-dev
  # The codec manager's GSM 6.10 and MPEG audio drivers, and mpg123 to listen to MPEG tests.
  libgsm1-dev:i386 libmpg123-dev:i386 mpg123
  # The command-line host's loudness measure (BS.1770, EBU R128).
  libebur128-dev:i386
  # The delivery report is rendered in a real browser by its test.
  chromium
)
# The Windows build (scripts/build-windows.sh): the cross compiler, GoogleTest's sources to
# build with it (Debian ships no MinGW build of it), and 32-bit Wine to run the tests.
if [ "${SONDREL_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest wine32:i386 wine)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
