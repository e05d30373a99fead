#!/usr/bin/env bash
# Runs Windows programs under Wine in a private 32-bit prefix that belongs to the build tree.
#   wine.sh up PREFIX              make the prefix once, start a persistent wineserver for it
#   wine.sh run PREFIX PROG ARG..  run PROG (an .exe or a builtin such as reg); its exit code is ours
#   wine.sh down PREFIX            stop that prefix's wineserver
# Output goes through files: Wine's background services inherit the descriptors and would hold a
# pipe open long after the program ended.
set -u
cmd=${1:?usage: wine.sh up|run|down PREFIX ...}
prefix=${2:?usage: wine.sh up|run|down PREFIX ...}
shift 2
export WINEARCH=win32 WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

for tool in wine wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "wine.sh: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

case "$cmd" in
up)
  mkdir -p "$prefix"
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >"$prefix.boot.log" 2>&1 || { cat "$prefix.boot.log" >&2; exit 2; }
    wineserver -w >/dev/null 2>&1 </dev/null
  fi
  wineserver -p >/dev/null 2>&1 </dev/null
  ;;
run)
  tmp=$(mktemp -d)
  wine "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
  cat "$tmp/out"
  cat "$tmp/err" >&2
  rm -rf "$tmp"
  exit $rc
  ;;
down)
  wineserver -k 2>/dev/null
  exit 0
  ;;
*)
  echo "wine.sh: unknown command $cmd" >&2
  exit 2
  ;;
esac
