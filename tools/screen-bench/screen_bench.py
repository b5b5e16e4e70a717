#!/usr/bin/env python3
"""The player on a real (virtual) screen: what a slideshow of pictures costs.

Generates pictures, serves them through the reference service as a playlist of one transition,
lets the player pair and fill its media cache once (offscreen), then plays it for a while on an
X server (Xvfb) of the chosen size and prints, per build:
  fps in transitions and the worst frame gap (frames counted from the scene graph's render-loop
  timing lines, the same for every build), CPU-seconds per transition, CPU on stills, CPU on
  average, PSS (peak and at the end) and the time from start to the first picture.

  screen_bench.py --build build-release [--build OTHER ...] [--transition crossfade]
                  [--seconds 60] [--size 1920x1080] [--pictures 10] [--slide-seconds 5]
                  [--env KEY=VALUE ...]   (for every build; a build may carry its own: DIR:KEY=VALUE,...)
                  [--server-down] [--first-picture-runs N]
Several builds run one after the other on the same content, and one table compares them.

--transition all gives every slide the next name of the transition catalogue in turn, so a run of
a few minutes passes through every family; the table then takes fps from the player's own
per-transition lines, and a memory line gives PSS over the run (start, peak, end and its slope).
--server-down plays with the reference service stopped (the saved playlist and the media cache
only); --first-picture-runs N starts each build N times more with the service down and prints the
time to its first picture for each start (builds taking turns, so a slow moment hits all alike).
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HZ = os.sysconf("SC_CLK_TCK")
FRAME_RE = re.compile(r"(?:Frame rendered with '\w+' renderloop|syncAndRender: frame rendered) in (\d+)\s*ms")
OWN_FRAME_RE = re.compile(r"Transition (\S+): (\d+) frames in (\d+) ms, ([0-9.]+) fps, worst gap (\d+) ms")


CATALOGUE_RE = re.compile(r'\{"(\w+)", \d+, TransitionFamily::(\w+)\}')


def catalogue_names():
    """The transition catalogue of the source tree, in its order: [(name, family)]."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "transitions",
                          "transition_catalogue.cpp")
    with open(source) as f:
        return CATALOGUE_RE.findall(f.read())


