#!/usr/bin/env bash
# Checks a built Win32 .exe: its subsystem, that it imports no DLL beyond the allowed ones, that ASLR
# and DEP are on with no section both writable and executable, that it carries its application manifest
# (asInvoker, the supported systems from Vista to 11) and its version resource, and its size.
#   check-exe.sh FILE gui|console MAX-BYTES DLL...
set -u
file=$1 subsystem=$2 max=$3
shift 3
objdump=i686-w64-mingw32-objdump
fail=0
bad() { echo "$file: $*"; fail=1; }

dump=$($objdump -p "$file") || exit 1
case $subsystem in
  gui) echo "$dump" | grep -q 'Subsystem.*(Windows GUI)' || bad "not of the windowed subsystem" ;;
  console) echo "$dump" | grep -q 'Subsystem.*(Windows CUI)' || bad "not of the console subsystem" ;;
esac
for dll in $(echo "$dump" | sed -n 's/^\s*DLL Name: //p'); do
  ok=0
  for allowed in "$@"; do [ "${dll,,}" = "${allowed,,}" ] && ok=1; done
  [ $ok = 1 ] || bad "imports $dll"
done
echo "$dump" | grep -q 'DYNAMIC_BASE' || bad "no ASLR (DYNAMIC_BASE)"
echo "$dump" | grep -q 'NX_COMPAT' || bad "no DEP (NX_COMPAT)"
# A section header's flags line lists CODE/DATA and READONLY; writable code shows as CODE without READONLY.
$objdump -h "$file" | awk 'NR>5 && /CODE/ && !/READONLY/ {print "writable code: " prev} {prev=$2}' | grep . && fail=1
# The resources, read from the resource directory itself: a manifest is the one of type 24 and id 1;
# the version resource is of type 16 and starts with VS_VERSION_INFO and its fixed part.
py=/usr/bin/python3
[ -x $py ] || py=python3
version=$($py - "$file" <<'PY'
import os, re, struct, sys

path = sys.argv[1]
pe = open(path, "rb").read()
u16 = lambda o: struct.unpack_from("<H", pe, o)[0]
u32 = lambda o: struct.unpack_from("<I", pe, o)[0]
head = u32(0x3C)
opt = head + 24
first = opt + u16(head + 20)
sections = [struct.unpack_from("<III", pe, first + 40 * i + 12) for i in range(u16(head + 6))]

def offset(rva):
    for va, size, raw in sections:
        if va <= rva < va + size:
            return rva - va + raw
    return None

root = offset(u32(opt + 112)) if u32(opt + 116) else None  # data directory 2: resources

def entry(table, ident):
    for e in range(table + 16, table + 16 + 8 * (u16(table + 12) + u16(table + 14)), 8):
        if u32(e) == ident:
            return root + (u32(e + 4) & 0x7FFFFFFF), bool(u32(e + 4) & 0x80000000)
    return None, False

def resource(rtype, ident):
    """The data of the first language of resource rtype/ident."""
    if root is None:
        return None
    t, sub = entry(root, rtype)
    n, sub = entry(t, ident) if sub else (None, False)
    if not sub or u16(n + 12) + u16(n + 14) == 0:
        return None
    leaf = root + u32(n + 20)
    start = offset(u32(leaf))
    return None if start is None else pe[start:start + u32(leaf + 4)]

manifest = resource(24, 1)
if manifest is None:
    print("bad no application manifest")
else:
    text = manifest.decode("utf-8", "replace")
    if not re.search(r'<requestedExecutionLevel\s+level="asInvoker"', text):
        print("bad manifest without asInvoker as the requested execution level")
    for name, guid in (("Vista", "e2011457-1546-43c5-a5fe-008deee3d3f0"), ("7", "35138b9a-5d96-4fbd-8e2d-a2440225f93a"),
                       ("8", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38"), ("8.1", "1f676c76-80e1-4239-95bb-83d0f6d0da78"),
                       ("10 and 11", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")):
        if not re.search(r'<supportedOS\s+Id="\{%s\}"' % guid, text, re.I):
            print("bad manifest without Windows %s as a supported system" % name)

info = resource(16, 1)
key = "VS_VERSION_INFO".encode("utf-16-le")
if info is None or info[6:6 + len(key)] != key:
    print("bad no version resource")
else:
    fixed = (6 + len(key) + 2 + 3) & ~3
    if len(info) < fixed + 52 or struct.unpack_from("<I", info, fixed)[0] != 0xFEEF04BD:
        print("bad version resource without its fixed part")
    else:
        ms, ls = struct.unpack_from("<II", info, fixed + 8)
        print("version %d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
    strings = dict(re.findall(r"(\w+)\x00+([^\x00]*)\x00", info.decode("utf-16-le", "replace")))
    for name in ("FileDescription", "FileVersion", "ProductVersion", "OriginalFilename"):
        if not strings.get(name):
            print("bad version resource without %s" % name)
    if strings.get("OriginalFilename", os.path.basename(path)).lower() != os.path.basename(path).lower():
        print("bad version resource naming another file: %s" % strings["OriginalFilename"])
PY
) || bad "its resources could not be read"
while read -r word rest; do
  [ "$word" = bad ] && bad "$rest"
done <<<"$version"
version=$(sed -n 's/^version //p' <<<"$version")
size=$(stat -c %s "$file")
[ "$size" -le "$max" ] || bad "$size bytes, more than $max"
[ $fail = 0 ] && echo "$file: ok ($size bytes, version $version, imports: $(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' '))"
exit $fail
