#!/usr/bin/env python3
"""Writes the call information's picture of a participant whose media are not
encrypted: an open padlock in amber, drawn for the control centre's dark
background at 24x24 (shown at 12x12, sharp at a device pixel ratio of 2).
Run from this folder; the output is checked in beside it."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'resources'))
from make_assets import near_segment, png  # noqa: E402

AMBER = (0xf2, 0xb3, 0x3d)


def padlock(x, y):
    cx, cy = x + 0.5, y + 0.5
    body = 4 <= cx <= 20 and 11 <= cy <= 22
    keyhole = 11 <= cx <= 13 and 14 <= cy <= 19
    # The shackle, open: its right leg lifted out of the body.
    shackle = [(7, 11, 7, 6), (7, 6, 9, 3.5), (9, 3.5, 12, 3), (12, 3, 15, 3.5), (15, 3.5, 17, 6),
               (17, 6, 17, 7.5)]
    if (body and not keyhole) or any(near_segment(cx, cy, *s, 1.4) for s in shackle):
        return AMBER + (255,)
    return (0, 0, 0, 0)


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    png('icon-unencrypted.png', 24, padlock)
