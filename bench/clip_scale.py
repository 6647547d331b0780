#!/usr/bin/env python3
"""What clip cues at rest cost the real player, and the memory it gives back.

resting: the player's threads, open descriptors and resident memory with a
show of 0, 100 and 1,000 resting cues of one 3 s 320x240 H.264 clip (and a
pause cue, which plays), each in a player of its own:
"ROW resting_<n>_clips threads fds rss_mb", then what the 1,000 add to the
empty show: "ROW resting_1000_added threads fds rss_mb" (goal: at most 10
threads, no descriptor, under 50 MB).

scale: a show of 20,000 clip cues loaded and opened (until its last cue
plays) against one of 20,000 still cues: "ROW show20k_<kind> open_s
threads fds rss_added_mb" each, and "ROW show20k_clip_vs_still open_ratio
rss_ratio" (goal: within 2).

return: resident memory given back. "ROW empty_1000_clips before_mb
full_mb after_mb added_mb": before a show of 1,000 clip cues is loaded, with
it, and after "POST playlist/1/empty" of it. "ROW reload_<i> before_mb
after_mb added_mb": after each of three loads of a 100,000-cue show (still
and pause cues) followed by a load of a 2-cue show, against the 2-cue show
before the first (goal: within 64 MB of before, for both).

    bench/clip_scale.py [BUILD_DIR] [resting|scale|return|all]

(defaults: build-bench, all). Needs an X server on $DISPLAY and ffmpeg. Run
it where no other player runs (scripts/isolated.sh --display python3 ...).
Exits non-zero when a player cannot be started or a goal is missed.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import show_scale  # noqa: E402
import soak  # noqa: E402

GOAL_THREADS = 10
GOAL_RESTING_MB = 50
GOAL_RETURN_MB = 64


def ffmpeg(args, out):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + args + [out], check=True)


def media(data):
    """The clip and the still the shows are made of, in the media folder."""
    clip = os.path.join(data, "image", "clip.mp4")
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v", "libx264", "-pix_fmt",
            "yuv420p", "-g", "25"], clip)
    still = os.path.join(data, "image", "still.jpg")
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", "-q:v", "2"], still)
    return clip, still


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def measure(player):
    """Threads, descriptors and resident MB once memory stopped moving."""
    threads, rss_kb = show_scale.threads_and_rss_kb(player)
    return threads, descriptors(player.proc.pid), rss_kb / 1024.0


def show(data, name, cues, media_path, every=1):
    """A show file of `cues` cues (media cues of `media_path`, every
    `every`th, the last a pause cue); its path and last uid."""
    path = os.path.join(data, "project", name)
    last = show_scale.write_show(path, cues, media_path, every=every)
    return path, str(last)


class Home:
    """A player's home with the clip and the still, removed at the end."""

    def __init__(self):
        self.home, self.data, self.port = soak.player_home("orx-clips-")
        self.clip, self.still = media(self.data)

    def start(self, build):
        return soak.Player(build, self.home, self.port)

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)


def resting_bench(build):
    rows = {}
    for n in (0, 100, 1000):
        home = Home()
        player = home.start(build)
        try:
            path, last = show(home.data, "rest%d.kdn" % n, n + 1, home.clip if n else None)
            show_scale.open_seconds(player, path, last)
            rows[n] = measure(player)
        finally:
            player.stop()
            home.close()
        print("ROW resting_%d_clips %d %d %.1f" % ((n,) + rows[n]), flush=True)
    added = tuple(a - b for a, b in zip(rows[1000], rows[0]))
    print("ROW resting_1000_added %d %d %.1f" % added, flush=True)
    return added[0] <= GOAL_THREADS and added[1] <= 0 and added[2] < GOAL_RESTING_MB


def scale_bench(build):
    got = {}
    for kind in ("still", "clip"):
        home = Home()
        player = home.start(build)
        try:
            _, _, rss0 = measure(player)
            path, last = show(home.data, "scale_%s.kdn" % kind, 20000, home.clip if kind == "clip" else home.still)
            seconds = show_scale.open_seconds(player, path, last)
            threads, fds, rss = measure(player)
            got[kind] = (seconds, threads, fds, rss - rss0)
        finally:
            player.stop()
            home.close()
        print("ROW show20k_%s %.2f %d %d %.1f" % ((kind,) + got[kind]), flush=True)
    open_ratio = got["clip"][0] / got["still"][0]
    rss_ratio = got["clip"][3] / max(got["still"][3], 1.0)
    print("ROW show20k_clip_vs_still %.2f %.2f" % (open_ratio, rss_ratio), flush=True)
    return open_ratio <= 2 and rss_ratio <= 2


def return_bench(build):
    ok = True
    home = Home()
    player = home.start(build)
    try:
        small, small_last = show(home.data, "small0.kdn", 1, None)
        show_scale.open_seconds(player, small, small_last)
        before = measure(player)[2]
        path, last = show(home.data, "clips1000.kdn", 1001, home.clip)
        show_scale.open_seconds(player, path, last)
        full = measure(player)[2]
        player.call("playlist/1/empty", {})
        after = measure(player)[2]
        print("ROW empty_1000_clips %.1f %.1f %.1f %.1f" % (before, full, after, after - before), flush=True)
        ok = after - before <= GOAL_RETURN_MB
    finally:
        player.stop()
        home.close()

    home = Home()
    player = home.start(build)
    try:
        big, big_last = show(home.data, "big.kdn", 100000, home.still, every=5)
        smalls = [show(home.data, "small%d.kdn" % i, 2, None) for i in range(4)]
        show_scale.open_seconds(player, *smalls[0])
        before = measure(player)[2]
        for i in range(1, 4):
            show_scale.open_seconds(player, big, big_last)
            show_scale.open_seconds(player, *smalls[i])
            after = measure(player)[2]
            print("ROW reload_%d %.1f %.1f %.1f" % (i, before, after, after - before), flush=True)
            ok = ok and after - before <= GOAL_RETURN_MB
    finally:
        player.stop()
        home.close()
    return ok


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    which = sys.argv[2] if len(sys.argv) > 2 else "all"
    ok = True
    if which in ("resting", "all"):
        ok = resting_bench(build) and ok
    if which in ("scale", "all"):
        ok = scale_bench(build) and ok
    if which in ("return", "all"):
        ok = return_bench(build) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
