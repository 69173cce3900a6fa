#!/usr/bin/env python3
"""Writes lanternwick.ico: the program icon that host/program_icon.cpp draws, as a Windows icon.

The same art (a warm glowing disc in a dark rounded square) at 256, 128, 64, 48, 32 and 16
pixels, 32 bits per pixel: PNG images from 64 pixels up, which keeps the file small, and classic
bitmap images below, which every icon reader takes. Run it again after changing the art:
    python3 host/resources/make_program_icon.py host/resources/lanternwick.ico
"""
import math
import struct
import sys
import zlib

SIZES = (256, 128, 64, 48, 32, 16)
PNG_FROM = 64
SUPERSAMPLE = 4

BACKGROUND = (0x14, 0x1A, 0x22)
GLOW_INNER = (0xFF, 0xD5, 0x80)
GLOW_OUTER = (0xF0, 0x8A, 0x24)


def inside_rounded_square(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def render(size):
    """Rows of (r, g, b, a) from the top, each channel 0..255 (straight alpha)."""
    radius = size * 0.22
    centre = size / 2.0
    disc = size * 0.3
    glow = size * 0.36
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            red = green = blue = coverage = 0.0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = px + (sx + 0.5) / SUPERSAMPLE
                    y = py + (sy + 0.5) / SUPERSAMPLE
                    if not inside_rounded_square(x, y, size, radius):
                        continue
                    distance = math.hypot(x - centre, y - centre)
                    if distance <= disc:
                        t = min(distance / glow, 1.0)
                        colour = [a + (b - a) * t for a, b in zip(GLOW_INNER, GLOW_OUTER)]
                    else:
                        colour = BACKGROUND
                    red += colour[0]
                    green += colour[1]
                    blue += colour[2]
                    coverage += 1
            if coverage == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = coverage / SUPERSAMPLE ** 2
                row.append((round(red / coverage), round(green / coverage),
                            round(blue / coverage), round(alpha * 255)))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(channel for pixel in row for channel in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(rows):
    """A BITMAPINFOHEADER image: BGRA rows from the bottom, then the 1-bit AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def icon(sizes):
    images = []
    for size in sizes:
        rows = render(size)
        images.append((size, png(rows) if size >= PNG_FROM else bitmap(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as target:
        target.write(icon(SIZES))
