#!/usr/bin/env python3
"""Writes the chat window's spinner: nine frames of a ring of eight dots,
the brightest dot one step further round in each frame, at 24 and 48
pixels. Run from this folder; the outputs are checked in beside it."""
import math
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


def frame(step):
    def pixel(x, y):
        for dot in range(8):
            angle = 2 * math.pi * dot / 8
            cx, cy = 0.5 + 0.36 * math.sin(angle), 0.5 - 0.36 * math.cos(angle)
            if (x - cx) ** 2 + (y - cy) ** 2 <= 0.09 ** 2:
                age = (step - dot) % 8
                return (40, 40, 40, max(50, 255 - age * 30))
        return (0, 0, 0, 0)
    return pixel


for n in range(1, 10):
    png('preloader-black-000%d.png' % n, 24, frame(n - 1))
    png('preloader-black-000%d@2x.png' % n, 48, frame(n - 1))
