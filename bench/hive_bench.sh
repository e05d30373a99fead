#!/usr/bin/env bash
# Times the Linux regremove against hivexsh (cd to the key, del or setval, commit) and against the
# floor of any atomic commit, a plain copy of the hive flushed to disk (dd conv=fsync), each on its own
# copy of the same hive. The three runs of a round go in a rotating order; the median wall time, peak
# memory and bytes written (log and hive alike, as the system counts a process's writes: on ext4 that
# includes the file system's own blocks, about 0.3 MB for a commit whose own writes are 48 KB) of each
# are printed with the time ratios of regremove to hivexsh and to the floor, and the number of
# 4096-byte pages of the hive the removal changed.
# hivexsh's commit writes the file over itself with no flush at all: neither atomic nor durable, it can
# come in under the floor.
# Cases:
#   deep   fanout 10, depth 5: 111,111 keys with two values each, removed whole
#   wide   one key with 10,000 subkeys, removed whole
#   system a SYSTEM hive of real size (about 12 MB: hundreds of services, a deep device tree), one small
#          service key removed
#   large  a hive of 250 MB or more shaped like a real one (vendor subtrees of mixed fanout and depth,
#          a wide key, small values everywhere, thousands of medium and large values), one subtree of
#          2,801 keys with a few large values removed
#   value  one large value removed from a key of the same large hive: it must cost no subtree's time
#   small  one small key removed from the same large hive
# After each case both edited hives must export the same with hivexregedit.
#
#   bench/hive_bench.sh [RUNS]        (default 7 rounds per case)
# BENCH_BUILD names a release build directory to use (default build/release, built here if needed).
# Only the tool's command line, its messages and mkhive's K/V/G lines are used, so the script keeps
# working whatever backend the tool has.
set -euo pipefail
runs=${1:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$here/build/release}
if [ ! -x "$build/regremove" ] || [ ! -x "$build/tests/hive/mkhive" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target regremove mkhive >/dev/null
fi
mkhive=$build/tests/hive/mkhive
work=$(mktemp -d /tmp/regremove-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# One timed run: appends "seconds kilobytes blocks" to the given file (wall time from the shell's clock
# in microseconds; peak resident memory and the 512-byte blocks written from time(1), whose own clock
# counts only centiseconds). The command's output goes to $work/out; its exit status is returned.
timed() {
  local out=$1; shift
  local start=$EPOCHREALTIME status=0
  /usr/bin/time -f '%M %O' -o "$work/mem" "$@" >"$work/out" 2>&1 || status=$?
  local end=$EPOCHREALTIME
  echo "$(echo "${end/./} - ${start/./}" | bc | awk '{printf "%.4f", $1 / 1e6}') $(tail -n 1 "$work/mem")" >>"$out"
  return $status
}

# The largest value mkhive writes decides whether the large hive's big values go past one cell (16 KB)
# or stay just under it.
big_value_chars() {
  if printf 'V P|v|%s\n' "$(printf '%*s' 20000 '' | tr ' ' x)" | "$mkhive" "$work/probe.hive" 2>/dev/null; then
    echo 9000 40000
  else
    echo "large: mkhive writes no value over one cell (16,344 bytes); the big values stay just under it" >&2
    echo 7900 8170
  fi
}

# The large hive's description on standard output. Deterministic: the same hive on every run.
large_description() {
  read -r bigmin bigmax < <(big_value_chars)
  awk -v bigmin="$bigmin" -v bigmax="$bigmax" 'BEGIN {
    srand(1)
    text = "The quick brown fox jumps over the lazy dog 0123456789; "
    while (length(text) < bigmax) text = text text
    # Vendors: subtrees cycling through fanout|depth|values shapes, 21,267 keys per cycle of six.
    split("4|5|3 20|3|1 2|11|1 6|4|2 50|2|2 3|7|2", shapes, " ")
    for (v = 0; v < 60; v++) printf "G Software\\Vendor%d|%s\n", v, shapes[v % 6 + 1]
    print "G Software\\Classes|12000|1|1"
    # Medium values (0.4 to 8 KB) and big ones, on keys two levels into the vendors.
    for (j = 0; j < 9000; j++)
      printf "V Software\\Vendor%d\\k%d\\k%d|m%d|%s\n", int(rand() * 60), int(rand() * 2), int(rand() * 2), j,
             substr(text, 1, 200 + int(rand() * 3800))
    for (j = 0; j < 5400; j++)
      printf "V Software\\Vendor%d\\k%d|b%d|%s\n", int(rand() * 60), int(rand() * 2), j,
             substr(text, 1, bigmin + int(rand() * (bigmax - bigmin)))
    # What the cases remove: a subtree of 2,801 keys holding a few big values, and one big value.
    print "G Software\\Target\\App|7|4|2"
    for (j = 0; j < 20; j++) printf "V Software\\Target\\App\\k%d\\k%d|b%d|%s\n", j % 7, j % 3, j, substr(text, 1, bigmax)
    print "V Software\\Target\\Settings|small|first value"
    printf "V Software\\Target\\Settings|big|%s\n", substr(text, 1, bigmax)
    print "V Software\\Target\\Settings|last|last value"
    print "K Software\\Zeta"
  }'
}

# bench_case NAME HIVE PARENT (-key|-value) TARGET HIVEXSH-SCRIPT WHAT
bench_case() {
  local name=$1 hive=$2 parent=$3 kind=$4 target=$5 script=$6 what=$7
  local hivexsh_ok=1 tool_ok=1 order
  : >"$work/r.times"; : >"$work/h.times"; : >"$work/f.times"
  for ((i = 0; i < runs; i++)); do
    cp "$hive" "$work/r.hive"; cp "$hive" "$work/h.hive"; rm -f "$work/f.hive"
    sync
    case $((i % 3)) in 0) order="r h f" ;; 1) order="h f r" ;; *) order="f r h" ;; esac
    for who in $order; do
      # Each run starts with nothing of the one before still being written back: hivexsh leaves its
      # writes to the system, which would otherwise slow whichever run follows it.
      sync
      case $who in
      r)
        if ! REGREMOVE_HIVES="HKEY_LOCAL_MACHINE=$work/r.hive" timed "$work/r.times" \
          "$build/regremove" -root HKEY_LOCAL_MACHINE -parent "$parent" "$kind" "$target" || [ -s "$work/out" ]; then
          tool_ok=0
          echo "$name: regremove: $(head -c 300 "$work/out")" >&2
        fi ;;
      h)
        if ! timed "$work/h.times" hivexsh -w -f "$script" "$work/h.hive" || [ -s "$work/out" ]; then
          hivexsh_ok=0
          [ "$i" -gt 0 ] || echo "$name: hivexsh cannot do it: $(head -c 300 "$work/out")" >&2
        fi ;;
      f)
        timed "$work/f.times" dd if="$hive" of="$work/f.hive" bs=4M conv=fsync status=none ;;
      esac
    done
  done
  if ((tool_ok == 0)); then
    echo "$name: regremove failed; no figures" >&2
    return 0
  fi
  if ((hivexsh_ok)); then
    if ! cmp -s <(hivexregedit --export "$work/r.hive" '\') <(hivexregedit --export "$work/h.hive" '\'); then
      echo "$name: the two hives differ after the removal" >&2
      exit 1
    fi
  else
    echo "$name: no hivexsh run to compare with: the export check is skipped" >&2
  fi
  local rt ht ft rm hm fm rw hw pages
  # The pages of the hive this removal changed: what any commit has to write at the least.
  pages=$({ cmp -l "$hive" "$work/r.hive" || true; } | awk '{print int(($1 - 1) / 4096)}' | uniq | wc -l)
  rw=$(cut -d' ' -f3 "$work/r.times" | median); hw=$(cut -d' ' -f3 "$work/h.times" | median)
  rt=$(cut -d' ' -f1 "$work/r.times" | median); ht=$(cut -d' ' -f1 "$work/h.times" | median)
  ft=$(cut -d' ' -f1 "$work/f.times" | median)
  rm=$(cut -d' ' -f2 "$work/r.times" | median); hm=$(cut -d' ' -f2 "$work/h.times" | median)
  fm=$(cut -d' ' -f2 "$work/f.times" | median)
  local vs_hivexsh="  -  " hivexsh_time="   -  " hivexsh_mem="    -  "
  if ((hivexsh_ok)); then
    vs_hivexsh=$(printf '%5.2f' "$(echo "$rt / $ht" | bc -l)")
    hivexsh_time=$(printf '%6.3f' "$ht")
    hivexsh_mem=$(printf '%6.1f' "$(echo "$hm / 1024" | bc -l)")
  fi
  printf '%-5s %-14s %6.1f MB | s: regremove %6.3f  hivexsh %s  floor %6.3f | ratio to hivexsh %s  to floor %5.2f | peak MB: regremove %6.1f  hivexsh %s  floor %5.1f\n' \
    "$name" "$what" "$(echo "$(stat -c %s "$hive") / 1000000" | bc -l)" "$rt" "$hivexsh_time" "$ft" "$vs_hivexsh" \
    "$(echo "$rt / $ft" | bc -l)" "$(echo "$rm / 1024" | bc -l)" "$hivexsh_mem" "$(echo "$fm / 1024" | bc -l)"
  printf '%-5s %-14s          | written MB: regremove %8.3f  hivexsh %8.3f | pages changed %d (%.3f MB)\n' \
    "" "" "$(echo "$rw * 512 / 1000000" | bc -l)" "$(echo "$hw * 512 / 1000000" | bc -l)" "$pages" \
    "$(echo "$pages * 4096 / 1000000" | bc -l)"
}

