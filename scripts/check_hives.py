#!/usr/bin/python3
# The Linux regremove against hive files that Windows wrote (the sample hives of another project, kept
# outside this one): its log recovery against the recovery Windows itself made, removals from every
# hive it accepts judged by two readers nobody here wrote (libregf through pyregf, and hivex), and
# refusals that leave every file as it was. Run by scripts/check-hives.sh, which builds the tools.
#
#   /usr/bin/python3 scripts/check_hives.py --yarp DIR --regremove EXE --hiverecover EXE [--keep] [HIVE...]
#
# HIVE names entries of the table below to check only those; --keep leaves the work folder in place.
# Prints one line per hive and per recovery compared, the reasons under a failed one, and
# "N passed, M failed" at the end; exits non-zero when anything failed.
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import pyregf

# ----- what each sample hive is expected to give -----
# CLEAN: taken as it is; RECOVERED: dirty, brought up to date from its logs; REFUSED: every request
# on it fails with the status below and leaves its files byte for byte as they were.
CLEAN, RECOVERED, REFUSED = 'clean', 'recovered', 'refused'
# STALE: dirty without a usable log, edited as its primary stands because REGREMOVE_ACCEPT_DIRTY=1 asks;
# each run says so in one line on stderr.
STALE = 'used as it stands'
CORRUPT = 1015  # ERROR_REGISTRY_CORRUPT, printed as [1015] in the error line

# name: (primary file, relative to the sample folder; expected outcome; why)
HIVES = {
    'BadBaseBlockHive': ('BadBaseBlockHive/BadBaseBlockHive', RECOVERED,
                         'wrong base block checksum; the old-format LOG1 holds the base block and the dirty pages'),
    'BadListHive': ('BadListHive', REFUSED, 'a subkey list that is not one'),
    'BadLogHive1': ('BadLogHive1/BadLogHive', REFUSED, 'dirty, and neither log can be applied'),
    'BadLogHive2': ('BadLogHive2/BadLogHive', REFUSED, 'dirty, and neither log can be applied'),
    'BadLogHive3': ('BadLogHive3/BadLogHive', REFUSED, 'dirty, and neither log can be applied'),
    'BadSubkeyHive': ('BadSubkeyHive', REFUSED, 'a subkey list entry that is not a key node'),
    'BigDataHive': ('BigDataHive', CLEAN, 'values over 16344 bytes held in big data records'),
    'BogusKeyNamesHive': ('BogusKeyNamesHive', CLEAN, 'key names holding CR LF and NUL'),
    'CompHive': ('CompHive', CLEAN, 'a Latin-1 name and a UTF-16 name that look alike'),
    'DeletedDataHive': ('DeletedDataHive', CLEAN, 'deleted keys and values left in free cells'),
    'DeletedDataHiveTruncated': ('DeletedDataHiveTruncated', REFUSED, 'a value list cut short by the end of the bins'),
    'DeletedTreeHive': ('DeletedTreeHive', CLEAN, 'a deleted subtree left in free cells'),
    'DeletedTreeNoRootFlagHive': ('DeletedTreeNoRootFlagHive', CLEAN, 'a root key without the hive-entry flag'),
    'DeletedTreePartialPathHive': ('DeletedTreePartialPathHive', CLEAN, 'a deleted subtree, partly overwritten'),
    'DupNameHive': ('DupNameHive', CLEAN, 'a deleted key of the same name as a live one'),
    'DuplicateSubkeysHive': ('DuplicateSubkeysHive', REFUSED, 'one key listed twice in a subkey list'),
    'EffectiveSizeHive': ('EffectiveSizeHive', REFUSED,
                          'wrong base block checksum and hive bins size, and no log to give them'),
    'EmptyHive': ('EmptyHive', CLEAN, 'a root key and nothing else'),
    'ExtendedASCIIHive': ('ExtendedASCIIHive', CLEAN, 'Latin-1 key and value names'),
    'GarbageHive': ('GarbageHive', REFUSED, 'wrong base block checksum and no log'),
    'HealedHive': ('HealedHive', CLEAN, 'cells in use that no key references'),
    'InvalidParentFragment': ('InvalidParentFragment', REFUSED, 'a bin without a base block'),
    'InvalidParentHive': ('InvalidParentHive', REFUSED, 'a key whose parent field names another key'),
    'ManySubkeysHive': ('ManySubkeysHive', CLEAN, '5000 subkeys under an index root'),
    'MultiSzHive': ('MultiSzHive', CLEAN, 'REG_MULTI_SZ values'),
    'NewDirtyHive1': ('NewDirtyHive1/NewDirtyHive', RECOVERED, 'new-format log entries spread over LOG1 and LOG2'),
    'NewDirtyHive2': ('NewDirtyHive2/NewDirtyHive', RECOVERED, 'new-format log entries, the ones to apply in LOG2'),
    'NewFlagsHive': ('NewFlagsHive', CLEAN, 'user and virtualisation flags in their newer places'),
    'OffHive': ('OffHive', CLEAN, 'written by the offline registry library'),
    'OldDirtyHive': ('OldDirtyHive/OldDirtyHive', RECOVERED, 'an old-format log (dirty vector and pages)'),
    'OldLogWithRemnantData': ('OldLogWithRemnantData', REFUSED, 'an old-format log file, not a hive'),
    'PairHive': ('PairHive', CLEAN, 'a name with a surrogate pair'),
    'ReallocValueDataHive': ('ReallocValueDataHive', CLEAN, 'value data moved, the old cell left free'),
    'ReallocValueHive': ('ReallocValueHive', CLEAN, 'a value moved, the old cell left free'),
    'RemnantData': ('RemnantData', CLEAN, 'bytes after the last bin'),
    'RemnantsHive': ('RemnantsHive', CLEAN, 'a deleted value left in a free cell'),
    'SlackHive': ('SlackHive', CLEAN, 'slack space in cells'),
    'SqliteFragment': ('SqliteFragment', REFUSED, 'bins without a base block'),
    'SqliteHive': ('SqliteHive', CLEAN, 'deleted keys and values of several kinds'),
    'StringValuesHive': ('StringValuesHive', CLEAN, 'string values with odd lengths and slack'),
    'System_Delta': ('System_Delta', CLEAN, 'a differencing hive: layered keys and tombstones'),
    'TruncatedDirtyHive': ('TruncatedDirtyHive', REFUSED, 'dirty, no log, and cut short'),
    'TruncatedHive': ('TruncatedHive', REFUSED, 'cut short: the bins go past the end of the file'),
    'TruncatedHiveBin': ('TruncatedHiveBin', REFUSED, 'part of a bin, no base block'),
    'TruncatedNameHive': ('TruncatedNameHive', REFUSED, 'a key name that goes past its cell'),
    'TruncatedPairHive': ('TruncatedPairHive', CLEAN, 'a name holding a lone surrogate (a pair cut short)'),
    'TruncatedPairHive2': ('TruncatedPairHive2', CLEAN, 'names holding a lone surrogate (pairs cut short)'),
    'TwoOwnersHive': ('TwoOwnersHive', CLEAN, 'two security descriptors'),
    'UnicodeHive': ('UnicodeHive', CLEAN, 'UTF-16 (Cyrillic) key names'),
    'UpcaseHive': ('UpcaseHive', CLEAN, 'names that differ only under full case folding (ss, SS, sharp s)'),
    'ValuesOrderHive': ('ValuesOrderHive', CLEAN, 'values listed out of name order'),
    'WrongOrderHive': ('WrongOrderHive', REFUSED, 'subkey lists out of order: Windows\' binary search misses keys'),
    # The dirty samples again, with their logs missing or renamed.
    'NewDirtyHive1 without logs': ('NewDirtyHive1/NewDirtyHive', REFUSED, 'dirty, and its logs are not beside it'),
    'OldDirtyHive without logs': ('OldDirtyHive/OldDirtyHive', REFUSED, 'dirty, and its log is not beside it'),
    'NewDirtyHive2 with LOG2 only': ('NewDirtyHive2/NewDirtyHive', RECOVERED, 'the entries to apply are all in LOG2'),
    'OldDirtyHive with lower-case log names': ('OldDirtyHive/OldDirtyHive', RECOVERED, 'NAME.log1 and NAME.log2'),
    'OldDirtyHive with one NAME.LOG': ('OldDirtyHive/OldDirtyHive', RECOVERED, 'the single log of older Windows'),
    'BadLogHive1 with REGREMOVE_ACCEPT_DIRTY=1': ('BadLogHive1/BadLogHive', STALE,
                                                  'its logs unusable, its primary sound'),
}
# Which logs go beside the copy of a variant, and under which suffix.
LOG_VARIANTS = {
    'NewDirtyHive1 without logs': {},
    'OldDirtyHive without logs': {},
    'NewDirtyHive2 with LOG2 only': {'.LOG2': '.LOG2'},
    'OldDirtyHive with lower-case log names': {'.LOG1': '.log1', '.LOG2': '.log2'},
    'OldDirtyHive with one NAME.LOG': {'.LOG1': '.LOG'},
}

