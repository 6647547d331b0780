"""Sends one file to the player's "filetransfer" WebSocket session.

Arguments: the port, the destination path on the player's machine, the
file to send, and optionally the close code to expect (1000 when none) and a
file to grow until its disk is full once the session has checked the
destination (its first "Check") and before any data goes. The file goes in
binary frames of 64 KiB with a ping between them (none when filling); the
script then waits until the player closes the session. Exits non-zero when
the session could not be opened, did not end within 30 s, or ended without
the player's close frame giving the expected code.
"""
import asyncio
import errno
import os
import sys
import urllib.parse

import websockets

PIECE = 64 * 1024


def fill(path):
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * PIECE)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise


async def send(port, destination, source, expected, filler):
    size = os.path.getsize(source)
    query = urllib.parse.urlencode({"destfilepath": destination, "filesize": str(size)})
    async with websockets.connect(f"ws://127.0.0.1:{port}/filetransfer?{query}", max_size=None) as ws:
        if filler:
            await asyncio.wait_for(ws.recv(), 30)
            fill(filler)
        try:
            with open(source, "rb") as f:
                count = 0
                while True:
                    piece = f.read(PIECE)
                    if not piece:
                        break
                    await ws.send(piece)
                    count += 1
                    # Unanswered once the player closes: no pings then.
                    if not filler:
                        await ws.ping(b"not file data %d" % count)
            while True:
                await asyncio.wait_for(ws.recv(), 30)
        except websockets.ConnectionClosed:
            pass
    if ws.close_code != expected:
        print(f"closed with {ws.close_code}", file=sys.stderr)
        return 1
    return 0


args = sys.argv[1:]
sys.exit(asyncio.run(send(int(args[0]), args[1], args[2], int(args[3]) if len(args) > 3 else 1000,
                          args[4] if len(args) > 4 else None)))
