#!/usr/bin/env python3
"""Writes the layout picker's icons (64 x 44): a small drawing of each
conference layout, in three inks: normal, active (chosen) and disabled.
Run from this folder; the outputs are checked in beside it (images/)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_assets import png  # noqa: E402
from make_panel_icons import smooth  # noqa: E402

INKS = {'normal': (0x3b, 0x4a, 0x55), 'active': (0x0e, 0x94, 0xb6), 'disabled': (0xb4, 0xbb, 0xc1)}


def box(x0, y0, x1, y1):
    return [(x0, y0, x1, y0), (x1, y0, x1, y1), (x1, y1, x0, y1), (x0, y1, x0, y0)]


def person(cx, cy, r):
    """A head and shoulders inside a pane."""
    return [(cx - r, cy + r, cx - r / 2, cy), (cx - r / 2, cy, cx + r / 2, cy), (cx + r / 2, cy, cx + r, cy + r),
            (cx - r / 3, cy - r / 2, cx + r / 3, cy - r / 2), (cx - r / 3, cy - r / 2, cx - r / 3, cy - r * 1.1),
            (cx + r / 3, cy - r / 2, cx + r / 3, cy - r * 1.1), (cx - r / 3, cy - r * 1.1, cx + r / 3, cy - r * 1.1)]


def slide(x0, y0, x1, y1):
    return box(x0, y0, x1, y1) + [(x0 + 4, y0 + 5, x1 - 4, y0 + 5), (x0 + 4, y0 + 10, x1 - 8, y0 + 10),
                                  (x0 + 4, y0 + 15, x1 - 6, y0 + 15)]


LAYOUTS = {
    'allequal': box(4, 4, 31, 21) + box(33, 4, 60, 21) + box(4, 23, 31, 40) + box(33, 23, 60, 40) +
    person(17, 14, 5) + person(46, 14, 5) + person(17, 33, 5) + person(46, 33, 5),
    'automatic': box(4, 4, 60, 40) + [(20, 12, 32, 32), (32, 32, 44, 12), (25, 24, 39, 24)],
    'speakeronly': box(4, 4, 60, 40) + person(32, 24, 12),
    'speakerlarge': box(4, 4, 60, 40) + person(32, 22, 10) + box(8, 30, 20, 38) + box(44, 30, 56, 38),
    'presentation': slide(4, 4, 60, 40),
    'presentationvideo': slide(4, 4, 44, 40) + box(46, 4, 60, 17) + box(46, 27, 60, 40),
    'audioonly': [(20, 18, 26, 18), (26, 18, 34, 10), (34, 10, 34, 34), (34, 34, 26, 26), (26, 26, 20, 26),
                  (20, 26, 20, 18), (39, 16, 42, 22), (42, 22, 39, 28), (44, 12, 48, 22), (48, 22, 44, 32)],
}


def main():
    os.makedirs('images', exist_ok=True)
    for name, segments in LAYOUTS.items():
        for state, ink in INKS.items():
            png('images/layout-%s-%s.png' % (name, state), 64, smooth(ink, segments, 1.3), height=44)


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