# Names typed in other letter case that must find the key, as Windows compares names: its simple
# upper-case mapping unit by unit (Latin-1 and Cyrillic letters here).
AS_TYPED = {
    'ExtendedASCIIHive': [((), 'ËIGENAARDIG')],
    'UnicodeHive': [(('пРИВЕТ',), 'кЛЮЧ')],
    'CompHive': [((), 'ÿ')],           # U+00FF upper-cases to the UTF-16 name U+0178
}
# Names that look alike but are other keys to Windows, so the request finds nothing: sharp s has no
# simple upper case; a surrogate pair is compared unit by unit, not folded as one letter; a lone high
# surrogate is a name of its own; bytes that are not UTF-8 are no name of the file's.
LOOKALIKES = {
    'UpcaseHive': ['SS2', 'ss2'],
    'PairHive': ['\U00010428', '\ud801'],
    'CompHive': [b'\x9f'],
}

# Windows' own recovery of the dirty hives: (hive, Windows' result, the offsets in the hive bins where
# ours differs, every one of them). Windows 7 stamped the first bin with the time of its recovery (bytes
# 0x14-0x1b; the top three happen to agree), and recomputed the largest value name length of
# key_with_many_subkeys\4500 (key node at cell 0x6ad88, field at data offset 60: 0x6adc8-0x6adcb), which
# the logged page left at 24 for a value named "V"; the low byte is the one that differs.
WINDOWS7_DIFFERENCES = list(range(0x14, 0x19)) + [0x6adc8]
WINDOWS_RECOVERY = [
    ('NewDirtyHive1', 'NewDirtyHive1/RecoveredHive_Windows10', []),
    ('NewDirtyHive2', 'NewDirtyHive1/RecoveredHive_Windows10', []),
    ('OldDirtyHive', 'OldDirtyHive/RecoveredHive_Windows7', WINDOWS7_DIFFERENCES),
    ('BadBaseBlockHive', 'OldDirtyHive/RecoveredHive_Windows7', WINDOWS7_DIFFERENCES),
    ('NewDirtyHive2 with LOG2 only', 'NewDirtyHive1/RecoveredHive_Windows10', []),
    ('OldDirtyHive with lower-case log names', 'OldDirtyHive/RecoveredHive_Windows7', WINDOWS7_DIFFERENCES),
    ('OldDirtyHive with one NAME.LOG', 'OldDirtyHive/RecoveredHive_Windows7', WINDOWS7_DIFFERENCES),
]

REGF = b'regf'
BASE = 4096
BIG_DATA_SEGMENT = 16344


# ----- small readers of the raw file, for what pyregf does not show -----

def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def checksum(bb):
    c = 0
    for i in range(0, 508, 4):
        c ^= u32(bb, i)
    return 0xFFFFFFFE if c == 0xFFFFFFFF else 1 if c == 0 else c


def base_block_state(data):
    """'' for a clean base block of a primary file, or what is wrong with it."""
    if len(data) < BASE or data[:4] != REGF:
        return 'no base block'
    problems = []
    if u32(data, 4) != u32(data, 8):
        problems.append('sequence numbers %d and %d differ' % (u32(data, 4), u32(data, 8)))
    if checksum(data) != u32(data, 508):
        problems.append('checksum %#x, should be %#x' % (u32(data, 508), checksum(data)))
    if u32(data, 28) != 0:
        problems.append('file type %d' % u32(data, 28))
    bins = u32(data, 40)
    if bins == 0 or bins % 4096 or BASE + bins > len(data):
        problems.append('hive bins size %#x for a file of %d bytes' % (bins, len(data)))
    return '; '.join(problems)


def log_sequences(path):
    """Every sequence number a transaction log holds: its base block's, and each new-format entry's."""
    with open(path, 'rb') as f:
        data = f.read()
    seqs = []
    if len(data) >= 512 and data[:4] == REGF:
        seqs += [u32(data, 4), u32(data, 8)]
        pos = 512
        while pos + 40 <= len(data) and data[pos:pos + 4] == b'HvLE':
            seqs.append(u32(data, pos + 12))
            size = u32(data, pos + 4)
            if size < 40 or size % 512:
                break
            pos += size
    return seqs


def cell_of(key):
    """The cell offset of a pyregf key's node (pyregf gives the file offset of the node's data)."""
    return key.offset - BASE - 4


def cell_data(img, cell):
    return BASE + cell + 4


def raw_key_name(img, cell):
    """A key's name as Windows has it: Latin-1 bytes or UTF-16LE, lone surrogates kept."""
    d = cell_data(img, cell)
    flags, length = u16(img, d + 2), u16(img, d + 72)
    raw = img[d + 76:d + 76 + length]
    return raw.decode('latin-1') if flags & 0x20 else raw.decode('utf-16-le', 'surrogatepass')


