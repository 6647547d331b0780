#!/usr/bin/env python3
"""Writes cursor2000.cur, the GL windows' own cursor: a white cross with a
black rim and an open centre, 32 x 32, hot spot in the middle. 32-bit
pixels with the AND mask a cursor file carries beside them."""
import struct
import sys

SIZE = 32
HOT = 15


def pixel(x, y):
    """(alpha, red, green, blue) of one pixel, top row first."""
    dx, dy = abs(x - HOT), abs(y - HOT)
    on_bar = (dx == 0 and 3 <= dy <= 14) or (dy == 0 and 3 <= dx <= 14)
    if on_bar:
        return (255, 255, 255, 255)
    near_bar = (dx <= 1 and 2 <= dy <= 15) or (dy <= 1 and 2 <= dx <= 15)
    if near_bar:
        return (255, 0, 0, 0)
    return (0, 0, 0, 0)


def main(path):
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    xor = bytearray()
    for row in reversed(rows):  # bottom-up, as a DIB stores them
        for a, r, g, b in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((SIZE + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (a, _, _, _) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack('<HHH', 0, 2, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, HOT, HOT, len(image), 6 + 16)
    with open(path, 'wb') as f:
        f.write(directory + entry + image)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'cursor2000.cur')
