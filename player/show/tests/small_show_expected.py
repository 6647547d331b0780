#!/usr/bin/env python3
"""A second, plain writer of the project file, written from the file's keys
and their rules alone, for the small show the project file tests build (two
playlists with a cue of each kind): small_show.kdn, which the C++ writer is
compared with byte for byte, must be what this writes too.

Usage: small_show_expected.py SMALL_SHOW_KDN   (checks the file)
       small_show_expected.py --print          (writes the show to stdout)
"""
import json
import sys


class Uids:
    """A fresh data folder's counter: 1, 2, 3 ... in the order things are made."""

    def __init__(self):
        self.last = 0

    def next(self):
        self.last += 1
        return str(self.last)


def cue(uid, kind, **fields):
    c = {
        "uid": uid, "type": kind, "subtype": "", "label": "", "next_label": "",
        "media_path": "", "media_name": "", "media_decoder": "",
        "audio_path": "", "audio_name": "", "audio_decoder": "", "audio_level": "",
        "audio_embedded": False, "width": 0, "height": 0, "fps": 0.0, "length": "",
        "target_name": "", "target_path": "", "trans": "", "options": "", "loop": False,
        "buffer_size": "", "fade_type": "", "fade_in": "", "fade_out": "", "dict": {},
    }
    c.update(fields)
    return c


def cue_json(c):
    out = {key: c[key] for key in ("uid", "type", "subtype", "label", "next_label", "media_path", "media_name",
                                   "media_decoder", "audio_path", "audio_decoder", "audio_level", "audio_embedded",
                                   "width", "height", "length", "target_name", "target_path", "trans", "options",
                                   "loop")}
    # A number with a fraction part, always.
    out["fps"] = float(c["fps"])
    # An empty track name says whether the clip's own track plays.
    out["audio_name"] = c["audio_name"] or ("$[embedded]" if c["audio_embedded"] else "")
    out["opt"] = {key: c[key] for key in ("buffer_size", "fade_type", "fade_in", "fade_out")}
    out["dict"] = c["dict"] or None
    return out


def small_show():
    uids = Uids()
    # The fake handler the tests install answers for a ".mov" (1920 by 1080,
    # 25 fps, 12.5 s) and for the blank pause (640 by 480, 60 fps); "fake"
    # is its name. A probed media cue takes the answer, a length of "%f"
    # seconds, level "100" and no loop; a probed pause takes the pause
    # defaults: length "10", level "100", no loop.
    intro_uid = uids.next()
    film = cue(uids.next(), "media", media_path="/shows/media/intro.mov", media_name="intro.mov",
               media_decoder="fake", width=1920, height=1080, fps=25, length="%f" % 12.5, audio_level="100",
               audio_embedded=True, buffer_size="8", fade_type="linear", fade_in="0.5", fade_out="2",
               dict={"note": 'first "cue"'})
    pause = cue(uids.next(), "pause", media_path="$[proc]/blank", media_decoder="fake", width=640, height=480,
                fps=60, length="10", audio_level="100")
    again = cue(uids.next(), "jump", next_label="1", subtype="cue", label="again")
    loop_uid = uids.next()
    # Not probed: only what the test sets.
    music = cue(uids.next(), "media", media_path="/shows/media/still.png", media_name="still.png", width=1024,
                height=768, fps=25, length="30", loop=True, audio_path="/shows/audio/music.wav",
                audio_name="music.wav", audio_decoder="pcm", audio_level="90", trans="cut", options="x=1",
                target_path="$[kalx]/floor.kalx", target_name="floor")
    playlists = [
        {"uid": intro_uid, "name": "Intro", "items": [film, pause, again], "target_name": "", "target_path": "",
         "audio_level": "", "dict": {}},
        {"uid": loop_uid, "name": "Loop", "items": [music], "target_name": "side",
         "target_path": "$[custom_targets]/side.ect", "audio_level": "50", "dict": {"a": "1", "b": "2"}},
    ]
    return {
        # A project never saved before has no name and no path yet.
        "name": "", "path": "",
        "target_name": "Main wall", "target_path": "$[kalx]/wall.kalx", "audio_level": "80",
        "folders": {"media": ["/shows/media"], "target": ["$[kalx]", "$[custom_targets]"]},
        "playlist": [{**p, "items": [cue_json(c) for c in p["items"]] or None, "dict": p["dict"] or None}
                     for p in playlists],
        "dict": {"venue": "hall", "act": "1"},
    }


def text():
    # Compact, keys in ascending order, UTF-8 as it is.
    return json.dumps(small_show(), sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def main(argv):
    if argv[1:] == ["--print"]:
        sys.stdout.write(text())
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        golden = f.read()
    expected = text().encode("utf-8")
    if golden != expected:
        print(f"{argv[1]} differs from the plain writer's show:\n golden:   {golden!r}\n expected: {expected!r}")
        print("0 passed, 1 failed")
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
