#!/usr/bin/env python3
"""Writes texture-font files: a 48-byte header, 28-byte glyph records
indexed by character code, then the glyph atlas as an 8-bit grey PNG.

  make_texfont.py OUT [--size 24] [--font PATH] [--count N]

The glyphs of codes 32 to 126 are rendered from DejaVu Sans (or --font);
the other records stay zero. --count writes another glyph count into the
header (0 or 4096 make files a reader must open without glyphs).
Header: 0 magic, 4 glyph count, 8 PNG byte count, 12 atlas width, 16 atlas
height, 24 baseline (double), 32 line height (double).
Record: x, y, width, height in the atlas; x offset from the pen; y offset
from the baseline up to the top; advance (seven little-endian floats).
"""
import argparse
import io
import struct
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont


def default_font():
    try:
        out = subprocess.run(["fc-match", "-f", "%{file}", "DejaVu Sans"], capture_output=True, text=True, check=True)
        if out.stdout:
            return out.stdout
    except (OSError, subprocess.CalledProcessError):
        pass
    return "DejaVuSans.ttf"


def ink(font, ch, ascent, descent):
    """The glyph rendered alone: its ink box and pixels, origin on the pen."""
    pad = 8
    size = font.getbbox(ch, anchor="ls")
    w = max(size[2], 1) + 2 * pad
    h = ascent + descent + 2 * pad
    scratch = Image.new("L", (w, h), 0)
    ImageDraw.Draw(scratch).text((pad, pad + ascent), ch, fill=255, font=font, anchor="ls")
    box = scratch.getbbox()
    if not box:
        return None
    x0, y0, x1, y1 = box
    # Offsets from the pen and from the baseline, as the reader places quads.
    return scratch.crop(box), x0 - pad, (pad + ascent) - y0


def build(font, records=256, atlas_w=512):
    ascent, descent = font.getmetrics()
    pad = 2
    glyphs = [(0.0,) * 7] * records
    placed = []
    x = y = pad
    row_h = 0
    for code in range(32, 127):
        ch = chr(code)
        advance = float(font.getlength(ch))
        got = ink(font, ch, ascent, descent)
        if not got:
            glyphs[code] = (0.0, 0.0, 0.0, 0.0, 0.0, 0.0, advance)
            continue
        img, xoff, yoff = got
        w, h = img.size
        if x + w + pad > atlas_w:
            x, y = pad, y + row_h + pad
            row_h = 0
        placed.append((img, x, y))
        glyphs[code] = (float(x), float(y), float(w), float(h), float(xoff), float(yoff), advance)
        x += w + pad
        row_h = max(row_h, h)
    atlas_h = y + row_h + pad
    atlas = Image.new("L", (atlas_w, atlas_h), 0)
    for img, gx, gy in placed:
        atlas.paste(img, (gx, gy))
    png = io.BytesIO()
    atlas.save(png, format="PNG")
    return glyphs, atlas_w, atlas_h, png.getvalue(), float(ascent), float(ascent + descent)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--size", type=int, default=24)
    p.add_argument("--font", default="")
    p.add_argument("--count", type=int, default=None)
    a = p.parse_args()
    font = ImageFont.truetype(a.font or default_font(), a.size)
    glyphs, w, h, png, baseline, line_height = build(font)
    count = len(glyphs) if a.count is None else a.count
    header = struct.pack("<4siIiii dd 8x", b"TXF1", count, len(png), w, h, 0, baseline, line_height)
    assert len(header) == 48
    with open(a.out, "wb") as out:
        out.write(header)
        for g in glyphs:
            out.write(struct.pack("<7f", *g))
        out.write(png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
