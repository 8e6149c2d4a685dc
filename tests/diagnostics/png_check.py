#!/usr/bin/python3
"""Reads a PNG written by the debug server and checks it with zlib and struct
alone: the signature, every chunk's CRC-32, IHDR (8-bit RGB), one IDAT whose
zlib stream decompresses (Adler-32 checked by zlib) to rows of filter type 0.

usage: png_check.py FILE WIDTH HEIGHT   (exit 0 when the file is sound)"""
import struct
import sys
import zlib


def read_png(path):
    """(width, height, rows of RGB bytes); raises ValueError on any fault."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("signature")
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError("CRC of %s" % kind)
        chunks.append((kind, body))
        at += 12 + length
    kinds = [k for k, _ in chunks]
    if kinds != [b"IHDR", b"IDAT", b"IEND"]:
        raise ValueError("chunks %s" % kinds)
    width, height, depth, colour, comp, filt, inter = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, comp, filt, inter) != (8, 2, 0, 0, 0):
        raise ValueError("IHDR")
    raw = zlib.decompress(chunks[1][1])  # checks the Adler-32
    row = 1 + 3 * width
    if len(raw) != row * height or any(raw[y * row] != 0 for y in range(height)):
        raise ValueError("filtered data")
    return width, height, [raw[y * row + 1:(y + 1) * row] for y in range(height)]


if __name__ == "__main__":
    w, h, _ = read_png(sys.argv[1])
    sys.exit(0 if (w, h) == (int(sys.argv[2]), int(sys.argv[3])) else 1)
