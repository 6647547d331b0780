"""A day of show work against the real player, at random from a seed.

Three desks play, step, stop, pause and seek (HTTP, the TCP line protocol
and OSC); two editors add, remove, move and edit cues (fades, crossfades,
targets, lengths, loops) and take cues on air out of the show; a producer adds, deletes and empties playlists,
and saves, loads and makes projects; info streams, the OSC status and the
performance graphs are read throughout, and files are uploaded and
transferred and read back byte for byte. Each actor draws its choices from
its own generator, seeded from the day's seed: the seed, printed first,
replays the day's choices (their interleaving is the machine's).

The day fails on: the player ending, an answer of 5xx or none at all, a
status (HTTP or TCP) slower than the limit, an info stream silent longer
than the limit, a file not kept as sent, a project file that does not hold
the show GET /project returns once the day is over, an end that is not
clean, or a sanitizer report in the player's output.

Usage: show_day.py --player PATH [--seconds N] [--seed N] [--status-limit S]
Exits 0 when the day was clean, 1 when it was not, 77 when it cannot run
here (no python3-websockets, no ffmpeg).
"""
import argparse
import asyncio
import http.client
import json
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

SKIP = 77

try:
    import websockets
except ImportError:
    websockets = None


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def png(path, width, height, rgb):
    """A one-colour PNG, written without any imaging tool."""
    row = b"\0" + bytes(rgb) * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def clip(path, colour, seconds, size="320x240"):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c={colour}:size={size}:rate=25:duration={seconds}", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", "-g", "25", path], check=True)


def osc_message(address, *args):
    def padded(b):
        b += b"\0"
        return b + b"\0" * (-len(b) % 4)

    tags = "," + "".join("i" for _ in args)
    return padded(address.encode()) + padded(tags.encode()) + b"".join(struct.pack(">i", a) for a in args)


class Day:
    """What the actors share: the player's addresses, the tally and the faults."""

    def __init__(self, args, home):
        self.args = args
        self.home = home
        self.data = os.path.join(home, "Documents", "Orvanta")
        self.port = free_port()
        self.tcp_port = free_port()
        self.osc_in = free_port(socket.SOCK_DGRAM)
        self.osc_out = free_port(socket.SOCK_DGRAM)
        self.until = 0.0
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.actions = {}         # guarded by lock
        self.faults = []          # guarded by lock
        self.slowest_status = 0.0  # guarded by lock
        self.media = []           # guarded by lock: paths the editors add
        self.saved = []           # guarded by lock: project files saved today
        self.player = None

    def count(self, kind):
        with self.lock:
            self.actions[kind] = self.actions.get(kind, 0) + 1

    def fault(self, text):
        with self.lock:
            self.faults.append(f"{time.strftime('%H:%M:%S')} {text}")
            first = len(self.faults) == 1
            print(f"FAULT: {text}", flush=True)
        if first:
            self.stop.set()

    def status_took(self, what, seconds):
        with self.lock:
            self.slowest_status = max(self.slowest_status, seconds)
        if seconds > self.args.status_limit:
            self.fault(f"{what} answered after {seconds:.2f} s")

    def going(self):
        return not self.stop.is_set() and time.monotonic() < self.until

    def pause(self, rng, low, high):
        self.stop.wait(rng.uniform(low, high))

    # --- HTTP ---
    def request(self, method, path, body=None, content_type="application/json", kind=None):
        """(status, body bytes, seconds); a 5xx or no answer is a fault."""
        headers = {}
        if body is not None:
            if not isinstance(body, (bytes, bytearray)):
                body = json.dumps(body).encode()
            headers["Content-Type"] = content_type
        start = time.monotonic()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.args.answer_limit)
            conn.request(method, path, body=body, headers=headers)
            reply = conn.getresponse()
            data = reply.read()
            status = reply.status
            conn.close()
        except (OSError, http.client.HTTPException) as e:
            self.fault(f"{method} {path}: no answer ({e!r})")
            return 0, b"", time.monotonic() - start
        took = time.monotonic() - start
        self.count(kind or f"{method} {path.split('?')[0]}")
        if status >= 500:
            self.fault(f"{method} {path} {body[:200] if body else b''!r}: {status} {data[:200]!r}")
        return status, data, took

    def post(self, path, body, kind=None):
        return self.request("POST", path, body, kind=kind)

    def get_json(self, path, kind=None):
        status, data, took = self.request("GET", path, kind=kind)
        try:
            return status, json.loads(data) if status == 200 else None, took
        except ValueError:
            return status, None, took

    def project(self):
        _, p, _ = self.get_json("/project", kind="GET /project")
        return p if isinstance(p, dict) else {}


