#!/usr/bin/env bash
# The libFuzzer build and runs of the fuzz targets (fuzz/): `scripts/fuzz.sh` without arguments
# prints how to use it (usage below).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-fuzz
# Every fuzz target: CI runs them all at once, coverage measures them all by default.
targets=(wave_fuzz services_fuzz acm_fuzz cli_fuzz)

usage() {
  cat >&2 <<'USAGE'
usage: scripts/fuzz.sh build | ci [SECONDS] | campaign SECONDS NAME:JOBS[+UBSANJOBS]... |
       coverage [NAME...]
The libFuzzer build and runs of the fuzz targets (fuzz/), everything built by clang with
ASan and UBSan and instrumented for coverage, into build-fuzz/.
  scripts/fuzz.sh build                     build-fuzz/bin/NAME for every target
  scripts/fuzz.sh ci [SECONDS]              every target for SECONDS (60) at once, from
                                            the seeds; fails on any finding
  scripts/fuzz.sh campaign SECONDS NAME:JOBS[+UBSANJOBS]...
                                            a long run of every NAME at once for SECONDS:
                                            JOBS forked jobs of the ASan+UBSan build, and
                                            UBSANJOBS of a UBSan-only one (build-fuzz-ubsan/,
                                            about twice as fast) on the same corpus, kept in
                                            build-fuzz/corpus/NAME; findings in
                                            build-fuzz/findings/NAME, logs in
                                            build-fuzz/logs/NAME, figures at the end
  scripts/fuzz.sh coverage [NAME...]       line and branch coverage of plugin/ by each
                                            target's corpus (build-fuzz/corpus/NAME, else its
                                            seeds) and regression files, and by all of them,
                                            from a clang coverage build in build-cov/
Findings are reproducers: replay one with build-fuzz/bin/NAME FILE (or build/bin/NAME_replay
FILE without the engine), then keep it under tests/fuzz/SHORT/ with a note in
tests/fuzz/README.md.
USAGE
  echo "Targets (NAME): ${targets[*]}" >&2
}
# i386 has little address space: a smaller quarantine keeps ASan from running out of it.
# Allocation stacks of 8 frames (30 by default) make each allocation cheaper under ASan; a finding
# replayed alone (build/bin/NAME_replay, or ASAN_OPTIONS of your own) shows the whole stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64:strict_string_checks=1:malloc_context_size=8}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# build_in DIR SANITIZERS: the fuzz targets built with those sanitizers into DIR.
build_in() {
  if [ ! -f "$1/build.ninja" ]; then
    cmake -S . -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-i386-clang.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDREL_FUZZ=ON -DSONDREL_FUZZ_SANITIZERS="$2" \
      -DSONDREL_BUILD_TESTS=OFF -DSONDREL_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$1" -- -k 0
}

build() { build_in "$dir" address,undefined; }

# The same targets with UBSan alone (build-fuzz-ubsan/), about twice as fast: a campaign's
# extra workers, sharing the corpus of the full build's.
build_ubsan() { build_in build-fuzz-ubsan undefined; }

seeds_of() {
  case $1 in
  acm_fuzz) echo fuzz/seeds/acm ;;
  *) echo fuzz/seeds/wave ;;
  esac
}

# campaign_run NAME SECONDS BUILD JOBS: JOBS forked jobs of one target from BUILD (build-fuzz,
# or build-fuzz-ubsan), sharing build-fuzz/corpus/NAME with every other run of that target; a
# finding is kept in build-fuzz/findings/NAME and the jobs go on. Log: build-fuzz/logs/NAME/.
campaign_run() {
  local name=$1 seconds=$2 build=$3 jobs=$4
  local corpus=$dir/corpus/$name findings=$dir/findings/$name logs=$dir/logs/$name prefix=
  [ "$build" = build-fuzz ] || prefix=ubsan-
  mkdir -p "$corpus" "$findings" "$logs"
  "$build/bin/$name" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$seconds" -dict=fuzz/seeds/wave.dict -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -artifact_prefix="$findings/$prefix" "$corpus" \
    "$(seeds_of "$name")" >"$logs/${build}.log" 2>&1 || true
}

# campaign_figures NAME SECONDS: one line per run of NAME and one for the target, from the
# engine's last status line (executions, edges, features, corpus; then findings on disk).
campaign_figures() {
  local name=$1 seconds=$2
  local logs=$dir/logs/$name total=0 log line execs
  for log in "$logs"/*.log; do
    line=$(grep -E '^#[0-9]+: cov' "$log" | tail -1)
    execs=$(echo "$line" | sed -n 's/^#\([0-9]*\):.*/\1/p')
    total=$((total + ${execs:-0}))
    echo "fuzz: $name ($(basename "$log" .log)): ${execs:-0} executions in $seconds s;" \
      "$(echo "$line" | sed -n 's/.*\(cov: [0-9]* ft: [0-9]*\).*/\1/p')" >&2
  done
  local found
  found=$(ls "$dir/findings/$name" | wc -l)
  echo "fuzz: $name: $total executions ($((total / seconds)) a second); corpus" \
    "$(ls "$dir/corpus/$name" | wc -l) files; findings $found" >&2
  [ "$found" -eq 0 ]
}

