#!/usr/bin/env python3
"""Soak of the real player: memory over many cues added, played and removed.

For each kind of media (still, procedural, H.264, HAP, NotchLC) it runs
CYCLES cycles of add -> play until the status shows it -> a short play ->
remove, and prints the player's resident memory every 20th cycle; then the
same through "empty" of a playlist of several cues, and through loading two
project files in turn. Each soak gives one row "ROW name ours yardstick
ratio": the growth of resident memory from after the first 20 cycles to
the end, in MB, against the 64 MB a long show may grow by at most.

    bench/soak.py [BUILD_DIR] [CYCLES]   (defaults: build-bench, 200)

SOAK_KINDS=hap,still in the environment soaks only the kinds named.

Needs an X server on $DISPLAY, ffmpeg and ImageMagick's convert. Exits
non-zero when the player cannot be started or a measurement failed.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

GOAL_MB = 64
PLAY_SECONDS = 0.4
EVERY = 20


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Player:
    def __init__(self, build, home, port):
        self.base = "http://127.0.0.1:%d/" % port
        env = dict(os.environ, HOME=home)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_DOCUMENTS_DIR", None)
        self.out = open(os.path.join(home, "player.out"), "wb")
        self.proc = subprocess.Popen([os.path.join(build, "bin", "Orvanta")], env=env, stdout=self.out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        until = time.time() + 60
        while time.time() < until:
            if self.proc.poll() is not None:
                raise SystemExit("the player ended at start (%s)" % self.proc.returncode)
            try:
                self.get("playlist/1/info")
                return
            except (OSError, urllib.error.URLError):
                time.sleep(0.2)
        raise SystemExit("the player did not answer")

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method="POST" if data is not None else "GET")
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, timeout=30) as r:
            text = r.read().decode()
        return json.loads(text) if text.strip() else None

    def get(self, path):
        return self.call(path)

    def rss_mb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        raise SystemExit("the player is gone")

    def stop(self):
        try:
            self.call("op", {"command": "sys:terminate"})
        except (OSError, urllib.error.URLError):
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def player_home(prefix):
    """A home of its own for a player: its data folder with the media, target
    and project folders, and a configuration serving on free ports. Returns
    (home, data folder, port)."""
    home = tempfile.mkdtemp(prefix=prefix)
    data = os.path.join(home, "Documents", "Orvanta")
    for sub in ("image", "target", "project"):
        os.makedirs(os.path.join(data, sub))
    port = free_port()
    with open(os.path.join(data, "config.xml"), "w") as f:
        f.write("<orx><folders><media>%s/image</media><target>%s/target</target><project>%s/project</project>"
                "</folders><http_server><addr ip=\"127.0.0.1\" orvanta_port=\"%d\" service_port=\"%d\"/>"
                "</http_server></orx>" % (data, data, data, port, free_port()))
    return home, data, port


def wait_playing(player, uid, limit=10.0):
    until = time.time() + limit
    info = {}
    while time.time() < until:
        info = player.get("playlist/1/info")
        if info.get("status") == "play" and info.get("cue_uid") == uid:
            return True
        time.sleep(0.05)
    print("cue %s not playing: %s" % (uid, json.dumps(info)), flush=True)
    return False


def add(player, kind, path):
    cmd = "add/pause" if kind == "procedural" else "add/media"
    cue = player.call("playlist/1", {"cmd": cmd, "filepath": path})
    return cue["uid"]


def soak(player, name, cycles, one_cycle):
    marks = []
    for i in range(1, cycles + 1):
        one_cycle(i)
        if i % EVERY == 0:
            rss = player.rss_mb()
            marks.append(rss)
            print("%s cycle %d rss %.1f MB" % (name, i, rss), flush=True)
    growth = marks[-1] - marks[0]
    print("ROW soak_%s_rss_growth_mb %.1f %d %.2f" % (name, growth, GOAL_MB, growth / GOAL_MB), flush=True)
    return growth <= GOAL_MB


def make_media(folder, build):
    media = {"procedural": ""}
    png = os.path.join(folder, "still.png")
    subprocess.run(["convert", "-size", "640x360", "gradient:red-blue", png], check=True)
    media["still"] = png
    for name, codec in (("h264", ["-c:v", "libx264", "-pix_fmt", "yuv420p"]), ("hap", ["-c:v", "hap"])):
        path = os.path.join(folder, name + (".mp4" if name == "h264" else ".mov"))
        size = "640x360" if name == "h264" else "1280x720"
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=s=%s:r=30" % size, "-frames:v", "90"] + codec + [path], check=True)
        media[name] = path
    tool = os.path.join(build, "bin", "notchlc_make")
    if not os.access(tool, os.X_OK):
        tool = shutil.which("notchlc_make") or ""
    if tool:
        path = os.path.join(folder, "notchlc.mov")
        subprocess.run([tool, path, "1280", "720", "50", "lz4"], check=True)
        media["notchlc"] = path
    else:
        print("no notchlc_make in %s: NotchLC left out" % build, flush=True)
    return media


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    cycles = max(EVERY * 2, cycles - cycles % EVERY)
    home, data, port = player_home("orx-soak-")
    media = make_media(os.path.join(data, "image"), build)
    # SOAK_KINDS=hap,still soaks only those kinds.
    if os.environ.get("SOAK_KINDS"):
        wanted = os.environ["SOAK_KINDS"].split(",")
        media = {k: v for k, v in media.items() if k in wanted}
    player = Player(build, home, port)
    ok = True
    try:
        player.call("playlist/1/update",
                    {"action": "target", "target_name": "box", "target_path": "$[kalx]/[custom]/0,0,320,180"})
        for kind, path in media.items():
            def cycle(i, kind=kind, path=path):
                uid = add(player, kind, path)
                player.call("playlist/1/cue", {"cmd": "play", "uid": uid})
                if not wait_playing(player, uid):
                    raise SystemExit("%s: cycle %d never played" % (kind, i))
                time.sleep(PLAY_SECONDS)
                player.call("playlist/1", {"cmd": "remove", "uid": uid})
            ok = soak(player, kind, cycles, cycle) and ok

        def empty_cycle(i):
            uids = [add(player, kind, path) for kind, path in media.items()]
            player.call("playlist/1/cue", {"cmd": "play", "uid": uids[0]})
            wait_playing(player, uids[0])
            player.call("playlist/1/empty", {})
        ok = soak(player, "empty", max(EVERY * 2, cycles // 4), empty_cycle) and ok

        project = os.path.join(data, "project")
        for name in ("soakA.kdn", "soakB.kdn"):
            player.call("playlist/1/empty", {})
            for kind, path in media.items():
                add(player, kind, path)
            player.call("project/save", {"path": name})

        def load_cycle(i):
            player.call("project/load", {"path": os.path.join(project, "soakA.kdn" if i % 2 else "soakB.kdn")})
            time.sleep(PLAY_SECONDS)
        ok = soak(player, "project_load", max(EVERY * 2, cycles // 4), load_cycle) and ok
    except BaseException:
        # What the player said last tells why it stopped answering.
        with open(os.path.join(home, "player.out"), "rb") as f:
            print(b"".join(f.readlines()[-40:]).decode(errors="replace"), flush=True)
        raise
    finally:
        player.stop()
        shutil.rmtree(home, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
