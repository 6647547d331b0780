#!/usr/bin/env python3
"""Writes and reads compiled resource archives (RESF) independently of the
library, for tests that compare its output with a second implementation.

  resf_archive.py write ARCHIVE NAME=FILE...   entries in the order given
  resf_archive.py read ARCHIVE FOLDER          every entry into FOLDER/NAME,
                                               one "NAME SIZE POSITION" line each

Header: magic, version 0x100, count, reserved, table position, reserved,
256-byte method. Entry: 256-byte name, position, stored size, size.
"""
import os
import struct
import sys

HEADER = struct.Struct("<4sIIIQQ256s")
ENTRY = struct.Struct("<256sQQQ")
assert HEADER.size == 288 and ENTRY.size == 280


def write(archive, pairs):
    entries = []
    with open(archive, "wb") as out:
        out.write(b"\0" * HEADER.size)
        for pair in pairs:
            name, path = pair.split("=", 1)
            with open(path, "rb") as f:
                data = f.read()
            entries.append((name.encode(), out.tell(), len(data)))
            out.write(data)
        table = out.tell()
        for name, pos, size in entries:
            out.write(ENTRY.pack(name, pos, size, size))
        out.seek(0)
        out.write(HEADER.pack(b"RESF", 0x100, len(entries), 0, table, 0, b""))


def read(archive, folder):
    with open(archive, "rb") as f:
        blob = f.read()
    magic, version, count, _, table, _, method = HEADER.unpack_from(blob, 0)
    if magic != b"RESF" or version != 0x100 or method.rstrip(b"\0"):
        sys.exit("not a stored archive")
    for i in range(count):
        raw, pos, comp, size = ENTRY.unpack_from(blob, table + i * ENTRY.size)
        name = raw.split(b"\0", 1)[0].decode()
        target = os.path.join(folder, name)
        os.makedirs(os.path.dirname(target) or folder, exist_ok=True)
        with open(target, "wb") as out:
            out.write(blob[pos:pos + size])
        print(name, size, pos)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 4 and sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
