#!/usr/bin/env bash
# Runs Windows programs under Wine in a private prefix that belongs to the build tree.
#   wine.sh up PREFIX [ARCH]       make the prefix once (ARCH win32, the default, or win64), start a
#                                  persistent wineserver for it; an existing prefix must be of ARCH
#                                  when it is given
#   wine.sh run PREFIX PROG ARG..  run PROG (an .exe or a builtin such as reg) as a 32-bit program:
#                                  in a win64 prefix it runs under WOW64, and builtins are the 32-bit
#                                  ones from syswow64; its exit code is ours
#   wine.sh down PREFIX            stop that prefix's wineserver
# A 32-bit process in a win64 prefix reaches the 64-bit system folder as C:\windows\sysnative (the
# 64-bit reg.exe is C:\windows\sysnative\reg.exe): Wine's 32-bit loader starts the 64-bit one for it.
# Output goes through files: Wine's background services inherit the descriptors and would hold a
# pipe open long after the program ended.
set -u
cmd=${1:?usage: wine.sh up|run|down PREFIX ...}
prefix=${2:?usage: wine.sh up|run|down PREFIX ...}
shift 2
# The architecture is the prefix's own once it exists; a WINEARCH that disagrees would stop Wine.
unset WINEARCH DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

for tool in wine wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "wine.sh: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

case "$cmd" in
up)
  arch=${1:-}
  case "$arch" in
  "" | win32) ;;
  win64)
    # Debian's wine64 package: the 64-bit loader beside the 32-bit one.
    if ! command -v wine64 >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
      echo "wine.sh: the 64-bit Wine loader is not installed (scripts/install-deps.sh installs wine64)" >&2
      exit 2
    fi
    ;;
  *)
    echo "wine.sh: unknown architecture $arch (win32 or win64)" >&2
    exit 2
    ;;
  esac
  mkdir -p "$prefix"
  if [ ! -f "$prefix/system.reg" ]; then
    WINEARCH=${arch:-win32} wineboot -i >"$prefix.boot.log" 2>&1 || { cat "$prefix.boot.log" >&2; exit 2; }
    wineserver -w >/dev/null 2>&1 </dev/null
  elif [ -n "$arch" ] && ! grep -qx "#arch=$arch" "$prefix/system.reg"; then
    echo "wine.sh: $prefix is not a $arch prefix; remove it to have it made again" >&2
    exit 2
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
