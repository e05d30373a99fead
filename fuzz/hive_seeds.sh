#!/usr/bin/env bash
# Writes the seeds of hive_fuzz (fuzz/corpus/hive_fuzz/) with mkhive: small hives, each showing one
# shape of the format the removals must handle, packed as hive_fuzz inputs by hive_seed.py with the
# removals each one starts from. Then those of hive_recover_fuzz (fuzz/corpus/hive_recover_fuzz/):
# one of these hives, dirty, beside logs that hive_recover_seeds.cpp writes with the log fixture writer.
#   hive_seeds.sh MKHIVE     (e.g. build/native/tests/hive/mkhive)
set -euo pipefail
[ $# = 1 ] || { echo "usage: hive_seeds.sh MKHIVE" >&2; exit 2; }
mkhive=$(realpath "$1")
cd "$(dirname "$0")"
out=corpus/hive_fuzz
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out" corpus/hive_recover_fuzz
rm -f "$out"/* corpus/hive_recover_fuzz/*

# seed NAME CHOICES: the description on standard input. CHOICES: two removals of 4 bytes each (kind
# 1 a key, 2 some values, 3 all of a key's values; pick, 16 bits little-endian; mask of the values).
seed() {
  "$mkhive" "$tmp/$1.hive" >/dev/null
  python3 hive_seed.py pack "$tmp/$1.hive" "$out/$1" "$2"
}

seed lh-lists 0102000002000005 <<'D'
K A
V A|one|first
D A|two|2
K A\B
V A\B|x|y
K C
K D
D D|n|7
D
seed lf-minor4 0101000003030000 <<'D'
O minor=4 list=lf
K Alpha\Beta
K Alpha\Gamma
V Alpha\Gamma|g|gamma
K Delta
D Delta|d|4
D
seed li-minor3 0100000002000003 <<'D'
O minor=3 list=li
K a\b\c
V a\b\c|v|in a deep key
K a\d
T a|bin|3|*6000
K e
D
seed ri-leaves 0103000001050000 <<'D'
K R|leaf=2
K R\k0
K R\k1
K R\k2|list=li
K R\k2\x
K R\k3
K R\k4
V R\k4|v|w
K S|leaf=1
K S\only
D
seed ri-lf-leaves 0106000001000000 <<'D'
O minor=4
K R|leaf=3|list=lf
G R|7|1|1
D
seed big-data 0200000001010000 <<'D'
O minor=5
T Big|large|3|*16400|big
T Big|small|3|*100
K Big\Sub
T Big\Sub|tiny|3|*2
D
seed cell-data-minor3 0200000003000000 <<'D'
O minor=3
T K|large|3|*17000
D K|small|9
D
seed descriptors 0100000001000000 <<'D'
S 0
S 1
S 2
S 3
K A|sd=1
K A\A1|sd=1
K A\A2|sd=2
K B|sd=2
K B\B1|sd=0
K C|sd=1
K D|sd=3
K D\D1|sd=3
D
# A descriptor whose stored count is above its uses (a leaked reference keeps it): it stays.
seed leaked-reference 0100000001000000 <<'D'
S 0
S 1
K A|sd=1
K A\A1|sd=1
K B
P desc:1|SK_REFERENCES|9
D
seed unicode-names 0101000002010006 <<'D'
K \u{263A}smile|wide
V \u{263A}smile|\u{10000}|astral
K caf\xe9
V caf\xe9|\xe9t\xe9|latin-1
K nul\0name
V nul\0name|\0|nul
K lone\u{D800}
K upper\u{3A3}
K lower\u{3C3}x
D
seed bins-slack 0104000002000055 <<'D'
O bin=4096 slack=16
G A|3|2|2
T A|b|3|*700
D
seed class-link-tombstone 0101000001020000 <<'D'
O minor=6
K C|class=a class name
K L
L L|\Registry\Machine\Software\Target
K T|tombstone
K T\U
T T|t|0||tombstone
D
seed inline-values 0200000002000003 <<'D'
K I
D I|dw|0x12345678
T I|one|3|01
T I|empty|3|
T I|four|4|01 02 03 04
T I|five|3|01 02 03 04 05
V I||default value
D
seed many-values 0300000002000021 <<'D'
G V|0|0|12
D
seed empty-root 0300000001000000 <<'D'
D
seed deep 0107000001020000 <<'D'
G D|2|5|1
D

${CXX:-c++} -std=c++17 -O1 -o "$tmp/hive_recover_seeds" hive_recover_seeds.cpp ../tests/hive/logwrite.cpp \
  ../hive/check.cpp ../hive/read.cpp ../hive/edit.cpp ../hive/recover.cpp ../names/regnames.cpp
"$tmp/hive_recover_seeds" "$tmp/lh-lists.hive" corpus/hive_recover_fuzz
echo "hive_seeds: $(ls "$out" | wc -l) hive_fuzz seeds, $(ls corpus/hive_recover_fuzz | wc -l) hive_recover_fuzz seeds"
