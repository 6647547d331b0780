"""Follows the player's "info" stream with several clients at once.

Arguments: the port, the number of clients and a file to create once every
client has had the frame after the one that brought "second". Each client
records every status frame until it has seen the task "third" and has
followed the stream for at least two seconds. The test posts "first" and
"second" back to back once all clients are connected, and "third" once the
file exists, so that the frame after the batch has nothing new to carry
however late the frames come; "lost" was posted before anyone connected.

Checks, per client: every frame is the status object; the tasks arrive once
each, in posting order, "first" and "second" together in one frame, and the
frame after a frame with tasks has none; "lost" never arrives. Over all
clients: the median gap between frames lies within 50 +- 15 ms (single late
gaps are tolerated: sanitizer builds and busy machines stall now and then).
Prints the timing figures; exits non-zero on any failed check.
"""
import asyncio
import json
import statistics
import sys
import time

import websockets

PERIOD_MS = 50.0
TOLERANCE_MS = 15.0
MIN_FOLLOW_S = 2.0
TIMEOUT_S = 20.0


class BatchFollowed:
    """Creates the file once every client has had a frame after the batch."""

    def __init__(self, path, clients):
        self.path = path
        self.waiting = clients

    def client_done(self):
        self.waiting -= 1
        if self.waiting == 0:
            with open(self.path, "w"):
                pass


async def follow(port, name, batch_followed):
    url = f"ws://127.0.0.1:{port}/info"
    frames = []
    async with websockets.connect(url, close_timeout=1, compression=None) as ws:
        opened = time.monotonic()
        seen_second = seen_third = told = False
        while time.monotonic() - opened < TIMEOUT_S:
            if seen_third and time.monotonic() - opened >= MIN_FOLLOW_S:
                break
            text = await asyncio.wait_for(ws.recv(), 5)
            at = time.monotonic()
            frame = json.loads(text)
            frames.append((at, frame))
            tasks = [t.get("task") for t in frame.get("task", [])]
            if seen_second and not told:
                batch_followed.client_done()
                told = True
            seen_second = seen_second or "second" in tasks
            seen_third = seen_third or "third" in tasks
    return name, opened, frames


def check_client(name, opened, frames):
    errors = []
    if not frames:
        return [f"{name}: no frame"], []
    for _, frame in frames:
        if not isinstance(frame, dict) or "time" not in frame or "playlist" not in frame:
            errors.append(f"{name}: not a status frame: {frame!r:.200}")
            break
    batches = [(i, frame["task"]) for i, (_, frame) in enumerate(frames) if "task" in frame]
    seen = [t["task"] for _, batch in batches for t in batch]
    if seen != ["first", "second", "third"]:
        errors.append(f"{name}: tasks {seen}")
    for i, batch in batches:
        if any(t.get("uid") != "" for t in batch):
            errors.append(f"{name}: a task with a uid: {batch}")
        if i + 1 < len(frames) and "task" in frames[i + 1][1]:
            errors.append(f"{name}: frames {i} and {i + 1} both carry tasks")
    if not any([t["task"] for t in batch] == ["first", "second"] for _, batch in batches):
        errors.append(f"{name}: first and second not in one frame: {[b for _, b in batches]}")
    gaps = [(b[0] - a[0]) * 1000.0 for a, b in zip(frames, frames[1:])]
    first_ms = (frames[0][0] - opened) * 1000.0
    print(f"{name}: {len(frames)} frames, first after {first_ms:.1f} ms")
    return errors, gaps


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


async def main(port, clients, ready_file):
    batch_followed = BatchFollowed(ready_file, clients)
    results = await asyncio.gather(*(follow(port, f"client{i + 1}", batch_followed) for i in range(clients)))
    errors, gaps = [], []
    for name, opened, frames in results:
        e, g = check_client(name, opened, frames)
        errors += e
        gaps += g
    if len(gaps) < 10:
        errors.append(f"only {len(gaps)} gaps measured")
    else:
        median = statistics.median(gaps)
        print(f"gaps: n={len(gaps)} mean={statistics.mean(gaps):.1f} ms p50={median:.1f} ms "
              f"p90={percentile(gaps, 90):.1f} ms p99={percentile(gaps, 99):.1f} ms "
              f"min={min(gaps):.1f} ms max={max(gaps):.1f} ms")
        if abs(median - PERIOD_MS) > TOLERANCE_MS:
            errors.append(f"median gap {median:.1f} ms is not {PERIOD_MS} +- {TOLERANCE_MS} ms")
    for e in errors:
        print("FAIL", e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3])))
