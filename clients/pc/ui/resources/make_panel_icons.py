#!/usr/bin/env python3
"""Writes the images of the settings panel's buttons, drawn for its light
background: the microphone's mute button (muted and not), the camera settings
and speaker test buttons beside the device boxes (32x32) and the user menu's
help, diagnostics and about entries.
Dark strokes, smoothed by sampling every pixel 4 x 4 times. Run from this
folder; the outputs are checked in beside it (images/)."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_assets import near_segment, png  # noqa: E402

INK = (0x3b, 0x4a, 0x55)


def ring(cx, cy, radius, segments=24, start=0.0, end=2 * math.pi):
    points = [(cx + radius * math.cos(start + (end - start) * i / segments),
               cy + radius * math.sin(start + (end - start) * i / segments)) for i in range(segments + 1)]
    return [(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1]) for i in range(segments)]


def box(x0, y0, x1, y1):
    return [(x0, y0, x1, y0), (x1, y0, x1, y1), (x1, y1, x0, y1), (x0, y1, x0, y0)]


def cog(cx, cy, inner, outer, teeth=8):
    """A wheel with square teeth (three strokes side by side each)."""
    out = ring(cx, cy, inner) + ring(cx, cy, inner * 0.42, 12)
    for i in range(teeth):
        a = 2 * math.pi * i / teeth
        c, s = math.cos(a), math.sin(a)
        for side in (-1.3, 0.0, 1.3):
            out.append((cx + inner * c - side * s, cy + inner * s + side * c,
                        cx + outer * c - side * s, cy + outer * s + side * c))
    return out


def scaled(segments, factor):
    """The segments drawn factor times as large (for the "@2x" pictures)."""
    return [tuple(v * factor for v in s) for s in segments]


def smooth(colour, segments, width):
    def pixel(x, y):
        hits = 0
        for sy in range(4):
            for sx in range(4):
                px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
                if any(near_segment(px, py, *s, width) for s in segments):
                    hits += 1
        return colour + (hits * 255 // 16,)
    return pixel


# A microphone: capsule, cradle and stand.
MICROPHONE = (ring(16, 10, 4, 10, math.pi, 2 * math.pi) + [(12, 10, 12, 15), (20, 10, 20, 15)] +
              ring(16, 15, 4, 10, 0, math.pi) + ring(16, 15, 7, 12, 0, math.pi) +
              [(9, 15, 9, 13), (23, 15, 23, 13), (16, 22, 16, 26), (12, 26, 20, 26)])

ICONS = {
    # The microphone's mute button: the microphone, struck through when muted.
    'call-controls-microphone': MICROPHONE,
    'call-controls-microphone-muted': MICROPHONE + [(6, 27, 26, 5)],
    # A cog: the camera's settings.
    'call-controls-options': cog(16, 16, 8.5, 12.5),
    # A loudspeaker with two sound waves.
    'call-controls-audio-test': [(5, 12, 10, 12), (10, 12, 16, 6), (16, 6, 16, 26), (16, 26, 10, 20),
                                 (10, 20, 5, 20), (5, 20, 5, 12)] +
    ring(17, 16, 5, 8, -math.pi / 4, math.pi / 4) + ring(17, 16, 10, 12, -math.pi / 3, math.pi / 3),
    # A question mark in a circle.
    'settings-help': ring(16, 16, 13) + ring(16, 12.5, 4, 12, math.pi, 2.3 * math.pi) +
    [(17.6, 16.2, 16, 18.5), (16, 18.5, 16, 20), (16, 23.5, 16, 24)],
    # Bars of a chart on a base line.
    'settings-diagnostics': [(4, 27, 28, 27), (8, 24, 8, 17), (14, 24, 14, 9), (20, 24, 20, 13),
                             (26, 24, 26, 5)],
    # An "i" in a circle.
    'settings-about': ring(16, 16, 13) + [(16, 9, 16, 9.5), (16, 14, 16, 23), (14, 14, 16, 14),
                                          (14, 23, 18, 23)],
}


def main():
    os.makedirs('images', exist_ok=True)
    for name, segments in ICONS.items():
        png('images/%s.png' % name, 32, smooth(INK, segments, 1.3))


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(sys.argv[0])))
    main()
