#!/usr/bin/env bash
# Times regremove.exe against Wine's own "reg delete /f" removing the same subtree (fanout 10, depth 4:
# 11,110 keys below the removed key, two values each) from Wine's registry, paired in each round, the
# order alternating. Prints each pair and the medians.
#   bench/regremove-vs-reg.sh [ROUNDS]        (after: cmake --preset win32 && cmake --build --preset win32)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=${1:-5}
prefix=$PWD/build/win32/bench-prefix
exe=$PWD/build/win32/regremove.exe
[ -f "$exe" ] || { echo "build the win32 preset first" >&2; exit 1; }
w() { bash scripts/wine.sh run "$prefix" "$@"; }
trap 'bash scripts/wine.sh down "$prefix"' EXIT
bash scripts/wine.sh up "$prefix"

regfile=$PWD/build/win32/bench-tree.reg
bench_tree 4 'HKEY_LOCAL_MACHINE\Software\RegremoveBench\Tree0' 'HKEY_LOCAL_MACHINE\Software\RegremoveBench\Tree1' >"$regfile"

keys=$(grep -c '^\[' "$regfile")
echo "tree: $((keys / 2)) keys per copy (the removed key and its subtree), two values each"
now() { date +%s.%N; }
declare -a ours theirs ratios
for r in $(seq 1 "$rounds"); do
  w reg import "Z:${regfile//\//\\}" >/dev/null 2>&1
  time_ours() {
    local t0; t0=$(now)
    w "$exe" -root HKEY_LOCAL_MACHINE -parent 'Software\RegremoveBench' -key Tree0 >/dev/null
    echo "$(now) - $t0" | bc
  }
  time_reg() {
    local t0; t0=$(now)
    w reg delete 'HKLM\Software\RegremoveBench\Tree1' /f >/dev/null
    echo "$(now) - $t0" | bc
  }
  if [ $((r % 2)) = 1 ]; then a=$(time_ours); b=$(time_reg); else b=$(time_reg); a=$(time_ours); fi
  for t in 0 1; do
    if w reg query "HKLM\\Software\\RegremoveBench\\Tree$t" >/dev/null 2>&1; then echo "Tree$t not removed" >&2; exit 1; fi
  done
  ours+=("$a") theirs+=("$b") ratios+=("$(echo "$a / $b" | bc -l)")
  printf 'round %d: regremove %.3f s   reg delete /f %.3f s\n' "$r" "$a" "$b"
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
mo=$(median "${ours[@]}") mt=$(median "${theirs[@]}")
printf 'median: regremove %.3f s   reg delete /f %.3f s   ratio of medians %.2f   median of paired ratios %.2f\n' \
  "$mo" "$mt" "$(echo "$mo / $mt" | bc -l)" "$(median "${ratios[@]}")"