def playlists_of(project):
    lists = project.get("playlist")
    return lists if isinstance(lists, list) else []


def cues_of(playlist):
    items = playlist.get("items") if isinstance(playlist, dict) else None
    return items if isinstance(items, list) else []


TARGETS = ["$[kalx]/[custom]/100,100,320,240", "$[kalx]/[custom]/0,0,640,360", "$[kalx]/[custom]/500,300,480,270",
           "$[kalx]/[display]/DISPLAY1"]


def pick_playlist(day, rng):
    """(number from 1, the playlist) of the show now, or (0, None)."""
    lists = playlists_of(day.project())
    if not lists:
        return 0, None
    n = rng.randrange(len(lists))
    return n + 1, lists[n]


# --- the actors ---

def http_desk(day, rng):
    while day.going():
        n = rng.choice([1, 1, 1, 2])
        cmd = rng.choice(["play", "play", "next", "prev", "first", "last", "stop", "pause", "seek"])
        body = {"cmd": cmd}
        if cmd == "play":
            _, pl = day.get_json(f"/playlist/{n}")[:2]
            cues = cues_of(pl or {})
            if cues and rng.random() < 0.8:
                body["uid"] = rng.choice(cues).get("uid", "")
        elif cmd == "seek":
            body["cue_time"] = round(rng.uniform(0, 6), 2)
        day.post(f"/playlist/{n}/cue", body, kind=f"desk http {cmd}")
        day.pause(rng, 0.2, 1.2)


def tcp_desk(day, rng):
    sock = None
    pending = b""
    while day.going():
        if sock is None:
            try:
                sock = socket.create_connection(("127.0.0.1", day.tcp_port), timeout=day.args.answer_limit)
            except OSError as e:
                day.fault(f"TCP desk cannot connect ({e!r})")
                return
        line = rng.choice(["play %d" % rng.randint(1, 8), "pause", "seek %.1f" % rng.uniform(0, 6), "stop",
                           "get cue", "get cue", "hello", "get vol", "set vol %d" % rng.randint(0, 100)])
        start = time.monotonic()
        try:
            sock.sendall(line.encode() + b"\r")
            while b"\r\n" not in pending:
                got = sock.recv(4096)
                if not got:
                    raise OSError("closed by the player")
                pending += got
        except OSError as e:
            day.fault(f"TCP '{line}': no reply ({e!r})")
            return
        reply, pending = pending.split(b"\r\n", 1)
        took = time.monotonic() - start
        day.count("desk tcp " + line.split()[0])
        if line == "get cue":
            day.status_took("TCP get cue", took)
        if reply == b"ERROR" and line.startswith(("hello", "get")):
            day.fault(f"TCP '{line}' answered ERROR")
        if rng.random() < 0.03:
            try:
                sock.sendall(b"quit\r")
            except OSError:
                pass
            sock.close()
            sock, pending = None, b""
        day.pause(rng, 0.2, 1.2)
    if sock:
        sock.close()


def osc_desk(day, rng):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        while day.going():
            what = rng.choice(["play", "play", "pause", "stop"])
            args = (rng.randint(1, 8),) if what == "play" else ()
            s.sendto(osc_message("/show/" + what, *args), ("127.0.0.1", day.osc_in))
            day.count("desk osc " + what)
            day.pause(rng, 0.5, 2.0)


def status_reader(day, rng):
    while day.going():
        n = rng.choice([1, 1, 2])
        status, info, took = day.get_json(f"/playlist/{n}/info", kind="status http")
        if status:
            day.status_took(f"GET /playlist/{n}/info", took)
        if status == 200 and (not isinstance(info, dict) or "status" not in info):
            day.fault(f"GET /playlist/{n}/info: no status in {info!r:.200}")
        day.pause(rng, 0.1, 0.4)


def fade_options(rng):
    kind = rng.choice(["", "", "crossfade", "fade"])
    return {"buffer_size": "", "fade_type": kind, "fade_in": rng.choice(["0", "0.5", "1", "2"]),
            "fade_out": rng.choice(["0", "0.5", "1", "2"])}


