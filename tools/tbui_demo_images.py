#!/usr/bin/env python3
"""Writes the images of the toolkit's demo program into its resource folder.

  tbui_demo_images.py FOLDER

button.png   120 x 150: five 30-pixel rows, one per button state (normal,
             pressed, checked, disabled, disabled and checked)
picture.png  100 x 50: a horizontal colour ramp over a dark band
icon.png     24 x 24: a yellow disc on transparency
thumb.png    16 x 24: the fader's thumb, light with a dark edge
bar.png      120 x 24: two 12-pixel rows, the empty bar over the full one
"""
import os
import sys

from PIL import Image, ImageDraw

STATES = [(48, 96, 160), (224, 128, 32), (48, 160, 64), (96, 96, 96), (48, 80, 48)]


def main(folder):
    os.makedirs(folder, exist_ok=True)

    button = Image.new("RGBA", (120, 150))
    draw = ImageDraw.Draw(button)
    for i, colour in enumerate(STATES):
        draw.rectangle([0, i * 30, 119, i * 30 + 29], fill=colour + (255,), outline=(220, 220, 220, 255))
    button.save(os.path.join(folder, "button.png"))

    picture = Image.new("RGBA", (100, 50))
    px = picture.load()
    for y in range(50):
        for x in range(100):
            px[x, y] = (x * 255 // 99, 64, 255 - x * 255 // 99, 255) if y < 35 else (20, 20, 40, 255)
    picture.save(os.path.join(folder, "picture.png"))

    icon = Image.new("RGBA", (24, 24), (0, 0, 0, 0))
    ImageDraw.Draw(icon).ellipse([2, 2, 21, 21], fill=(255, 220, 0, 255))
    icon.save(os.path.join(folder, "icon.png"))

    thumb = Image.new("RGBA", (16, 24))
    ImageDraw.Draw(thumb).rectangle([0, 0, 15, 23], fill=(230, 230, 230, 255), outline=(40, 40, 40, 255))
    thumb.save(os.path.join(folder, "thumb.png"))

    bar = Image.new("RGBA", (120, 24))
    draw = ImageDraw.Draw(bar)
    draw.rectangle([0, 0, 119, 11], fill=(60, 60, 60, 255))
    draw.rectangle([0, 12, 119, 23], fill=(0, 200, 0, 255))
    bar.save(os.path.join(folder, "bar.png"))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
