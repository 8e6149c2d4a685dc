#!/usr/bin/python3
"""Reads a PNG written by the debug server and checks it with zlib and struct
alone: the signature, every chunk's CRC-32, IHDR (8-bit RGB), one IDAT whose
zlib stream decompresses (Adler-32 checked by zlib) to rows of filter type 0.
decode_png reads the runner's pictures (any row filters, several IDATs).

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


def decode_png(path):
    """(width, height, rows of RGB bytes) of any 8-bit RGB or RGBA PNG without
    interlacing: IDAT chunks joined, every row filter undone."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("signature")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if not header or header[2] != 8 or header[3] not in (2, 6) or header[6] != 0:
        raise ValueError("IHDR %s" % (header,))
    width, height, bpp = header[0], header[1], 3 if header[3] == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise ValueError("filter %d" % kind)
        prev = line
        rows.append(bytes(line) if bpp == 3 else bytes(v for i, v in enumerate(line) if i % 4 != 3))
    return width, height, rows


if __name__ == "__main__":
    w, h, _ = read_png(sys.argv[1])
    sys.exit(0 if (w, h) == (int(sys.argv[2]), int(sys.argv[3])) else 1)
