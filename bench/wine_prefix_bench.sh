#!/usr/bin/env bash
# Times the Linux regremove against Wine's own "wine reg delete /f" removing the same key from a stopped
# Wine prefix, each on its own copy of the prefix's registry files made from the same start, the order
# alternating round by round. Prints each pair, the medians and their ratio.
# Cases:
#   user    a subtree of 1,111 keys (fanout 10, depth 3, two values each) from user.reg of a 32-bit prefix
#   large   the same subtree from system.reg of a 64-bit prefix, Wine's largest registry file
# Wine's time is the call's own, until "reg" returns (its server writes the files later, when it exits).
#
#   bench/wine_prefix_bench.sh [ROUNDS]        (default 5)
# BENCH_BUILD names a release build directory to use (default build/release, built here if needed).
set -euo pipefail
rounds=${1:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=${BENCH_BUILD:-$here/build/release}
if [ ! -x "$build/regremove" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target regremove >/dev/null
fi
work=$(mktemp -d /tmp/regremove-wine-bench-XXXXXX)
trap 'for p in "$work"/*/; do WINEPREFIX=${p%/} wineserver -k 2>/dev/null || true; done; rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
seconds() { echo "$1 $2" | awk '{printf "%.4f", ($2 - $1)}'; }

# A booted prefix holding the tree, its server stopped.
make_prefix() {
  local prefix=$1 arch=$2 root=$3
  WINEPREFIX=$prefix WINEARCH=$arch wineboot -i >/dev/null 2>&1
  bench_tree 3 "$root" >"$work/tree.reg"
  WINEPREFIX=$prefix wine regedit /S "$work/tree.reg" >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
}

# A copy of the prefix's registry (drive C shared: nothing here changes it).
copy_prefix() {
  rm -rf "$2"
  mkdir "$2"
  cp -a "$1"/system.reg "$1"/user.reg "$1"/userdef.reg "$1"/.update-timestamp "$1"/dosdevices "$2"/
  ln -s "$1/drive_c" "$2/drive_c"
}

run_case() {
  local name=$1 prefix=$2 regkey=$3 root=$4 parent=$5 key=$6 file=$7
  local ours=() theirs=()
  echo "$name: $(wc -c <"$prefix/$file") bytes in $file"
  for r in $(seq 1 "$rounds"); do
    copy_prefix "$prefix" "$work/a"
    copy_prefix "$prefix" "$work/b"
    # Flushed before the timed runs: a file's flush must not pay for writing out the fresh copies.
    sync
    local a b first=$((r % 2))
    for side in $first $((1 - first)); do
      if [ "$side" = 0 ]; then
        local s=$EPOCHREALTIME
        WINEPREFIX=$work/a "$build/regremove" -root "$root" -parent "$parent" -key "$key" >/dev/null
        a=$(seconds "$s" "$EPOCHREALTIME")
      else
        local s=$EPOCHREALTIME
        WINEPREFIX=$work/b wine reg delete "$regkey" /f >/dev/null 2>&1
        b=$(seconds "$s" "$EPOCHREALTIME")
        WINEPREFIX=$work/b wineserver -w
      fi
    done
    if grep -q 'Bench' "$work/a/$file"; then echo "regremove left the key in place" >&2; exit 1; fi
    if grep -q 'Bench' "$work/b/$file"; then echo "wine reg delete left the key in place" >&2; exit 1; fi
    ours+=("$a") theirs+=("$b")
    printf '  round %d: regremove %.4f s   wine reg delete %.4f s\n' "$r" "$a" "$b"
  done
  local mo mt
  mo=$(printf '%s\n' "${ours[@]}" | median)
  mt=$(printf '%s\n' "${theirs[@]}" | median)
  printf '  median: regremove %.4f s   wine reg delete %.4f s   ratio %.3fx\n' "$mo" "$mt" "$(echo "$mo / $mt" | bc -l)"
}

make_prefix "$work/p32" win32 'HKEY_CURRENT_USER\Software\Bench'
run_case user "$work/p32" 'HKCU\Software\Bench' HKEY_CURRENT_USER Software Bench user.reg
# Wine's reg is a 32-bit program in a 64-bit prefix too: its machine software is the file's
# Software\Wow6432Node, which the tool names as the file holds it.
make_prefix "$work/p64" win64 'HKEY_LOCAL_MACHINE\Software\Bench'
run_case large "$work/p64" 'HKLM\Software\Bench' HKEY_LOCAL_MACHINE 'Software\Wow6432Node' Bench system.reg
