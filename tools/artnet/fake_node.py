#!/usr/bin/env python3
"""A stand-in Art-Net node for tests.

It answers every ArtPoll that reaches --poll-port with an ArtPollReply
(sent to the poller's address, port --reply-port) carrying its short and
long names and MAC, --replies times per poll. With --send-dmx HOST:PORT it
also sends a 530-byte ArtDmx (slots 0, 1, 2, ... mod 256) there every 20 ms.
It writes --ready-file once its sockets are bound and runs until killed.
"""
import argparse
import socket
import struct
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument("--poll-port", type=int, required=True)
ap.add_argument("--reply-port", type=int, required=True)
ap.add_argument("--short", default="FakeNode")
ap.add_argument("--long", default="Fake Art-Net node")
ap.add_argument("--mac", default="02:11:22:33:44:55")
ap.add_argument("--replies", type=int, default=2)
ap.add_argument("--send-dmx")
ap.add_argument("--ready-file", required=True)
args = ap.parse_args()

reply = bytearray(239)
reply[0:8] = b"Art-Net\0"
reply[8:10] = struct.pack("<H", 0x2100)
reply[26:26 + len(args.short)] = args.short.encode()[:17]
reply[44:44 + len(args.long)] = args.long.encode()[:63]
reply[201:207] = bytes(int(x, 16) for x in args.mac.split(":"))

poll_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
poll_sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
poll_sock.bind(("", args.poll_port))
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)


def send_dmx(target):
    host, port = target.rsplit(":", 1)
    packet = bytearray(530)
    packet[0:8] = b"Art-Net\0"
    packet[8:10] = struct.pack("<H", 0x5000)
    packet[11] = 14
    packet[16:18] = b"\x02\x00"
    packet[18:] = bytes(i % 256 for i in range(512))
    while True:
        out.sendto(packet, (host, int(port)))
        time.sleep(0.02)


if args.send_dmx:
    threading.Thread(target=send_dmx, args=(args.send_dmx,), daemon=True).start()

with open(args.ready_file, "w") as f:
    f.write("ready\n")

while True:
    data, sender = poll_sock.recvfrom(2048)
    if len(data) >= 10 and data[0:8] == b"Art-Net\0" and struct.unpack("<H", data[8:10])[0] == 0x2000:
        for _ in range(args.replies):
            out.sendto(reply, (sender[0], args.reply_port))
