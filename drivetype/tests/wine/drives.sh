#!/usr/bin/env bash
# Gives the Wine prefix one drive letter of each type for the drivetype tests:
#   M: CD-ROM, N: network, O: floppy (removable), P: RAM disk, R: fixed disk; Q: is left unmapped.
# Wine's mount manager reads the drive types when it starts, so the prefix's server is restarted. It is
# a 64-bit program in a win64 prefix, where the 32-bit reg.exe would write to the 32-bit view unless
# told the 64-bit one (/reg:64, which a 32-bit prefix ignores).
#   drives.sh WINE_SH PREFIX DIR
set -eu
wine_sh=$1 prefix=$2 dir=$3

for letter in m:cdrom n:network o:floppy p:ramdisk r:hd; do
  l=${letter%%:*} type=${letter#*:}
  mkdir -p "$dir/$type"
  ln -sfn "$dir/$type" "$prefix/dosdevices/$l:"
  bash "$wine_sh" run "$prefix" reg add 'HKLM\Software\Wine\Drives' /reg:64 /v "$l:" /t REG_SZ /d "$type" /f >/dev/null
done
rm -f "$prefix/dosdevices/q:" "$prefix/dosdevices/q::"
bash "$wine_sh" run "$prefix" reg delete 'HKLM\Software\Wine\Drives' /reg:64 /v q: /f >/dev/null 2>&1 || true

bash "$wine_sh" down "$prefix"
WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
bash "$wine_sh" up "$prefix"
echo "drives M: N: O: P: R: set up in $prefix"
