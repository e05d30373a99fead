#!/usr/bin/env bash
# Builds the fuzz targets and runs each for the given number of seconds, starting from its seed corpus
# in fuzz/corpus/NAME. Exits non-zero on any finding; the input that caused it is kept in
# build/fuzz/runs/NAME/artifacts/ and can be replayed with: build/fuzz/fuzz/NAME FILE
#   fuzz.sh [SECONDS]    (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
runs=build/fuzz/runs
rm -rf "$runs"
fail=0
while read -r target; do
  [ -n "$target" ] || continue
  seeds=fuzz/corpus/$target work=$runs/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $target has no seed corpus $seeds"
    fail=1
    continue
  fi
  echo "== $target: ${secs}s"
  rc=0
  # Inputs reach past the 1024-byte command-line buffer, so that its refusal is fuzzed too. A hive
  # needs a bin of 4096 bytes besides its base block, and a few bins to show lists and big data.
  maxlen=4096
  case $target in hive_*) maxlen=65536 ;; esac
  "build/fuzz/fuzz/$target" -max_total_time="$secs" -max_len=$maxlen -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$work/log" 2>&1 || rc=$?
  if [ $rc -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "fuzz: $target FAILED (exit code $rc); the end of its log ($work/log):"
    tail -n 60 "$work/log"
    fail=1
  else
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$work/log"
  fi
done <build/fuzz/fuzz-targets.txt
[ $fail = 0 ] && echo "fuzz: no findings"
exit $fail
