#!/usr/bin/env python3
"""What editing and opening a large show costs what plays, on the real player.

edits: a 1080p30 H.264 clip of 360 frames plays as the first cue of a
stored 50,000-cue show (every fifth cue a still, the rest pause cues)
while labels are edited, each edit saving the project:
  - one edit alone, three times: "ROW edit_one_s ours" (seconds, median);
  - 20 edits from 4 desks at once, each desk sending its 5 edits together
    on connections of its own: "ROW edits_20_at_once_s ours one ratio"
    (the goal is a ratio within 3);
  - 4 desks sending 5 edits each, one after the other per desk:
    "ROW edits_4_desks_in_turn_s ours one ratio" (for reading only: each
    desk waits for its own edit's file before it sends the next);
  - the clip's frames the player skipped meanwhile, as its log tells at
    the clip's end: "ROW edits_frames_skipped ours shown" (the goal is none);
  - after it all, every label edited is in project.kdn.

log: a start of a stored 100,000-cue show (every fifth cue a still) until
its last cue plays: "ROW start_100000_log_mib ours 2" (MiB of orvanta.log
and the files it rolled over into; the goal is under 2 MiB, none rolled
over), and whether the log's first lines (the serving address) are still
in orvanta.log.

    bench/show_edits.py [BUILD_DIR] [edits|log|all]

(defaults: build-bench, all). Needs an X server on $DISPLAY, ffmpeg and
ImageMagick's convert. Exits non-zero when a player cannot be started, a
measurement failed or a goal was missed.
"""
import concurrent.futures
import glob
import http.client
import json
import os
import re
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import show_scale  # noqa: E402
import soak  # noqa: E402

EDIT_CUES = int(os.environ.get("EDIT_CUES", "50000"))
LOG_CUES = int(os.environ.get("LOG_CUES", "100000"))
DESKS = 4
EDITS_EACH = 5
CLIP_FRAMES = 360


def make_clip(path):
    soak.subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=s=1920x1080:r=30", "-frames:v", str(CLIP_FRAMES), "-c:v", "libx264",
                         "-preset", "veryfast", "-pix_fmt", "yuv420p", path], check=True)


def make_still(path):
    soak.subprocess.run(["convert", "-size", "64x36", "xc:red", path], check=True)


def edit_label(player, uid, label, desk=0):
    """One label edit from desk `desk`, whose requests come from an address
    of its own (127.0.0.2 on), as a desk's come from its own machine."""
    start = time.time()
    body = json.dumps({"cmd": "update", "uid": uid, "action": "label", "item": {"label": label}})
    conn = http.client.HTTPConnection("127.0.0.1", player.port, timeout=60,
                                      source_address=("127.0.0.%d" % (desk + 2), 0))
    try:
        conn.request("POST", "/playlist/1", body, {"Content-Type": "application/json"})
        reply = conn.getresponse()
        text = reply.read().decode()
    finally:
        conn.close()
    if reply.status != 200:
        raise SystemExit("the edit of cue %s was answered %d" % (uid, reply.status))
    cue = json.loads(text)
    if not cue or cue.get("label") != label:
        raise SystemExit("the edit of cue %s was not answered with its label: %s" % (uid, cue))
    return time.time() - start


def log_text(home):
    """The player's standard output, which carries every log line."""
    with open(os.path.join(home, "player.out"), "rb") as f:
        return f.read().decode(errors="replace")


def frames_of_clip(home, limit=60):
    """The clip's "Frames shown N, late N, skipped N" once it ended."""
    until = time.time() + limit
    while time.time() < until:
        found = re.findall(r"Frames shown (\d+), late (\d+), skipped (\d+)", log_text(home))
        if found:
            return tuple(int(n) for n in found[-1])
        time.sleep(0.2)
    raise SystemExit("the clip never told its frames")


def labels_in_file(path):
    with open(path) as f:
        show = json.load(f)
    return {c["uid"]: c["label"] for pl in show["playlist"] for c in pl["items"] or []}


