#!/usr/bin/env python3
"""Writes the program's small built-in assets: notification sounds (WAV,
8 kHz mono 16-bit tones) and widget icons (PNG, drawn from simple shapes).
Run from this folder; the outputs are checked in beside it."""
import math
import os
import struct
import sys
import zlib

RATE = 8000


def tone(path, parts, volume=0.35):
    """parts: list of (frequencies, seconds); an empty frequency list is silence."""
    samples = []
    for freqs, seconds in parts:
        count = int(RATE * seconds)
        for n in range(count):
            t = n / RATE
            edge = min(1.0, n / 80.0, (count - n) / 80.0)  # no clicks
            value = sum(math.sin(2 * math.pi * f * t) for f in freqs) / max(1, len(freqs))
            samples.append(int(32767 * volume * edge * value))
    data = struct.pack('<%dh' % len(samples), *samples)
    header = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(data), b'WAVE', b'fmt ', 16, 1, 1,
                         RATE, RATE * 2, 2, 16, b'data', len(data))
    with open(path, 'wb') as f:
        f.write(header + data)


def png(path, size, pixel, height=None):
    """pixel(x, y) -> (r, g, b, a); height defaults to size (square)."""
    height = size if height is None else height
    rows = b''
    for y in range(height):
        rows += b'\x00' + b''.join(bytes(pixel(x, y)) for x in range(size))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, height, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def near_segment(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / float(dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width


def strokes(colour, segments, width=2.2):
    def pixel(x, y):
        cx, cy = x + 0.5, y + 0.5
        if any(near_segment(cx, cy, *s, width) for s in segments):
            return colour + (255,)
        return (0, 0, 0, 0)
    return pixel


def main():
    os.makedirs('sounds', exist_ok=True)
    os.makedirs('images', exist_ok=True)
    tone('sounds/login.wav', [([523], 0.12), ([659], 0.12), ([784], 0.2)])
    tone('sounds/ring.wav', [([440, 480], 0.6), ([], 0.4)])
    tone('sounds/ringback.wav', [([440, 480], 0.5), ([], 0.5)])
    tone('sounds/join_call.wav', [([587], 0.1), ([880], 0.15)])
    tone('sounds/leave_call.wav', [([880], 0.1), ([587], 0.15)])
    tone('sounds/message_rx.wav', [([988], 0.08), ([1319], 0.12)])
    tone('sounds/message_tx.wav', [([1319], 0.06)])
    dtmf = {'1': (697, 1209), '2': (697, 1336), '3': (697, 1477), '4': (770, 1209), '5': (770, 1336),
            '6': (770, 1477), '7': (852, 1209), '8': (852, 1336), '9': (852, 1477), 'star': (941, 1209),
            '0': (941, 1336), 'hash': (941, 1477)}
    for key, freqs in dtmf.items():
        tone('sounds/dtmf_%s.wav' % key, [(list(freqs), 0.12)])

    grey, dark, red, white = (0x8a, 0x94, 0x9c), (0x3d, 0x51, 0x55), (0xe0, 0x3a, 0x30), (255, 255, 255)
    png('images/delete.png', 16, strokes(grey, [(4, 4, 12, 12), (12, 4, 4, 12)], 1.4))
    png('images/delete-down.png', 16, strokes(red, [(4, 4, 12, 12), (12, 4, 4, 12)], 1.4))
    png('images/check.png', 14, strokes((0x2a, 0xa0, 0x4a), [(2, 7, 6, 11), (6, 11, 12, 3)], 1.3))
    png('images/clear.png', 14, strokes(grey, [(3, 3, 11, 11), (11, 3, 3, 11)], 1.2))
    png('images/arrow-left.png', 20, strokes(dark, [(13, 2, 5, 10), (5, 10, 13, 18)], 1.6))
    png('images/arrow-left-down.png', 20, strokes(grey, [(13, 2, 5, 10), (5, 10, 13, 18)], 1.6))

    # The sign-in arrows (12x20); the widgets tint them with the brand colour.
    right = [(3, 2, 9, 10), (9, 10, 3, 18)]
    png('images/arrow-right.png', 12, strokes(white, right, 1.6), 20)
    png('images/arrow-right-down.png', 12, strokes(grey, right, 1.6), 20)
    png('images/arrow-right-disabled.png', 12, strokes(grey, right, 1.6), 20)

    # Nine frames of the busy spinner: a ring of dots, the bright one moving.
    def spinner(frame, scale):
        size = 16 * scale

        def pixel(x, y):
            cx, cy = (x + 0.5) / scale, (y + 0.5) / scale
            for dot in range(9):
                angle = 2 * math.pi * dot / 9
                dx, dy = 8 + 5.5 * math.sin(angle), 8 - 5.5 * math.cos(angle)
                if math.hypot(cx - dx, cy - dy) <= 1.5:
                    age = (frame - dot) % 9
                    return white + (int(255 * (1.0 - age / 10.0)),)
            return (0, 0, 0, 0)
        return size, pixel
    for frame in range(9):
        size, pixel = spinner(frame, 1)
        png('images/preloader-white-000%d.png' % (frame + 1), size, pixel)
        size, pixel = spinner(frame, 2)
        png('images/preloader-white-000%d@2x.png' % (frame + 1), size, pixel)

    def search(x, y):
        cx, cy = x + 0.5, y + 0.5
        r = math.hypot(cx - 6.5, cy - 6.5)
        if abs(r - 4.5) <= 1.0 or near_segment(cx, cy, 10, 10, 14.5, 14.5, 1.3):
            return grey + (255,)
        return (0, 0, 0, 0)
    png('images/search.png', 16, search)

    def icon(x, y):
        cx, cy = x + 0.5, y + 0.5
        r = math.hypot(cx - 32, cy - 32)
        if r > 30:
            return (0, 0, 0, 0)
        # A camera lens on a round badge in the demo brand's colours.
        if r < 12:
            return white + (255,)
        if r < 15:
            return (0x12, 0x4e, 0x78, 255)
        g = int(0x2d + (cy / 64.0) * 0x40)
        return (0x1f, g, 0x9f, 255)
    png('../../brand/icon.png', 64, icon)


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
