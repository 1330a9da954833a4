#!/usr/bin/env python3
"""Writes the participant list's state pictures (32x32, light strokes for the
list's dark rows): bad audio (a warning triangle), muted (a struck-through
microphone), speaking (a loudspeaker with waves) and sharing (a screen with
an arrow going out); and the participants page's header arrow (a white
chevron pointing down); each also at twice the size as "@2x" for screens of
device pixel ratio 2. Strokes are smoothed by sampling every pixel 4 x 4
times. Run from this folder; the outputs are checked in beside it (images/)."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'resources'))
from make_assets import png  # noqa: E402
from make_panel_icons import MICROPHONE, box, ring, scaled, smooth  # noqa: E402

LIGHT = (0xe8, 0xec, 0xef)
AMBER = (0xf5, 0xa6, 0x23)
GREEN = (0x5c, 0xd6, 0x7a)
WHITE = (0xff, 0xff, 0xff)

ICONS = {
    'indicators-warning': ([(16, 5, 28, 26), (28, 26, 4, 26), (4, 26, 16, 5), (16, 12, 16, 19),
                            (16, 22.5, 16, 23)], AMBER),
    'indicators-mute': (MICROPHONE + [(6, 27, 26, 5)], LIGHT),
    'indicators-activespeaker': ([(5, 12, 10, 12), (10, 12, 16, 6), (16, 6, 16, 26), (16, 26, 10, 20),
                                  (10, 20, 5, 20), (5, 20, 5, 12)] +
                                 ring(17, 16, 5, 8, -math.pi / 4, math.pi / 4) +
                                 ring(17, 16, 10, 12, -math.pi / 3, math.pi / 3), GREEN),
    'indicators-sharing': (box(4, 7, 28, 23) + [(12, 27, 20, 27), (16, 23, 16, 27),
                                                (11, 15, 21, 15), (17, 11, 21, 15), (17, 19, 21, 15)],
                           LIGHT),
    'arrow-down-white': ([(10, 13, 16, 19), (16, 19, 22, 13)], WHITE),
}


def main():
    os.makedirs('images', exist_ok=True)
    for name, (segments, colour) in ICONS.items():
        png('images/%s.png' % name, 32, smooth(colour, segments, 1.2))
        png('images/%s@2x.png' % name, 64, smooth(colour, scaled(segments, 2), 2.4))


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
