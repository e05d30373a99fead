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
size=$(stat -c %s "$file")
[ "$size" -le "$max" ] || bad "$size bytes, more than $max"
[ $fail = 0 ] && echo "$file: ok ($size bytes, imports: $(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' '))"
exit $fail
