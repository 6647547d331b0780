#!/usr/bin/env python3
"""Writes the small image files that tbxMM's codec tests decode.

Usage: make_codec_fixtures.py OUTPUT_FOLDER

Needs a Python with Pillow (Debian: python3-pil) and ImageMagick's
`convert` (Debian: imagemagick) for the two files Pillow cannot write
(16-bit RGB and interlaced PNG). The files are checked in; run this only to
change them, and update the expected bytes in codec_test.cpp to match.

Every picture is 3 x 2 pixels (an odd row length, so that a decoder that pads
rows shows it), except the JPEGs, which are 16 x 16 so that each 8 x 8 block
is one flat colour and decodes to within a step or two.
"""
import os
import subprocess
import sys

from PIL import Image

RGB = [(255, 0, 0), (0, 255, 0), (0, 0, 255),
       (10, 20, 30), (200, 100, 50), (255, 255, 255)]
ALPHA = [255, 128, 0, 64, 255, 1]
GREY = [0, 128, 255, 1, 2, 3]
GREY16 = [0x0102, 0x8000, 0xFFFF, 0, 1, 0x1234]
BILEVEL = [255, 0, 255, 0, 255, 255]
FOUR = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
FOUR_INDEX = [0, 1, 2, 3, 2, 1]


def picture(mode, pixels, size=(3, 2)):
    im = Image.new(mode, size)
    im.putdata(pixels)
    return im


def palette_picture(colours, indices, pad_to):
    im = Image.new("P", (3, 2))
    flat = [v for c in colours for v in c]
    flat += [0] * (3 * pad_to - len(flat))
    im.putpalette(flat)
    im.putdata(indices)
    return im


def quadrants(mode, colours):
    im = Image.new(mode, (16, 16))
    for i, c in enumerate(colours):
        im.paste(c, (8 * (i % 2), 8 * (i // 2), 8 * (i % 2) + 8, 8 * (i // 2) + 8))
    return im


def main(out):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    rgb = picture("RGB", RGB)
    rgb.save(p("rgb.png"))
    picture("RGBA", [c + (a,) for c, a in zip(RGB, ALPHA)]).save(p("rgba.png"))
    picture("L", GREY).save(p("grey.png"))
    picture("LA", [(g, a) for g, a in zip(GREY, ALPHA)]).save(p("grey_alpha.png"))
    picture("1", BILEVEL).save(p("bilevel.png"))
    picture("I;16", GREY16).save(p("grey16.png"))
    # 256 entries force an 8-bit palette; 4 entries give a 2-bit one.
    palette_picture(RGB, range(6), 256).save(p("palette.png"))
    palette_picture(RGB, range(6), 256).save(p("palette_trns.png"), transparency=bytes(ALPHA))
    palette_picture(FOUR, FOUR_INDEX, 4).save(p("palette2.png"), bits=2)
    subprocess.run(["convert", p("rgb.png"), "-strip", "-depth", "16", "PNG48:" + p("rgb16.png")], check=True)
    subprocess.run(["convert", p("rgb.png"), "-strip", "-interlace", "PNG", "PNG24:" + p("interlaced.png")],
                   check=True)

    quadrants("RGB", FOUR).save(p("colour.jpg"), quality=95, subsampling=0)
    quadrants("L", [0, 85, 170, 255]).save(p("grey.jpg"), quality=95)

    rgb.save(p("rgb.tga"))
    picture("RGBA", [c + (a,) for c, a in zip(RGB, ALPHA)]).save(p("rgba.tga"))
    rgb.save(p("rle.tga"), compression="tga_rle")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
