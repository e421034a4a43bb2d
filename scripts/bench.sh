#!/usr/bin/env bash
# Builds the benchmarks and runs one, peers measured in the same run (not part of the test
# suite; on a shared machine, run each several times and compare ratios, not times).
#   scripts/bench.sh [PCM_SECONDS [COMPRESSED_MINUTES [RUNS]]]
#       in-process: the importer against libsndfile (first pass cold, verified with mincore;
#       first pass with the file in the system's cache against read(); cached pass), the
#       device's bound (O_DIRECT at depths 1 and 4), page faults, ffmpeg for compressed files
#       (defaults 300, 10, 5)
#   scripts/bench.sh cli [--mode decode|peaks|info] [--pin CPUS] FILE...
#                                       whole processes against their peers (decode: sox and
#                                       libsndfile; peaks: sox stats; info: soxi and
#                                       sndfile-info), cold (verified) and warm, interleaved
#   scripts/bench.sh read-modes FILE    O_DIRECT against drop-behind reads, depths 1 to 8
#   scripts/bench.sh codecs [MINUTES]   MP3 and GSM 6.10 in WAV against ffmpeg, whole processes
#   scripts/bench.sh loudness [STEREO_MINUTES [EIGHT_CHANNEL_MINUTES [RUNS]]]
#                                       `sondrel loudness` against ffmpeg's ebur128 filter with
#                                       true peak, whole processes, and peak memory (10, 60, 3)
#   scripts/bench.sh meter [SECONDS [CHANNELS [RUNS]]]
#                                       the loudness meter against libebur128, in one process
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in ffmpeg sox /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j6 >/dev/null
case "${1:-}" in
  cli) shift; exec python3 bench/cli_vs_sox.py "$@" ;;
  read-modes) shift; exec build/bin/read_modes "$@" ;;
  loudness) shift; exec python3 bench/loudness_vs_ffmpeg.py "$@" ;;
  meter) shift; exec build/bin/meter_bench "$@" ;;
  codecs)
    minutes=${2:-40}
    dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
    sox -n -r 44100 -c 2 -b 16 "$dir/pcm.wav" synth $((minutes * 60)) sine 220-880 sine 330 whitenoise vol 0.3
    ffmpeg -v error -y -i "$dir/pcm.wav" -c:a libmp3lame -b:a 128k -f wav "$dir/mp3.wav"
    ffmpeg -v error -y -i "$dir/pcm.wav" -ac 1 -ar 8000 -c:a libgsm_ms -f wav "$dir/gsm.wav"
    rm "$dir/pcm.wav"
    median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
    echo "$minutes min, whole processes, warm, median of 5 runs interleaved (ratio: ffmpeg over sondrel)"
    for f in mp3 gsm; do
      : > "$dir/ours"; : > "$dir/peer"
      for _ in 1 2 3 4 5; do
        /usr/bin/time -f %e -a -o "$dir/ours" build/bin/sondrel decode "$dir/$f.wav" --raw --quiet -o /dev/null
        /usr/bin/time -f %e -a -o "$dir/peer" ffmpeg -nostdin -v error -i "$dir/$f.wav" -f f32le -y /dev/null
      done
      ours=$(median < "$dir/ours"); peer=$(median < "$dir/peer")
      echo "$f: sondrel $ours s, ffmpeg $peer s, ratio $(awk -v a="$peer" -v b="$ours" 'BEGIN {printf "%.2f", a / b}')x"
    done ;;
  *) exec build/bin/decode_bench "$@" ;;
esac
