#!/usr/bin/env python3
"""What a large show costs the real player, against a small one.

frame: the processor time of the player while one cue plays, in a show of
1 cue and in one of 10,000 cues (the rest resting pause cues), in turn
within the same run: "ROW frame_<kind>_cue_cores large small ratio" (cores;
the goal is a ratio within 1.2). A pause cue stands still, so the frame
loop sleeps; a looping H.264 clip runs a frame every display period.

open: loading and opening a show of 1k, 10k and 100k cues (media and pause
cues) through "project/load", until its last cue plays, against reading and
parsing the same file: "ROW open_<n>_s ours parse ratio" (seconds; the goal
is a ratio within 2). Shows of a size are loaded in turn, so most loads
also unload a show of the same size. Before them, a show of one cue:
"ROW open_1_s ours", what any load and play costs whatever the size (two
requests and the frame loop's turns), and "ROW open_<n>_cues_s" what the
cues cost beyond it, against the same parse.

With each open, the player's threads and resident memory per cue beside
the empty show's: "ROW open_<n>_threads ours empty ratio" and
"ROW open_<n>_rss_kb_per_cue ours" (KB).

cues: the resident memory a cue at rest holds, per kind, in a show of
cues of that kind (10,000 of each: pause, still, jump cues), against
what one held before resting media were made lean:
"ROW cue_<kind>_rss_kb ours before ratio".

    bench/show_scale.py [BUILD_DIR] [frame|open|cues|all] [LARGEST]

(defaults: build-bench, all, 100000). Needs an X server on $DISPLAY.
Exits non-zero when a player cannot be started or a measurement failed.
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402  (the player driver the soak uses)

FRAME_SECONDS = 10.0
SETTLE_SECONDS = 3.0
OPEN_LIMIT = 600.0
TARGET = "$[kalx]/[custom]/0,0,320,180"


def cue(uid, kind, media):
    return {"uid": str(uid), "type": kind, "subtype": "", "label": "", "next_label": "", "media_path": media,
            "media_name": "", "media_decoder": "", "audio_path": "", "audio_name": "", "audio_decoder": "",
            "audio_level": "100", "target_path": "", "target_name": "", "length": "3600", "width": 0,
            "height": 0, "fps": 0.0, "loop": False, "options": "", "trans": "", "dict": None}


def write_show(path, cues, still=None, lists=1, every=5, first=None):
    """A show of `cues` cues over `lists` playlists, uids 11 on; every
    `every`th a media cue of `still` when given, the rest blank pause cues;
    the last cue of a list is always a pause cue. `still` "jump" makes
    those jump cues instead. `first` makes the first cue a looping media
    cue of that file."""
    per = (cues + lists - 1) // lists
    playlists = []
    uid = 11
    for l in range(lists):
        items = []
        count = min(per, cues - l * per)
        for i in range(count):
            if still and i % every == min(2, every - 1) and i + 1 < count:
                items.append(cue(uid, "jump", "") if still == "jump" else cue(uid, "media", still))
            else:
                items.append(cue(uid, "pause", "$[proc]/blank"))
            uid += 1
        if first and l == 0:
            items[0] = dict(cue(11, "media", first), loop=True)
        playlists.append({"audio_level": "", "dict": None, "name": "list %d" % l, "target_name": "",
                          "target_path": "", "uid": str(uid + 10000000 + l), "items": items})
    show = {"audio_level": "100", "dict": None, "folders": {"media": None, "target": ["$[kalx]", "$[custom_targets]"]},
            "name": "scale", "path": "", "target_name": "", "target_path": TARGET, "playlist": playlists}
    with open(path, "w") as f:
        json.dump(show, f)
    return uid - 1


def proc_status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise SystemExit("the player is gone")


def threads_and_rss_kb(player, settle=SETTLE_SECONDS):
    """Once the player's memory stopped moving (the stills' decodes done)."""
    rss, until = -1, time.time() + 60
    while time.time() < until:
        time.sleep(settle)
        now = proc_status(player.proc.pid, "VmRSS")
        if abs(now - rss) < 1024:
            break
        rss = now
    return proc_status(player.proc.pid, "Threads"), now


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def frame_cores(build, cues, clip=None):
    home, data, port = soak.player_home("orx-scale-")
    first = None
    if clip:
        first = os.path.join(data, "video", "clip.mp4")
        os.makedirs(os.path.dirname(first), exist_ok=True)
        shutil.copy(clip, first)
    write_show(os.path.join(data, "project", "project.kdn"), cues, first=first)
    player = soak.Player(build, home, port)
    try:
        # A cue command waits for the stored show's media to open.
        player.call("playlist/1/cue", {"cmd": "play", "uid": "11"})
        if not soak.wait_playing(player, "11", 60):
            raise SystemExit("the first cue of the %d-cue show never played" % cues)
        time.sleep(SETTLE_SECONDS)
        cpu0, t0 = cpu_seconds(player.proc.pid), time.time()
        time.sleep(FRAME_SECONDS)
        cores = (cpu_seconds(player.proc.pid) - cpu0) / (time.time() - t0)
        print("frame: %d cues, %s, %.3f cores" % (cues, "clip" if clip else "pause", cores), flush=True)
        return cores
    finally:
        player.stop()
        shutil.rmtree(home, ignore_errors=True)


def frame_bench(build):
    folder = tempfile.mkdtemp(prefix="orx-scale-clip-")
    clip = os.path.join(folder, "clip.mp4")
    soak.subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=s=320x180:r=30", "-frames:v", "300", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                         clip], check=True)
    ok = True
    try:
        for kind, media in (("pause", None), ("clip", clip)):
            small, large = [], []
            for _ in range(3):
                small.append(frame_cores(build, 1, media))
                large.append(frame_cores(build, 10000, media))
            s, l = statistics.median(small), statistics.median(large)
            print("ROW frame_%s_cue_cores %.3f %.3f %.2f" % (kind, l, s, l / s if s else 0), flush=True)
            # Cores too few to tell apart stand for equal.
            ok = (l <= s * 1.2 or l - s < 0.005) and ok
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return ok


def parse_seconds(path):
    start = time.time()
    with open(path, "rb") as f:
        json.loads(f.read())
    return time.time() - start


def open_seconds(player, path, last_uid):
    """From asking for the load until the show's last cue plays."""
    start = time.time()
    player.call("project/load", {"path": path})
    while time.time() - start < OPEN_LIMIT:
        # Waits (a while) for the show's media to open before it plays; a
        # large show may take longer than a call is given.
        try:
            player.call("playlist/1/cue", {"cmd": "play", "uid": last_uid})
        except (OSError, soak.urllib.error.URLError):
            continue
        until = time.time() + 1.0
        while time.time() < until:
            info = player.get("playlist/1/info")
            if info.get("status") == "play" and info.get("cue_uid") == last_uid:
                return time.time() - start
            time.sleep(0.002)
    raise SystemExit("the show %s did not open within %d s" % (path, OPEN_LIMIT))


