"""Scenario 2: deeply nested JSON answered at every place the player reads JSON from the server.

Each case starts a fresh player; the fake server answers one endpoint with a reply nested 400,000
deep (arrays, objects, or {"ok":DEEP,"token":"x"}, an object that grows after its deep value) and
everything else normally. The verdict: the player is alive well after the hostile reply went out
and a picture reaches the screen after it."""
import datetime
import os
import time

import clips
from fake_server import Reply
from harness import Check, Player

NAME = "2"
TITLE = "deeply nested JSON at every parse site"
DEPTH = 400_000


def deep(shape, depth=DEPTH):
    if shape == "arrays":
        return "[" * depth + "]" * depth
    if shape == "objects":
        return '{"a":' * depth + "0" + "}" * depth
    if shape == "ok+token":
        return '{"ok":' + "[" * depth + "]" * depth + ',"token":"x"}'
    raise ValueError(shape)


def local(t):
    return datetime.datetime.fromtimestamp(t).strftime("%Y-%m-%d %H:%M:%S")


def asked_minute(req):
    """The local minute a status or time-stamped request asks about, as epoch seconds."""
    try:
        d = datetime.datetime.strptime(req.query["date"] + req.query["hour"].zfill(2) + req.query["min"].zfill(2),
                                       "%Y%m%d%H%M")
    except (KeyError, ValueError):
        return None
    return d.timestamp()


# site: (what it is, which request gets the hostile reply, extra behaviour)
SITES = {
    "tv_token": "device token (POST /tv_token.php)",
    "status": "minute status check (/status.php)",
    "plan": "schedule plan (/status.php?windows=1)",
    "first_fetch": "first playlist fetch (/function_slider.php at start)",
    "refresh": "playlist refresh (/function_slider.php)",
    "timed": "time-stamped playlist on joining a schedule (/function_slider.php&date&hour&min)",
    "upcoming": "upcoming schedule prefetch (/function_slider.php&date&hour&min, about 60 s in)",
    "wide120k": "playlist refresh, 120-KB reply",
}


def hostile_request(site, req, state):
    """Whether this request is the one that gets the hostile reply."""
    if site == "tv_token":
        return req.path == "/tv_token.php"
    if site == "status":
        return req.path == "/status.php" and req.query.get("windows") != "1"
    if site == "plan":
        return req.path == "/status.php" and req.query.get("windows") == "1"
    if req.path != "/function_slider.php":
        return False
    if site in ("timed", "upcoming"):
        return req.has_time()
    if req.has_time():
        return False
    state["plain"] = state.get("plain", 0) + 1
    if site == "first_fetch":
        return state["plain"] == 1
    return state["plain"] > 1  # refresh, wide120k: every plain fetch after the first


def playlist_for(url):
    return [{"orientation": "H", "default_autorefresh": "900"},
            {"url": url + "/media/deep-a.jpg", "type": "image/jpeg", "data_timing": "3"},
            {"url": url + "/media/deep-b.jpg", "type": "image/jpeg", "data_timing": "3"}]


def run_case(ctx, site, shape, body, budget):
    state = {"served": []}
    playlist = []
    started = time.time()

    def route(req):
        if hostile_request(site, req, state):
            state["served"].append(time.time())
            return Reply.raw_json(body)
        if req.path == "/status.php":
            if req.query.get("windows") == "1":
                return Reply(404, "no plans here")
            m = asked_minute(req)
            now = time.time()
            if site == "timed":
                return Reply.json({"start_datetime": local(now - 60), "end_datetime": local(now + 1800)})
            if site == "upcoming" and m is not None and m >= now + 120:
                start = (int(now) // 60 + 4) * 60
                return Reply.json({"start_datetime": local(start), "end_datetime": local(start + 1800)})
            return Reply.json({"no_data": "0"})
        if req.path == "/function_slider.php":
            return Reply.json(playlist)
        return None

    server = ctx.server(route)
    playlist.extend(playlist_for(server.url))
    player = Player(ctx, f"s2-{site}-{shape.replace(',', '')}", server.url)
    if site != "tv_token":
        player.seed_token()
    label = f"{SITES[site]}, {shape}"
    wait_first = 100 if site == "upcoming" else 40
    try:
        player.start()
        t0 = time.time()
        while not state["served"] and time.time() - t0 < wait_first and player.alive() and not budget.over():
            time.sleep(0.2)
        if not state["served"]:
            return Check(NAME, label, False, f"the player never asked for it within {time.time() - t0:.0f} s "
                                             f"(player {player.how_it_ended()}); last lines: {player.tail(2)}")
        served = state["served"][0]
        # A crash follows the parse at once; a picture after the reply shows the slideshow goes on.
        # After a failed first fetch the pairing flow retries 10 s later.
        settle = 25 if site == "first_fetch" else 15
        end = served + settle
        while time.time() < end and player.alive():
            time.sleep(0.3)
        alive = player.alive()
        ended = player.how_it_ended()
        pictures = [t for t, i in player.shown(served)]
    finally:
        player.stop()
        server.stop()
    size = len(body)
    if alive and pictures:
        times = len(state["served"])
        return Check(NAME, label, True, f"{size // 1000} KB reply served {served - started:.1f} s after start"
                                        + (f" ({times} times)" if times > 1 else "")
                                        + f"; alive {settle} s later, {len(pictures)} picture(s) shown after it")
    why = f"player {ended} {time.time() - served:.1f} s after the {size // 1000} KB reply" if not alive else \
        f"alive but no picture shown in the {settle} s after the reply"
    crash = [line for _, line in player.lines if "Assertion" in line or "Segmentation" in line
             or "stack" in line.lower()][:1]
    return Check(NAME, label, False, why + (f"; {crash[0][:120]}" if crash else "")
                 + f"; last lines: {[l[:80] for l in player.tail(2)]}")


def run(ctx, budget):
    for name, colour in (("deep-a.jpg", "0x3050a0"), ("deep-b.jpg", "0xa05030")):
        clips.picture(os.path.join(ctx.media, name), colour)
    checks = []
    bodies = {shape: deep(shape) for shape in ("arrays", "objects", "ok+token")}
    cases = [(site, shape) for site in SITES if site != "wide120k" for shape in bodies]
    cases.append(("wide120k", "60,000 nested arrays"))
    if ctx.cases:
        cases = [c for c in cases if any(w in f"{c[0]} {c[1]}" for w in ctx.cases)]
    for site, shape in cases:
        if budget.over():
            checks.append(Check(NAME, f"{SITES[site]}, {shape}", "SKIP", "the scenario's time budget ran out"))
            continue
        body = deep("arrays", 60_000) if site == "wide120k" else bodies[shape]
        check = run_case(ctx, site, shape, body, budget)
        check.show()
        checks.append(check)
    return checks