def editor(day, rng):
    while day.going():
        n, pl = pick_playlist(day, rng)
        if not n:
            day.pause(rng, 0.3, 1.0)
            continue
        cues = cues_of(pl)
        what = rng.choices(["add", "pause", "jump", "remove", "move", "update", "replace"],
                           [30, 4, 2, 16, 10, 38, 10])[0]
        if what == "replace" and len(cues) > 1:
            replace_on_air(day, rng, n, cues)
        elif what == "add" or not cues:
            with day.lock:
                path = rng.choice(day.media)
            status, data, _ = day.post(f"/playlist/{n}", {"cmd": "add/media", "ipos": rng.choice(["", "0", "1"]),
                                                           "filepath": path}, kind="edit add/media")
            if status == 200 and rng.random() < 0.5:
                try:
                    uid = json.loads(data).get("uid", "")
                except ValueError:
                    uid = ""
                if uid:
                    day.post(f"/playlist/{n}", {"cmd": "update", "uid": uid, "action": "target",
                                                "item": {"target_name": "box", "target_path": rng.choice(TARGETS)}},
                             kind="edit update target")
        elif what == "pause":
            day.post(f"/playlist/{n}", {"cmd": "add/pause", "ipos": "", "filepath": ""}, kind="edit add/pause")
        elif what == "jump":
            day.post(f"/playlist/{n}", {"cmd": "add/jump", "ipos": "", "subtype": "label"}, kind="edit add/jump")
        elif what == "remove":
            uid = rng.choice(cues).get("uid", "")
            day.post(f"/playlist/{n}", {"cmd": "remove", "uid": uid}, kind="edit remove")
        elif what == "move":
            uid = rng.choice(cues).get("uid", "")
            day.post(f"/playlist/{n}", {"cmd": "move", "uid": uid, "newpos": rng.randrange(len(cues))},
                     kind="edit move")
        else:
            uid = rng.choice(cues).get("uid", "")
            action = rng.choice(["length", "label", "next_label", "opt", "opt", "target", "remove_target", "loop",
                                 "audio_level"])
            item = {
                "length": lambda: {"length": rng.choice(["1", "2", "3.5", "5", "10"])},
                "label": lambda: {"label": rng.choice(["", "a", "b", "intro"])},
                "next_label": lambda: {"next_label": rng.choice(["", "a", "b"])},
                "opt": lambda: fade_options(rng),
                "target": lambda: {"target_name": "box", "target_path": rng.choice(TARGETS)},
                "remove_target": lambda: {},
                "loop": lambda: {"loop": rng.random() < 0.3},
                "audio_level": lambda: {"audio_level": str(rng.randint(0, 100))},
            }[action]()
            day.post(f"/playlist/{n}", {"cmd": "update", "uid": uid, "action": action, "item": item},
                     kind=f"edit update {action}")
        day.pause(rng, 0.2, 1.0)


def replace_on_air(day, rng, n, cues):
    """An operator taking a cue out of the show as it goes: another cue is
    played and, at once, the one on air is removed, while the new one is
    still on its way (a clip's first frame takes a while)."""
    _, info, _ = day.get_json(f"/playlist/{n}/info", kind="status http")
    on_air = info.get("cue_uid", "") if isinstance(info, dict) else ""
    others = [c.get("uid", "") for c in cues if c.get("uid", "") != on_air]
    clips = [c.get("uid", "") for c in cues
             if c.get("uid", "") != on_air and str(c.get("media_path", "")).endswith(".mp4")]
    if not on_air or not others:
        return
    day.post(f"/playlist/{n}/cue", {"cmd": "play", "uid": rng.choice(clips or others)}, kind="edit replace play")
    day.post(f"/playlist/{n}", {"cmd": "remove", "uid": on_air}, kind="edit replace remove")


