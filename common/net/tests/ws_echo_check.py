"""Talks to an echo session the way a Python WebSocket client would.

Argument: the port. Sends text messages whose lengths take the 7-, 16- and
64-bit length forms and expects each back unchanged; exits non-zero on any
difference or on anything the client library rejects (the handshake
included).
"""
import asyncio
import sys

import websockets


async def main(port):
    url = f"ws://127.0.0.1:{port}/echo"
    async with websockets.connect(url, close_timeout=1, max_size=None, compression=None) as ws:
        for n in (5, 125, 126, 300, 65535, 65536, 70000):
            text = "".join(chr(ord("a") + i % 26) for i in range(n))
            await ws.send(text)
            got = await asyncio.wait_for(ws.recv(), 10)
            if got != text:
                print(f"echo of {n} characters came back as {len(got)} different ones")
                return 1
            print("echo", n)
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(int(sys.argv[1]))))
