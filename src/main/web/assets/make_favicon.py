#!/usr/bin/python3
"""Draws favicon.png: a dark blue ring around a Z, on transparency, 32 x 32 RGBA.

Run it again only to change the artwork; the build embeds the committed PNG as it is.
"""
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4  # per axis, for smooth edges
BLUE = (0x23, 0x4E, 0x78)


def covered(x, y):
    dx, dy = x - 16.0, y - 16.0
    r = (dx * dx + dy * dy) ** 0.5
    if 13.0 <= r <= 15.5:
        return True
    if 8.5 <= x <= 23.5 and (8.5 <= y <= 11.5 or 20.5 <= y <= 23.5):
        return True
    # the diagonal of the Z, from the top bar's right end to the bottom bar's left end
    if 11.5 < y < 20.5:
        t = (y - 11.5) / 9.0
        centre = 21.5 - t * 11.0
        return abs(x - centre) <= 2.2
    return False


def pixel(px, py):
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            if covered(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                hits += 1
    alpha = round(255 * hits / (SAMPLES * SAMPLES))
    return bytes(BLUE + (alpha,)) if alpha else b"\0\0\0\0"


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def main(path):
    rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "favicon.png")
