#!/usr/bin/env bash
# Removes a large subtree with regremove and with hivexsh (cd to the key, del, commit) on copies of the
# same hive, the two runs paired and alternated, and prints the median wall time and peak memory of
# each. Cases: deep (fanout 10, depth 5: 111,111 keys with two values each) and wide (one key with
# 10,000 subkeys).
#
#   bench/hive_bench.sh [RUNS]        (default 7 pairs per case; builds build/release if needed)
set -euo pipefail
runs=${1:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/release
if [ ! -x "$build/regremove" ] || [ ! -x "$build/tests/hive/mkhive" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target regremove mkhive >/dev/null
fi
work=$(mktemp -d /tmp/regremove-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# One timed run: appends "seconds kilobytes" to the given file (wall time from the shell's clock in
# microseconds; peak resident memory from time(1), whose own clock counts only centiseconds).
timed() {
  local out=$1; shift
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/mem" "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo "$(echo "${end/./} - ${start/./}" | bc | awk '{printf "%.4f", $1 / 1e6}') $(cat "$work/mem")" >>"$out"
}

bench_case() {
  local name=$1 description=$2 parent=$3 key=$4
  local hive=$work/$name.hive
  printf '%b' "$description" | "$build/tests/hive/mkhive" "$hive"
  printf 'cd \\%s\\%s\ndel\ncommit\n' "$parent" "$key" >"$work/del.hivexsh"
  : >"$work/r.times"; : >"$work/h.times"
  for ((i = 0; i < runs; i++)); do
    cp "$hive" "$work/r.hive"; cp "$hive" "$work/h.hive"
    sync
    if ((i % 2)); then
      timed "$work/h.times" hivexsh -w -f "$work/del.hivexsh" "$work/h.hive"
      REGREMOVE_HIVES="HKEY_LOCAL_MACHINE=$work/r.hive" timed "$work/r.times" \
        "$build/regremove" -root HKEY_LOCAL_MACHINE -parent "$parent" -key "$key"
    else
      REGREMOVE_HIVES="HKEY_LOCAL_MACHINE=$work/r.hive" timed "$work/r.times" \
        "$build/regremove" -root HKEY_LOCAL_MACHINE -parent "$parent" -key "$key"
      timed "$work/h.times" hivexsh -w -f "$work/del.hivexsh" "$work/h.hive"
    fi
  done
  if ! cmp -s <(hivexregedit --export "$work/r.hive" '\') <(hivexregedit --export "$work/h.hive" '\'); then
    echo "$name: the two hives differ after the removal" >&2
    exit 1
  fi
  local rt ht rm hm
  rt=$(cut -d' ' -f1 "$work/r.times" | median); ht=$(cut -d' ' -f1 "$work/h.times" | median)
  rm=$(cut -d' ' -f2 "$work/r.times" | median); hm=$(cut -d' ' -f2 "$work/h.times" | median)
  printf '%-5s %9s keys, %6.1f MB hive | time s: regremove %6.3f  hivexsh %6.3f  ratio %4.2f | peak MB: regremove %6.1f  hivexsh %6.1f  ratio %4.2f\n' \
    "$name" "$5" "$(($(stat -c %s "$hive") / 1000))e-3" "$rt" "$ht" "$(echo "$rt / $ht" | bc -l)" \
    "$(echo "$rm / 1024" | bc -l)" "$(echo "$hm / 1024" | bc -l)" "$(echo "$rm / $hm" | bc -l)"
}

echo "median of $runs paired runs each"
bench_case deep 'G Bench\\Deep|10|5|2\nK Bench\\Other\n' Bench Deep 111111
bench_case wide 'G Bench\\Wide|10000|1|0\nK Bench\\Other\n' Bench Wide 10001
