"""Scenario 3: a playlist of 100,000 picture slides (about 6.6 MB).

The fake server answers every /media/p/N.jpg with one of ten small pictures. A run with 10 slides
first gives the time to the first picture to compare with. Verdict: the first picture of the big
list is shown within a few seconds (and not much later than with 10 slides), and pictures keep
changing: distinct slides shown over 60 s."""
import json
import os
import time

import clips
from fake_server import Reply
from harness import Check, Player

NAME = "3"
TITLE = "100,000 slides"
SLIDES = 100_000
SLIDE_SECONDS = 3
WATCH = 60
FIRST_LIMIT = 10.0


def playlist_text(base, count):
    head = {"orientation": "H", "default_autorefresh": "900"}
    # Short keys and addresses keep the reply under the player's 8-MiB limit for replies.
    slides = [{"url": f"{base}/p/{i}.jpg", "type": "image/jpeg", "data_timing": SLIDE_SECONDS}
              for i in range(count)]
    return json.dumps([head] + slides, separators=(",", ":"))


def one_run(ctx, count, watch, budget):
    pictures = [os.path.join(ctx.media, f"many-{i}.jpg") for i in range(10)]
    for i, p in enumerate(pictures):
        clips.picture(p, f"0x{(i * 37) % 256:02x}{(i * 91) % 256:02x}{(i * 53) % 256:02x}", size="480x270")
    blobs = [open(p, "rb").read() for p in pictures]
    holder = {}

    def route(req):
        if req.path.startswith("/p/"):
            try:
                n = int(req.path.rsplit("/", 1)[1].split(".")[0])
            except ValueError:
                return Reply(404, "no")
            return Reply(200, blobs[n % 10], "image/jpeg")
        if req.path == "/function_slider.php":
            return Reply.raw_json(holder["text"])
        return None

    server = ctx.server(route)
    holder["text"] = playlist_text(server.url, count)
    player = Player(ctx, f"s3-{count}", server.url)
    player.seed_token()
    try:
        player.start()
        started = player.started_at
        first = player.wait_for(r"ON SCREEN \(image\)", min(watch, budget.left()), budget=budget)
        end = (first[0] if first else time.time()) + watch
        while time.time() < end and player.alive() and not budget.over():
            time.sleep(1)
        shown = player.shown(first[0] if first else started)
        shown = [(t, i) for t, i in shown if first and t <= first[0] + watch]
        cpu = player.cpu_seconds()
        ended = player.how_it_ended()
    finally:
        player.stop()
        server.stop()
    return {"first": (first[0] - started) if first else None, "distinct": len({i for _, i in shown}),
            "shown": len(shown), "cpu": cpu, "ended": ended, "bytes": len(holder["text"]),
            "elapsed": time.time() - started}


def run(ctx, budget):
    checks = []
    small = one_run(ctx, 10, 15, budget)
    big = one_run(ctx, SLIDES, WATCH, budget)
    expected = WATCH // (SLIDE_SECONDS + 2)
    base = f"{small['first']:.1f} s" if small["first"] is not None else "never"
    if big["first"] is None:
        evidence = (f"{SLIDES} slides ({big['bytes'] / 1e6:.1f} MB): no picture in {big['elapsed']:.0f} s "
                    f"(10 slides: {base}); player {big['ended']}, {big['cpu'] or 0:.0f} s CPU")
        checks.append(Check(NAME, "first picture", False, evidence))
    else:
        ok = big["first"] <= max(FIRST_LIMIT, 2 * (small["first"] or 0))
        checks.append(Check(NAME, "first picture", ok,
                            f"{SLIDES} slides ({big['bytes'] / 1e6:.1f} MB): first picture {big['first']:.1f} s "
                            f"after start (10 slides: {base}; limit {FIRST_LIMIT:.0f} s)"))
    checks.append(Check(NAME, "pictures keep changing", big["distinct"] >= expected,
                        f"{big['distinct']} distinct slides shown in {WATCH} s of {SLIDE_SECONDS}-s slides "
                        f"(wanted at least {expected}); {big['cpu'] or 0:.0f} s CPU; player {big['ended']}"))
    return checks
