#!/usr/bin/env bash
# Sets everything up, builds, makes a sample WAVE file and shows what the importer makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only what the demo runs: the plug-in with the libraries it loads, and the command-line host
# (the tests and benchmarks are left for scripts/build.sh). Ninja shows its progress.
if [ ! -f build/build.ninja ]; then
  echo "== configuring build/"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "== building the plug-in, its libraries and the command-line host"
cmake --build build --target sondrel sondrel_cli
sample=build/samples/tone.wav
mkdir -p build/samples
if [ ! -f "$sample" ]; then
  sox -n -r 48000 -b 16 -c 2 "$sample" synth 3 sine 440 sine 660 gain -6
fi
echo "== sondrel describe"
build/bin/sondrel describe
echo "== sondrel info"
build/bin/sondrel info "$sample"
echo "== sondrel decode (every channel as 32-bit float WAVE)"
build/bin/sondrel decode "$sample" -o build/samples/tone-decoded.wav
soxi build/samples/tone-decoded.wav | grep -E "Channels|Sample Rate|Duration|Sample Encoding"
echo "== sondrel trim (frames 48000 to 95999 as a new file)"
build/bin/sondrel trim "$sample" --start 48000 --frames 48000 -o build/samples/tone-second.wav
build/bin/sondrel info build/samples/tone-second.wav | grep -E "frames|duration"
