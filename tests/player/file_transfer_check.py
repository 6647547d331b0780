"""Sends one file to the player's "filetransfer" WebSocket session.

Arguments: the port, the destination path on the player's machine, and the
file to send. The file goes in binary frames of 64 KiB with a ping between
them; the script then waits until the player closes the session. Exits
non-zero when the session could not be opened, did not end within 30 s, or
ended without the player's close frame saying it is done (code 1000).
"""
import asyncio
import os
import sys
import urllib.parse

import websockets

PIECE = 64 * 1024


async def send(port, destination, source):
    size = os.path.getsize(source)
    query = urllib.parse.urlencode({"destfilepath": destination, "filesize": str(size)})
    async with websockets.connect(f"ws://127.0.0.1:{port}/filetransfer?{query}", max_size=None) as ws:
        with open(source, "rb") as f:
            count = 0
            while True:
                piece = f.read(PIECE)
                if not piece:
                    break
                await ws.send(piece)
                count += 1
                await ws.ping(b"not file data %d" % count)
        try:
            while True:
                await asyncio.wait_for(ws.recv(), 30)
        except websockets.ConnectionClosed:
            pass
    if ws.close_code != 1000:
        print(f"closed with {ws.close_code}", file=sys.stderr)
        return 1
    return 0


sys.exit(asyncio.run(send(int(sys.argv[1]), sys.argv[2], sys.argv[3])))