def open_bench(build, largest):
    home, data, port = soak.player_home("orx-scale-")
    still = os.path.join(data, "image", "still.png")
    soak.subprocess.run(["convert", "-size", "64x36", "xc:red", still], check=True)
    shows = []
    # A show of one cue: what a load and a play cost whatever the show's
    # size (two requests, the frame loop's turns), which the parse of a
    # file does not pay.
    for n in (1, 1000, 10000, 100000):
        if n > largest:
            continue
        # Two files of each size, loaded in turn: a load of the file open
        # now would be refused.
        files = []
        for name in ("a", "b"):
            path = os.path.join(data, "project", "scale%d%s.kdn" % (n, name))
            last = write_show(path, n, still, lists=1)
            files.append(path)
        shows.append((n, files, str(last)))
    player = soak.Player(build, home, port)
    ok = True
    one = 0.0
    try:
        threads0, rss0 = threads_and_rss_kb(player)
        for n, files, last in shows:
            # From the second run on, the load also unloads a show as large.
            runs = 5 if n <= 10000 else 3
            ours, parse = [], []
            for r in range(runs):
                path = files[r % 2]
                parse.append(parse_seconds(path))
                ours.append(open_seconds(player, path, last))
                print("open: %d cues, %.2f s (parse %.2f s)" % (n, ours[-1], parse[-1]), flush=True)
            o, p = statistics.median(ours), statistics.median(parse)
            if n == 1:
                one = o
                print("ROW open_1_s %.3f" % o, flush=True)
                continue
            print("ROW open_%d_s %.3f %.3f %.2f" % (n, o, p, o / p), flush=True)
            # What the cues themselves cost: beyond the one-cue show's open.
            print("ROW open_%d_cues_s %.3f %.3f %.2f" % (n, o - one, p, (o - one) / p), flush=True)
            ok = ok and o / p <= 2
            threads, rss = threads_and_rss_kb(player)
            print("ROW open_%d_threads %d %d %.2f" % (n, threads, threads0, threads / threads0), flush=True)
            print("ROW open_%d_rss_kb_per_cue %.1f" % (n, (rss - rss0) / n), flush=True)
    finally:
        player.stop()
        shutil.rmtree(home, ignore_errors=True)
    return ok


# Each kind, the cues of it in its show, and what a resting cue of it held
# before (KB), as measured then. A resting still holds no picture, so its
# show is as large as the others: ten times what the process's budget for
# still pictures (1 GB) would hold of 640x360 pictures decoded.
CUE_KINDS = (("pause", 10000, 287.0), ("still", 10000, 553.0), ("jump", 10000, 4.8))


def cue_rss_kb(build, kind, count):
    home, data, port = soak.player_home("orx-scale-")
    still = os.path.join(data, "image", "still.png")
    soak.subprocess.run(["convert", "-size", "640x360", "gradient:red-blue", still], check=True)
    path = os.path.join(data, "project", "kinds.kdn")
    # All but the last cue of the kind; the last a pause cue to play.
    media = {"pause": None, "still": still, "jump": "jump"}[kind]
    last = str(write_show(path, count, media, every=1))
    player = soak.Player(build, home, port)
    try:
        _, rss0 = threads_and_rss_kb(player)
        open_seconds(player, path, last)
        _, rss = threads_and_rss_kb(player)
        return (rss - rss0) / count
    finally:
        player.stop()
        shutil.rmtree(home, ignore_errors=True)


def cues_bench(build):
    for kind, count, before in CUE_KINDS:
        kb = cue_rss_kb(build, kind, count)
        print("ROW cue_%s_rss_kb %.1f %.1f %.2f" % (kind, kb, before, kb / before), flush=True)
    return True


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    which = sys.argv[2] if len(sys.argv) > 2 else "all"
    largest = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    ok = True
    if which in ("frame", "all"):
        ok = frame_bench(build) and ok
    if which in ("open", "all"):
        ok = open_bench(build, largest) and ok
    if which in ("cues", "all"):
        ok = cues_bench(build) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