def raw_value_names(img, cell):
    """The names of a key's values in list order, as Windows has them."""
    d = cell_data(img, cell)
    count, lst = u32(img, d + 36), u32(img, d + 40)
    names = []
    for i in range(count):
        vk = u32(img, cell_data(img, lst) + 4 * i)
        v = cell_data(img, vk)
        length, flags = u16(img, v + 2), u16(img, v + 16)
        raw = img[v + 20:v + 20 + length]
        names.append(raw.decode('latin-1') if flags & 1 else raw.decode('utf-16-le', 'surrogatepass'))
    return names


def subkey_list_kind(img, cell):
    d = cell_data(img, cell)
    if u32(img, d + 20) == 0:
        return ''
    lst = u32(img, d + 28)
    return img[cell_data(img, lst):cell_data(img, lst) + 2].decode('latin-1')


def is_tombstone(img, cell):
    return img[cell_data(img, cell) + 13] & 3 == 1


def cell_usage(img):
    """What the cells of an image are used for: (cells in use, cells the key tree references, {security
    descriptor: keys using it}, {key node: (kind of the list holding it, its hint or hash)})."""
    bins, minor = u32(img, 40), u32(img, 24)
    allocated, pos = set(), 0
    while pos < bins:
        c, end = pos + 32, pos + u32(img, BASE + pos + 8)
        while c < end:
            raw = struct.unpack_from('<i', img, BASE + c)[0]
            if raw < 0:
                allocated.add(c)
            c += abs(raw)
        pos = end
    refs, users, hints = set(), {}, {}
    stack = [u32(img, 36)]
    while stack:
        nk = stack.pop()
        d = cell_data(img, nk)
        refs.add(nk)
        users[u32(img, d + 44)] = users.get(u32(img, d + 44), 0) + 1
        if u16(img, d + 74):
            refs.add(u32(img, d + 48))
        if u32(img, d + 36):
            lst = u32(img, d + 40)
            refs.add(lst)
            for i in range(u32(img, d + 36)):
                vk = u32(img, cell_data(img, lst) + 4 * i)
                refs.add(vk)
                size, off = u32(img, cell_data(img, vk) + 4), u32(img, cell_data(img, vk) + 8)
                if size & 0x80000000 or size == 0:
                    continue
                refs.add(off)
                if minor >= 4 and size > BIG_DATA_SEGMENT:
                    segs = u32(img, cell_data(img, off) + 4)
                    refs.add(segs)
                    count = u16(img, cell_data(img, off) + 2)
                    refs.update(u32(img, cell_data(img, segs) + 4 * j) for j in range(count))
        lists = [u32(img, d + 28)] if u32(img, d + 20) else []
        while lists:
            lst = lists.pop()
            refs.add(lst)
            ld = cell_data(img, lst)
            kind, n = img[ld:ld + 2], u16(img, ld + 2)
            if kind == b'ri':
                lists += [u32(img, ld + 4 + 4 * i) for i in range(n)]
                continue
            step = 4 if kind == b'li' else 8
            for i in range(n):
                sub = u32(img, ld + 4 + step * i)
                stack.append(sub)
                hints[sub] = (kind, img[ld + 8 + step * i:ld + 12 + step * i] if step == 8 else b'')
    refs.update(users)
    return allocated, refs, users, hints


def check_cells(before, after):
    """The cells a removal let go are free, no other cell was let go or leaked, security descriptors
    count exactly the keys that still use them, and the lists keep each remaining key's hint or hash."""
    alloc0, refs0, users0, hints0 = cell_usage(before)
    alloc1, refs1, users1, hints1 = cell_usage(after)
    problems = []
    still = sorted(c for c in refs0 - refs1 if c in alloc1 and c not in users0)
    if still:
        problems.append('cells no longer referenced but still in use: %s' % ', '.join('%#x' % c for c in still[:5]))
    lost = sorted(c for c in refs1 if c not in alloc1)
    if lost:
        problems.append('cells referenced but free: %s' % ', '.join('%#x' % c for c in lost[:5]))
    leaked = sorted(c for c in (alloc1 - refs1) - (alloc0 - refs0) if c not in users0)
    if leaked:
        problems.append('cells in use that nothing references: %s' % ', '.join('%#x' % c for c in leaked[:5]))
    for sk, n0 in users0.items():
        want = u32(before, cell_data(before, sk) + 12) - (n0 - users1.get(sk, 0))
        if sk in users1 or want > 0:
            got = u32(after, cell_data(after, sk) + 12) if sk in alloc1 else None
            if got != want:
                problems.append('security descriptor %#x: reference count %s, should be %d' % (sk, got, want))
        elif sk in alloc1:
            problems.append('security descriptor %#x: no reference left, still in use' % sk)
    moved = sorted(nk for nk in hints1 if nk in hints0 and hints0[nk][0] == hints1[nk][0] and hints0[nk] != hints1[nk])
    if moved:
        problems.append('list entries with a changed hint or hash: %s' % ', '.join('%#x' % c for c in moved[:5]))
    return problems


# ----- the full content of a hive -----
# {key path (tuple of names as Windows has them): (last written, class, [subkey names], [(value name,
# type, data)])}. Paths use the raw names, so that names a reader decodes alike stay apart.

def safe(fn):
    try:
        return fn()
    except Exception as e:  # a name or datum libregf can't decode stays comparable as its error
        return 'unreadable: %s' % e


def pyregf_dump(path):
    """The hive as libregf reads it; raises when libregf can't read it."""
    with open(path, 'rb') as fh:
        img = fh.read()
    f = pyregf.file()
    f.open(path)
    try:
        out = {}
        stack = [((), f.get_root_key())]
        while stack:
            p, k = stack.pop()
            values = []
            for i in range(k.number_of_values):
                v = k.get_value(i)
                values.append((v.name, v.type, v.data))
            subs = []
            for i in range(k.number_of_sub_keys):
                s = k.get_sub_key(i)
                subs.append(raw_key_name(img, cell_of(s)))
                stack.append((p + (subs[-1],), s))
            if p in out:
                raise RuntimeError('key %s read twice' % show('\\'.join(p)))
            out[p] = (k.get_last_written_time_as_integer(), k.class_name, subs, values)
        return out
    finally:
        f.close()


def raw_dump(path):
    """The hive as this script's own reader has it, for hives whose names libregf can't decode."""
    with open(path, 'rb') as fh:
        img = fh.read()
    minor = u32(img, 24)
    out = {}
    stack = [((), u32(img, 36))]
    while stack:
        p, cell = stack.pop()
        d = cell_data(img, cell)
        cls = img[cell_data(img, u32(img, d + 48)):][:u16(img, d + 74)] if u16(img, d + 74) else None
        values = []
        lst = u32(img, d + 40)
        for i, name in enumerate(raw_value_names(img, cell)):
            v = cell_data(img, u32(img, cell_data(img, lst) + 4 * i))
            values.append((name, u32(img, v + 12), raw_value_data(img, minor, v)))
        subs = []
        for sub in subkey_cells(img, cell):
            subs.append(raw_key_name(img, sub))
            stack.append((p + (subs[-1],), sub))
        if p in out:
            raise RuntimeError('key %s read twice' % show('\\'.join(p)))
        out[p] = (struct.unpack_from('<Q', img, d + 4)[0], cls, subs, values)
    return out