def producer(day, rng):
    while day.going():
        count = len(playlists_of(day.project()))
        what = rng.choices(["add", "delete", "empty", "target", "name", "save", "load", "new"],
                           [14, 8, 3, 8, 6, 12, 6, 2])[0]
        if what == "add" or count == 0:
            day.request("POST", "/playlist/add", kind="project playlist/add")
        elif what == "delete" and count > 1:
            day.post(f"/playlist/{rng.randint(1, count)}/delete", {}, kind="project playlist/delete")
        elif what == "empty":
            day.post(f"/playlist/{rng.randint(1, count)}/empty", {}, kind="project playlist/empty")
        elif what == "target":
            day.post(f"/playlist/{rng.randint(1, count)}/update",
                     {"action": "target", "target_name": "screen", "target_path": rng.choice(TARGETS)},
                     kind="project playlist target")
        elif what == "name":
            day.post(f"/playlist/{rng.randint(1, count)}/update", {"action": "name", "name": f"list {rng.randint(1, 99)}"},
                     kind="project playlist name")
        elif what == "save":
            name = f"day-{rng.randint(1, 4)}.kdn"
            status, _, _ = day.post("/project/save", {"path": name}, kind="project save")
            if status == 200:
                with day.lock:
                    if name not in day.saved:
                        day.saved.append(name)
        elif what == "load":
            with day.lock:
                name = rng.choice(day.saved) if day.saved else None
            if name:
                status, data, _ = day.post("/project/load", {"path": name}, kind="project load")
                if status != 200:
                    day.fault(f"project/load {name}: {status} {data[:200]!r}")
        elif what == "new":
            day.post("/project/new", {}, kind="project new")
        day.pause(rng, 1.0, 4.0)


def transfers(day, rng):
    """Uploads and file transfers, each read back from the disk."""
    folders = [os.path.join(day.data, f) for f in ("image", "video", "audio")]
    n = 0
    while day.going():
        n += 1
        size = rng.choice([0, 1, 1000, 65536, 65537, rng.randint(1, 3 << 20)])
        content = rng.randbytes(size)
        folder = rng.choice(folders)
        if rng.random() < 0.5:
            name = f"up-{n}.bin"
            if rng.random() < 0.3:
                name = f"up-{n}.png"
                path = os.path.join(day.home, name)
                png(path, rng.randint(8, 400), rng.randint(8, 300), (rng.randrange(256),) * 3)
                with open(path, "rb") as f:
                    content = f.read()
                size = len(content)
            boundary = "day%016x" % rng.getrandbits(64)
            body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"request\"\r\n\r\n"
                    + json.dumps({"path": folder})
                    + f"\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
            status, data, _ = day.request("POST", "/op/upload", body, f"multipart/form-data; boundary={boundary}",
                                          kind="upload")
            kept = status == 200
            if status not in (200,) and size > 0:
                day.fault(f"upload of {size} bytes into {folder}: {status} {data[:200]!r}")
        else:
            name = f"tr-{n}.bin"
            code = asyncio.run(send_file(day, os.path.join(folder, name), content))
            day.count("file transfer")
            kept = code == 1000
            if code != 1000 and size > 0:
                day.fault(f"transfer of {size} bytes into {folder}: closed with {code}")
        dest = os.path.join(folder, name)
        if kept:
            try:
                with open(dest, "rb") as f:
                    back = f.read()
            except OSError as e:
                back = None
                day.fault(f"{dest} kept but not there ({e!r})")
            if back is not None and back != content:
                day.fault(f"{dest} holds {len(back)} bytes, not the {len(content)} sent")
            if name.endswith(".png"):
                with day.lock:
                    day.media.append(dest)
        day.pause(rng, 0.5, 2.0)


async def send_file(day, dest, content):
    query = urllib.parse.urlencode({"destfilepath": dest, "filesize": str(len(content))})
    try:
        async with websockets.connect(f"ws://127.0.0.1:{day.port}/filetransfer?{query}", max_size=None,
                                      open_timeout=day.args.answer_limit,
                                      close_timeout=day.args.answer_limit) as ws:
            for at in range(0, len(content), 65536):
                await ws.send(content[at:at + 65536])
            try:
                while True:
                    await asyncio.wait_for(ws.recv(), day.args.answer_limit)
            except websockets.ConnectionClosed:
                pass
        return ws.close_code
    except (OSError, asyncio.TimeoutError, websockets.WebSocketException) as e:
        day.fault(f"transfer to {dest}: {e!r}")
        return None


