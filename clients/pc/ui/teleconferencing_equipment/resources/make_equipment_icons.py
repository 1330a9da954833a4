#!/usr/bin/env python3
"""Writes the connect-device panel's images: the drop-down rows' device icons
(dark strokes for its light background), the single- and dual-screen
pictures of the screen selection (79x32, normal and active), a light clear
cross for the sidebar, and the small busy spinners (white for the sidebar,
black for the drop-down; 9 frames, also at twice the size). Drawn with the
helpers of the program's asset scripts. Run from this folder; the outputs
are checked in beside it."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'resources'))
from make_assets import png, strokes  # noqa: E402
from make_toolbar_icons import ACTIVE, ICONS, box  # noqa: E402

INK = (0x3b, 0x4a, 0x55)
SCREEN = (0xb4, 0xb7, 0xbb)
WHITE = (0xff, 0xff, 0xff)
BLACK = (0x22, 0x2a, 0x30)


def screens(count):
    """count screens side by side on feet, within 79x32."""
    width = 30 if count == 1 else 26
    gap = 4
    left = (79 - count * width - (count - 1) * gap) / 2.0
    out = []
    for i in range(count):
        x0 = left + i * (width + gap)
        x1 = x0 + width
        mid = (x0 + x1) / 2.0
        out += box(x0, 3, x1, 22) + [(mid, 22, mid, 27), (mid - 6, 28, mid + 6, 28)]
    return out


def spinner(colour, frame, scale):
    size = 12 * scale

    def pixel(x, y):
        cx, cy = (x + 0.5) / scale, (y + 0.5) / scale
        for dot in range(9):
            angle = 2 * math.pi * dot / 9
            dx, dy = 6 + 4.2 * math.sin(angle), 6 - 4.2 * math.cos(angle)
            if math.hypot(cx - dx, cy - dy) <= 1.1:
                age = (frame - dot) % 9
                return colour + (int(255 * (1.0 - age / 10.0)),)
        return (0, 0, 0, 0)
    return size, pixel


def main():
    os.makedirs('images', exist_ok=True)
    for name, base in (('computer', 'devices-computer'),
                       ('computerpresentation', 'devices-computer-presentation'),
                       ('videosystem', 'devices-video-system'), ('phone', 'devices-phone')):
        png('images/devices-list-%s.png' % name, 32, strokes(INK, ICONS[base], 1.4))
    for name, count in (('single', 1), ('dual', 2)):
        for state, colour in (('normal', SCREEN), ('active', ACTIVE)):
            png('images/single-dual-%s-%s.png' % (name, state), 79, strokes(colour, screens(count), 1.2), 32)
    png('images/clear-white.png', 14, strokes(WHITE, [(3, 3, 11, 11), (11, 3, 3, 11)], 1.2))
    for name, colour in (('white', WHITE), ('black', BLACK)):
        for frame in range(9):
            for scale, suffix in ((1, ''), (2, '@2x')):
                size, pixel = spinner(colour, frame, scale)
                png('images/preloader-%s-small-000%d%s.png' % (name, frame + 1, suffix), size, pixel)


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
