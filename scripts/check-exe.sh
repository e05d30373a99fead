#!/usr/bin/env bash
# Checks a built Win32 .exe: its subsystem, that it imports no DLL beyond the allowed ones, that ASLR
# and DEP are on with no section both writable and executable, and its size.
#   check-exe.sh FILE gui|console MAX-BYTES DLL...
set -u
file=$1 subsystem=$2 max=$3
shift 3
objdump=i686-w64-mingw32-objdump
fail=0
bad() { echo "$file: $*"; fail=1; }

dump=$($objdump -p "$file") || exit 1
case $subsystem in
  gui) echo "$dump" | grep -q 'Subsystem.*(Windows GUI)' || bad "not of the windowed subsystem" ;;
  console) echo "$dump" | grep -q 'Subsystem.*(Windows CUI)' || bad "not of the console subsystem" ;;
esac
for dll in $(echo "$dump" | sed -n 's/^\s*DLL Name: //p'); do
  ok=0
  for allowed in "$@"; do [ "${dll,,}" = "${allowed,,}" ] && ok=1; done
  [ $ok = 1 ] || bad "imports $dll"
done
echo "$dump" | grep -q 'DYNAMIC_BASE' || bad "no ASLR (DYNAMIC_BASE)"
echo "$dump" | grep -q 'NX_COMPAT' || bad "no DEP (NX_COMPAT)"
# A section header's flags line lists CODE/DATA and READONLY; writable code shows as CODE without READONLY.
$objdump -h "$file" | awk 'NR>5 && /CODE/ && !/READONLY/ {print "writable code: " prev} {prev=$2}' | grep . && fail=1
# The same from the section headers themselves, which also shows a data section made executable:
# writable is 0x80000000 and executable 0x20000000 in a header's characteristics.
u32() { od -An -tu4 -j "$1" -N4 "$file" | tr -d ' '; }
u16() { od -An -tu2 -j "$1" -N2 "$file" | tr -d ' '; }
pe=$(u32 60)
count=$(u16 $((pe + 6))) optional=$(u16 $((pe + 20)))
for ((i = 0; i < count; i++)); do
  header=$((pe + 24 + optional + 40 * i))
  if (( ($(u32 $((header + 36))) & 0xA0000000) == 0xA0000000 )); then
    bad "section $(dd if="$file" bs=1 skip=$header count=8 2>/dev/null | tr -d '\0') is writable and executable"
  fi
done
size=$(stat -c %s "$file")
[ "$size" -le "$max" ] || bad "$size bytes, more than $max"
[ $fail = 0 ] && echo "$file: ok ($size bytes, imports: $(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' '))"
exit $fail
