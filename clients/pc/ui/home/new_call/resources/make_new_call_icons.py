#!/usr/bin/env python3
"""Writes the new-call tab's hint icons (28x28, shown at 14x14): a video
call (a camera), a video system (a screen on a stand), a search (a lens) and
a phone. Drawn with the helpers of the program's asset scripts. Run from
this folder; the outputs are checked in beside it (images/)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'resources'))
from make_assets import png, strokes  # noqa: E402
from make_panel_icons import box, ring  # noqa: E402

INK = (0x3b, 0x4a, 0x55)

CAMERA = box(3, 8, 18, 20) + [(18, 12, 25, 8), (25, 8, 25, 20), (25, 20, 18, 16)]
SYSTEM = box(3, 4, 25, 18) + [(14, 18, 14, 23), (8, 24, 20, 24)]
LENS = ring(11, 11, 7) + [(16, 16, 24, 24)]
PHONE = [(8, 4, 12, 4), (12, 4, 13, 10), (13, 10, 10, 12), (10, 12, 17, 19),
         (17, 19, 19, 16), (19, 16, 24, 17), (24, 17, 24, 21), (24, 21, 20, 24),
         (20, 24, 4, 8), (4, 8, 8, 4)]


def main():
    os.makedirs('images', exist_ok=True)
    png('images/icon-hint-huddlet.png', 28, strokes(INK, CAMERA, 2.0))
    png('images/icon-hint-sip.png', 28, strokes(INK, SYSTEM, 2.0))
    png('images/icon-hint-search.png', 28, strokes(INK, LENS, 2.0))
    png('images/icon-hint-phone.png', 28, strokes(INK, PHONE, 2.0))


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
