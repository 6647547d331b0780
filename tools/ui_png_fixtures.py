#!/usr/bin/env python3
"""Writes the PNG fixtures of the UI toolkit's image tests into a folder.

  ui_png_fixtures.py FOLDER

kinds/<mode>.png    one 4 x 2 image per PNG colour type and bit depth
                    (grey 1 and 16 bits, grey, grey + alpha, palette, palette
                    with a transparent entry, RGB, RGB with a colour key, RGBA), and kinds/adam7.png,
                    an interlaced RGBA image written by ImageMagick
quad.png            100 x 50: red, green / blue, white quadrants
quad_big.png        120 x 60 of the same quadrants in other colours (reload)
frame.png           24 x 24: nine 8-pixel tiles; column 0 of the middle
                    column's tiles is grey (shows where the repeat starts)
strip.png           160 x 10: four 40-pixel slots
"""
import os
import subprocess
import sys

from PIL import Image

TILE = [[(255, 0, 0), (0, 255, 0), (0, 0, 255)],
        [(255, 255, 0), (0, 255, 255), (255, 0, 255)],
        [(255, 128, 0), (128, 0, 255), (0, 128, 0)]]
SLOTS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]


def quadrants(w, h, colours):
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = colours[(y >= h // 2) * 2 + (x >= w // 2)] + (255,)
    return img


def main(folder):
    kinds = os.path.join(folder, "kinds")
    os.makedirs(kinds, exist_ok=True)
    Image.new("1", (4, 2), 1).save(os.path.join(kinds, "grey1.png"))
    Image.new("L", (4, 2), 128).save(os.path.join(kinds, "grey8.png"))
    Image.new("I;16", (4, 2), 32896).save(os.path.join(kinds, "grey16.png"))
    Image.new("LA", (4, 2), (128, 255)).save(os.path.join(kinds, "greyalpha.png"))
    Image.new("RGB", (4, 2), (10, 200, 30)).save(os.path.join(kinds, "rgb.png"))
    Image.new("RGB", (4, 2), (10, 200, 30)).save(os.path.join(kinds, "rgbkey.png"), transparency=(10, 200, 30))
    Image.new("RGBA", (4, 2), (10, 200, 30, 255)).save(os.path.join(kinds, "rgba.png"))
    pal = Image.new("P", (4, 2), 1)
    pal.putpalette([0, 0, 0, 10, 200, 30] + [0] * 762)
    pal.save(os.path.join(kinds, "palette.png"))
    pal.save(os.path.join(kinds, "palettetrns.png"), transparency=1)
    pal.save(os.path.join(kinds, "palette4.png"), bits=4)
    Image.new("RGBA", (4, 2), (10, 200, 30, 255)).save(os.path.join(folder, "plain.png"))
    subprocess.run(["convert", os.path.join(folder, "plain.png"), "-interlace", "PNG",
                    "PNG32:" + os.path.join(kinds, "adam7.png")], check=True)
    os.remove(os.path.join(folder, "plain.png"))

    quadrants(100, 50, [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]).save(
        os.path.join(folder, "quad.png"))
    quadrants(120, 60, [(255, 255, 0), (0, 255, 255), (255, 0, 255), (0, 0, 0)]).save(
        os.path.join(folder, "quad_big.png"))

    frame = Image.new("RGBA", (24, 24))
    px = frame.load()
    for y in range(24):
        for x in range(24):
            px[x, y] = TILE[y // 8][x // 8] + (255,)
            if x == 8:
                px[x, y] = (128, 128, 128, 255)
    frame.save(os.path.join(folder, "frame.png"))

    strip = Image.new("RGBA", (160, 10))
    px = strip.load()
    for y in range(10):
        for x in range(160):
            px[x, y] = SLOTS[x // 40] + (255,)
    strip.save(os.path.join(folder, "strip.png"))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
