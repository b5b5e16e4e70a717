#!/usr/bin/env python3
"""What the length of the playlist costs the player: time to its first picture and the stalls of
its UI thread, with playlists of different lengths, through the reference service.

For every build and every length: the reference service gets a playlist of that many picture
slides (ten pictures, each slide its own address, so every slide is a download of its own); a
fresh player pairs with a one-slide playlist and is stopped once that picture is up; the screen is
then given the long playlist and the player started again, on Xvfb, for --seconds. The player is
tools/download-bench/probe_player.cpp: the shipped player with a 1-ms timer on its UI thread that
reports every gap between its ticks over 20 ms.

Printed per run: time from start to the first picture of the long playlist, pictures shown, the
longest UI-thread stall over the whole run and after the first picture, the stalls over 50 ms, and
the CPU-seconds the player used.

  download_bench.py --build build-bench [--build OTHER ...] [--slides 10,100000] [--seconds 60]
                    [--keep DIR] [--wrap 'perf record -g -o FILE --']
"""
import argparse
import json
import os
import re
import shlex
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HZ = os.sysconf("SC_CLK_TCK")
PROBE_RE = re.compile(r"stall-probe: (\d+) ([0-9.]+)")
BODY_LIMIT = 8 * 1024 * 1024  # what the player reads of a server reply
HEADER = {"orientation": "H", "global_autorefresh": "300", "default_autorefresh": "900", "autorefresh": "0",
          "counter": "no", "account_type": "bench", "provider_id": "bench", "expire_date": "no"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_pictures(folder, count):
    names = []
    for i in range(count + 1):
        name = f"p{i}.jpg" if i < count else "pairing.jpg"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=s=1920x1080:d=1,hue=h={i * 36}", "-frames:v", "1", "-q:v", "4",
                        os.path.join(folder, name)], check=True)
        names.append(name)
    return names


class Service:
    def __init__(self, binary, data, port):
        self.data = data
        self.base = f"http://127.0.0.1:{port}"
        self.out = open(os.path.join(data, "svc.out"), "w")
        self.proc = subprocess.Popen([binary, "serve", "--listen", f"127.0.0.1:{port}", "--data", data],
                                     stdout=self.out, stderr=subprocess.STDOUT)
        for _ in range(600):
            if "listening on" in open(os.path.join(data, "svc.out")).read():
                break
            time.sleep(0.1)
        else:
            raise SystemExit("the reference service did not start")
        self.key = open(os.path.join(data, "admin.key")).read().strip()

    def admin(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Authorization": "Bearer " + self.key,
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read() or b"null")

    def put_playlist(self, name, slides):
        """Stores the playlist; past the admin interface's own limit, straight into the store."""
        self.admin("PUT", f"/admin/playlists/{name}", [HEADER] + slides[:1])
        body = json.dumps([HEADER] + slides, separators=(",", ":"))
        db = sqlite3.connect(os.path.join(self.data, "service.db"), timeout=30)
        with db:
            db.execute("UPDATE playlists SET body = ? WHERE name = ?", (body, name))
        db.close()
        return len(body)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def player_env(home, base, extra):
    env = dict(os.environ)
    env.update({"QUILLBEAM_HOME": home, "QUILLBEAM_APP_SERVER": base, "QUILLBEAM_STATUS_SERVER": base,
                "QUILLBEAM_SERVICE_DOMAIN": "127.0.0.1", "QUILLBEAM_DIAGNOSIS_HOST": "localhost",
                "QUILLBEAM_DIAGNOSIS_IP": "127.0.0.1"})
    env.update(extra)
    return env


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / HZ
    except (OSError, IndexError, ValueError):
        return None


