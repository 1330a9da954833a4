#!/usr/bin/env python3
"""Writes the add-participant list's row buttons (24x24, and twice that as
"@2x"): the contact-method drop arrow (a chevron pointing down) and the
cancel cross of a row being rung, grey at rest and darker (the cross red)
while pressed. Strokes are smoothed by sampling every pixel 4 x 4 times.
Run from this folder; the outputs are checked in beside it (images/)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'resources'))
from make_assets import png  # noqa: E402
from make_panel_icons import scaled, smooth  # noqa: E402

GREY = (0x8c, 0x8c, 0x8c)
DARK = (0x28, 0x28, 0x28)
RED = (0xc8, 0x28, 0x28)

CHEVRON = [(7.5, 9.5, 12, 14), (12, 14, 16.5, 9.5)]
CROSS = [(7.5, 7.5, 16.5, 16.5), (16.5, 7.5, 7.5, 16.5)]

PICTURES = {
    'contact-method-arrow-desktop-normal': (CHEVRON, GREY),
    'contact-method-arrow-desktop-down': (CHEVRON, DARK),
    'contact-method-cancel-normal': (CROSS, GREY),
    'contact-method-cancel-down': (CROSS, RED),
}


def main():
    os.makedirs('images', exist_ok=True)
    for name, (segments, colour) in PICTURES.items():
        png('images/%s.png' % name, 24, smooth(colour, segments, 1.1))
        png('images/%s@2x.png' % name, 48, smooth(colour, scaled(segments, 2), 2.2))


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
