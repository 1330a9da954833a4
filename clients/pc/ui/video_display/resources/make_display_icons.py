#!/usr/bin/env python3
"""Writes the pictures of the video display: the self view's buttons (32x32,
white strokes for the dark buttons: hide and show the self view, the camera
and the unusable camera) and the lobby's pictures (48x32: a computer that
presents, a video system). Strokes are smoothed by sampling every pixel 4 x 4
times. Run from this folder; the outputs are checked in beside it (images/)."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'resources'))
from make_assets import png  # noqa: E402
from make_panel_icons import box, smooth  # noqa: E402

WHITE = (0xff, 0xff, 0xff)
GREY = (0x9a, 0x9a, 0x9a)


def ring(cx, cy, rx, ry, segments=24, start=0.0, end=2 * math.pi):
    points = [(cx + rx * math.cos(start + (end - start) * i / segments),
               cy + ry * math.sin(start + (end - start) * i / segments)) for i in range(segments + 1)]
    return [(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1]) for i in range(segments)]


EYE = (ring(16, 16, 11, 6.5, 24, math.pi, 2 * math.pi) + ring(16, 16, 11, 6.5, 24, 0, math.pi) +
       ring(16, 16, 3, 3, 12))
CAMERA = box(5, 10, 21, 22) + [(21, 14, 27, 10), (27, 10, 27, 22), (27, 22, 21, 18)]

ICONS = {
    'selfview-show': (EYE, WHITE, 32, 32),
    'selfview-hide': (EYE + [(6, 26, 26, 6)], WHITE, 32, 32),
    'selfview-mute': (CAMERA, WHITE, 32, 32),
    'selfview-mute-disabled': (CAMERA + [(5, 26, 27, 6)], GREY, 32, 32),
    # A computer whose screen shows an arrow going out: it presents.
    'info-screens-computer-presentation': (box(8, 3, 40, 23) + [(20, 29, 28, 29), (24, 23, 24, 29)] +
                                           [(17, 13, 30, 13), (25, 8, 30, 13), (25, 18, 30, 13)],
                                           WHITE, 48, 32),
    # A wide screen on a stand with a camera on top.
    'info-screens-video-system': (box(4, 7, 44, 26) + [(18, 30, 30, 30), (24, 26, 24, 30)] +
                                  ring(24, 3.5, 2, 2, 10), WHITE, 48, 32),
}


def main():
    os.makedirs('images', exist_ok=True)
    for name, (segments, colour, width, height) in ICONS.items():
        png('images/%s.png' % name, width, smooth(colour, segments, 1.2), height)


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
