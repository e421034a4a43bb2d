#!/usr/bin/env bash
# Builds the benchmark and runs it: the importer against libsndfile (first pass with the
# file's page cache evicted, cached pass) and ffmpeg (compressed decoding), in one run.
# Run by hand on a quiet machine; it is not part of the test suite.
#   scripts/bench.sh [PCM_SECONDS [COMPRESSED_MINUTES [RUNS]]]   (defaults 300, 10, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in ffmpeg; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
bash scripts/build.sh >/dev/null
exec build/bin/decode_bench "$@"
