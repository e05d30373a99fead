#!/usr/bin/env bash
# The Linux release, tested as a user meets it: a Release tree, `cmake --install`, the Debian package
# built by CPack, installed with dpkg into a throwaway root, both tools run from there (regremove also
# inside a chroot holding nothing but the package and the libraries its dependencies name), and both man
# pages rendered by man. Every failure ends the script non-zero; nothing is skipped.
#   bash scripts/test-deb.sh [BUILD_DIR]        (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${1:-build/package}
case $build in /*) ;; *) build=$src/$build ;; esac

fail() { echo "test-deb: FAILED: $*" >&2; exit 1; }
# dpkg --root and chroot want root, as the rest of the test command does.
[ "$(id -u)" -eq 0 ] || fail "run as root"
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file lintian man groff gzip hivexregedit chroot; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/install-deps.sh as root)"
done

# As the README builds it, on a machine without the test dependencies (GoogleTest hidden from CMake);
# the fixture writer the checks below use is built by name.
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON --no-warn-unused-cli >/dev/null
cmake --build "$build" >/dev/null
cmake --build "$build" --target mkhive >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/test-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== cmake --install"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/regremove bin/drivetype share/man/man1/regremove.1.gz share/man/man1/drivetype.1.gz; do
  [ -f "$work/prefix/$f" ] || fail "cmake --install did not put $f in place"
done
[ -x "$work/prefix/bin/regremove" ] && [ -x "$work/prefix/bin/drivetype" ] || fail "installed tools are not executable"

echo "== cpack: the Debian package"
rm -f "$build"/regremove_*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack failed (see $build/_CPack_Packages/Linux/DEB/*.log)"
deb=$build/regremove_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = regremove ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# Computed by dpkg-shlibdeps from the programs: the C library alone, with the lowest version they need.
[[ $depends =~ ^libc6\ \(\>=\ [0-9][0-9.~+-]*\)$ ]] || fail "Depends: '$depends', expected libc6 alone"
echo "   Depends: $depends"

# Exactly these files, owned by root, with the usual modes.
expected="-rwxr-xr-x root/root ./usr/bin/drivetype
-rwxr-xr-x root/root ./usr/bin/regremove
-rw-r--r-- root/root ./usr/share/doc/regremove/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/regremove/copyright
-rw-r--r-- root/root ./usr/share/man/man1/drivetype.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/regremove.1.gz"
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3)
[ "$actual" = "$expected" ] || fail "package contents:
$actual
expected:
$expected"
dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") {bad = 1} END {exit bad}' ||
  fail "a directory in the package is not root's with mode 755"
for f in usr/bin/regremove usr/bin/drivetype; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$f" >"$work/probe"
  file "$work/probe" | grep -q 'stripped' && ! file "$work/probe" | grep -q 'not stripped' || fail "$f is not stripped"
done

# Debian's own judge of a package: any error or warning fails.
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
  fail "lintian finds fault with the package: $(grep -v '^running with root privileges' "$work/lintian")"

echo "== dpkg -i into a throwaway root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/available"
# The root knows the host's C library as installed, so that dpkg checks the package's dependency against
# the library the tools will run with.
dpkg-query --status "libc6:$arch" >"$root/var/lib/dpkg/status"
# Minimal Debian images keep man pages out of what dpkg unpacks; the test wants them in.
dpkg --root="$root" --force-script-chrootless --path-include='/usr/share/man/*' \
  --path-include='/usr/share/doc/regremove/*' --install "$deb" >"$work/dpkg.out" 2>&1 ||
  fail "dpkg --install: $(cat "$work/dpkg.out")"
dpkg --root="$root" --status regremove | grep -qx 'Status: install ok installed' || fail "dpkg does not list it installed"
for f in usr/bin/regremove usr/bin/drivetype usr/share/man/man1/regremove.1.gz usr/share/man/man1/drivetype.1.gz \
         usr/share/doc/regremove/copyright; do
  [ -f "$root/$f" ] || fail "the installed package has no /$f"
done

echo "== regremove from the package"
mkhive=$build/tests/hive/mkhive
hive=$work/SOFTWARE
printf '%s\n' 'K Vendor\Tool\Plugins\First' 'V Vendor\Tool|Version|1.2' 'V Vendor|Owner|demo' 'K Vendor\Keep' |
  "$mkhive" "$hive" || fail "mkhive"
run() { # expected status, then the command; its standard output and error land in $work/out, $work/err
  local want=$1 got=0
  shift
  env -i PATH=/usr/bin:/bin REGREMOVE_HIVES="HKEY_LOCAL_MACHINE\\SOFTWARE=$hive" "$@" >"$work/out" 2>"$work/err" || got=$?
  [ "$got" = "$want" ] || fail "$* ended with $got, not $want: $(cat "$work/out" "$work/err")"
}
run 0 "$root/usr/bin/regremove" -root HKEY_LOCAL_MACHINE -parent 'SOFTWARE\Vendor' -key Tool
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "a removal printed: $(cat "$work/out" "$work/err")"
run 0 "$root/usr/bin/regremove" -root HKEY_LOCAL_MACHINE -parent 'SOFTWARE\Vendor' -key Tool
printf '%s\n' '*** ERROR: RegOpenKeyEx() failed for key SOFTWARE\Vendor\Tool [2].' '*** ERROR on RegQueryInfoKey [6]' \
  '*** Error performing recursive deletion of key Tool [2].' | cmp -s - "$work/out" || fail "removing it again: $(cat "$work/out")"
run 1 "$root/usr/bin/regremove" -root HKLM -parent 'SOFTWARE\Vendor' -key Keep
[ "$(cat "$work/out")" = "Invalid key: HKLM" ] || fail "an unknown root: $(cat "$work/out")"
# Another reader of hive files sees the key gone and the rest in place.
hivexregedit --export "$hive" '\Vendor' >"$work/export" || fail "hivexregedit cannot read the hive written"
grep -qF '[\Vendor\Keep]' "$work/export" && grep -qF '"Owner"=' "$work/export" || fail "the rest of the hive is gone"
! grep -qF 'Tool' "$work/export" || fail "the removed key is still there: $(cat "$work/export")"

echo "== regremove in a chroot holding the package and the C library alone"
jail=$work/jail
chroot=$(command -v chroot)
dpkg-deb -x "$deb" "$jail"
for lib in $(ldd "$jail/usr/bin/regremove" "$jail/usr/bin/drivetype" | awk '/^\t/ && $0 !~ /vdso/ {print ($3 ~ /^\// ? $3 : $1)}' | sort -u); do
  owner=$(dpkg-query --search "$lib" 2>/dev/null || dpkg-query --search "$(readlink -f "$lib")" 2>/dev/null || true)
  case ${owner%%:*} in libc6) ;; *) fail "$lib comes from ${owner%%:*}, which the package does not depend on" ;; esac
  mkdir -p "$jail$(dirname "$lib")"
  cp -L "$lib" "$jail$lib"
done
mkdir -p "$jail/tmp"
cp "$work/SOFTWARE" "$jail/tmp/SOFTWARE"
out=$(env -i REGREMOVE_HIVES='HKEY_LOCAL_MACHINE\SOFTWARE=/tmp/SOFTWARE' "$chroot" "$jail" /usr/bin/regremove \
  -root HKEY_LOCAL_MACHINE -parent 'SOFTWARE\Vendor' -value Owner 2>&1) || fail "regremove in the chroot ended with $?: $out"
[ -z "$out" ] || fail "regremove in the chroot printed: $out"
hivexregedit --export "$jail/tmp/SOFTWARE" '\Vendor' >"$work/export" || fail "hivexregedit cannot read the hive written"
! grep -qF '"Owner"=' "$work/export" || fail "the value is still there: $(cat "$work/export")"
code=0
out=$(env -i "$chroot" "$jail" /usr/bin/drivetype /no/such/path) || code=$?
[ "$code" = 1 ] && [ "$out" = 1 ] || fail "drivetype in the chroot: '$out', exit code $code"

echo "== drivetype from the package"
for probe in '/no/such/path 1' '/proc 0'; do
  read -r path want <<<"$probe"
  code=0
  out=$(env -i DRIVETYPE_DESCRIBE=1 "$root/usr/bin/drivetype" "$path" 2>"$work/err") || code=$?
  [ "$out" = "$want" ] && [ "$code" = "$want" ] || fail "drivetype $path: '$out', exit code $code; $want expected"
  [ -s "$work/err" ] || fail "drivetype $path described nothing with DRIVETYPE_DESCRIBE set"
done
code=0
out=$("$root/usr/bin/drivetype" /) || code=$?
[ "$out" = "$code" ] && [ "$code" -ge 2 ] && [ "$code" -le 6 ] || fail "drivetype /: '$out', exit code $code"

echo "== man -l on both pages"
for page in regremove drivetype; do
  f=$root/usr/share/man/man1/$page.1.gz
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$f" >"$work/$page.txt" 2>"$work/$page.err" ||
    fail "man -l $page.1.gz failed: $(cat "$work/$page.err")"
  [ ! -s "$work/$page.err" ] || fail "man -l $page.1.gz warns: $(cat "$work/$page.err")"
  # Every warning groff has, on the page as it is shipped (man asks for undefined macros only).
  gzip -dc "$f" | groff -man -Tutf8 -ww -z 2>"$work/$page.err"
  [ ! -s "$work/$page.err" ] || fail "groff warns on $page.1.gz: $(cat "$work/$page.err")"
  for heading in NAME SYNOPSIS DESCRIPTION ENVIRONMENT 'EXIT STATUS' EXAMPLES; do
    grep -qx "$heading" "$work/$page.txt" || fail "$page(1) has no $heading section"
  done
  grep -qF "regtools $version" "$work/$page.txt" || fail "$page(1) does not give the version $version"
done
for word in REGREMOVE_HIVES REGREMOVE_ACCEPT_DIRTY VERBOSE 'cannot write' LOG1 flock; do
  grep -qF -- "$word" "$work/regremove.txt" || fail "regremove(1) never mentions $word"
done
grep -qF DRIVETYPE_DESCRIBE "$work/drivetype.txt" || fail "drivetype(1) never mentions DRIVETYPE_DESCRIBE"

echo "== the package: $deb"
echo "test-deb: all checks passed"
