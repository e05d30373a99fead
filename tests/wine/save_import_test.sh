#!/usr/bin/env bash
# The Linux regremove's undo file (REGREMOVE_SAVE) judged by Wine: a subtree holding every value type
# is removed from a hive with the undo file written first, the file is imported with Wine's reg.exe into
# a fresh prefix, and the subtree Wine then holds must be the one hivex read from the hive before the
# removal, byte for byte, except the values the run said can't come back (those are listed exactly).
# The lines of a long REG_BINARY must also be broken where Wine's own exporter breaks them.
#   save_import_test.sh WINE_SH PREFIX REGDUMP_EXE NATIVE_BUILD_DIR
set -u
wine_sh=$1 prefix=$2 regdump=$3 native=$4
regremove=$native/regremove mkhive=$native/tests/hive/mkhive
if [ ! -x "$regremove" ] || [ ! -x "$mkhive" ]; then
  echo "SKIP: no native build at $native (cmake --preset native && cmake --build --preset native)"
  exit 77
fi
work=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] && echo "work folder: $work"
trap 'bash "$wine_sh" down "$prefix"; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

cat >"$work/desc" <<'DESC'
K Software\Saved\Empty key
V Software\Saved|Plain|hello "world" \ back
T Software\Saved||1|41 00 00 00
T Software\Saved|Inner NUL|1|41 00 00 00 42 00 00 00
T Software\Saved|Line break|1|41 00 0d 00 0a 00 42 00 00 00
T Software\Saved|Odd|1|41 00 42
T Software\Saved|Empty|1|
T Software\Saved|No NUL|1|41 00 42 00
T Software\Saved|Expand|2|25 00 41 00 25 00 00 00
T Software\Saved|Multi|7|41 00 00 00 42 00 00 00 00 00
D Software\Saved|Dword|0x12345678
T Software\Saved|Dword3|4|01 02 03
T Software\Saved|Big-endian|5|00 00 00 01
T Software\Saved|Qword|11|01 02 03 04 05 06 07 08
T Software\Saved|Bin|3|*300
T Software\Saved|Big data|3|*20000|big
T Software\Saved|None|0|
T Software\Saved|Empty binary|3|
T Software\Saved|Type ffff0011|0xffff0011|aa bb
T Software\Saved|Resource list|8|01 02
V Software\Saved\Sub|na"me\back|escaped "quotes" and \back\slashes\
V Software\Saved\Sub\Déjà vu|Ünïcode ☃|ß€𝄞
V Software\Saved\Sub\  spaces  |  spaced  |x
K Software\Keep
DESC
hive=$work/NTUSER.DAT
"$mkhive" "$hive" "$work/desc" || { echo "FAIL mkhive"; exit 1; }

# hivex's view of the subtree (through its Perl binding), values sorted by name as the registry
# enumerates them.
cat >"$work/dump.pl" <<'PL'
use strict; use warnings; use Win::Hivex; use Encode;
my $h = Win::Hivex->open($ARGV[0]);
my $k = $h->root;
for my $part (split /\\/, $ARGV[1]) { $k = $h->node_get_child($k, $part) or exit 1; }
sub u16 { unpack('H*', encode('UTF-16LE', $_[0])) }
sub data {
    my $d = shift;
    return unpack('H*', $d) if length($d) <= 32;
    my $f = 2166136261;
    $f = (($f ^ $_) * 16777619) % 4294967296 for unpack('C*', $d);
    return sprintf('%d bytes %08x', length($d), $f);
}
sub dumpkey {
    my ($k, $path) = @_;
    my @subs = sort { uc($h->node_name($a)) cmp uc($h->node_name($b)) } $h->node_children($k);
    printf "K %s %d -\n", $path, scalar @subs;
    for my $v (sort { uc($h->value_key($a)) cmp uc($h->value_key($b)) } $h->node_values($k)) {
        my ($type, $d) = $h->value_value($v);
        printf "V %s %d %s\n", u16($h->value_key($v)), $type, data($d);
    }
    dumpkey($_, $path . '/' . u16($h->node_name($_))) for @subs;
}
dumpkey($k, "");
PL
perl "$work/dump.pl" "$hive" 'Software\Saved' >"$work/before" || fail "hivex cannot read the fixture"

REGREMOVE_HIVES="HKEY_CURRENT_USER=$hive" REGREMOVE_SAVE="$work/undo.reg" \
  "$regremove" -root HKEY_CURRENT_USER -parent Software -key saved >"$work/out" 2>"$work/err"
