#!/usr/bin/env python3
"""Writes the member list's images: the add-more person (16x16, normal and
active), the expand dots (21x5), the entry's small drop arrow (6x5), the
contact-method icons of the chooser (32x32: video, phone, e-mail; also at
twice the size as "@2x") and the
popup's black busy spinner (9 frames of 24x24, also at twice the size).
Drawn with the helpers of the program's asset scripts. Run from this folder;
the outputs are checked in beside it (images/)."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'resources'))
from make_assets import png, strokes  # noqa: E402
from make_panel_icons import box, ring, scaled  # noqa: E402

INK = (0x3b, 0x4a, 0x55)
ACTIVE = (0x1e, 0x88, 0xe5)
BLACK = (0x22, 0x2a, 0x30)

PERSON = ring(6, 5, 3) + [(1, 14, 3, 10), (3, 10, 9, 10), (9, 10, 11, 14),
                          (12, 8, 16, 8), (14, 6, 14, 10)]
VIDEO = box(4, 10, 21, 23) + [(21, 14, 28, 10), (28, 10, 28, 23), (28, 23, 21, 19)]
PHONE = [(9, 5, 13, 5), (13, 5, 14, 11), (14, 11, 11, 13), (11, 13, 19, 21),
         (19, 21, 21, 18), (21, 18, 27, 19), (27, 19, 27, 23), (27, 23, 23, 27),
         (23, 27, 5, 9), (5, 9, 9, 5)]
EMAIL = box(4, 8, 28, 24) + [(4, 8, 16, 17), (16, 17, 28, 8)]


def dots(width, height):
    def pixel(x, y):
        for cx in (2.5, 10.5, 18.5):
            if math.hypot(x + 0.5 - cx, y + 0.5 - 2.5) <= 2.2:
                return INK + (255,)
        return (0, 0, 0, 0)
    return pixel


def arrow(x, y):
    # A filled triangle pointing down, 6 wide and 5 high.
    inside = y <= 3 and abs(x + 0.5 - 3) <= 3 - y * 0.75
    return INK + (255,) if inside else (0, 0, 0, 0)


def spinner(frame, scale):
    def pixel(x, y):
        cx, cy = (x + 0.5) / scale, (y + 0.5) / scale
        for dot in range(9):
            angle = 2 * math.pi * dot / 9
            dx, dy = 12 + 8.5 * math.sin(angle), 12 - 8.5 * math.cos(angle)
            if math.hypot(cx - dx, cy - dy) <= 2.0:
                age = (frame - dot) % 9
                return BLACK + (int(255 * (1.0 - age / 10.0)),)
        return (0, 0, 0, 0)
    return pixel


def main():
    os.makedirs('images', exist_ok=True)
    png('images/add-person-normal.png', 16, strokes(INK, PERSON, 1.3))
    png('images/add-person-active.png', 16, strokes(ACTIVE, PERSON, 1.3))
    png('images/more-small.png', 21, dots(21, 5), 5)
    png('images/arrow-down-little.png', 6, arrow, 5)
    for name, segments in (('video', VIDEO), ('phone', PHONE), ('email', EMAIL)):
        png('images/contact-method-%s.png' % name, 32, strokes(INK, segments, 1.6))
        png('images/contact-method-%s@2x.png' % name, 64, strokes(INK, scaled(segments, 2), 3.2))
    for frame in range(1, 10):
        png('images/preloader-black-%04u.png' % frame, 24, spinner(frame, 1))
        png('images/preloader-black-%04u@2x.png' % frame, 48, spinner(frame, 2))


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