# key_case NAME DESCRIPTION PARENT KEY WHAT: a hive of its own, one key removed.
key_case() {
  local name=$1 parent=$3 key=$4
  printf '%b' "$2" | "$mkhive" "$work/$name.hive"
  printf 'cd \\%s\\%s\ndel\ncommit\n' "$parent" "$key" >"$work/$name.hivexsh"
  bench_case "$name" "$work/$name.hive" "$parent" -key "$key" "$work/$name.hivexsh" "$5"
}

echo "median of $runs rounds each (regremove, hivexsh, copy + fsync: rotating order)"
key_case deep 'G Bench\\Deep|10|5|2\nK Bench\\Other\n' Bench Deep '111,111 keys'
key_case wide 'G Bench\\Wide|10000|1|0\nK Bench\\Other\n' Bench Wide '10,001 keys'

# A SYSTEM hive of about 12 MB: 600 services of eight values, a device tree of 22,620 keys of four,
# and the small service removed (a key with two subkeys of three values each).
printf '%b' 'G ControlSet001\\Services|600|1|8\nG ControlSet001\\Enum|12|4|4\nG ControlSet001\\Services\\SmallSvc|2|1|3\nK Select\n' |
  "$mkhive" "$work/system.hive"
printf 'cd \\ControlSet001\\Services\\SmallSvc\ndel\ncommit\n' >"$work/system.hivexsh"
bench_case system "$work/system.hive" 'ControlSet001\Services' -key SmallSvc "$work/system.hivexsh" 'small service'

large_description | "$mkhive" "$work/large.hive"
printf 'cd \\Software\\Target\\App\ndel\ncommit\n' >"$work/large.hivexsh"
bench_case large "$work/large.hive" 'Software\Target' -key App "$work/large.hivexsh" '2,801 keys'
# hivexsh has no removal of one value: setval writes the key's values anew, without it.
printf 'cd \\Software\\Target\\Settings\nsetval 2\nsmall\nstring:first value\nlast\nstring:last value\ncommit\n' \
  >"$work/value.hivexsh"
bench_case value "$work/large.hive" 'Software\Target\Settings' -value big "$work/value.hivexsh" '1 value'
printf 'cd \\Software\\Zeta\ndel\ncommit\n' >"$work/small.hivexsh"
bench_case small "$work/large.hive" 'Software' -key Zeta "$work/small.hivexsh" '1 small key'