def stream_reader(day, rng, path):
    """A WebSocket stream that must never fall silent; reconnects now and then."""
    async def run():
        while day.going():
            stay = rng.uniform(5, 30)
            try:
                async with websockets.connect(f"ws://127.0.0.1:{day.port}{path}", max_size=None,
                                              open_timeout=day.args.answer_limit,
                                              close_timeout=day.args.answer_limit) as ws:
                    day.count(f"stream {path} open")
                    left = time.monotonic() + stay
                    while day.going() and time.monotonic() < left:
                        start = time.monotonic()
                        try:
                            await asyncio.wait_for(ws.recv(), day.args.status_limit)
                        except asyncio.TimeoutError:
                            day.fault(f"stream {path} silent for {time.monotonic() - start:.1f} s")
                            return
                        day.count(f"stream {path} frame")
            except (OSError, asyncio.TimeoutError, websockets.WebSocketException) as e:
                if day.going():
                    day.fault(f"stream {path}: {e!r}")
                return
    asyncio.run(run())


def osc_status_reader(day, rng):
    del rng
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", day.osc_out))
        s.settimeout(0.5)
        last = time.monotonic()
        while day.going():
            try:
                s.recv(65536)
                day.count("osc status bundle")
                last = time.monotonic()
            except socket.timeout:
                pass
            if time.monotonic() - last > day.args.status_limit:
                day.fault(f"no OSC status for {time.monotonic() - last:.1f} s")
                return


# --- the player ---

def write_config(day):
    d = day.data
    for f in ("image", "video", "audio", "project", "target"):
        os.makedirs(os.path.join(d, f), exist_ok=True)
    with open(os.path.join(d, "config.xml"), "w") as f:
        f.write(f"<orx><folders><media>{d}/image</media><target>{d}/target</target><project>{d}/project</project>"
                f"</folders><tcp_control><addr ip=\"127.0.0.1\" port=\"{day.tcp_port}\"/></tcp_control>"
                f"<osc_in prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"{day.osc_in}\"/></osc_in>"
                f"<osc_out prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"{day.osc_out}\"/></osc_out>"
                f"<http_server><addr ip=\"127.0.0.1\" orvanta_port=\"{day.port}\" service_port=\"{free_port()}\"/>"
                "</http_server></orx>")


def make_media(day, rng):
    image = os.path.join(day.data, "image")
    for i, (w, h) in enumerate([(160, 120), (320, 240), (640, 360), (1280, 720)]):
        path = os.path.join(image, f"still-{i}.png")
        png(path, w, h, (rng.randrange(256), rng.randrange(256), rng.randrange(256)))
        day.media.append(path)
    for i, (colour, seconds) in enumerate([("blue", 3), ("green", 8)]):
        path = os.path.join(image, f"clip-{i}.mp4")
        clip(path, colour, seconds)
        day.media.append(path)


def start_player(day):
    env = dict(os.environ, HOME=day.home, ORX_OPEN_COMMAND="/bin/true")
    for key in ("XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"):
        env.pop(key, None)
    out = open(os.path.join(day.home, "player.out"), "wb")
    day.player = subprocess.Popen([day.args.player], env=env, stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL)
    limit = time.monotonic() + 120
    while time.monotonic() < limit:
        if day.player.poll() is not None:
            return False
        if os.path.exists(os.path.join(day.data, "url")):
            try:
                conn = http.client.HTTPConnection("127.0.0.1", day.port, timeout=10)
                conn.request("GET", "/playlist/1/info")
                if conn.getresponse().status == 200:
                    return True
            except (OSError, http.client.HTTPException):
                pass
        time.sleep(0.2)
    return False