def make_pictures(folder, count, size):
    w, h = size
    colours = ["0x1f77b4", "0xff7f0e", "0x2ca02c", "0xd62728", "0x9467bd", "0x8c564b", "0xe377c2",
               "0x7f7f7f", "0xbcbd22", "0x17becf"]
    names = []
    for i in range(count):
        name = f"pic{i + 1:02d}.jpg"
        c0, c1 = colours[i % len(colours)], colours[(i + 3) % len(colours)]
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"gradients=s={w}x{h}:c0={c0}:c1={c1}:seed={i + 1}:d=1",
                        "-vf", f"noise=alls={8 + 3 * i}:allf=u", "-frames:v", "1", "-q:v", "3",
                        os.path.join(folder, name)], check=True)
        names.append(name)
    return names


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    def __init__(self, binary, data, port, demo):
        self.out = open(os.path.join(data, "svc.out"), "w")
        args = [binary, "serve", "--listen", f"127.0.0.1:{port}", "--data", data] + (["--demo"] if demo else [])
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=subprocess.STDOUT)
        # The first start with demo content makes its videos, which takes a while on a busy machine.
        for _ in range(1200):
            if "listening on" in open(os.path.join(data, "svc.out")).read():
                return
            time.sleep(0.1)
        raise SystemExit("the reference service did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def player_env(home, port, extra):
    env = dict(os.environ)
    url = f"http://127.0.0.1:{port}"
    env.update({"QUILLBEAM_HOME": home, "QUILLBEAM_APP_SERVER": url, "QUILLBEAM_STATUS_SERVER": url,
                "QUILLBEAM_SERVICE_DOMAIN": "127.0.0.1", "QUILLBEAM_DIAGNOSIS_HOST": "localhost",
                "QUILLBEAM_DIAGNOSIS_IP": "127.0.0.1",
                "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true"})
    env.update(extra)
    return env


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / HZ
    except (OSError, IndexError, ValueError):
        return None


def pss_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def prepare(work, service_bin, player_bin, pictures, transitions, slide_seconds, env_extra):
    """Pairs a screen, gives it the playlist and lets one offscreen run cache every picture.
    One slide per transition name (pictures taken in turn), at least one per picture."""
    data = os.path.join(work, "svc")
    os.makedirs(os.path.join(data, "media"), exist_ok=True)
    for p in pictures:
        shutil.copy(p, os.path.join(data, "media"))
    port = free_port()
    svc = Service(service_bin, data, port, demo=True)
    try:
        url = f"http://127.0.0.1:{port}"
        head = {"orientation": "H", "global_autorefresh": "300", "default_autorefresh": "900", "autorefresh": "0",
                "counter": "no", "account_type": "bench", "provider_id": "bench", "expire_date": "no"}
        count = max(len(pictures), len(transitions))
        slides = [{"url": f"{url}/media/{os.path.basename(pictures[i % len(pictures)])}", "type": "image/jpeg",
                   "data_timing": str(slide_seconds), "transition": transitions[i % len(transitions)],
                   "medianame": os.path.basename(pictures[i % len(pictures)]), "media_id": f"b{i}"}
                  for i in range(count)]
        playlist = os.path.join(work, "playlist.json")
        with open(playlist, "w") as f:
            json.dump([head] + slides, f)
        subprocess.run([service_bin, "admin", "--server", url, "--key-file", os.path.join(data, "admin.key"),
                        "playlist", "demo", playlist], check=True, stdout=subprocess.DEVNULL)
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        env = player_env(home, port, env_extra)
        env["QT_QPA_PLATFORM"] = "offscreen"
        log = open(os.path.join(work, "warm.log"), "w")
        player = subprocess.Popen([player_bin], env=env, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + 30 + len(pictures) * (slide_seconds + 2)
        while time.time() < deadline:
            if open(os.path.join(work, "warm.log"), errors="replace").read().count("ON SCREEN") > len(pictures):
                break
            time.sleep(0.5)
        else:
            print(f"warning: the warm-up run did not play the list through (see {work}/warm.log)", file=sys.stderr)
        player.terminate()
        player.wait()
    finally:
        svc.stop()
    return port


def start_xvfb(size, number):
    display = f":{number}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", f"{size[0]}x{size[1]}x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
            break
        time.sleep(0.1)
    return display, xvfb


def play(work, service_bin, player_bin, port, seconds, size, env_extra, server_down=False, until_first=False,
         log_name="play.log", display=None):
    """The timed run on its own Xvfb (or on `display`, left running): lines with their arrival
    times, CPU and PSS samples. With until_first the run ends at the first picture."""
    xvfb = None
    if display is None:
        display, xvfb = start_xvfb(size, 200 + os.getpid() % 500)
    svc = None if server_down else Service(service_bin, os.path.join(work, "svc"), port, demo=False)
    env = player_env(os.path.join(work, "home"), port, env_extra)
    env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"})
    lines, samples = [], []
    t0 = time.monotonic()
    player = subprocess.Popen([player_bin], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def read():
        for raw in player.stdout:
            lines.append((time.monotonic() - t0, raw.decode("utf-8", "replace").rstrip("\n")))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    next_pss = 0.0
    try:
        while time.monotonic() - t0 < seconds and player.poll() is None:
            if until_first and any("ON SCREEN" in line for _, line in list(lines)):
                break
            now = time.monotonic() - t0
            cpu = cpu_seconds(player.pid)
            # What the X server spends putting the player's frames on its screen (its own
            # server only).
            server_cpu = cpu_seconds(xvfb.pid) if xvfb else None
            pss = None
            if now >= next_pss:
                pss, next_pss = pss_mb(player.pid), now + 1.0
            samples.append((now, cpu, pss, server_cpu))
            time.sleep(0.1)
    finally:
        player.send_signal(signal.SIGTERM)
        try:
            player.wait(10)
        except subprocess.TimeoutExpired:
            player.kill()
            player.wait()
        reader.join(5)
        if svc:
            svc.stop()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
    with open(os.path.join(work, log_name), "w") as f:
        for t, line in lines:
            f.write(f"{t:9.3f} {line}\n")
    return lines, samples


def cpu_at(samples, t, index=1):
    """CPU-seconds used by time t, interpolated between samples (index 1: the player's,
    3: the X server's)."""
    prev = None
    for s in samples:
        if s[index] is None:
            continue
        if s[0] >= t:
            if prev is None:
                return s[index]
            span = s[0] - prev[0]
            return prev[index] + (s[index] - prev[index]) * ((t - prev[0]) / span if span > 0 else 1)
        prev = s
    return prev[index] if prev else 0.0


def summarise(lines, samples, duration_s, warmup_s):
    shown = [t for t, line in lines if "ON SCREEN" in line]
    frames = [t for t, line in lines if FRAME_RE.search(line)]
    own = [(t, OWN_FRAME_RE.search(line)) for t, line in lines if OWN_FRAME_RE.search(line)]
    first = shown[0] if shown else None
    # Transitions: from each picture after the first (its transition starts as it is put on screen;
    # the line comes with the frame after) over the transition's duration.
    windows = [(t - 0.02, t - 0.02 + duration_s) for t in shown[1:] if t >= warmup_s]
    windows = [w for w in windows if w[1] <= samples[-1][0]]
    fps, gaps, cpu, server_cpu = [], [], [], []
    has_server = any(s[3] is not None for s in samples)
    for a, b in windows:
        inside = [t for t in frames if a <= t <= b]
        fps.append(len(inside) / (b - a))
        marks = [a] + inside + [b]
        gaps.append(max(y - x for x, y in zip(marks, marks[1:])) * 1000)
        cpu.append(cpu_at(samples, b) - cpu_at(samples, a))
        if has_server:
            server_cpu.append(cpu_at(samples, b, 3) - cpu_at(samples, a, 3))
    # Stills: from half a second after a transition to just before the next picture.
    still_cpu, still_time = 0.0, 0.0
    for (a, b), nxt in zip(windows, [w[0] for w in windows[1:]] + [samples[-1][0]]):
        s, e = b + 0.5, nxt - 0.3
        if e > s:
            still_cpu += cpu_at(samples, e) - cpu_at(samples, s)
            still_time += e - s
    valid = [s for s in samples if s[1] is not None]
    start = next((s for s in valid if s[0] >= warmup_s), valid[0])
    pss = [s[2] for s in samples if s[2] is not None]
    timed_pss = [(s[0], s[2]) for s in samples if s[2] is not None and s[0] >= warmup_s]
    own_fps = [float(m.group(4)) for _, m in own if _ >= warmup_s]
    return {
        "own_fps": sum(own_fps) / len(own_fps) if own_fps else None,
        "own_fps_worst": min(own_fps) if own_fps else None,
        "own_worst_gap_ms": max((int(m.group(5)) for t, m in own if t >= warmup_s), default=None),
        "own_count": len(own_fps),
        "own_below_50": sorted({m.group(1) for t, m in own if t >= warmup_s and float(m.group(4)) < 50}),
        "pss_over_time": pss_over_time(timed_pss),
        "transitions": len(windows),
        "fps": sum(fps) / len(fps) if fps else None,
        "fps_worst": min(fps) if fps else None,
        "worst_gap_ms": max(gaps) if gaps else None,
        "cpu_s_per_transition": sum(cpu) / len(cpu) if cpu else None,
        "server_cpu_s_per_transition": sum(server_cpu) / len(server_cpu) if server_cpu else None,
        "cpu_still_pct": 100 * still_cpu / still_time if still_time else None,
        "cpu_avg_pct": 100 * (valid[-1][1] - start[1]) / (valid[-1][0] - start[0]) if len(valid) > 1 else None,
        "pss_peak_mb": max(pss) if pss else None,
        "pss_end_mb": pss[-1] if pss else None,
        "first_picture_s": first,
        "own_lines": [m.group(0) for _, m in own][:3],
    }


def pss_over_time(points):
    """Start, peak and end PSS of the run after its warm-up, and the slope of a straight line
    fitted through the samples (MB per minute); a few samples over the run for the eye."""
    if len(points) < 2:
        return None
    n = len(points)
    mt = sum(t for t, _ in points) / n
    mp = sum(p for _, p in points) / n
    var = sum((t - mt) ** 2 for t, _ in points)
    slope = 60 * sum((t - mt) * (p - mp) for t, p in points) / var if var else 0.0
    # The second half alone: growth that goes on after the caches have filled.
    late = points[n // 2:]
    lt = sum(t for t, _ in late) / len(late)
    lp = sum(p for _, p in late) / len(late)
    lvar = sum((t - lt) ** 2 for t, _ in late)
    late_slope = 60 * sum((t - lt) * (p - lp) for t, p in late) / lvar if lvar else 0.0
    marks = [points[min(n - 1, round(i * (n - 1) / 10))] for i in range(11)]
    return {"start": points[0][1], "peak": max(p for _, p in points), "end": points[-1][1],
            "slope": slope, "late_slope": late_slope, "marks": marks}


def fmt(v, form):
    return "—" if v is None else format(v, form)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", required=True,
                    help="build folder with host/quillbeam and service/quillbeam-service; "
                         "DIR:KEY=VALUE,... adds environment for that build")
    ap.add_argument("--transition", default="crossfade")
    ap.add_argument("--duration-ms", type=int, default=1400, help="the transition's duration")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--warmup", type=float, default=8)
    ap.add_argument("--size", default="1920x1080")
    ap.add_argument("--pictures", type=int, default=10)
    ap.add_argument("--slide-seconds", type=int, default=5)
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--keep", help="keep the work folders here")
    ap.add_argument("--server-down", action="store_true", help="play with the reference service stopped")
    ap.add_argument("--first-picture-runs", type=int, default=0,
                    help="then start each build this many times with the service down, to its first picture")
    args = ap.parse_args()
    every = args.transition == "all"
    transitions = [name for name, _ in catalogue_names()] if every else [args.transition]
    size = tuple(int(x) for x in args.size.split("x"))
    common = dict(kv.split("=", 1) for kv in args.env)
    root = args.keep or tempfile.mkdtemp(prefix="screen-bench.")
    os.makedirs(root, exist_ok=True)
    content = os.path.join(root, "content")
    os.makedirs(content, exist_ok=True)
    pictures = [os.path.join(content, n) for n in make_pictures(content, args.pictures, size)]
    results = []
    for n, build_arg in enumerate(args.build):
        folder, _, extra = build_arg.partition(":")
        env = dict(common)
        env.update(dict(kv.split("=", 1) for kv in extra.split(",") if kv))
        folder = os.path.abspath(folder)
        service_bin = os.path.join(folder, "service", "quillbeam-service")
        player_bin = os.path.join(folder, "host", "quillbeam")
        work = os.path.join(root, f"run{n}")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        print(f"==> {build_arg}: preparing", file=sys.stderr)
        port = prepare(work, service_bin, player_bin, pictures, transitions, args.slide_seconds, env)
        print(f"==> {build_arg}: playing {args.seconds:.0f} s on {args.size}"
              + (" with the service down" if args.server_down else ""), file=sys.stderr)
        lines, samples = play(work, service_bin, player_bin, port, args.seconds, size, env, args.server_down)
        r = summarise(lines, samples, args.duration_ms / 1000, args.warmup)
        r.update(work=work, port=port, env=env, player=player_bin, service=service_bin, starts=[])
        r["build"] = build_arg
        renderer = next((line for _, line in lines if "Renderer:" in line), "")
        r["renderer"] = renderer.split("Renderer:", 1)[1].strip() if renderer else "(not said)"
        results.append(r)
    # The starts share one X server that is up before them, as a device's display server is; a
    # first start of each build is not counted (it fills the disk cache and the server's keymap).
    load_before_starts = None
    if args.first_picture_runs:
        load_before_starts = os.getloadavg()
        display, xvfb = start_xvfb(size, 700 + os.getpid() % 200)
        try:
            for k in range(args.first_picture_runs + 1):
                for r in results:
                    print(f"==> {r['build']}: start {k} of {args.first_picture_runs}, service down", file=sys.stderr)
                    lines, _ = play(r["work"], r["service"], r["player"], r["port"], 30, size, r["env"],
                                    server_down=True, until_first=True, log_name=f"start{k}.log", display=display)
                    if k > 0:
                        r["starts"].append(next((t for t, line in lines if "ON SCREEN" in line), None))
        finally:
            xvfb.terminate()
            xvfb.wait()
    load = os.getloadavg()
    print(f"\n{args.transition}, {args.pictures} pictures x {args.slide_seconds} s, {args.size}, "
          f"{args.seconds:.0f} s each (first {args.warmup:.0f} s left out); CPU in % of one core")
    print("| build | renderer | fps in transitions (worst) | worst gap ms | CPU-s per transition | "
          "X server CPU-s per transition | CPU on stills % | CPU average % | PSS peak / end MB | first picture s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        print(f"| {r['build']} | {r['renderer'][:60]} | {fmt(r['fps'], '.1f')} ({fmt(r['fps_worst'], '.1f')}) | "
              f"{fmt(r['worst_gap_ms'], '.0f')} | {fmt(r['cpu_s_per_transition'], '.2f')} | "
              f"{fmt(r.get('server_cpu_s_per_transition'), '.2f')} | "
              f"{fmt(r['cpu_still_pct'], '.1f')} | {fmt(r['cpu_avg_pct'], '.1f')} | "
              f"{fmt(r['pss_peak_mb'], '.0f')} / {fmt(r['pss_end_mb'], '.0f')} | {fmt(r['first_picture_s'], '.2f')} |")
    print(f"load average at the end: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    if every:
        print("\n| build | transitions run | fps, mean of the player's lines (worst) | worst gap ms | below 50 fps |")
        print("|---|---|---|---|---|")
        for r in results:
            print(f"| {r['build']} | {r['own_count']} | {fmt(r['own_fps'], '.1f')} ({fmt(r['own_fps_worst'], '.1f')}) | "
                  f"{fmt(r['own_worst_gap_ms'], 'd')} | {', '.join(r['own_below_50']) or '—'} |")
    for r in results:
        m = r["pss_over_time"]
        if m:
            print(f"PSS {r['build']}: start {m['start']:.0f}, peak {m['peak']:.0f}, end {m['end']:.0f} MB; "
                  f"slope {m['slope']:+.2f} MB/min over the run, {m['late_slope']:+.2f} MB/min over its second half")
            print("    " + "  ".join(f"{t:.0f}s:{p:.0f}" for t, p in m["marks"]))
    for r in results:
        if r["starts"]:
            timed = sorted(t for t in r["starts"] if t is not None)
            median = timed[len(timed) // 2] if timed else None
            print(f"first picture, service down, {r['build']}: "
                  + ", ".join(fmt(t, '.2f') for t in r["starts"]) + f" s (median {fmt(median, '.2f')})")
    if load_before_starts:
        print("load average before the starts: " + " ".join(f"{v:.2f}" for v in load_before_starts))
    for r in results:
        for line in r["own_lines"]:
            print(f"  {r['build']}: {line}")
    print(f"\nlogs: {root}")


if __name__ == "__main__":
    main()
