#!/usr/bin/env python3
"""A second, plain writer of the configuration's JSON view, written from the
view's keys and their rules alone, for the two objects the config tests
build (a fresh one and one with every member set): the golden files the C++
writer is compared with must be what this writes too.

Usage: config_json_expected.py DATA_FOLDER   (checks default.json, full.json)
       config_json_expected.py --print NAME  (writes NAME's view to stdout)
"""
import json
import pathlib
import sys

# A fresh object: empty texts and lists, numbers 0 but the start delay.
DEFAULT = {
    "media_folders": [], "target_folders": [], "project_folders": [],
    "ext_media": "", "ext_image": "", "ext_audio": "", "ext_target": "",
    "http_server": [],
    "audio_adapter": "", "audio_level": "",
    "video_clock": "", "buffer_size": "", "fade_type": "", "fade_in": "", "fade_out": "",
    "launch_ui": 0, "last_project": "", "back_color": (0, 0, 0),
    "startup_project": "", "startup_playlist": "", "startup_cue": "",
    "fullscreen": 0, "autostart": 0, "autostart_delay": 30,
}

# The members the tests' fullConfig() sets, the same values typed again.
# The temporary and write folders, the TCP and OSC addresses, their
# prefixes and the offset are set there too but are no part of the view.
FULL = dict(DEFAULT, **{
    "media_folders": ["/srv/media/clips", "D:\\Show & Tell\\<main>", "/srv/media/Grüße \"quoted\" 'n'"],
    "target_folders": ["/srv/targets"],
    "project_folders": ["/srv/projects"],
    "ext_media": "mp4;mov;", "ext_image": "jpg;png;tif;", "ext_audio": "wav;", "ext_target": "hzx;ect;",
    "http_server": [("*", 80, 81), ("192.168.1.10", 8080, 9090)],
    "audio_adapter": "Speakers <USB>", "audio_level": "85",
    "video_clock": "audio", "buffer_size": "4", "fade_type": "linear", "fade_in": "0.5", "fade_out": "1.5",
    "launch_ui": 1, "last_project": "/srv/projects/a&b.kdn", "back_color": (10, 20, 30),
    "startup_project": "/srv/projects/show.kdn", "startup_playlist": "2", "startup_cue": "3",
    "fullscreen": 1, "autostart": 1, "autostart_delay": 5,
})


def view(c):
    folders = {}
    # A folder list is there only when it holds something.
    for key, member in (("media", "media_folders"), ("target", "target_folders"), ("project", "project_folders")):
        if c[member]:
            folders[key] = list(c[member])
    out = {
        # Each extension list is sent with one ";" more.
        "extensions": {key: c["ext_" + key] + ";" for key in ("media", "image", "audio", "target")},
        "last": {"project": c["last_project"]},
        "options": {"back_color": dict(zip("rgb", c["back_color"]))},
        "startup": {
            "project": c["startup_project"], "playlist": c["startup_playlist"], "cue": c["startup_cue"],
            "fullscreen": c["fullscreen"], "autostart": c["autostart"], "autostart-delay": c["autostart_delay"],
        },
        "audio": {"level": c["audio_level"], "adapter": c["audio_adapter"]},
        "video": {key: c[member] for key, member in (("clock", "video_clock"), ("buffer_size", "buffer_size"),
                                                     ("fade_type", "fade_type"), ("fade_in", "fade_in"),
                                                     ("fade_out", "fade_out"))},
        "misc": {"launch_ui": c["launch_ui"]},
        # An empty listener list is null rather than an empty array.
        "http_server": [{"addr": ip, "orvanta_port": p, "service_port": s} for ip, p, s in c["http_server"]]
        or None,
    }
    if folders:
        out["folders"] = folders
    # Compact, keys in ascending order, UTF-8 as it is.
    return json.dumps(out, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


CASES = {"default.json": DEFAULT, "full.json": FULL}


def main(argv):
    if len(argv) == 3 and argv[1] == "--print":
        sys.stdout.write(view(CASES[argv[2]]))
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    failed = 0
    for name, config in CASES.items():
        golden = (pathlib.Path(argv[1]) / name).read_bytes()
        expected = view(config).encode("utf-8")
        if golden != expected:
            print(f"{name} differs from the plain writer's view:\n golden:   {golden!r}\n expected: {expected!r}")
            failed += 1
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
