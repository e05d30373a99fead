#!/usr/bin/env bash
# The main job, shown: build the Win32 tools, write a sample key into a private Wine registry, remove
# it with tracing on, and show that it is gone; then drivetype on a few drives, under Wine and on Linux;
# last, the native regremove on a hive file it builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 >/dev/null
prefix=$PWD/build/win32/demo-prefix
wine() { bash scripts/wine.sh run "$prefix" "$@" | tr -d '\r'; }
trap 'bash scripts/wine.sh down "$prefix"' EXIT
bash scripts/wine.sh up "$prefix"

key='HKCU\Software\RegremoveDemo'
wine reg delete "$key" /f >/dev/null 2>&1 || true
wine reg add "$key\\Tool" /v Version /d 1.0 /f >/dev/null
wine reg add "$key\\Tool\\Plugins\\Spell" /v Enabled /t REG_DWORD /d 1 /f >/dev/null
wine reg add "$key\\Keep" /v Note /d "not removed" /f >/dev/null

echo "== Before: $key"
wine reg query "$key" /s
echo "== regremove-con.exe -root HKEY_CURRENT_USER -parent Software\\RegremoveDemo -key Tool  (VERBOSE=1)"
rc=0
VERBOSE=1 bash scripts/wine.sh run "$prefix" build/win32/regremove-con.exe -root HKEY_CURRENT_USER \
  -parent 'Software\RegremoveDemo' -key Tool >build/win32/demo.out || rc=$?
tr -d '\r' <build/win32/demo.out
echo
echo "== exit code: $rc"
echo "== After: $key"
wine reg query "$key" /s
if wine reg query "$key\\Tool" >/dev/null 2>&1; then
  echo "FAILED: $key\\Tool is still there"
  exit 1
fi
echo "== $key\\Tool is gone; $key\\Keep stays."

echo
echo "== drivetype.exe under Wine (the line printed, then the exit code)"
for root in 'C:\' 'Z:\' 'Q:\'; do
  rc=0
  bash scripts/wine.sh run "$prefix" build/win32/drivetype/drivetype.exe "$root" >build/win32/demo.out || rc=$?
  printf '%-4s -> %s (exit code %s)\n' "$root" "$(tr -d '\r' <build/win32/demo.out)" "$rc"
done
echo "== drivetype on this Linux machine"
cmake --preset native >/dev/null
cmake --build --preset native --target drivetype regremove mkhive >/dev/null
for path in / /dev/shm /proc /no/such/path; do
  rc=0
  DRIVETYPE_DESCRIBE=1 build/native/drivetype/drivetype "$path" >build/native/demo.out 2>build/native/demo.err || rc=$?
  printf '%-14s -> %s (exit code %s)   %s\n' "$path" "$(cat build/native/demo.out)" "$rc" "$(cat build/native/demo.err)"
done

echo
echo "== regremove on Linux, on a Windows registry hive file"
bash scripts/hive-demo.sh build/native
