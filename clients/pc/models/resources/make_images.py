#!/usr/bin/env python3
"""Writes the model pictures' built-in images (PNG, drawn from simple
shapes): the avatar icons at 32 and 64 pixels and the share-menu screen
icons. Run from this folder; the outputs are checked in beside it."""
import os
import struct
import zlib


def png(path, size, pixel):
    """pixel(x, y) -> (r, g, b, a), x and y in 0..1 (pixel centres)."""
    rows = b''
    for y in range(size):
        rows += b'\x00' + b''.join(bytes(pixel((x + 0.5) / size, (y + 0.5) / size))
                                   for x in range(size))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def inside_rect(x, y, l, t, r, b):
    return l <= x <= r and t <= y <= b


def bridge(x, y):
    # Three white bars (a bridge's piers under a deck).
    if inside_rect(x, y, 0.2, 0.3, 0.8, 0.38):
        return WHITE
    for left in (0.25, 0.46, 0.67):
        if inside_rect(x, y, left, 0.38, left + 0.08, 0.72):
            return WHITE
    return CLEAR


def phone(x, y):
    # A white handset: two ear pieces joined by an arc.
    if inside_rect(x, y, 0.25, 0.25, 0.4, 0.4) or inside_rect(x, y, 0.6, 0.6, 0.75, 0.75):
        return WHITE
    d = ((x - 0.5) ** 2 + (y - 0.5) ** 2) ** 0.5
    if 0.22 < d < 0.3 and x + y < 1.0 and not (x > 0.5 and y > 0.5):
        return WHITE
    return CLEAR


def huddlet(x, y):
    # Three white heads around a table.
    for cx, cy in ((0.3, 0.4), (0.5, 0.32), (0.7, 0.4)):
        if (x - cx) ** 2 + (y - cy) ** 2 < 0.008:
            return WHITE
    if inside_rect(x, y, 0.22, 0.55, 0.78, 0.68):
        return WHITE
    return CLEAR


def desktop(colour):
    def pixel(x, y):
        if inside_rect(x, y, 0.1, 0.15, 0.9, 0.7) and not inside_rect(x, y, 0.16, 0.21, 0.84, 0.64):
            return colour
        if inside_rect(x, y, 0.45, 0.7, 0.55, 0.8) or inside_rect(x, y, 0.3, 0.8, 0.7, 0.86):
            return colour
        return CLEAR
    return pixel


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'images')
    os.makedirs(out, exist_ok=True)
    for name, pixel in (('bridge', bridge), ('phone', phone), ('huddlet', huddlet)):
        png(os.path.join(out, 'avatar-icon-%s.png' % name), 32, pixel)
        png(os.path.join(out, 'avatar-icon-%s@2x.png' % name), 64, pixel)
    png(os.path.join(out, 'devices-list-desktop.png'), 24, desktop((90, 100, 110, 255)))
    png(os.path.join(out, 'devices-desktop-normal.png'), 24, desktop((50, 189, 73, 255)))


if __name__ == '__main__':
    main()
