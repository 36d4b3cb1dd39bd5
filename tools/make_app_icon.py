#!/usr/bin/python3
"""Draws the application icon from the Material Icons font the screens use
(Debian's fonts-material-design-icons-iconfont, Apache-2.0): the glyph
"phone_in_talk" in white on a disc in a darker shade of the accent, the same
shade as the tray icon's. Writes the scalable SVG and the PNG sizes of the
hicolor theme.

  /usr/bin/python3 tools/make_app_icon.py assets/icons

Needs python3-fonttools and librsvg2-bin (rsvg-convert); only to redraw.
"""

import os
import subprocess
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.ttLib import TTFont

FONT = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"
LIGATURE = "phone_in_talk"
NAME = "com.tolvane.Pindrel"
DISC = "#0097A7"
CANVAS = 128
GLYPH = 80            # the glyph's em square on the canvas
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def ligature_glyph(font, word):
    """The glyph the font's ligature table makes of `word`."""
    cmap = font.getBestCmap()
    glyphs = [cmap[ord(c)] for c in word]
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for table in lookup.SubTable:
            if lookup.LookupType == 7:
                table = table.ExtSubTable
            for ligature in getattr(table, "ligatures", {}).get(glyphs[0], []):
                if ligature.Component == glyphs[1:]:
                    return ligature.LigGlyph
    raise SystemExit(f"No ligature {word!r} in {FONT}")


def svg(font):
    glyph_set = font.getGlyphSet()
    pen = SVGPathPen(glyph_set)
    glyph_set[ligature_glyph(font, LIGATURE)].draw(pen)
    em = font["head"].unitsPerEm
    ascent = font["hhea"].ascent
    scale = GLYPH / em
    offset = (CANVAS - GLYPH) / 2
    # Font units grow upwards from the baseline; SVG's grow downwards.
    transform = f"translate({offset:g} {offset + ascent * scale:g}) scale({scale:g} {-scale:g})"
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<!-- Drawn by tools/make_app_icon.py from the "{LIGATURE}" glyph of the Material Icons font (Apache-2.0). -->\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{CANVAS}" height="{CANVAS}" viewBox="0 0 {CANVAS} {CANVAS}">\n'
        f'  <circle cx="{CANVAS / 2:g}" cy="{CANVAS / 2:g}" r="{CANVAS / 2 - 4:g}" fill="{DISC}"/>\n'
        f'  <path transform="{transform}" fill="#FFFFFF" d="{pen.getCommands()}"/>\n'
        "</svg>\n"
    )


def main(out):
    font = TTFont(FONT)
    scalable = os.path.join(out, "hicolor", "scalable", "apps", f"{NAME}.svg")
    os.makedirs(os.path.dirname(scalable), exist_ok=True)
    with open(scalable, "w") as f:
        f.write(svg(font))
    for size in SIZES:
        png = os.path.join(out, "hicolor", f"{size}x{size}", "apps", f"{NAME}.png")
        os.makedirs(os.path.dirname(png), exist_ok=True)
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", png, scalable], check=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "assets/icons")
