#!/usr/bin/env bash
# Shows the native regremove on a hive file it builds: a small hive made with the fixture tool, a key
# removed with its subtree (traced), a value removed, and a refused request that leaves the file alone.
# Checks each step and exits non-zero when one is not as expected.
#
#   scripts/hive-demo.sh [BUILD-DIR]      (default build/native, built by `cmake --build --preset native`)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
regremove=$build/regremove
mkhive=$build/tests/hive/mkhive
for tool in "$regremove" "$mkhive"; do
  [ -x "$tool" ] || { echo "hive-demo: $tool is missing; build the native preset first" >&2; exit 1; }
done
work=$(mktemp -d /tmp/regremove-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
hive=$work/SOFTWARE

step() { printf '\n== %s\n' "$*"; }

step "a hive for HKEY_LOCAL_MACHINE\\SOFTWARE, built from a description"
cat >"$work/software.txt" <<'DESC'
K Example\Tool\Plugins\First
V Example\Tool|Version|1.2
V Example\Tool\Plugins\First|Path|C:\Tools\first.dll
K Example\Tool\Plugins\Second
V Example|Owner|demo
V Example|Obsolete|yes
K Example\Keep
DESC
"$mkhive" "$hive" "$work/software.txt"
hivexregedit --export "$hive" '\Example'

export REGREMOVE_HIVES="HKEY_LOCAL_MACHINE\\SOFTWARE=$hive"
step "REGREMOVE_HIVES=$REGREMOVE_HIVES"

step "VERBOSE=1 regremove -root HKEY_LOCAL_MACHINE -parent SOFTWARE\\Example -key Tool"
VERBOSE=1 "$regremove" -root HKEY_LOCAL_MACHINE -parent 'SOFTWARE\Example' -key Tool
echo
step "regremove -root HKEY_LOCAL_MACHINE -parent SOFTWARE\\Example -value Obsolete"
"$regremove" -root HKEY_LOCAL_MACHINE -parent 'SOFTWARE\Example' -value Obsolete

step "the hive afterwards, as hivex reads it"
after=$(hivexregedit --export "$hive" '\Example')
echo "$after"
expected=$(printf '%s\n' 'Windows Registry Editor Version 5.00' '' '[\Example]' \
  '"Owner"=hex(1):64,00,65,00,6d,00,6f,00,00,00' '' '[\Example\Keep]')
[ "$after" = "$expected" ] || { echo "hive-demo: unexpected content" >&2; exit 1; }

step "a refused request (unknown root name): exit code 1, the file is not rewritten"
before=$(stat -c '%i %Y' "$hive")
set +e
"$regremove" -root HKLM -parent 'SOFTWARE\Example' -key Keep
code=$?
set -e
echo "exit code $code"
[ "$code" -eq 1 ] && [ "$(stat -c '%i %Y' "$hive")" = "$before" ] || { echo "hive-demo: refused request changed something" >&2; exit 1; }

step "hive demo passed"
