#!/usr/bin/env bash
# regremove.exe against state written and read by Wine's own reg.exe, a client independent of ours.
#   reg_client_test.sh WINE_SH PREFIX EXE_DIR
set -u
wine_sh=$1 prefix=$2 exe_dir=$3
base='HKCU\Software\RegremoveClientTest'
run() { bash "$wine_sh" run "$prefix" "$@"; }
passed=0 failed=0
check() { # description, command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $what"; fi
}
absent() { ! run reg query "$1" "${@:2}"; }

run reg delete "$base" /f >/dev/null 2>&1
for k in Tool Tool\\Sub Tool\\Sub\\Deep Keep; do run reg add "$base\\$k" /f >/dev/null; done
run reg add "$base\\Tool" /v one /d 1 /f >/dev/null
run reg add "$base\\Tool\\Sub\\Deep" /v two /d 2 /f >/dev/null
run reg add "$base\\Keep" /v stay /d 3 /f >/dev/null
run reg add "$base\\Keep" /v drop /d 4 /f >/dev/null

out=$(run "$exe_dir/regremove.exe" -root HKEY_CURRENT_USER -parent 'Software\RegremoveClientTest' -key Tool)
check "key removal exits 0" test $? = 0
check "key removal prints nothing" test -z "$out"
check "the key is gone" absent "$base\\Tool"
check "its sibling stays" run reg query "$base\\Keep" /v stay

out=$(run "$exe_dir/regremove.exe" -root HKEY_CURRENT_USER -parent 'Software\RegremoveClientTest\Keep' -value drop)
check "value removal exits 0" test $? = 0
check "the value is gone" absent "$base\\Keep" /v drop
check "the other value stays" run reg query "$base\\Keep" /v stay

out=$(run "$exe_dir/regremove.exe" -root HKEY_CURRENT_USER -parent 'Software\RegremoveClientTest' -key Nope)
check "a missing key still exits 0" test $? = 0
check "a missing key is reported with status 2" test "$(printf '%s' "$out" | tr -d '\r' | tail -n 1)" = \
  "*** Error performing recursive deletion of key Nope [2]."

out=$(run "$exe_dir/regremove.exe" -root HKEY_CURRENT_USER -parent 'Software\RegremoveClientTest' -key Keep -value stay)
check "a malformed request exits 1" test $? = 1
check "and leaves the key" run reg query "$base\\Keep" /v stay

run reg delete "$base" /f >/dev/null 2>&1
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
