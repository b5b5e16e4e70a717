#!/usr/bin/env python3
"""A scheduled playlist on a real (virtual) screen: the switches into it and back, frame by frame.

Starts the demo (./run demo) on an X server of its own, gives the demo screen a schedule window
that begins on a whole minute about five minutes later and lasts WINDOW minutes, playing the demo's pictures in
reverse order, and records the screen at FPS frames per second from a few seconds before each
switch to a few seconds after it. Prints, for each switch, when the player logged it, the darkest
recorded frame (mean luma, 0-255) next to the median of the frames around it, and the frames that
fall below half of that median. Exit status 0 when both switches happened and no frame dipped.

  tools/switch-check.py [--window 2] [--fps 20]
"""
import argparse
import datetime
import json
import os
import random
import re
import statistics
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.environ.get("QUILLBEAM_DEMO_OUT", os.path.join(ROOT, "demo-out"))
LUMA_RE = re.compile(r"lavfi\.signalstats\.YAVG=([0-9.]+)")


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.5)
    sys.exit(f"timed out waiting for {what}")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Admin:
    def __init__(self, base, key):
        self.base, self.key = base, key

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Authorization": "Bearer " + self.key,
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read() or b"null")


def record(display, seconds, fps):
    """Mean luma of every frame recorded from now for `seconds`."""
    result = subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate", str(fps),
         "-video_size", "1920x1080", "-i", display, "-t", str(seconds),
         "-vf", "scale=480:270,signalstats,metadata=print:file=-", "-f", "null", "-"],
        capture_output=True, text=True)
    return [float(v) for v in LUMA_RE.findall(result.stdout)]


def check_switch(name, display, at, fps, log_path, log_line):
    lead = 4
    wait = (at - datetime.datetime.now()).total_seconds() - lead
    if wait > 0:
        time.sleep(wait)
    before = read(log_path).count(log_line)
    luma = record(display, 2 * lead + 4, fps)
    switched = read(log_path).count(log_line) > before
    if not luma:
        return False, f"{name}: nothing recorded"
    median = statistics.median(luma)
    darkest = min(luma)
    dips = [i for i, v in enumerate(luma) if v < median / 2]
    text = (f"{name} ({at:%H:%M:%S}): {'switched' if switched else 'NO SWITCH LOGGED'}; {len(luma)} frames, "
            f"median luma {median:.0f}, darkest {darkest:.0f}; frames below half the median: {len(dips)}")
    if dips:
        text += " at " + ", ".join(f"{i / fps:.2f} s" for i in dips[:12])
    return switched and not dips, text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--window", type=int, default=2, help="minutes the scheduled window lasts")
    parser.add_argument("--fps", type=int, default=20)
    args = parser.parse_args()

    os.makedirs(OUT, exist_ok=True)
    display = f":{300 + random.randrange(100)}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    demo = None
    try:
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), 10, "the X server")
        env = dict(os.environ, DISPLAY=display)
        player_log = os.path.join(OUT, "player.log")
        if os.path.exists(player_log):
            os.remove(player_log)
        stdout_log = os.path.join(OUT, "service", "stdout.log")
        if os.path.exists(stdout_log):
            os.remove(stdout_log)
        demo = subprocess.Popen([os.path.join(ROOT, "run"), "demo", "--for", str(60 * (args.window + 9))],
                                env=env, stdout=open(os.path.join(OUT, "switch-demo.log"), "w"),
                                stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(lambda: "ON SCREEN" in read(player_log), 1800, "the first slide")
        base = re.search(r"^listening on (\S+)", read(stdout_log), re.M).group(1)
        admin = Admin(base, read(os.path.join(OUT, "service", "admin.key")).strip())

        screens = admin.call("GET", "/admin/screens")
        paired = [s for s in screens if s.get("playlist")]
        code = (paired or screens)[0]["code"]
        demo_list = admin.call("GET", "/admin/playlists/demo")
        pictures = [s for s in demo_list[1:] if str(s.get("type", "")).startswith("image/")]
        admin.call("PUT", "/admin/playlists/switch-check", [demo_list[0]] + list(reversed(pictures)))

        now = datetime.datetime.now()
        # Without the real-time channel the player keeps a schedule plan for 4 minutes: a window
        # closer than that would be seen late.
        start = (now + datetime.timedelta(minutes=5)).replace(second=0, microsecond=0)
        end = start + datetime.timedelta(minutes=args.window)
        fmt = "%Y-%m-%d %H:%M:%S"
        admin.call("PUT", f"/admin/screens/{code}/schedules",
                   [{"start": start.strftime(fmt), "end": end.strftime(fmt), "playlist": "switch-check"}])
        print(f"screen {code}: window {start:%H:%M:%S}-{end:%H:%M:%S} playing {len(pictures)} pictures in reverse")

        ok_in, text_in = check_switch("into the window", display, start, args.fps, player_log, "Triggering slideshow...")
        print(text_in, flush=True)
        ok_out, text_out = check_switch("back to normal", display, end, args.fps, player_log, "Triggering fallback API call...")
        print(text_out, flush=True)
        return 0 if ok_in and ok_out else 1
    finally:
        if demo:
            try:
                os.killpg(demo.pid, 15)
            except ProcessLookupError:
                pass
            demo.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