def raw_value_data(img, minor, v):
    size, off = u32(img, v + 4), u32(img, v + 8)
    if size & 0x80000000:
        return img[v + 8:v + 8 + (size & 0x7FFFFFFF)]
    if size == 0:
        return b''
    if minor >= 4 and size > BIG_DATA_SEGMENT:
        db = cell_data(img, off)
        segs = cell_data(img, u32(img, db + 4))
        data = b''.join(img[cell_data(img, u32(img, segs + 4 * i)):][:BIG_DATA_SEGMENT]
                        for i in range(u16(img, db + 2)))
        return data[:size]
    return img[cell_data(img, off):][:size]


def subkey_cells(img, cell):
    d = cell_data(img, cell)
    if u32(img, d + 20) == 0:
        return []
    lists, out = [u32(img, d + 28)], []
    while lists:
        lst = cell_data(img, lists.pop(0))
        kind, n = img[lst:lst + 2], u16(img, lst + 2)
        if kind == b'ri':
            lists += [u32(img, lst + 4 + 4 * i) for i in range(n)]
        else:
            step = 4 if kind == b'li' else 8
            out += [u32(img, lst + 4 + step * i) for i in range(n)]
    return out


def dump(path):
    """(reader, content): libregf's reading, or this script's own when libregf can't read the names."""
    try:
        return 'libregf', pyregf_dump(path)
    except Exception:
        return 'own reader', raw_dump(path)


def hivex_export(path):
    """{section header: [lines]} of hivexregedit's export, or None when hivex can't read the file. A
    header runs over several lines when a key name holds a line break."""
    r = subprocess.run(['hivexregedit', '--export', path, '\\'], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=600)
    if r.returncode != 0:
        return None
    sections, cur, pending = {}, None, None
    for line in r.stdout.decode('utf-8', 'surrogateescape').split('\n'):
        if pending is not None:
            pending += '\n' + line
        elif line.startswith('['):
            pending = line
        elif cur is not None and line:
            sections[cur].append(line)
        if pending is not None and pending.endswith(']'):
            cur, pending = pending, None
            if cur in sections:
                return None
            sections[cur] = []
    return sections


# ----- runs -----

class Env:
    def __init__(self, args, work):
        self.yarp = args.yarp
        self.regremove = args.regremove
        self.hiverecover = args.hiverecover
        self.work = work
        self.n = 0
        self.stale = False   # the hive being checked is edited as it stands

    def fresh(self, name):
        """A new folder holding copies of the hive's primary and its logs; returns the primary's path."""
        rel = HIVES[name][0]
        src = os.path.join(self.yarp, rel)
        self.n += 1
        d = os.path.join(self.work, '%03d-%s' % (self.n, re.sub(r'[^A-Za-z0-9_]+', '-', name)))
        os.mkdir(d)
        base = os.path.basename(src)
        shutil.copyfile(src, os.path.join(d, base))
        # The logs beside it, when it has a folder of its own (the single files share one folder), or
        # those a variant names, under the names it gives them.
        logs = LOG_VARIANTS.get(name)
        for e in sorted(os.listdir(os.path.dirname(src))) if os.path.dirname(rel) else []:
            suffix = e[len(base):]
            if e.upper().startswith(base.upper() + '.LOG') and (logs is None or suffix in logs):
                shutil.copyfile(os.path.join(os.path.dirname(src), e),
                                os.path.join(d, base + (suffix if logs is None else logs[suffix])))
        os.chmod(d, 0o755)
        return os.path.join(d, base)


def folder_state(d):
    """{file name: sha256} of everything in a folder."""
    state = {}
    for e in sorted(os.listdir(d)):
        with open(os.path.join(d, e), 'rb') as fh:
            state[e] = hashlib.sha256(fh.read()).hexdigest()
    return state


def log_to_write(folder, base):
    """The log a commit writes beside the hive, and its file type: NAME.LOG1 (as spelled there) in the new
    format when LOG1 or LOG2 is a new-format log, in the old one when either is an old-format log; else
    a sole NAME.LOG in its own format; else NAME.LOG1 in the new format (made, and removed once done)."""
    found = {}
    for e in os.listdir(folder):
        for suffix in ('.LOG1', '.LOG2', '.LOG'):
            if e.upper() == (base + suffix).upper():
                found.setdefault(suffix, e)
    def kind(suffix):
        if suffix not in found:
            return 0
        with open(os.path.join(folder, found[suffix]), 'rb') as fh:
            b = fh.read(512)
        if len(b) < 512 or b[:4] != REGF or u32(b, 508) != checksum(b) or u32(b, 4) != u32(b, 8):
            return 0
        return u32(b, 28) if u32(b, 28) in (1, 6) else 0
    k1, k2, k0 = kind('.LOG1'), kind('.LOG2'), kind('.LOG')
    if 6 in (k1, k2):
        return found.get('.LOG1', base + '.LOG1'), 6
    if k1 or k2:
        return found.get('.LOG1', base + '.LOG1'), 1
    if k0:
        return found['.LOG'], k0
    return found.get('.LOG1', base + '.LOG1'), 6


