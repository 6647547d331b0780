#!/usr/bin/env python3
"""Writes RVS raw video files for tests and benchmarks.

Layout (little-endian): a 16-byte header, the 1208-byte info block, one
24-byte table entry per frame, then the frames back to back.

  make_rvs.py OUT --codec jpg --width 320 --height 240 --frames 5 [--fps 25]
      JPEG frames of ffmpeg's test pattern (one picture per frame).
  make_rvs.py OUT --codec bptc --width 64 --height 32 --frames 3
      raw BPTC blocks (16 bytes per 4x4 block), a different byte per frame.
  make_rvs.py OUT --codec raw --frame-size 600000 --frames 1
      frames of the given size holding a counting byte pattern.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

HEADER = b"RVS\x00" + b"\x00" * 12
INFO_SIZE = 1208
ENTRY_SIZE = 24


def info_block(bpp, width, height, fmt, frames, fps, comp_param=0):
    info = bytearray(INFO_SIZE)
    info[4] = bpp
    struct.pack_into("<ii", info, 8, width, height)
    name = fmt.encode()[:135]
    info[16:16 + len(name)] = name
    struct.pack_into("<i", info, 152, comp_param)
    struct.pack_into("<i", info, 1180, frames)
    struct.pack_into("<d", info, 1200, fps)
    return bytes(info)


def jpeg_frames(width, height, count, fps):
    with tempfile.TemporaryDirectory() as tmp:
        pattern = os.path.join(tmp, "f%04d.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", f"testsrc=size={width}x{height}:rate={fps}",
                        "-frames:v", str(count), "-q:v", "3", pattern], check=True)
        return [open(pattern % (i + 1), "rb").read() for i in range(count)]


def bptc_frames(width, height, count):
    blocks = ((width + 3) // 4) * ((height + 3) // 4)
    return [bytes([i & 255]) * (blocks * 16) for i in range(count)]


def pattern_frames(size, count):
    return [bytes((j + i) & 255 for j in range(size)) for i in range(count)]


def write(path, frames, bpp, width, height, fmt, fps):
    first = 16 + INFO_SIZE + ENTRY_SIZE * len(frames)
    table = bytearray()
    offset = first
    for i, f in enumerate(frames):
        table += struct.pack("<QQII", i, offset, len(f), 0)
        offset += len(f)
    with open(path, "wb") as out:
        out.write(HEADER)
        out.write(info_block(bpp, width, height, fmt, len(frames), fps))
        out.write(table)
        for f in frames:
            out.write(f)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--codec", choices=["jpg", "bptc", "raw"], required=True)
    p.add_argument("--width", type=int, default=64)
    p.add_argument("--height", type=int, default=32)
    p.add_argument("--frames", type=int, default=1)
    p.add_argument("--fps", type=float, default=25.0)
    p.add_argument("--frame-size", type=int, default=0)
    a = p.parse_args()
    if a.codec == "jpg":
        write(a.out, jpeg_frames(a.width, a.height, a.frames, a.fps), 24, a.width, a.height, "JPG", a.fps)
    elif a.codec == "bptc":
        write(a.out, bptc_frames(a.width, a.height, a.frames), 32, a.width, a.height, "GL:BPTC", a.fps)
    else:
        write(a.out, pattern_frames(a.frame_size, a.frames), 24, a.width, a.height, "RAW", a.fps)
    return 0


if __name__ == "__main__":
    sys.exit(main())