[ $? = 0 ] || fail "regremove exit code $?"
# A value over the removal's 511-byte buffer can't be read by its walk, which says so; the key still goes whole.
grep -qx '\*\*\*\*\* Error: RegEnumValue() failed. \[rc=234\]' "$work/out" || fail "no line for the large value"
grep -vx -e '\*\*\*\*\* Error: RegEnumValue() failed. \[rc=234\]' -e '\*\*\* Could not delete value  \[rc=2\]\.' "$work/out" &&
  fail "regremove printed more"
perl "$work/dump.pl" "$hive" 'Software\Saved' >/dev/null 2>&1 && fail "the key is still in the hive"
expected_err="regremove: $work/undo.reg: security descriptors, class names and last-write times are not saved: no registry file holds them
regremove: $work/undo.reg: value \"Empty\" of HKEY_CURRENT_USER\\Software\\Saved: string data without a NUL at its end may come back from reg import with one added
regremove: $work/undo.reg: value \"No NUL\" of HKEY_CURRENT_USER\\Software\\Saved: string data without a NUL at its end may come back from reg import with one added
regremove: $work/undo.reg: value \"Odd\" of HKEY_CURRENT_USER\\Software\\Saved: string data of odd length (3 bytes) does not come back exactly through reg import"
[ "$(cat "$work/err")" = "$expected_err" ] || fail "standard error: $(cat "$work/err")"

rm -rf "$prefix"
bash "$wine_sh" up "$prefix" || { echo "FAIL cannot make the prefix"; exit 1; }
(cd "$work" && bash "$wine_sh" run "$prefix" reg import undo.reg) >/dev/null 2>&1 || fail "reg import failed"
bash "$wine_sh" run "$prefix" "$regdump" HKEY_CURRENT_USER 'Software\Saved' >"$work/after" 2>&1 || fail "regdump: $(cat "$work/after")"
tr -d '\r' <"$work/after" >"$work/after.lf"

# Every value the run did not name comes back byte for byte; the named ones come back as said.
hexname() { printf '%s' "$1" | iconv -t utf-16le | xxd -p; }
lost() { grep -v -e " $(hexname Empty) " -e " $(hexname 'No NUL') " -e " $(hexname Odd) " "$1"; }
if ! diff <(lost "$work/before") <(lost "$work/after.lf") >"$work/diff"; then fail "Wine's subtree differs:"; cat "$work/diff"; fi
# (Wine: an empty string as it was, a NUL added to the other, the odd one changed.)
grep -qx "V $(hexname Empty) 1 " "$work/after.lf" || fail "Empty came back otherwise"
grep -qx "V $(hexname 'No NUL') 1 410042000000" "$work/after.lf" || fail "No NUL came back otherwise"
grep -q "V $(hexname Odd) 1 " "$work/after.lf" && ! grep -qx "V $(hexname Odd) 1 410042" "$work/after.lf" ||
  fail "Odd came back otherwise"

# Wrapping: the long binary value's lines as Wine's exporter writes them.
bash "$wine_sh" run "$prefix" reg export 'HKCU\Software\Saved' 'Z:'"$work/wine.reg" /y >/dev/null 2>&1 || fail "reg export"
bin() { iconv -f utf-16 -t utf-8 "$1" | tr -d '\r' | sed -n '/^"Bin"=/,/[^\\]$/p'; }
[ -n "$(bin "$work/wine.reg")" ] && [ "$(bin "$work/undo.reg")" = "$(bin "$work/wine.reg")" ] ||
  fail "lines broken otherwise than Wine's: $(bin "$work/undo.reg" | head -3)"
# The file itself: its BOM, header and line ends.
[ "$(head -c 2 "$work/undo.reg" | xxd -p)" = fffe ] || fail "no UTF-16LE BOM"
[ "$(iconv -f utf-16 -t utf-8 "$work/undo.reg" | head -1)" = $'Windows Registry Editor Version 5.00\r' ] || fail "header"
[ "$(iconv -f utf-16 -t utf-8 "$work/undo.reg" | grep -vc $'\r$')" = 0 ] || fail "a line not ending in CRLF"

[ $failed = 0 ] && echo "PASS: the undo file restores the removed subtree in Wine, $(grep -c '^V' "$work/before") values in $(grep -c '^K' "$work/before") keys"
exit $failed