def run_regremove(env, primary, parent, option, name):
    hive_env = dict(os.environ)
    for v in ('VERBOSE', 'REGREMOVE_ACCEPT_DIRTY'):
        hive_env.pop(v, None)
    if env.stale:
        hive_env['REGREMOVE_ACCEPT_DIRTY'] = '1'
    hive_env['REGREMOVE_HIVES'] = 'HKEY_LOCAL_MACHINE\\TEST=' + primary
    hive_env['XDG_DATA_HOME'] = os.path.join(env.work, 'xdg')
    arg_parent = '\\'.join(('TEST',) + tuple(parent))
    argv = [env.regremove, '-root', 'HKEY_LOCAL_MACHINE', '-parent', arg_parent, option, name]
    argv = [a.encode('utf-8', 'surrogatepass') if isinstance(a, str) else a for a in argv]
    r = subprocess.run(argv, env=hive_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return r.returncode, r.stdout.decode('utf-8', 'replace'), r.stderr.decode('utf-8', 'replace')


def run_hiverecover(env, primary, out):
    argv = [env.hiverecover] + (['-stale'] if env.stale else []) + [primary, out]
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    text = (r.stdout + r.stderr).decode('utf-8', 'replace').strip()
    return r.returncode, text


def show(s):
    """A name for the report: control characters and lone surrogates escaped."""
    return ''.join(c if c.isprintable() and not 0xD800 <= ord(c) < 0xE000
                   else c.encode('unicode_escape').decode('ascii') for c in s)


# ----- picking what to remove -----

def upcase_unit(u):
    if 0xD800 <= u < 0xE000:
        return u
    c = chr(u).upper()
    return ord(c) if len(c) == 1 and ord(c) < 0x10000 else u


def name_order(name):
    """A name's place in the order the registry keeps: UTF-16 unit by unit after upcasing, then length."""
    b = name.encode('utf-16-le', 'surrogatepass')
    return tuple(upcase_unit(u) for u in struct.unpack('<%dH' % (len(b) // 2), b))


def swap_case(name):
    """The name in other letter case, for the letters whose case Windows and Python agree on; None when
    nothing changes."""
    out = ''.join(c.swapcase() if (ord(c) < 0x250 or 0x400 <= ord(c) < 0x460) and len(c.swapcase()) == 1
                  and c.swapcase().swapcase() == c else c for c in name)
    return out if out != name else None


def survey(img):
    """Every key reachable from the root, parents before their subkeys, with the size of its subtree and
    the tombstones in it."""
    nodes = []
    stack = [((), u32(img, 36), None)]
    while stack:
        p, cell, parent = stack.pop()
        d = cell_data(img, cell)
        n = {'path': p, 'cell': cell, 'parent': parent, 'subs': u32(img, d + 20), 'values': u32(img, d + 36),
             'tomb': is_tombstone(img, cell), 'size': 1, 'tombs': []}
        nodes.append(n)
        for sub in subkey_cells(img, cell):
            stack.append((p + (raw_key_name(img, sub),), sub, n))
    for n in reversed(nodes):
        if n['parent'] is not None:
            n['parent']['size'] += n['size']
            n['parent']['tombs'] += n['tombs'] + ([n['path']] if n['tomb'] else [])
    return nodes


def value_infos(img, cell):
    """(name, type, bytes the calls hand out: strings as UTF-8, tombstone or not) of each value of a key."""
    minor = u32(img, 24)
    lst = u32(img, cell_data(img, cell) + 40)
    out = []
    for i, name in enumerate(raw_value_names(img, cell)):
        v = cell_data(img, u32(img, cell_data(img, lst) + 4 * i))
        typ, data = u32(img, v + 12), raw_value_data(img, minor, v)
        size = len(data)
        if typ in (1, 2, 7):
            size = len(data[:size // 2 * 2].decode('utf-16-le', 'surrogatepass').encode('utf-8', 'surrogatepass'))
        out.append((name, typ, size, bool(u16(img, v + 16) & 2)))
    return out


def key_removal_output(img, cell):
    """What regremove prints when it removes the key at cell. As on Windows, the key's own values are
    first enumerated into 512-byte buffers and deleted by name; a value whose data does not fit gives
    ERROR_MORE_DATA and leaves the name empty, so the default value is deleted in its place, or the
    deletion of "" fails; a tombstone value is refused and stays first. The key then goes with whatever
    values it still has."""
    vals = sorted(value_infos(img, cell), key=lambda v: name_order(v[0]))
    lines = []
    for _ in range(len(vals)):
        if vals[0][2] > 512:
            lines.append('***** Error: RegEnumValue() failed. [rc=234]')
            default = [v for v in vals if v[0] == '']
            if default:
                vals.remove(default[0])
            else:
                lines.append('*** Could not delete value  [rc=2].')
        elif vals[0][3]:
            lines.append('*** Could not delete value %s [rc=%d].' % (vals[0][0], CORRUPT))
        else:
            vals.pop(0)
    return ''.join(line + '\n' for line in lines)


class Target:
    def __init__(self, label, parent, option, name, cli_parent=None, cli_name=None):
        self.label = label            # the kind of target, for the report
        self.parent = parent          # path of the key that holds it
        self.option = option          # -key or -value
        self.name = name              # as the file has it ('' for the default value)
        self.cli_parent = parent if cli_parent is None else cli_parent
        self.cli_name = name if cli_name is None else cli_name
        self.stdout = ''              # what regremove prints for it
        self.tombs = []               # tombstones inside a key removed: it may stop at one

    def __str__(self):
        return '%s %s %s' % (self.label, self.option, show('\\'.join(self.cli_parent + (self.cli_name,))))


def pick_targets(img):
    """A few removals worth trying on the hive: keys of several shapes, values of several sizes."""
    nodes = survey(img)

    def reachable(n):
        # A path the command line can carry, within its limits, with no tombstone above the key.
        if not n['path'] or any('\0' in x or '\\' in x or x == '' for x in n['path']):
            return False
        if len(('TEST\\' + '\\'.join(n['path'])).encode('utf-8', 'surrogatepass')) >= 480:
            return False
        p = n['parent']
        while p is not None:
            if p['tomb']:
                return False
            p = p['parent']
        return True

    def usable(n):
        return reachable(n) and not n['tomb']

    keys = [n for n in nodes if usable(n) and not n['tombs']]
    targets, seen = [], set()

    def add_key(label, n, cli_parent=None, cli_name=None):
        if n is None or ('k', n['path']) in seen:
            return
        seen.add(('k', n['path']))
        t = Target(label, n['path'][:-1], '-key', n['path'][-1], cli_parent, cli_name)
        t.stdout = key_removal_output(img, n['cell'])
        t.tombs = n['tombs']
        targets.append(t)

    add_key('leaf', max((n for n in keys if n['subs'] == 0), key=lambda n: (len(n['path']), n['values']),
                        default=None))
    add_key('subtree', max((n for n in keys if n['subs'] > 0), key=lambda n: n['size'], default=None))
    in_ri = [n for n in keys if subkey_list_kind(img, n['parent']['cell']) == 'ri']
    if in_ri:
        with_subs = [n for n in in_ri if n['subs'] > 0]
        add_key('in-ri', with_subs[0] if with_subs else in_ri[len(in_ri) // 2])
    add_key('odd-name', next((n for n in keys if any(not 0x20 <= ord(c) < 0x7F for c in n['path'][-1])), None))
    # A name given in other letter case must find the key as on Windows.
    cased = next((n for n in keys if swap_case(n['path'][-1]) and ('k', n['path']) not in seen), None)
    if cased:
        add_key('other-case', cased, tuple(swap_case(x) or x for x in cased['path'][:-1]), swap_case(cased['path'][-1]))
    # A subtree holding a tombstone, or a key holding a tombstone value: refused whole, before anything
    # changes (a walk that met the tombstone halfway would leave half a removal behind).
    whole = [n for n in (min((n for n in nodes if usable(n) and n['tombs']), key=lambda n: n['size'], default=None),
                         next((n for n in keys if any(v[3] for v in value_infos(img, n['cell']))), None))
             if n is not None]

    def add_value(label, n, name):
        if '\0' in name or ('v', n['path'], name_order(name)) in seen:
            return
        seen.add(('v', n['path'], name_order(name)))
        targets.append(Target(label, n['path'], '-value', name))

    holders = [n for n in nodes if n['values'] and (usable(n) or not n['path'])]
    live = {n['cell']: [v[0] for v in value_infos(img, n['cell']) if not v[3]] for n in holders}
    if holders:
        n = max(holders, key=lambda n: len(live[n['cell']]))
        if live[n['cell']]:
            add_value('value', n, live[n['cell']][len(live[n['cell']]) // 2])
    n = next((n for n in holders if '' in live[n['cell']]), None)
    if n:
        add_value('default-value', n, '')
    if u32(img, 24) >= 4:
        big = [(n, v[0]) for n in holders for v in value_infos(img, n['cell'])
               if v[2] > BIG_DATA_SEGMENT and not v[3] and ('v', n['path'], name_order(v[0])) not in seen]
        if big:
            add_value('big-value', *big[0])
    tombs = [n for n in nodes if n['tomb'] and reachable(n)]
    tomb_values = [(n['path'], v[0]) for n in holders for v in value_infos(img, n['cell']) if v[3] and '\0' not in v[0]]
    return targets, tombs, tomb_values, whole


def typed_target(img, cli_parent, cli_name):
    """The key a name typed in other letter case stands for."""
    cell, path = u32(img, 36), ()
    for x in tuple(cli_parent) + (cli_name,):
        cell = next(c for c in subkey_cells(img, cell) if name_order(raw_key_name(img, c)) == name_order(x))
        path += (raw_key_name(img, cell),)
    t = Target('as-typed', path[:-1], '-key', path[-1], tuple(cli_parent), cli_name)
    t.stdout = key_removal_output(img, cell)
    return t


# ----- the checks -----

class Result:
    def __init__(self):
        self.problems = []
        self.notes = []

    def fail(self, msg):
        self.problems.append(msg)


def under(p, top):
    return p[:len(top)] == top


def expect_after(orig, target):
    """The content without the target; the parent's last-written time is left out of the comparison."""
    exp = dict(orig)
    t, c, subs, vals = exp[target.parent]
    if target.option == '-key':
        top = target.parent + (target.name,)
        for p in list(exp):
            if under(p, top):
                del exp[p]
        subs = [s for s in subs if s != target.name]
    else:
        vals = [v for v, raw in zip(vals, target.value_names) if raw != target.name]
    exp[target.parent] = (None, c, subs, vals)
    return exp


def compare_dumps(res, exp, parent):
    res = dict(res)
    if parent in res:
        res[parent] = (None,) + res[parent][1:]
    diffs = []
    for p in sorted(set(res) | set(exp), key=lambda p: (len(p), p)):
        if p not in res:
            diffs.append('key %s is missing' % show('\\'.join(p)))
        elif p not in exp:
            diffs.append('key %s is there and should not be' % show('\\'.join(p)))
        elif res[p] != exp[p]:
            what = [n for n, a, b in zip(('last-written time', 'class', 'subkeys', 'values'), res[p], exp[p]) if a != b]
            diffs.append('key %s: %s differ' % (show('\\'.join(p)), ', '.join(what)))
        if len(diffs) >= 5:
            diffs.append('...')
            break
    return diffs


def is_subsequence(short, long):
    it = iter(long)
    return all(x in it for x in short)


def compare_partial(res, orig, target):
    """A removal stopped inside the subtree: keys outside it as they were; inside it, keys gone only with
    their whole subtrees, the rest as they were but for lists that lost entries; every tombstone kept."""
    top = target.parent + (target.name,)
    diffs = []
    for p in sorted(set(res) | set(orig), key=lambda p: (len(p), p)):
        if p not in orig:
            diffs.append('key %s appeared' % show('\\'.join(p)))
        elif p not in res:
            if not under(p, top):
                diffs.append('key %s is missing' % show('\\'.join(p)))
            elif p in target.tombs:
                diffs.append('tombstone %s is gone' % show('\\'.join(p)))
        else:
            (t1, c1, s1, v1), (t0, c0, s0, v0) = res[p], orig[p]
            if not under(p, top):
                if (c1, s1, v1) != (c0, s0, v0) or (t1 != t0 and p != target.parent):
                    diffs.append('key %s outside the subtree changed' % show('\\'.join(p)))
            elif c1 != c0 or not is_subsequence(s1, s0) or (v1 != v0 and not (p == top and is_subsequence(v1, v0))):
                diffs.append('key %s changed beyond losing subkeys' % show('\\'.join(p)))
        if len(diffs) >= 5:
            break
    return diffs


def check_hivex(before, after, target, subtree_size):
    """What hivex's export says changed, against what should have."""
    removed = [s for s in before if s not in after]
    added = [s for s in after if s not in before]
    changed = [s for s in before if s in after and before[s] != after[s]]
    if added:
        return 'hivex: new sections %s' % show(', '.join(added[:3]))
    if target.option == '-key':
        if len(removed) != subtree_size:
            return 'hivex: %d sections gone, the subtree had %d keys' % (len(removed), subtree_size)
        top = min(removed, key=len)
        if any(not (s == top or s.startswith(top[:-1] + '\\')) for s in removed):
            return 'hivex: the sections gone are not one subtree'
        if changed:
            return 'hivex: sections changed: %s' % show(', '.join(changed[:3]))
        return ''
    if removed or len(changed) != 1:
        return 'hivex: %d sections gone, %d changed, expected one changed' % (len(removed), len(changed))
    gone = list(before[changed[0]])
    for line in after[changed[0]]:
        if line not in gone:
            return 'hivex: a value line appeared: %s' % show(line[:80])
        gone.remove(line)
    if len(gone) != 1:
        return 'hivex: %d value lines gone, expected one' % len(gone)
    return ''


def read_with(reader, path):
    return pyregf_dump(path) if reader == 'libregf' else raw_dump(path)


def stale_note_ok(env, primary, err):
    """Nothing on stderr, or for a hive used as it stands, the one line that says so."""
    if not env.stale:
        return err == ''
    lines = err.splitlines()
    return len(lines) == 1 and primary in lines[0] and STALE in lines[0]


def check_removal(env, name, target, img, reader, orig, orig_hivex, res):
    primary = env.fresh(name)
    folder = os.path.dirname(primary)
    logs_before = {e: h for e, h in folder_state(folder).items() if e != os.path.basename(primary)}
    with open(os.path.join(env.yarp, HIVES[name][0]), 'rb') as fh:
        first = fh.read(12)
    top_seq = max([u32(first, 4), u32(first, 8)] +
                  [s for e in logs_before for s in log_sequences(os.path.join(folder, e))])
    written_log, log_type = log_to_write(folder, os.path.basename(primary))
    os.chmod(primary, 0o640)  # the file, written in place, keeps it
    start = time.time()
    rc, out, err = run_regremove(env, primary, target.cli_parent, target.option, target.cli_name)
    tag = '%s: ' % target
    partial = False
    if rc != 0 or out != target.stdout or not stale_note_ok(env, primary, err):
        # Stopped at a tombstone inside the subtree, which is refused as it is reached.
        partial = (target.tombs and rc == 0 and re.search(r'\[1015\]', out) is not None and err != ''
                   and all(primary in line and 'tombstone' in line for line in err.splitlines()))
        if not partial:
            res.fail(tag + 'exit %d, stdout %r (expected %r), stderr %r' % (rc, out[:300], target.stdout[:300],
                                                                              err.strip()[:300]))
            return
    after = folder_state(folder)
    extra = sorted(set(after) - set(logs_before) - {os.path.basename(primary)})
    if extra:
        res.fail(tag + 'files left beside the hive: %s' % ', '.join(extra))
    for e, h in logs_before.items():
        if after.get(e) != h and e != written_log:
            res.fail(tag + 'log %s changed' % e)
    if os.stat(primary).st_mode & 0o7777 != 0o640:
        res.fail(tag + 'the file\'s mode became %o' % (os.stat(primary).st_mode & 0o7777))
    with open(primary, 'rb') as fh:
        data = fh.read()
    state = base_block_state(data)
    if state:
        res.fail(tag + 'base block not clean: ' + state)
        return
    if written_log in after:
        with open(os.path.join(folder, written_log), 'rb') as fh:
            log = fh.read(512)
        if len(log) < 512 or log[:4] != REGF or u32(log, 28) != log_type or u32(log, 508) != checksum(log):
            res.fail(tag + 'the log written, %s, is not a sound log of type %d' % (written_log, log_type))
        elif u32(log, 4) != u32(data, 4) or u32(log, 8) != u32(data, 4):
            res.fail(tag + 'the log written, %s, is numbered %d, %d, the hive %d' % (written_log, u32(log, 4), u32(log, 8),
                                                                                     u32(data, 4)))
    if u32(data, 4) <= top_seq:
        res.fail(tag + 'sequence number %d, not above the %d the primary and its logs held' % (u32(data, 4), top_seq))
    for why in check_cells(img, data):
        res.fail(tag + why)
    try:
        now = read_with(reader, primary)
    except Exception as e:
        res.fail(tag + '%s can not read the result: %s' % (reader, e))
        return
    if partial:
        diffs = compare_partial(now, orig, target)
    else:
        diffs = compare_dumps(now, expect_after(orig, target), target.parent)
        stamp = now.get(target.parent, (None,))[0]
        if stamp is not None and abs(stamp - int((start + 11644473600) * 10**7)) > 864000000000:
            res.fail(tag + 'the parent\'s last-written time was not set to now')
    if diffs:
        res.fail(tag + reader + ': ' + '; '.join(diffs))
    if orig_hivex is not None:
        now_hivex = hivex_export(primary)
        if now_hivex is None:
            res.fail(tag + 'hivex can not read the result')
        elif not partial:
            top = target.parent + (target.name,)
            why = check_hivex(orig_hivex, now_hivex, target, sum(1 for p in orig if under(p, top)))
            if why:
                res.fail(tag + why)
    # Recovery with the old logs still beside the result must take it as it is.
    again = primary + '.again'
    rc2, text = run_hiverecover(env, primary, again)
    if rc2 != 0 or not os.path.exists(again):
        res.fail(tag + 'hiverecover on the result: exit %d: %s' % (rc2, text[:200]))
    else:
        with open(again, 'rb') as fh:
            if fh.read() != data:
                res.fail(tag + 'recovery with the old logs beside it changes the result (%s)' % text[:100])
        os.unlink(again)
    # The program takes its own result as a sound hive.
    before = folder_state(folder)
    rc, out, err = run_regremove(env, primary, (), '-key', 'no such key here')
    if rc != 0 or not re.search(r'^\*\*\* .*\[2\]', out, re.M) or err or folder_state(folder) != before:
        res.fail(tag + 'regremove on its own result: exit %d, stdout %r, stderr %r' % (rc, out[:200], err[:300]))
    return partial


def check_refusal(env, name, res, parent=(), option='-key', cli_name='x', why=None):
    """A refused request: exit 0, the error line with the status, one line on stderr naming the file,
    and every file beside it as it was."""
    primary = env.fresh(name)
    folder = os.path.dirname(primary)
    before = folder_state(folder)
    rc, out, err = run_regremove(env, primary, parent, option, cli_name)
    tag = 'refusal of %s %s: ' % (option, show('\\'.join(tuple(parent) + (cli_name,))))
    if rc != 0:
        res.fail(tag + 'exit %d' % rc)
    if not re.search(r'^\*\*\* .*\[%d\]' % CORRUPT, out, re.M):
        res.fail(tag + 'no error line with [%d] on stdout: %r' % (CORRUPT, out.strip()[:200]))
    lines = err.splitlines()
    if len(lines) != 1 or primary not in lines[0]:
        res.fail(tag + 'stderr should be one line naming the file, is %r' % err[:300])
    elif why and why not in lines[0]:
        res.fail(tag + 'stderr does not say %r: %r' % (why, lines[0]))
    after = folder_state(folder)
    if after != before:
        res.fail(tag + 'files changed: %s' % ', '.join(sorted(e for e in set(before) | set(after)
                                                               if before.get(e) != after.get(e))))
    if len(lines) != 1:
        return ''
    return lines[0].replace('regremove: %s: ' % primary, '').replace(folder + '/', '')


def check_tombstone_value(env, name, res, path, value):
    primary = env.fresh(name)
    folder = os.path.dirname(primary)
    before = folder_state(folder)
    rc, out, err = run_regremove(env, primary, path, '-value', value)
    want = '*** Could not delete value %s [rc=%d].\n' % (value, CORRUPT)
    lines = err.splitlines()
    if rc != 0 or out != want or len(lines) > 1 or (lines and primary not in lines[0]):
        res.fail('tombstone value %s: exit %d, stdout %r (expected %r), stderr %r'
                 % (show('\\'.join(path + (value,))), rc, out[:200], want, err[:300]))
    if folder_state(folder) != before:
        res.fail('tombstone value %s: the files were rewritten' % show('\\'.join(path + (value,))))


def check_missing_key(env, name, res, key='no such key here'):
    """A key that is not there: status 2, nothing on stderr, nothing written (not even a recovered hive)."""
    primary = env.fresh(name)
    folder = os.path.dirname(primary)
    before = folder_state(folder)
    rc, out, err = run_regremove(env, primary, (), '-key', key)
    tag = 'no key %s: ' % show(key if isinstance(key, str) else repr(key))
    if rc != 0 or not re.search(r'^\*\*\* .*\[2\]', out, re.M) or not stale_note_ok(env, primary, err):
        res.fail(tag + 'exit %d, stdout %r, stderr %r' % (rc, out.strip()[:200], err.strip()[:200]))
    if folder_state(folder) != before:
        res.fail(tag + 'the files were rewritten')


def first_key_of(primary):
    """A key path worth asking for in a refused hive, as far as libregf can read one."""
    try:
        f = pyregf.file()
        f.open(primary)
        k, path = f.get_root_key(), []
        while k is not None and k.number_of_sub_keys and len(path) < 3:
            k = k.get_sub_key(0)
            path.append(k.name)
        f.close()
        if path and all('\0' not in n and '\\' not in n for n in path):
            return tuple(path)
    except Exception:
        pass
    return ('key_with_many_subkeys',)


def check_hive(env, name):
    rel, expected, why = HIVES[name]
    res = Result()
    env.stale = expected == STALE
    primary = env.fresh(name)
    recovered = primary + '.recovered'
    rc, text = run_hiverecover(env, primary, recovered)
    res.notes.append('hiverecover: ' + (text.splitlines()[0] if text else 'exit %d' % rc))
    if expected == REFUSED:
        path = first_key_of(primary)
        line = check_refusal(env, name, res, path[:-1], '-key', path[-1])
        check_refusal(env, name, res, path, '-value', 'x')
        if line:
            res.notes.append('regremove: ' + line[:120])
        return res
    if rc != 0 or not os.path.exists(recovered):
        res.fail('hiverecover gives no image: exit %d: %s' % (rc, text[:300]))
        return res
    with open(recovered, 'rb') as fh:
        img = fh.read()
    if expected == CLEAN:
        with open(primary, 'rb') as fh:
            if fh.read() != img:
                res.fail('hiverecover changed a clean hive')
    elif not text.startswith('LOAD_' + ('STALE' if env.stale else 'RECOVERED')):
        res.fail('hiverecover says %s' % text.splitlines()[0])
    reader, orig = dump(recovered)
    if reader != 'libregf':
        res.notes.append('libregf can not read its names: judged by this script\'s own reader')
    orig_hivex = hivex_export(recovered)
    if orig_hivex is None:
        res.notes.append('hivex can not read it')
    targets, tombs, tomb_values, whole = pick_targets(img)
    for cli_parent, cli_name in AS_TYPED.get(name, []):
        targets.append(typed_target(img, cli_parent, cli_name))
    for t in targets:
        if t.option == '-value':
            t.value_names = [v[0] for v in value_infos(img, cell_of_path(img, t.parent))]
        if check_removal(env, name, t, img, reader, orig, orig_hivex, res):
            res.notes.append('%s stopped at a tombstone' % t.label)
    res.notes.append('%d removals: %s' % (len(targets), ', '.join(t.label for t in targets)) if targets
                     else 'nothing to remove')
    # A tombstone is refused as it is reached; the rest of the hive stays usable (the removals above).
    for n in tombs[:2]:
        check_refusal(env, name, res, n['path'][:-1], '-key', n['path'][-1], why='tombstone')
    if tombs:
        res.notes.append('%d of %d tombstones asked for, refused' % (min(2, len(tombs)), len(tombs)))
    for n in whole:
        check_refusal(env, name, res, n['path'][:-1], '-key', n['path'][-1], why='is not removed: it holds')
    if whole:
        res.notes.append('%d keys holding tombstones asked for, refused whole' % len(whole))
    # A tombstone value is refused by the value's own deletion; nothing is written.
    for path, value in tomb_values[:2]:
        check_tombstone_value(env, name, res, path, value)
    if tomb_values:
        res.notes.append('%d of %d tombstone values asked for, refused' % (min(2, len(tomb_values)), len(tomb_values)))
    check_missing_key(env, name, res)
    for key in LOOKALIKES.get(name, []):
        check_missing_key(env, name, res, key)
    return res


def cell_of_path(img, path):
    cell = u32(img, 36)
    for x in path:
        cell = next(c for c in subkey_cells(img, cell) if raw_key_name(img, c) == x)
    return cell


def check_windows_recovery(env, name, windows_rel, allowed):
    """Our recovery against the one Windows made from the same files: the hive bins byte for byte, but
    for the bytes listed."""
    res = Result()
    primary = env.fresh(name)
    out = primary + '.recovered'
    rc, text = run_hiverecover(env, primary, out)
    if rc != 0 or not os.path.exists(out):
        res.fail('hiverecover: exit %d: %s' % (rc, text.replace('\n', ' ')[:400]))
        return res
    with open(out, 'rb') as fh:
        mine = fh.read()
    with open(os.path.join(env.yarp, windows_rel), 'rb') as fh:
        theirs = fh.read()
    bins = u32(theirs, 40)
    if u32(mine, 40) != bins:
        res.fail('hive bins size %#x, Windows %#x' % (u32(mine, 40), bins))
        return res
    a, b = mine[BASE:BASE + bins], theirs[BASE:BASE + bins]
    diff = [i for i in range(bins) if a[i] != b[i]] if a != b else []
    if diff != allowed:
        res.fail('bins differ at %s; expected %s' % (ranges(diff) or 'no byte', ranges(allowed) or 'no byte'))
    res.notes.append('bins differ at ' + (ranges(diff) or 'no byte'))
    state = base_block_state(mine)
    if state:
        res.fail('base block: ' + state)
    return res


def ranges(offsets):
    out, start = [], None
    for i, o in enumerate(offsets):
        if start is None:
            start = o
        if i + 1 == len(offsets) or offsets[i + 1] != o + 1:
            out.append('%#x' % start if start == o else '%#x-%#x' % (start, o))
            start = None
    return ', '.join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--yarp', required=True)
    ap.add_argument('--regremove', required=True)
    ap.add_argument('--hiverecover', required=True)
    ap.add_argument('--keep', action='store_true', help='keep the work folder')
    ap.add_argument('hives', nargs='*', help='only these hives')
    args = ap.parse_args()
    missing = sorted(e for e in os.listdir(args.yarp) if e not in HIVES and e != 'README.md')
    work = tempfile.mkdtemp(prefix='check-hives-')
    env = Env(args, work)
    passed = failed = 0

    def report(label, res):
        nonlocal passed, failed
        ok = not res.problems
        passed += ok
        failed += not ok
        notes = '; '.join(n for n in res.notes if n)
        print('%s %s%s' % ('PASS' if ok else 'FAIL', label, ' (%s)' % notes if notes else ''), flush=True)
        for p in res.problems:
            print('    ' + p, flush=True)

    try:
        if missing:
            r = Result()
            r.fail('not in the table of expected outcomes: ' + ', '.join(missing))
            report('table', r)
        for name, windows_rel, allowed in WINDOWS_RECOVERY:
            if args.hives and name not in args.hives:
                continue
            report('recovery of %s against %s' % (name, windows_rel), check_windows_recovery(env, name, windows_rel,
                                                                                            allowed))
        for name in sorted(HIVES):
            if args.hives and name not in args.hives:
                continue
            if not os.path.exists(os.path.join(args.yarp, HIVES[name][0])):
                r = Result()
                r.fail('missing from ' + args.yarp)
                report(name, r)
                continue
            try:
                res = check_hive(env, name)
            except Exception as e:
                res = Result()
                res.fail('the check itself failed: %r' % e)
            report('%s: %s' % (name, HIVES[name][1]), res)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print('work folder kept: ' + work)
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