class Player:
    """The probe player with its output lines and their arrival times."""

    def __init__(self, binary, env, log_path, wrap=()):
        self.t0 = time.monotonic()
        self.lines = []
        self.log_path = log_path
        self.proc = subprocess.Popen([*wrap, binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.cpu = None

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append((time.monotonic() - self.t0, raw.decode("utf-8", "replace").rstrip("\n")))

    def shown(self):
        return [t for t, line in list(self.lines) if "ON SCREEN" in line]

    def stop(self):
        self.stopped_at = time.monotonic() - self.t0
        self.cpu = cpu_seconds(self.proc.pid)
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)
        with open(self.log_path, "w") as f:
            for t, line in self.lines:
                f.write(f"{t:9.3f} {line}\n")


def start_xvfb():
    for number in range(300 + os.getpid() % 300, 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            break
    display = f":{number}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            break
        time.sleep(0.1)
    return display, xvfb


def one_run(work, build, count, seconds, pictures, wrap=()):
    service_bin = os.path.join(build, "service", "quillbeam-service")
    player_bin = os.path.join(build, "tools", "download-bench-player")
    data = os.path.join(work, "svc")
    os.makedirs(os.path.join(data, "media"))
    for p in pictures:
        shutil.copy(p, os.path.join(data, "media"))
    svc = Service(service_bin, data, free_port())
    try:
        media = svc.base + "/media/"
        svc.put_playlist("pairing", [{"url": media + "pairing.jpg", "type": "image/jpeg"}])
        slides = [{"url": f"{media}p{i % 10}.jpg?n={i}", "type": "image/jpeg"} for i in range(count)]
        size = svc.put_playlist("bench", slides)
        if size > BODY_LIMIT:
            raise SystemExit(f"a playlist of {count} slides takes {size} bytes, over the player's {BODY_LIMIT}")

        # Pairing, offscreen: the screen gets its code and a saved one-slide playlist.
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = player_env(home, svc.base, {"QT_QPA_PLATFORM": "offscreen"})
        pairing = Player(player_bin, env, os.path.join(work, "pairing.log"))
        code = None
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and not pairing.shown():
            if code is None:
                waiting = [s for s in svc.admin("GET", "/admin/screens") if not s.get("claimed")]
                if waiting:
                    code = waiting[0]["code"]
                    svc.admin("POST", f"/admin/screens/{code}/pair", {"playlist": "pairing"})
            time.sleep(0.2)
        pairing.stop()
        if not pairing.shown():
            raise SystemExit(f"the player did not pair (see {pairing.log_path})")
        svc.admin("POST", f"/admin/screens/{code}/pair", {"playlist": "bench"})

        # The timed run: a start with the long playlist waiting on the server.
        display, xvfb = start_xvfb()
        try:
            env = player_env(home, svc.base, {"QT_QPA_PLATFORM": "xcb", "DISPLAY": display})
            player = Player(player_bin, env, os.path.join(work, "play.log"), wrap)
            while time.monotonic() - player.t0 < seconds and player.proc.poll() is None:
                time.sleep(0.2)
            player.stop()
        finally:
            xvfb.terminate()
            xvfb.wait()
    finally:
        svc.stop()

    shown = player.shown()
    first = shown[0] if shown else None
    stalls = []  # (seconds since the application started, ms)
    for _, line in player.lines:
        m = PROBE_RE.search(line)
        if m:
            stalls.append((int(m.group(1)) / 1000, float(m.group(2))))
    # The probe counts from the application object, a moment after the process started: its times
    # are lined up with the output by the first probe line's arrival.
    arrivals = [t for t, line in player.lines if PROBE_RE.search(line)]
    shift = (arrivals[0] - stalls[0][0]) if stalls else 0.0
    # A stall still under way when the run ended: the time since the probe last spoke.
    open_ms = (player.stopped_at - arrivals[-1]) * 1000 if arrivals else player.stopped_at * 1000
    if open_ms > 1100:
        stalls.append((player.stopped_at - shift, open_ms))
    after = [ms for at, ms in stalls if first is not None and at + shift > first]
    return {
        "count": count,
        "bytes": size,
        "first": first,
        "shown": len(shown),
        "worst": max((ms for _, ms in stalls), default=0.0),
        "worst_after": max(after, default=0.0),
        "over50": sum(1 for _, ms in stalls if ms > 50),
        "over50_after": sum(1 for ms in after if ms > 50),
        "cpu": player.cpu,
        "fallback": any("starting from saved playlist" in line for _, line in player.lines),
        "stuck": open_ms > 1100,
        "log": player.log_path,
    }


def fmt(v, form):
    return "—" if v is None else format(v, form)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", required=True,
                    help="build folder with service/quillbeam-service and tools/download-bench-player")
    ap.add_argument("--slides", default="10,100000", help="playlist lengths, comma-separated")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--keep", help="keep the work folders here")
    ap.add_argument("--wrap", default="",
                    help="a command the timed run's player is started under, e.g. 'perf record -g -o FILE --'")
    args = ap.parse_args()
    counts = [int(c) for c in args.slides.split(",")]
    root = args.keep or tempfile.mkdtemp(prefix="download-bench.")
    os.makedirs(root, exist_ok=True)
    content = os.path.join(root, "content")
    os.makedirs(content, exist_ok=True)
    pictures = [os.path.join(content, n) for n in make_pictures(content, 10)]
    results = []
    for b, build in enumerate(args.build):
        for count in counts:
            work = os.path.join(root, f"build{b}-{count}")
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            print(f"==> {build}: {count} slides, {args.seconds:.0f} s", file=sys.stderr)
            r = one_run(work, os.path.abspath(build), count, args.seconds, pictures, shlex.split(args.wrap))
            r["build"] = build
            results.append(r)
    print(f"\nfirst picture and UI-thread stalls, {args.seconds:.0f} s per run (10 s per slide)")
    print("| build | slides | playlist MB | first picture s | pictures shown | longest stall ms "
          "(after the first picture) | stalls > 50 ms (after) | CPU s |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        note = " (from the saved playlist)" if r["fallback"] else ""
        stuck = ", still stalled at the end" if r["stuck"] else ""
        print(f"| {r['build']} | {r['count']} | {r['bytes'] / 1e6:.1f} | {fmt(r['first'], '.2f')}{note} | "
              f"{r['shown']} | {r['worst']:.0f} ({r['worst_after']:.0f}){stuck} | {r['over50']} ({r['over50_after']}) | "
              f"{fmt(r['cpu'], '.1f')} |")
    load = os.getloadavg()
    print(f"load average at the end: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print(f"logs: {root}")


if __name__ == "__main__":
    main()
