#!/usr/bin/env python3
"""Drives tbui_demo with xdotool on the X server in DISPLAY and checks what it
prints and the pixels of the frames it keeps.

  tbui_demo_test.py PROGRAM OUTPUT_FOLDER

The program's pictures stay in OUTPUT_FOLDER for a person to look at. Every
wait is for a printed line or a picture, with a generous time-out: a loaded
machine draws slowly.
"""
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

from PIL import Image

TIMEOUT = 90.0

# Where the demo puts its controls (its window is at the screen's origin).
BUTTON1 = (540, 35)
BUTTON2 = (680, 35)
EDIT_INT = (100, 124)
FADER_THUMB = (24, 412)   # the thumb's left part at value 0
BAR_ROW = (260, 380, 412)  # x from, x to, y of the plain bar
BARNUM_ROW = (400, 520, 411)
LIST_PROBE = (200, 170)    # inside the first row of the container
PZ_CENTRE = (330, 585)
PZ_RULER = (40, 450, 620, 470)
FVIEW_CENTRE = (740, 270)
FVIEW_BELOW = (625, 381, 980, 700)  # under the function view, right of the pan-and-zoom view
EMPTY = (850, 600)

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=60)


class Demo:
    def __init__(self, program, folder):
        self.folder = folder
        self.proc = subprocess.Popen([program, "--shot", folder, "--exit-after", "600"],
                                     stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.fresh = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            self.fresh.put(line)

    def wait_line(self, pattern):
        """The next printed line matching pattern (earlier ones are passed)."""
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end:
            try:
                line = self.fresh.get(timeout=0.5)
            except queue.Empty:
                if self.proc.poll() is not None:
                    return None
                continue
            if re.fullmatch(pattern, line):
                return line
        return None

    def shots(self):
        return sorted(n for n in os.listdir(self.folder) if re.fullmatch(r"shot-\d+\.png", n))

    def newest(self):
        names = self.shots()
        if not names:
            return None
        with Image.open(os.path.join(self.folder, names[-1])) as img:
            return img.convert("RGB")

    def wait_shot(self, holds, after=0):
        """The newest picture once holds(picture) is true, written after the
        first `after` pictures; None at the time-out."""
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end:
            if len(self.shots()) > after:
                img = self.newest()
                if img is not None and holds(img):
                    return img
            time.sleep(0.1)
        return None


def near(c, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(c, want))


def green_run(img, x0, x1, y):
    return sum(1 for x in range(x0, x1) if img.getpixel((x, y))[1] > 150 and img.getpixel((x, y))[0] < 100)


def main(program, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    demo = Demo(program, folder)
    try:
        run(demo)
    finally:
        if demo.proc.poll() is None:
            demo.proc.kill()
            demo.proc.wait()
    print("printed:", demo.lines, flush=True)
    if failures:
        print("%d check(s) failed" % len(failures), flush=True)
        return 1
    return 0


def run(demo):
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^tbui_demo$"],
                           capture_output=True, text=True, timeout=TIMEOUT)
    if not check(found.returncode == 0 and found.stdout.strip(), "the window appears"):
        return
    window = found.stdout.split()[0]

    # The first picture shows the worker draws and takes input.
    end = time.monotonic() + TIMEOUT
    x = 0
    while not demo.shots() and time.monotonic() < end:
        xdo("mousemove", EMPTY[0] + x % 2, EMPTY[1])
        x += 1
        time.sleep(0.2)
    if not check(bool(demo.shots()), "a picture after the first input"):
        return

    def step(*args):
        """One input, then the picture of the frame that handled it: the
        next input never shares a frame with this one."""
        n = len(demo.shots())
        xdo(*args)
        return demo.wait_shot(lambda img: True, n)

    # Push button: pressed while held, one click at the release.
    step("mousemove", *BUTTON1)
    n = len(demo.shots())
    xdo("mousedown", 1)
    pressed = demo.wait_shot(lambda img: near(img.getpixel((BUTTON1[0] - 50, BUTTON1[1] + 10)), (224, 128, 32)), n)
    check(pressed is not None, "the held button shows its pressed state")
    step("mouseup", 1)
    check(demo.wait_line(r"click button1") is not None, "click button1")

    step("mousemove", *BUTTON2)
    step("click", 1)
    check(demo.wait_line(r"check button2 .*") == "check button2 1", "check button2 1")

    # Integer edit: the letter is refused, Enter reports the number.
    step("mousemove", *EDIT_INT)
    step("click", 1)
    for k in ("1", "2", "a", "Return"):
        step("key", k)
    check(demo.wait_line(r"edit enter .*") == "edit enter 12", "edit enter 12")

    # Fader: a drag of its thumb moves both bars.
    step("mousemove", *FADER_THUMB)
    step("mousedown", 1)
    step("mousemove", FADER_THUMB[0] + 50, FADER_THUMB[1])
    step("mousemove", FADER_THUMB[0] + 100, FADER_THUMB[1])
    step("mouseup", 1)
    last = demo.wait_line(r"fader 5\.00")
    if check(last is not None, "fader 5.00 at the drag's end"):
        want = 60  # half of the bars' 120 pixels

        def bars_at(img):
            return abs(green_run(img, *BAR_ROW) - want) <= 3 and abs(green_run(img, *BARNUM_ROW) - want) <= 3
        check(demo.wait_shot(bars_at) is not None, "both bars filled to half")
    check(all(re.fullmatch(r"fader \d+\.\d\d", l) for l in demo.lines if l.startswith("fader")),
          "fader lines carry two decimals")

    # Menu: a right press on the window's root opens it; a click picks.
    step("mousemove", *EMPTY)
    n = len(demo.shots())
    xdo("click", 3)
    menu = demo.wait_shot(lambda img: near(img.getpixel((EMPTY[0] + 100, EMPTY[1] + 30)), (64, 64, 64), 12), n)
    if check(menu is not None, "the menu opens at the pointer"):
        step("mousemove", EMPTY[0] + 60, EMPTY[1] + 14)
        step("click", 1)
        check(demo.wait_line(r"menu pick .*") == "menu pick copy", "menu pick copy")

    # Container: one wheel step down shows the second row where the first was.
    step("mousemove", *LIST_PROBE)
    img = demo.newest()
    check(near(img.getpixel(LIST_PROBE), (192, 48, 48)), "the container starts at its first row")
    step("click", 5)
    check(demo.wait_shot(lambda img: near(img.getpixel(LIST_PROBE), (48, 48, 192))) is not None,
          "the wheel scrolls the container")

    # Pan-and-zoom view: Ctrl+wheel zooms, and the ruler's numbers change.
    before = step("mousemove", *PZ_CENTRE)
    if check(before is not None, "a picture with the pointer on the view"):
        ruler = before.crop(PZ_RULER).tobytes()
        step("keydown", "ctrl")
        n = len(demo.shots())
        xdo("click", 4)
        check(demo.wait_shot(lambda img: img.crop(PZ_RULER).tobytes() != ruler, n) is not None,
              "Ctrl+wheel zooms the view")
        step("keyup", "ctrl")

    # Function view: after two wheel notches its lines and numbers still
    # keep to its rectangle; what lies under it is the window's plain ground.
    step("mousemove", *FVIEW_CENTRE)
    step("click", 4)
    zoomed = step("click", 4)
    if check(zoomed is not None, "a picture after zooming the function view"):
        x0, y0, x1, y1 = FVIEW_BELOW
        ground = {zoomed.getpixel((x, y)) for x in range(x0, x1) for y in range(y0, y1)}
        check(len(ground) == 1, "nothing drawn under the function view (%d colours there)" % len(ground))

    xdo("windowfocus", "--sync", window, "key", "Escape")
    try:
        code = demo.proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "Escape ends the program with code 0 (got %s)" % code)
    check(os.path.exists(os.path.join(demo.folder, "exit.png")), "the exit picture")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
