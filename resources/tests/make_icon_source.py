#!/usr/bin/env python3
"""Writes the PNG from which a test launcher's icon is made.

usage: make_icon_source.py OUT.png

320 pixels square (a ratio of 1.25 to the largest icon size, whole to the
smallest): the left half opaque orange, the right half fully transparent,
so that every icon size has an exact, known colour on each side.
"""
import struct
import sys
import zlib

SIDE = 320
ORANGE = bytes((0xF0, 0x80, 0x10, 0xFF))
CLEAR = bytes((0, 0, 0, 0))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main():
    row = b"\0" + ORANGE * (SIDE // 2) + CLEAR * (SIDE // 2)  # filter 0, then the pixels
    header = struct.pack(">IIBBBBB", SIDE, SIDE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(sys.argv[1], "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(row * SIDE, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
