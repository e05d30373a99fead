#!/usr/bin/env python3
"""Turns hive files into hive_fuzz inputs and back.

  hive_seed.py pack HIVE INPUT [CHOICES]   CHOICES: the 8 choice bytes in hex (default 0100000002010003:
                                           remove a key, then some values)
  hive_seed.py unpack INPUT HIVE           the hive file an input stands for, e.g. to replay a finding
                                           with other tools

An input is the choice bytes, the base block's first 512 bytes, then everything from the bins on; the
rest of the base block is never read and comes back as zeros.
"""
import sys

BASE_BLOCK, READ, CHOICES = 4096, 512, 8


def main(argv):
    if len(argv) in (3, 4) and argv[0] == "pack":
        data = open(argv[1], "rb").read()
        if len(data) < BASE_BLOCK:
            sys.exit("hive_seed: %s is shorter than a base block" % argv[1])
        choices = bytes.fromhex(argv[3] if len(argv) == 4 else "0100000002010003")
        if len(choices) != CHOICES:
            sys.exit("hive_seed: the choices are %d bytes" % CHOICES)
        out = choices + data[:READ] + data[BASE_BLOCK:]
    elif len(argv) == 3 and argv[0] == "unpack":
        data = open(argv[1], "rb").read()
        if len(data) < CHOICES + READ:
            sys.exit("hive_seed: %s is too short for an input" % argv[1])
        out = data[CHOICES:CHOICES + READ] + bytes(BASE_BLOCK - READ) + data[CHOICES + READ:]
    else:
        sys.exit(__doc__)
    open(argv[2], "wb").write(out)


if __name__ == "__main__":
    main(sys.argv[1:])
