#!/usr/bin/env python3
"""Writes the images of the home screen's shared pieces (32x32, and twice
that as "@2x"): the call button's camera (white for the green button, grey
while its call is the active one), the grey arrow of its drop-down, the
contact popup's chat bubble (dark, for its grey button) and the plus the
new-item row draws over its grey square. Drawn with the helpers of the
program's asset scripts. Run from this folder; the outputs are checked in
beside it."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'resources'))
from make_assets import png, strokes  # noqa: E402
from make_toolbar_icons import ICONS, box  # noqa: E402

WHITE = (0xff, 0xff, 0xff)
GREY = (0xb4, 0xb7, 0xbb)
INK = (0x3b, 0x4a, 0x55)

# A video camera: body and lens cone.
CAMERA = box(5, 10, 20, 22) + [(20, 14, 27, 10), (27, 10, 27, 22), (27, 22, 20, 18)]
# The drop-down arrow.
ARROW = [(11, 14, 16, 19), (16, 19, 21, 14)]
PLUS = [(16, 9, 16, 23), (9, 16, 23, 16)]

IMAGES = {
    'action-call-camera': (WHITE, CAMERA),
    'action-call-camera-gray': (GREY, CAMERA),
    'action-call-arrow-gray': (GREY, ARROW),
    'action-chat': (INK, ICONS['topbar-chat']),
    'avatar-icon-new': (WHITE, PLUS),
}


def scaled(segments, factor):
    return [tuple(v * factor for v in s) for s in segments]


def main():
    os.makedirs('images', exist_ok=True)
    for name, (colour, segments) in IMAGES.items():
        png('images/%s.png' % name, 32, strokes(colour, segments, 1.4))
        png('images/%s@2x.png' % name, 64, strokes(colour, scaled(segments, 2), 2.8))


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
