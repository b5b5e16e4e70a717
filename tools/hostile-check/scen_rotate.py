"""Scenario 5: rotated clips, as phones store videos filmed upright.

A 1920x1080 H.264 clip whose rotation tag turns it upright (red band on top, blue at the bottom,
grey between), played as a video slide between two pictures. Verdict per rotation and renderer:
the player is alive and shows the picture after the video, and a screenshot taken while the video
plays has red on top, blue at the bottom and grey at the sides (the video fills the screen)."""
import os
import time

import clips
from harness import Check, Player, region_mean

NAME = "5"
TITLE = "rotated clips"
ROTATIONS = (90, 180, 270)


def colour_name(rgb):
    r, g, b = rgb
    if r > 150 and g < 90 and b < 90:
        return "red"
    if b > 150 and r < 90 and g < 90:
        return "blue"
    if abs(r - g) < 40 and abs(g - b) < 40 and 60 < r < 200:
        return "grey"
    if r < 30 and g < 30 and b < 30:
        return "black"
    return f"rgb{rgb}"


def read_screen(pixels, size):
    w, h = size
    return {
        "top": colour_name(region_mean(pixels, size, int(w * .35), int(h * .01), int(w * .65), int(h * .08))),
        "bottom": colour_name(region_mean(pixels, size, int(w * .35), int(h * .92), int(w * .65), int(h * .99))),
        "left": colour_name(region_mean(pixels, size, int(w * .01), int(h * .40), int(w * .06), int(h * .60))),
        "right": colour_name(region_mean(pixels, size, int(w * .94), int(h * .40), int(w * .99), int(h * .60))),
    }


def one(ctx, rotation, renderer, budget):
    name = f"rot{rotation}.mp4"
    clips.rotated_clip(os.path.join(ctx.media, name), rotation)
    label = f"{rotation}° tag, {renderer or 'default'} renderer"
    server = ctx.server()
    server.playlist = [{"orientation": "H", "default_autorefresh": "900"},
                       {"url": server.url + "/media/rot-a.jpg", "type": "image/jpeg", "data_timing": "3"},
                       {"url": server.url + "/media/" + name, "type": "video/mp4", "data_timing": "6"},
                       {"url": server.url + "/media/rot-b.jpg", "type": "image/jpeg", "data_timing": "3"}]
    env = {"QUILLBEAM_RENDERER": renderer} if renderer else {}
    player = Player(ctx, f"s5-{rotation}-{renderer or 'default'}", server.url, env=env)
    player.seed_token()
    reading = None
    shot = os.path.join(player.dir, "video.png")
    try:
        player.start()
        used = player.wait_for(r"🖥️ Renderer:", 20, budget=budget)
        began = player.wait_for(r"\[mk\] First picture on screen|ON SCREEN \(video\)", min(60, budget.left()),
                                budget=budget)
        if began:
            time.sleep(1.5)
            pixels = ctx.xvfb.grab()
            if pixels:
                reading = read_screen(pixels, ctx.xvfb.size)
            ctx.xvfb.save_png(shot)
        after = None
        if began:
            t = time.time() + 20
            while time.time() < t and player.alive() and not after:
                after = [x for x in player.shown(began[0]) if x[1] == 2]
                time.sleep(0.5)
        alive = player.alive()
        ended = player.how_it_ended()
        tail = player.tail(3)
        crash = [line for _, line in player.lines if "Assertion" in line][:1]
    finally:
        player.stop()
        server.stop()
    renderer_line = used[1].split("Renderer:", 1)[1].strip() if used else "unknown"
    checks = []
    if renderer == "gpu" and not renderer_line.startswith("gpu"):
        return [Check(NAME, label, "SKIP", f"no OpenGL renderer here: {renderer_line}")]
    checks.append(Check(NAME, label + ": alive after the video", bool(began) and bool(after) and alive,
                        (f"renderer {renderer_line}; the picture after the video was shown; player {ended}"
                         if began and after and alive else
                         f"renderer {renderer_line}; video {'started' if began else 'never started'}, "
                         f"picture after it {'shown' if after else 'not shown'}; player {ended}"
                         + (f"; {crash[0][:160]}" if crash else f"; last lines: {[x[:80] for x in tail]}"))))
    upright = reading == {"top": "red", "bottom": "blue", "left": "grey", "right": "grey"}
    checks.append(Check(NAME, label + ": upright", upright,
                        f"screen while the video played: {reading} (upright is red on top, blue at the bottom, "
                        f"grey at the sides); {shot}" if reading else
                        f"no screenshot of the video (it never played); {shot}"))
    return checks


def run(ctx, budget):
    for n, colour in (("rot-a.jpg", "0x208020"), ("rot-b.jpg", "0x802080")):
        clips.picture(os.path.join(ctx.media, n), colour)
    checks = []
    for renderer in ("", "gpu"):
        for rotation in ROTATIONS:
            if budget.over():
                checks.append(Check(NAME, f"{rotation}° tag, {renderer or 'default'} renderer", "SKIP",
                                    "the scenario's time budget ran out"))
                continue
            got = one(ctx, rotation, renderer, budget)
            for c in got:
                c.show()
            checks += got
            if renderer == "gpu" and got and got[0].status == "SKIP":
                break
    return checks