# run NAME SECONDS CORPUS: one target, one process; answers 0 when it ended without a finding.
run() {
  local name=$1 seconds=$2 corpus=$3
  local findings=$dir/findings/$name
  mkdir -p "$corpus" "$findings"
  local args=(-max_total_time="$seconds" -dict=fuzz/seeds/wave.dict -max_len=65536
    -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -artifact_prefix="$findings/" -print_final_stats=1)
  "$dir/bin/$name" "${args[@]}" "$corpus" "$(seeds_of "$name")" \
    >"$dir/findings/$name.log" 2>&1 || true
  if ls "$findings" | grep -q .; then
    echo "fuzz: $name: findings in $findings (log $dir/findings/$name.log)" >&2
    return 1
  fi
  grep -E '^(stat::|#[0-9]+[[:space:]]+DONE)' "$dir/findings/$name.log" | sed "s/^/fuzz: $name: /" >&2
  return 0
}

# coverage NAME...: replays each target's inputs through its engine-free driver in an
# instrumented build and prints llvm-cov's totals for plugin/.
coverage() {
  local cov=build-cov
  if [ ! -f "$cov/build.ninja" ]; then
    cmake -S . -B "$cov" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-i386-clang.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDREL_COVERAGE=ON -DSONDREL_BUILD_TESTS=OFF \
      -DSONDREL_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$cov" -- -k 0
  rm -rf "$cov/profiles"
  mkdir -p "$cov/profiles"
  local t short inputs
  for t in "$@"; do
    short=${t%_fuzz}
    inputs=("$(seeds_of "$t")")
    [ -d "$dir/corpus/$t" ] && inputs+=("$dir/corpus/$t")
    [ -d "tests/fuzz/$short" ] && inputs+=("tests/fuzz/$short")
    LLVM_PROFILE_FILE="$PWD/$cov/profiles/$t-%p.profraw" "$cov/bin/${t}_replay" "${inputs[@]}" \
      >/dev/null 2>&1 || echo "fuzz: $t: the replay of its corpus stopped on a finding" >&2
    llvm-profdata merge -o "$cov/profiles/$t.profdata" "$cov"/profiles/"$t"-*.profraw
    echo "fuzz: coverage of plugin/ by $t (${inputs[*]}):" >&2
    llvm-cov report "$cov/bin/sondrel.so" -instr-profile="$cov/profiles/$t.profdata" \
      "$PWD/plugin" | tail -1 >&2
    if [ "$t" = acm_fuzz ]; then
      # Its code under test is the codec manager, not the plug-in.
      echo "fuzz: coverage of platform/acm by $t:" >&2
      llvm-cov report "$cov/bin/libmsacm32.so" -instr-profile="$cov/profiles/$t.profdata" \
        "$PWD/platform/acm" | tail -1 >&2
    fi
  done
  llvm-profdata merge -o "$cov/profiles/all.profdata" "$cov"/profiles/*.profraw
  echo "fuzz: coverage of plugin/ by every target (Regions, Functions, Lines, Branches:" \
    "total, missed, covered):" >&2
  llvm-cov report "$cov/bin/sondrel.so" -instr-profile="$cov/profiles/all.profdata" \
    "$PWD/plugin" | sed -n '1p;$p' >&2
}

case ${1:-} in
coverage)
  shift
  [ $# -gt 0 ] || set -- "${targets[@]}"
  coverage "$@"
  ;;
build)
  build
  ;;
ci)
  seconds=${2:-60}
  build
  rm -rf "$dir/findings" "$dir/ci-corpus"
  pids=()
  for t in "${targets[@]}"; do
    run "$t" "$seconds" "$dir/ci-corpus/$t" &
    pids+=($!)
  done
  status=0
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  exit $status
  ;;
campaign)
  seconds=${2:?seconds}
  shift 2
  [ $# -gt 0 ] || { usage; exit 2; }
  for arg in "$@"; do
    case $arg in
    *_fuzz:[0-9]* | *_fuzz:[0-9]*+[0-9]*) ;;
    *) echo "fuzz: $arg: expected NAME:JOBS or NAME:JOBS+UBSANJOBS" >&2; exit 2 ;;
    esac
  done
  build
  case "$*" in *+*) build_ubsan ;; esac
  pids=()
  for arg in "$@"; do
    name=${arg%%:*} counts=${arg#*:}
    rm -rf "$dir/findings/$name" "$dir/logs/$name"
    asan=${counts%%+*} ubsan=0
    [ "$counts" = "$asan" ] || ubsan=${counts#*+}
    if [ "$asan" -gt 0 ]; then
      campaign_run "$name" "$seconds" build-fuzz "$asan" &
      pids+=($!)
    fi
    if [ "$ubsan" -gt 0 ]; then
      campaign_run "$name" "$seconds" build-fuzz-ubsan "$ubsan" &
      pids+=($!)
    fi
  done
  for p in "${pids[@]}"; do wait "$p"; done
  status=0
  for arg in "$@"; do
    campaign_figures "${arg%%:*}" "$seconds" || status=1
  done
  exit $status
  ;;
-h | --help)
  usage
  ;;
*)
  usage
  exit 2
  ;;
esac
