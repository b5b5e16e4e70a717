"""Scenario 4: a damaged media cache across a restart.

The player caches a video slide; while it is stopped the cached file is cut to a third, or
replaced by a picture; it starts again with the server up. Verdict: the server sees the video
fetched again, and the video plays to its end (pictures drawn, from the player's own line when it
lets a video go, against the clip's frame count)."""
import os
import re
import time

import clips
from harness import Check, Player

NAME = "4"
TITLE = "damaged media cache"
RELEASED_RE = re.compile(r"Video released: (\d+) pictures drawn, (\d+) replaced unseen")
CLIP = "cache-clip.mp4"


def find_cached(home, data):
    """The file under `home` holding exactly `data` (the cached copy of the clip)."""
    for root, _, files in os.walk(home):
        for name in files:
            path = os.path.join(root, name)
            try:
                if os.path.getsize(path) == len(data) and open(path, "rb").read() == data:
                    return path
            except OSError:
                pass
    return None


def variant(ctx, name, damage, budget):
    clip_path = os.path.join(ctx.media, CLIP)
    pic_path = os.path.join(ctx.media, "cache-pic.jpg")
    frames = clips.frame_count(clip_path) or 200
    data = open(clip_path, "rb").read()
    label = f"cached video {name}"

    def playlist(url):
        return [{"orientation": "H", "default_autorefresh": "900"},
                {"url": url + "/media/cache-pic.jpg", "type": "image/jpeg", "data_timing": "3"},
                {"url": url + "/media/" + CLIP, "type": "video/mp4", "data_timing": "0"}]

    server = ctx.server()
    server.playlist = playlist(server.url)
    try:
        first = Player(ctx, "s4-" + name.replace(" ", "-"), server.url)
        first.seed_token()
        first.start()
        cached = first.wait_for(r"🌐 Downloaded and cached in \d+ ms: .*" + re.escape(CLIP),
                                min(90, budget.left()), budget=budget)
        first.stop()
        if not cached:
            return [Check(NAME, label, False, f"the first run never cached the clip; last lines: {first.tail(3)}")]
        cached_file = find_cached(first.home, data)
        if not cached_file:
            return [Check(NAME, label, False, "the cached copy of the clip was not found under the player's home")]
        damage(cached_file, data, pic_path)
        size_after = os.path.getsize(cached_file)

        restart = time.time()
        second = Player(ctx, "s4-" + name.replace(" ", "-"), server.url)
        second.start()
        # The video slide plays once and is let go at the next slide change.
        released = second.wait_for(RELEASED_RE.pattern, min(60, budget.left()), since=restart, budget=budget)
        started = [line for t, line in second.since(restart) if "Player started playing" in line]
        errors = [line for t, line in second.since(restart) if "Error playing video" in line]
        ended = second.how_it_ended()
        second.stop()
    finally:
        server.stop()

    fetched = [r for r in server.seen("/media/" + CLIP, since=restart) if r.status in (200, 206)]
    checks = [Check(NAME, label + ": fetched again", bool(fetched),
                    f"cached file {size_after} of {len(data)} bytes; server saw {len(fetched)} request(s) for it "
                    f"after the restart" + (f" ({fetched[0].sent} bytes sent)" if fetched else ""))]
    if released:
        m = RELEASED_RE.search(released[1])
        seen = int(m.group(1)) + int(m.group(2))
        ok = seen >= 0.8 * frames
        evidence = (f"{seen} of the clip's {frames} pictures reached the screen"
                    + (f"; played from {started[0].rsplit(': ', 1)[-1][-60:]}" if started else ""))
    else:
        ok = False
        evidence = (f"no video played to a release in 60 s; player {ended}"
                    + (f"; {errors[0][:140]}" if errors else "")
                    + (f"; played from {started[0].rsplit(': ', 1)[-1][-60:]}" if started else ""))
    checks.append(Check(NAME, label + ": plays to its end", ok, evidence))
    return checks


def cut_short(path, data, pic):
    with open(path, "r+b") as f:
        f.truncate(len(data) // 3)


def replaced_by_picture(path, data, pic):
    with open(pic, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())


def run(ctx, budget):
    clips.clip(os.path.join(ctx.media, CLIP), seconds=8)
    clips.picture(os.path.join(ctx.media, "cache-pic.jpg"), "0x806020")
    checks = []
    for name, damage in (("cut to a third", cut_short), ("replaced by a picture", replaced_by_picture)):
        if budget.over():
            checks.append(Check(NAME, f"cached video {name}", "SKIP", "the scenario's time budget ran out"))
            continue
        for c in variant(ctx, name, damage, budget):
            c.show()
            checks.append(c)
    return checks
