#!/usr/bin/env bash
# Mutants of the guards: each line of scripts/mutants.txt changes one guard of the importer or
# the command-line host (a bound, a check, a refusal); this applies each in turn to a scratch
# clone of the committed tree, builds it, runs the tests of the mutant's label and reports the
# mutants that no test kills. A developer tool, not a CI stage: a full run rebuilds the tree
# once and then once per mutant.
#
#   scripts/mutants.sh [-j N] [--sanitize] [--keep] [--list FILE] [PATTERN]
#     -j N        build and test jobs (default 4; the machine may be shared)
#     --sanitize  build with the sanitizers (some mutants only read or write out of bounds)
#     --keep      keep the scratch clone and its build
#     --list FILE the mutants (default scripts/mutants.txt)
#     PATTERN     only the mutants whose line matches this grep -E pattern
#
# Exit status: 0 when every mutant is killed or its line says why it cannot be; 1 otherwise;
# 2 for a usage or set-up error.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs=4
sanitize=0
keep=0
list="$repo/scripts/mutants.txt"
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --sanitize) sanitize=1; shift ;;
    --keep) keep=1; shift ;;
    --list) list="$2"; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "mutants.sh: unknown option $1" >&2; exit 2 ;;
    *) only="$1"; shift ;;
  esac
done
[ -f "$list" ] || { echo "mutants.sh: no list $list" >&2; exit 2; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/sondrel-mutants.XXXXXX")"
cleanup() { [ "$keep" = 1 ] && echo "kept: $scratch" || rm -rf "$scratch"; }
trap cleanup EXIT
git clone -q --shared "$repo" "$scratch/src"
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDREL_BUILD_BENCH=OFF)
[ "$sanitize" = 1 ] && args=(-DCMAKE_BUILD_TYPE=Debug -DSONDREL_SANITIZE=ON -DSONDREL_BUILD_BENCH=OFF)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
echo "mutants.sh: building the unmutated tree in $scratch (-j $jobs)"
cmake -S "$scratch/src" -B "$scratch/build" -G Ninja "${args[@]}" >/dev/null
cmake --build "$scratch/build" -j "$jobs" >"$scratch/build.log" 2>&1 ||
  { echo "mutants.sh: the unmutated tree does not build ($scratch/build.log)" >&2; keep=1; exit 2; }

mutant() { python3 "$repo/scripts/mutants_apply.py" "$@"; }

killed=0 survived=0 equivalent=0 stale=0 unsanitized=0
survivors=()
# The list is read whole first: the builds and tests inside the loop may read what they
# inherit.
mapfile -t lines <"$list"
for line in "${lines[@]}"; do
  case "$line" in ''|'#'*) continue ;; esac
  if [ -n "$only" ] && ! grep -qE -- "$only" <<<"$line"; then continue; fi
  label="$(mutant field "$line" 1)" file="$(mutant field "$line" 2)"
  pattern="$(mutant field "$line" 3)" replacement="$(mutant field "$line" 4)"
  why="$(mutant field "$line" 5)"
  name="$file: ${pattern:0:70}"
  # LABEL+asan: the mutant reads or writes out of bounds, which only the sanitizers see for
  # certain; a normal build's survivor is left to a --sanitize run.
  asan=0
  if [[ "$label" == *+asan ]]; then asan=1; label="${label%+asan}"; fi
  if ! mutant apply "$line" "$scratch/src"; then
    echo "STALE      $name (the pattern is not in the file exactly once)"
    stale=$((stale + 1))
    continue
  fi
  verdict=""
  if ! cmake --build "$scratch/build" -j "$jobs" </dev/null >"$scratch/mutant.log" 2>&1; then
    verdict="killed (does not build)"
  else
    # A test name or a label: -R for a pattern with a dot, else -L.
    if [[ "$label" == *.* ]]; then select=(-R "$label"); else select=(-L "$label"); fi
    if (cd "$scratch/build" && ctest -j "$jobs" "${select[@]}" -LE valgrind --timeout 300 </dev/null \
          >"$scratch/mutant.log" 2>&1); then
      verdict=""
    else
      verdict="killed"
    fi
  fi
  (cd "$scratch/src" && git checkout -q -- "$file")
  if [ -n "$verdict" ]; then
    echo "KILLED     $name"
    killed=$((killed + 1))
  elif [ "$asan" = 1 ] && [ "$sanitize" = 0 ]; then
    echo "UNSANITIZED $name (out of bounds: decided by a --sanitize run)"
    unsanitized=$((unsanitized + 1))
  elif [ -n "$why" ]; then
    echo "EQUIVALENT $name ($why)"
    equivalent=$((equivalent + 1))
  else
    echo "SURVIVED   $name -> ${replacement:0:60}"
    survived=$((survived + 1))
    survivors+=("$line")
  fi
done
# The last mutant's objects are rebuilt from the restored sources before the clone goes.
echo "mutants.sh: $killed killed, $equivalent equivalent, $survived survived, $stale stale," \
  "$unsanitized left to a --sanitize run"
[ "$survived" -eq 0 ] && [ "$stale" -eq 0 ]
