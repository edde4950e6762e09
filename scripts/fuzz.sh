#!/usr/bin/env bash
# Runs the fuzz targets for as long as you like: builds the fuzz preset (clang, libFuzzer, under
# AddressSanitizer and UndefinedBehaviorSanitizer), then runs the named targets (all when none is
# named) at the same time, each on its seed corpus and on what earlier runs found.
#   scripts/fuzz.sh [--time SECONDS] [--jobs N] [TARGET...]
#     --time   how long each target runs (default 3600)
#     --jobs   parallel fuzzing processes per target (default 2)
#     TARGET   dxf_round_trip, dxf_entities, lisp_reader, settings_file
# What a run finds is kept as build-fuzz/tests/fuzz/crashes/TARGET-*; the logs are
# build-fuzz/tests/fuzz/TARGET.log. Replay a finding with build-fuzz/fuzz_TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
time=3600
jobs=2
targets=()
while (($#)); do
  case "$1" in
    --time) time="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    dxf_round_trip|dxf_entities|lisp_reader|settings_file) targets+=("$1"); shift ;;
    *) echo "usage: scripts/fuzz.sh [--time SECONDS] [--jobs N] [dxf_round_trip|dxf_entities|lisp_reader|settings_file]..." >&2; exit 2 ;;
  esac
done
((${#targets[@]})) || targets=(dxf_round_trip dxf_entities lisp_reader settings_file)
[[ "$time" =~ ^[0-9]+$ && "$jobs" =~ ^[0-9]+$ && "$jobs" -ge 1 ]] || { echo "scripts/fuzz.sh: --time and --jobs take whole numbers" >&2; exit 2; }

scripts/ensure-packages.sh build fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out="$PWD/build-fuzz/tests/fuzz"
mkdir -p "$out/crashes"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  kind=$t
  [[ $t == dxf_* ]] && kind=dxf  # the drawing targets share their seeds and words
  args=(-max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$out/crashes/$t-")
  [ -f "tests/fuzz/$kind.dict" ] && args+=(-dict="$PWD/tests/fuzz/$kind.dict")
  # Several processes keep going past a finding, each kept in crashes/.
  ((jobs > 1)) && args+=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  echo "fuzzing $t for ${time}s with $jobs process(es); log: $out/$t.log"
  "build-fuzz/fuzz_$t" "${args[@]}" "$out/corpus/$t" "$PWD/tests/fuzz/corpus/$kind" >"$out/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
found=$(find "$out/crashes" -type f | wc -l)
echo "done; $found finding(s) in $out/crashes"
exit "$status"