def services_of(home):
    """The watchdog services the day's player started: theirs is the day's HOME."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.basename(os.readlink(f"/proc/{entry}/exe")) != "Orvanta_Service":
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def show_of(project):
    """What a project file and GET /project both tell of the show."""
    keep = ("name", "target_name", "target_path", "audio_level", "playlist", "dict")
    return {k: project.get(k) for k in keep}


def check_project_file(day):
    """project.kdn holds the show GET /project returns, with no edit of the
    driver's own: every change of the show (an edit, new, a load) asks for the
    file, so the file is only ever behind while the saver writes it, and one
    that stays different is stale."""
    file = os.path.join(day.data, "project", "project.kdn")
    limit = time.monotonic() + 10
    show = stored = None
    while True:
        show = show_of(day.project())
        try:
            with open(file, encoding="utf-8") as f:
                stored = show_of(json.load(f))
        except (OSError, ValueError) as e:
            stored = repr(e)
        if show == stored:
            return True
        if time.monotonic() >= limit:
            break
        time.sleep(0.5)
    day.fault(f"project.kdn does not hold the show GET /project returns:\n  GET:  {json.dumps(show)[:2000]}\n"
              f"  file: {json.dumps(stored)[:2000]}")
    return False


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--player", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--status-limit", type=float, default=5.0,
                    help="seconds a status answer or an info stream's next frame may take")
    ap.add_argument("--answer-limit", type=float, default=60.0,
                    help="seconds any other request may take before it counts as unanswered")
    ap.add_argument("--keep", help="copy the day's data folder and player output here")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "big")
    replay = f"--seconds {args.seconds:g} --seed {seed}"
    print(f"show day: seed {seed} (replay: show_day.py --player PLAYER {replay})", flush=True)
    if websockets is None or shutil.which("ffmpeg") is None:
        print("show day: python3-websockets or ffmpeg is missing", flush=True)
        return SKIP

    home = tempfile.mkdtemp(prefix="show-day-")
    day = Day(args, home)
    rng = random.Random(seed)
    write_config(day)
    make_media(day, rng)
    clean = False
    try:
        if not start_player(day):
            day.fault("the player did not start serving")
        else:
            clean = run_day(day, seed, args)
    finally:
        for pid in services_of(home):
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        report(day, seed, replay)
        if args.keep:
            shutil.copytree(home, args.keep, dirs_exist_ok=True, symlinks=True)
        if day.player and day.player.poll() is None:
            day.player.kill()
            day.player.wait()
        shutil.rmtree(home, ignore_errors=True)
    return 0 if clean and not day.faults else 1


def run_day(day, seed, args):
    actors = [("http desk", http_desk), ("tcp desk", tcp_desk), ("osc desk", osc_desk),
              ("status", status_reader), ("editor 1", editor), ("editor 2", editor), ("producer", producer),
              ("transfers", transfers), ("osc status", osc_status_reader)]
    streams = ["/info", "/info", "/info", "/performance-graphs"]
    threads = []
    day.until = time.monotonic() + args.seconds
    for name, body in actors:
        rng = random.Random(f"{seed} {name}")
        threads.append(threading.Thread(target=body, args=(day, rng), name=name, daemon=True))
    for i, path in enumerate(streams):
        rng = random.Random(f"{seed} stream {i}")
        threads.append(threading.Thread(target=stream_reader, args=(day, rng, path), name=path, daemon=True))
    for t in threads:
        t.start()
    while day.going():
        if day.player.poll() is not None:
            day.fault(f"the player ended during the day (code {day.player.returncode})")
            break
        day.stop.wait(0.5)
    day.stop.set()
    for t in threads:
        t.join(args.answer_limit + 30)
        if t.is_alive():
            day.fault(f"{t.name} did not end")
    if day.player.poll() is not None:
        if not any("ended" in f for f in day.faults):
            day.fault(f"the player ended during the day (code {day.player.returncode})")
        return False
    if not day.faults:
        check_project_file(day)
    # The day's end: the player stops when told, in its own time.
    day.post("/op", {"command": "sys:terminate"}, kind="terminate")
    try:
        code = day.player.wait(60)
    except subprocess.TimeoutExpired:
        day.fault("the player did not end within 60 s of sys:terminate")
        return False
    if code != 0:
        day.fault(f"the player ended with code {code}")
    return True


def report(day, seed, replay):
    out = os.path.join(day.home, "player.out")
    try:
        with open(out, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        text = ""
    for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"):
        at = text.find(mark)
        if at >= 0:
            day.fault("sanitizer report in the player's output:\n" + text[max(0, text.rfind("\n", 0, at - 200)):at + 6000])
            break
    # What the streams brought is read, not done.
    read = sum(n for kind, n in day.actions.items() if kind.endswith((" frame", " bundle")))
    done = sum(day.actions.values()) - read
    print(f"show day: seed {seed}, {done} actions, {read} stream frames read, slowest status "
          f"{day.slowest_status * 1000:.0f} ms", flush=True)
    for kind in sorted(day.actions):
        print(f"  {day.actions[kind]:7d}  {kind}")
    if day.faults:
        print(f"show day: {len(day.faults)} fault(s); replay with {replay}")
        for f in day.faults[:20]:
            print("  " + f)
        lines = text.splitlines()
        print("--- the last lines of the player's output")
        print("\n".join(lines[-60:]))
    else:
        print("show day: clean")


if __name__ == "__main__":
    sys.exit(main())
