#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the program's icon (a parcel with an arrow going into it): icon.ico beside the program, and
icons/NxN/vornbackup.png at the usual sizes of the desktop's icon theme.

Only the standard library is used, so the icon can be redrawn anywhere: python3 packaging/make_icon.py
The drawings are committed, so the build needs no Python; the package check draws them again into a
temporary folder (python3 packaging/make_icon.py FOLDER) and compares them byte for byte.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

NAVY = (0x1a, 0x1a, 0x2e)
PANEL = (0x16, 0x21, 0x3e)
ACCENT = (0xe9, 0x45, 0x60)
ACCENT_DARK = (0xc1, 0x35, 0x4f)
WHITE = (0xff, 0xff, 0xff)


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def colour_at(u, v):
    """The colour of the point (u, v) of the unit square, or None outside the icon."""
    if not inside_rounded(u, v, 0.02, 0.02, 0.98, 0.98, 0.2):
        return None
    # The parcel: a front face and a lid.
    if inside_polygon(u, v, [(0.2, 0.42), (0.8, 0.42), (0.8, 0.84), (0.2, 0.84)]):
        if abs(u - 0.5) < 0.05:
            return ACCENT_DARK
        return ACCENT
    if inside_polygon(u, v, [(0.16, 0.34), (0.84, 0.34), (0.84, 0.44), (0.16, 0.44)]):
        return ACCENT_DARK
    # The arrow going down into the parcel.
    if inside_polygon(u, v, [(0.43, 0.1), (0.57, 0.1), (0.57, 0.3), (0.67, 0.3), (0.5, 0.5), (0.33, 0.3), (0.43, 0.3)]):
        return WHITE
    shade = 0.5 + 0.5 * math.cos(v * math.pi)
    return tuple(int(PANEL[k] * shade + NAVY[k] * (1 - shade)) for k in range(3))


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = samples * samples
            alpha = acc[3] // n
            if alpha:
                covered = acc[3] // 255
                row.append((acc[0] // covered, acc[1] // covered, acc[2] // covered, alpha))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)
    return header + pixels + mask


def ico_bytes(images):
    entries = b""
    data = b""
    offset = 6 + 16 * len(images)
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        data += blob
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + entries + data


THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    for size in THEME_SIZES:
        folder = out / "icons" / f"{size}x{size}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "vornbackup.png").write_bytes(png_bytes(render(size)))
    (out / "icon.ico").write_bytes(ico_bytes([(s, dib_bytes(render(s))) for s in ICO_SIZES]))


if __name__ == "__main__":
    main()
