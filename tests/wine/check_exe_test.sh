#!/usr/bin/env bash
# scripts/check-exe.sh must refuse every loss it is there to catch, shown on deliberately bad files.
#   check_exe_test.sh CHECK-EXE GOOD.exe NO-ASLR-DEP.exe USER32.exe WORKDIR
set -u
check=$1 good=$2 noaslr=$3 user32=$4 work=$5
allowed=(ADVAPI32.dll KERNEL32.dll msvcrt.dll)
fail=0

# refused LABEL MESSAGE FILE SUBSYSTEM MAX-BYTES
refused() {
  local label=$1 msg=$2 out
  shift 2
  if out=$(bash "$check" "$@" "${allowed[@]}"); then
    echo "$label: check-exe.sh let it pass: $out"
    fail=1
  elif ! grep -qF -- "$msg" <<<"$out"; then
    echo "$label: no \"$msg\" in: $out"
    fail=1
  else
    echo "$label: refused"
  fi
}

# A copy of the good file whose .data section is made executable too (only the execute bit, not the
# code-contents one), as a stray linker flag would.
mkdir -p "$work"
wx=$work/wx-data.exe
cp "$good" "$wx"
u32() { od -An -tu4 -j "$1" -N4 "$wx" | tr -d ' '; }
u16() { od -An -tu2 -j "$1" -N2 "$wx" | tr -d ' '; }
pe=$(u32 60)
count=$(u16 $((pe + 6))) optional=$(u16 $((pe + 20)))
patched=0
for ((i = 0; i < count; i++)); do
  header=$((pe + 24 + optional + 40 * i))
  [ "$(dd if="$wx" bs=1 skip=$header count=8 2>/dev/null | tr -d '\0')" = .data ] || continue
  flags=$(( $(u32 $((header + 36))) | 0x20000000 ))
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((flags & 255)) $((flags >> 8 & 255)) $((flags >> 16 & 255)) \
    $((flags >> 24 & 255)))" | dd of="$wx" bs=1 seek=$((header + 36)) conv=notrunc 2>/dev/null
  patched=1
done
[ $patched = 1 ] || { echo "no .data section in $good"; exit 1; }

# Copies of the good file with one resource type renumbered in the resource directory's root, so that
# the file lacks just that resource: 24 (the manifest) and 16 (the version).
retyped() {
  local out=$work/$1 from=$2 to=$3 rsrc=0 i header entries
  cp "$good" "$out"
  for ((i = 0; i < count; i++)); do
    header=$((pe + 24 + optional + 40 * i))
    [ "$(dd if="$good" bs=1 skip=$header count=8 2>/dev/null | tr -d '\0')" = .rsrc ] && rsrc=$(u32 $((header + 20)))
  done
  [ "$rsrc" != 0 ] || { echo "no .rsrc section in $good"; exit 1; }
  entries=$(( $(u16 $((rsrc + 12))) + $(u16 $((rsrc + 14))) ))
  for ((i = 0; i < entries; i++)); do
    [ "$(u32 $((rsrc + 16 + 8 * i)))" = "$from" ] || continue
    printf "$(printf '\\x%02x' "$to")" | dd of="$out" bs=1 seek=$((rsrc + 16 + 8 * i)) conv=notrunc 2>/dev/null
    return
  done
  echo "no resource of type $from in $good"
  exit 1
}
retyped no-manifest.exe 24 23
retyped no-version.exe 16 17

if ! bash "$check" "$good" console 65536 "${allowed[@]}" >/dev/null; then
  echo "the good file itself is refused"
  fail=1
fi
refused "no ASLR" "no ASLR (DYNAMIC_BASE)" "$noaslr" console 99999999
refused "no DEP" "no DEP (NX_COMPAT)" "$noaslr" console 99999999
refused "USER32 import" "imports USER32.dll" "$user32" console 99999999
refused "writable and executable data" "writable code: .data" "$wx" console 99999999
refused "other subsystem" "not of the windowed subsystem" "$good" gui 99999999
refused "too big" "more than 1024" "$good" console 1024
refused "no manifest" "no application manifest" "$work/no-manifest.exe" console 65536
refused "no version resource" "no version resource" "$work/no-version.exe" console 65536
exit $fail
