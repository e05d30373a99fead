#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, as root. Safe to run again: it only calls
# apt when something is missing.
set -euo pipefail

need=(cmake g++ make libgtest-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 wine64
      libhivex-bin libwin-hivex-perl python3-libregf libregf-utils time bc clang libclang-rt-14-dev cppcheck
      clang-tidy dpkg-dev file lintian man-db groff-base attr acl ntfs-3g fuse3 jq xxd)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
