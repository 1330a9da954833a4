#!/usr/bin/env python3
"""Writes the toolbar buttons' images: for every image base a 32x32
"-normal.png" (light strokes for the dark bars), "-disabled.png" (dimmed) and
"-active.png" (the checked colour). Drawn from simple strokes with the
helpers of make_assets.py. Run from this folder; the outputs are checked in
beside it (images/)."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_assets import png, strokes  # noqa: E402

NORMAL = (0xe6, 0xeb, 0xee)
DISABLED = (0x5d, 0x6b, 0x73)
ACTIVE = (0x34, 0xd6, 0xff)


def ring(cx, cy, radius, segments=20, start=0.0, end=2 * math.pi):
    points = [(cx + radius * math.cos(start + (end - start) * i / segments),
               cy + radius * math.sin(start + (end - start) * i / segments)) for i in range(segments + 1)]
    return [(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1]) for i in range(segments)]


def box(x0, y0, x1, y1):
    return [(x0, y0, x1, y0), (x1, y0, x1, y1), (x1, y1, x0, y1), (x0, y1, x0, y0)]


ICONS = {
    # A microphone: capsule, cradle and stand.
    'call-controls-mute': ring(16, 10, 4, 10, math.pi, 2 * math.pi) + [(12, 10, 12, 15), (20, 10, 20, 15)] +
    ring(16, 15, 4, 10, 0, math.pi) + ring(16, 15, 7, 12, 0, math.pi) + [(9, 15, 9, 13), (23, 15, 23, 13),
                                                                        (16, 22, 16, 26), (12, 26, 20, 26)],
    # Corners pointing out.
    'call-controls-fullscreen': [(5, 11, 5, 5), (5, 5, 11, 5), (21, 5, 27, 5), (27, 5, 27, 11), (27, 21, 27, 27),
                                 (27, 27, 21, 27), (11, 27, 5, 27), (5, 27, 5, 21)],
    # A monitor on its foot.
    'devices-computer': box(4, 6, 28, 21) + [(16, 21, 16, 25), (11, 26, 21, 26)],
    # A monitor with an arrow going up out of it (presenting).
    'devices-computer-presentation': box(4, 6, 28, 21) + [(16, 21, 16, 25), (11, 26, 21, 26), (16, 18, 16, 10),
                                                           (12, 13, 16, 9), (16, 9, 20, 13)],
    # A wide screen with a camera on top.
    'devices-video-system': box(3, 10, 29, 25) + box(13, 4, 19, 8) + [(16, 25, 16, 28), (10, 28, 22, 28)],
    # A desk phone: handset over a body with keys.
    'devices-phone': [(6, 9, 26, 9), (6, 9, 6, 13), (26, 9, 26, 13), (6, 13, 10, 13), (22, 13, 26, 13)] +
    box(8, 15, 24, 27) + [(12, 19, 12.5, 19), (16, 19, 16.5, 19), (20, 19, 20.5, 19), (12, 23, 12.5, 23),
                          (16, 23, 16.5, 23), (20, 23, 20.5, 23)],
    # A cog: ring and spokes.
    'topbar-settings': ring(16, 16, 6) + [(16, 4, 16, 9), (16, 23, 16, 28), (4, 16, 9, 16), (23, 16, 28, 16),
                                          (7.5, 7.5, 11, 11), (21, 21, 24.5, 24.5), (7.5, 24.5, 11, 21),
                                          (21, 11, 24.5, 7.5)],
    # Two people: heads and shoulders.
    'topbar-participants': ring(11, 10, 4) + [(4, 26, 6, 19), (6, 19, 16, 19), (16, 19, 18, 26)] +
    ring(22, 10, 3.5) + [(19, 17, 25, 17), (25, 17, 28, 24)],
    # A speech bubble.
    'topbar-chat': [(5, 7, 27, 7), (27, 7, 27, 21), (27, 21, 14, 21), (14, 21, 8, 27), (8, 27, 10, 21),
                    (10, 21, 5, 21), (5, 21, 5, 7)],
    # Three dots.
    'topbar-more': [(8, 16, 8.8, 16), (16, 16, 16.8, 16), (24, 16, 24.8, 16)],
    # A grid of four tiles, one large.
    'topbar-layout': box(4, 6, 28, 26) + [(18, 6, 18, 26), (18, 16, 28, 16)],
}


def main():
    os.makedirs('images', exist_ok=True)
    for name, segments in ICONS.items():
        for state, colour in (('normal', NORMAL), ('disabled', DISABLED), ('active', ACTIVE)):
            png('images/%s-%s.png' % (name, state), 32, strokes(colour, segments, 1.4))


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