def edits_bench(build):
    home, data, port = soak.player_home("orx-edits-")
    ok = True
    player = None
    try:
        clip = os.path.join(data, "image", "clip1080.mp4")
        still = os.path.join(data, "image", "still.png")
        make_clip(clip)
        make_still(still)
        project = os.path.join(data, "project", "project.kdn")
        show_scale.write_show(project, EDIT_CUES, still, first=clip)
        with open(project) as f:
            show = json.load(f)
        show["playlist"][0]["items"][0]["loop"] = False
        with open(project, "w") as f:
            json.dump(show, f)
        print("edits: a %d-cue show of %.1f MB" % (EDIT_CUES, os.path.getsize(project) / 1e6), flush=True)
        player = soak.Player(build, home, port)
        player.port = port
        # The pause cues edited: uids 12 on, none of them a still.
        uids = [str(u) for u in range(12, EDIT_CUES) if (u - 11) % 5 != 2][:DESKS * EDITS_EACH + 3]
        player.call("playlist/1/cue", {"cmd": "play", "uid": "11"})
        if not soak.wait_playing(player, "11", 120):
            raise SystemExit("the clip never played")
        time.sleep(0.5)
        wanted = {}
        ones = []
        for i in range(3):
            label = "one %d" % i
            ones.append(edit_label(player, uids[i], label))
            wanted[uids[i]] = label
        one = statistics.median(ones)
        print("ROW edit_one_s %.3f" % one, flush=True)

        def desk_at_once(d):
            mine = uids[3 + d * EDITS_EACH:3 + (d + 1) * EDITS_EACH]
            with concurrent.futures.ThreadPoolExecutor(EDITS_EACH) as pool:
                list(pool.map(lambda u: edit_label(player, u, "desk %d %s" % (d, u), d), mine))
            return {u: "desk %d %s" % (d, u) for u in mine}

        start = time.time()
        with concurrent.futures.ThreadPoolExecutor(DESKS) as pool:
            for done in pool.map(desk_at_once, range(DESKS)):
                wanted.update(done)
        together = time.time() - start
        print("ROW edits_20_at_once_s %.3f %.3f %.2f" % (together, one, together / one), flush=True)
        ok = together <= 3 * one and ok

        def desk_in_turn(d):
            mine = uids[3 + d * EDITS_EACH:3 + (d + 1) * EDITS_EACH]
            for u in mine:
                edit_label(player, u, "turn %d %s" % (d, u), d)
            return {u: "turn %d %s" % (d, u) for u in mine}

        start = time.time()
        with concurrent.futures.ThreadPoolExecutor(DESKS) as pool:
            for done in pool.map(desk_in_turn, range(DESKS)):
                wanted.update(done)
        in_turn = time.time() - start
        print("ROW edits_4_desks_in_turn_s %.3f %.3f %.2f" % (in_turn, one, in_turn / one), flush=True)

        shown, late, skipped = frames_of_clip(home)
        print("ROW edits_frames_skipped %d %d (late %d)" % (skipped, shown, late), flush=True)
        ok = skipped == 0 and ok
        saved = labels_in_file(project)
        lost = [u for u, label in wanted.items() if saved.get(u) != label]
        print("edits: %d of %d labels edited are in project.kdn" % (len(wanted) - len(lost), len(wanted)),
              flush=True)
        ok = not lost and ok
    finally:
        if player:
            player.stop()
        if os.environ.get("KEEP_HOME"):
            print("kept", home)
        else:
            shutil.rmtree(home, ignore_errors=True)
    return ok


def log_bench(build):
    home, data, port = soak.player_home("orx-startlog-")
    player = None
    try:
        still = os.path.join(data, "image", "still.png")
        make_still(still)
        project = os.path.join(data, "project", "project.kdn")
        last = str(show_scale.write_show(project, LOG_CUES, still))
        start = time.time()
        player = soak.Player(build, home, port)
        player.call("playlist/1/cue", {"cmd": "play", "uid": last})
        if not soak.wait_playing(player, last, 600):
            raise SystemExit("the show's last cue never played")
        print("log: the %d-cue show opened in %.1f s" % (LOG_CUES, time.time() - start), flush=True)
        logs = sorted(glob.glob(os.path.join(data, "orvanta.log*")))
        size = sum(os.path.getsize(p) for p in logs)
        with open(os.path.join(data, "orvanta.log"), "rb") as f:
            head = f.read(65536).decode(errors="replace")
        serving = "127.0.0.1:%d" % port in head
        print("log: files %s; the serving address %s in orvanta.log" %
              ([os.path.basename(p) for p in logs], "is" if serving else "is NOT"), flush=True)
        print("ROW start_100000_log_mib %.2f 2" % (size / 1048576.0), flush=True)
        return size < 2 * 1048576 and len(logs) == 1 and serving
    finally:
        if player:
            player.stop()
        if os.environ.get("KEEP_HOME"):
            print("kept", home)
        else:
            shutil.rmtree(home, ignore_errors=True)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    which = sys.argv[2] if len(sys.argv) > 2 else "all"
    ok = True
    if which in ("edits", "all"):
        ok = edits_bench(build) and ok
    if which in ("log", "all"):
        ok = log_bench(build) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
