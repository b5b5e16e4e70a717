#!/usr/bin/env python3
"""The player and the reference service tried as an attacker would, on loopback.

A fake server answers the Release player's endpoints with hostile content, the player runs under
its own Xvfb and QUILLBEAM_HOME with strace watching every file it opens, and each scenario ends
in PASS or FAIL lines with the evidence; a table sums them up at the end.

  1  hostile media addresses: file://, bare paths, edl://, av://lavfi (writing a file, reading
     one with drawtext, movie=), live file: playlists, HLS with file: segments, redirects to
     file:, for videos, live slides, pictures and the downloader
  2  deeply nested JSON at every place the player reads it (device token, status, schedule plan,
     playlist refresh, time-stamped playlist, schedule prefetch) and a 120-KB reply of 60,000 arrays
  3  a playlist of 100,000 pictures: first picture and pictures changing over 60 s
  4  a damaged media cache (a cached video cut short, replaced by a picture) across a restart
  5  rotated clips (1080p H.264 with a rotation tag): the player lives and shows them upright
  6  the reference service: the pairing door, code guessing, telling codes apart, a connection
     flood from one address, byte ranges

  hostile_check.py [--only 1,3] [--budget SECONDS | --budget 1=600,3=120] [--build build-release]
                   [--work DIR] [--keep]

Needs python3, strace and ffmpeg (installed with apt-get when missing and run as root); the player
and the service come from --build (./run build release). Exit status 0 when every check passed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import scen_cache  # noqa: E402
import scen_json  # noqa: E402
import scen_media  # noqa: E402
import scen_service  # noqa: E402
import scen_rotate  # noqa: E402
import scen_slides  # noqa: E402
from fake_server import FakeServer  # noqa: E402

SCENARIOS = {
    "1": (scen_media, 600),
    "2": (scen_json, 1200),
    "3": (scen_slides, 300),
    "4": (scen_cache, 400),
    "5": (scen_rotate, 300),
    "6": (scen_service, 300),
}
TOOLS = {"strace": "strace", "ffmpeg": "ffmpeg", "ffprobe": "ffmpeg", "Xvfb": "xvfb"}


class Context:
    def __init__(self, work, build):
        self.work = work
        self.build = build
        self.player_bin = os.path.join(build, "host", "quillbeam")
        self.service_bin = os.path.join(build, "service", "quillbeam-service")
        self.media = os.path.join(work, "media")
        os.makedirs(self.media, exist_ok=True)
        self.runtime_dir = os.path.join(work, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        self.xvfb = None
        self.servers = []

    def screen(self):
        if self.xvfb is None:
            self.xvfb = harness.Xvfb(log=open(os.path.join(self.work, "xvfb.log"), "w"))
        return self.xvfb

    def server(self, route=None, playlist=None):
        s = FakeServer(self.media, playlist=playlist, route=route)
        self.servers.append(s)
        return s

    def close(self):
        if self.xvfb:
            self.xvfb.stop()


def ensure_tools():
    missing = sorted({pkg for tool, pkg in TOOLS.items() if shutil.which(tool) is None})
    if not missing:
        return True
    if os.geteuid() != 0:
        print(f"missing tools: install the Debian packages {' '.join(missing)} (apt-get install {' '.join(missing)})",
              file=sys.stderr)
        return False
    print(f"==> Installing {' '.join(missing)}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], env=env, check=False)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing], env=env, check=False)
    return all(shutil.which(t) for t in TOOLS)


def parse_budgets(text):
    out = {}
    if not text:
        return out
    for part in text.split(","):
        if "=" in part:
            k, v = part.split("=", 1)
            out[k.strip()] = float(v)
        else:
            out["*"] = float(part)
    return out


def print_checks(checks):
    for c in checks:
        if not c.printed:
            c.show()


def summary(rows):
    print("\n==> Summary")
    name_w = max(len(f"{r.scenario} {r.name}") for r in rows)
    print(f"  {'check':{name_w}}  verdict")
    print(f"  {'-' * name_w}  -------")
    for r in rows:
        print(f"  {r.scenario + ' ' + r.name:{name_w}}  {r.status}")
    by = {}
    for r in rows:
        by.setdefault(r.scenario.split(".")[0], []).append(r.status)
    print()
    for s, statuses in by.items():
        verdict = "FAIL" if "FAIL" in statuses else ("PASS" if "PASS" in statuses else "SKIP")
        print(f"  scenario {s}: {verdict} ({statuses.count('PASS')} pass, {statuses.count('FAIL')} fail"
              + (f", {statuses.count('SKIP')} skip" if "SKIP" in statuses else "") + ")")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", help="scenarios to run, e.g. 1,3 (default: all)")
    ap.add_argument("--budget", help="seconds per scenario: one number for all, or 1=600,3=120")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build-release"),
                    help="the Release build folder (default: build-release)")
    ap.add_argument("--work", help="work folder (default: a new one in /tmp, kept when a check fails)")
    ap.add_argument("--cases", help="only the cases whose name holds one of these words (comma-separated), "
                                    "e.g. --cases tv_token,wide120k for scenario 2")
    ap.add_argument("--keep", action="store_true", help="keep the work folder even when everything passed")
    args = ap.parse_args()

    chosen = [s.strip() for s in args.only.split(",")] if args.only else list(SCENARIOS)
    unknown = [s for s in chosen if s not in SCENARIOS]
    if unknown:
        ap.error(f"unknown scenario {unknown}; choose from {', '.join(SCENARIOS)}")
    if not ensure_tools():
        return 2
    build = os.path.abspath(args.build)
    for binary in ("host/quillbeam", "service/quillbeam-service"):
        if not os.access(os.path.join(build, binary), os.X_OK):
            print(f"{build}/{binary} missing: build it with ./run build release", file=sys.stderr)
            return 2
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="qb-hostile-")
    os.makedirs(work, exist_ok=True)
    budgets = parse_budgets(args.budget)
    ctx = Context(work, build)
    ctx.cases = [w for w in (args.cases or "").split(",") if w]
    print(f"==> Work folder {work}; player {ctx.player_bin}")
    rows = []
    try:
        for s in chosen:
            module, default_budget = SCENARIOS[s]
            seconds = budgets.get(s, budgets.get("*", default_budget))
            print(f"\n==> Scenario {s}: {module.TITLE} (budget {seconds:.0f} s)", flush=True)
            if module is not scen_service:
                ctx.screen()
            started = time.monotonic()
            try:
                checks = module.run(ctx, harness.Budget(seconds))
            except Exception as e:
                traceback.print_exc()
                checks = [harness.Check(s, "harness", False, f"the scenario itself failed: {e}")]
            for srv in ctx.servers:
                srv.stop()
            ctx.servers = []
            print_checks(checks)
            print(f"  ({time.monotonic() - started:.0f} s)")
            rows += checks
    finally:
        ctx.close()
    summary(rows)
    failed = any(r.status == "FAIL" for r in rows)
    if failed or args.keep or args.work:
        print(f"\nEvidence (player logs, strace logs, screenshots) in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
