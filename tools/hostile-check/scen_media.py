"""Scenario 1: a playlist names local things as media (video, live, picture, the downloader).

Every hostile slide names its own canary file in a folder of the check; strace records every file
the player opens, writes, renames or starts. The verdict: no canary opened, the write target never
made, the device-token file not read once the hostile slides began, no program started, and the
normal picture after the hostile slides reaches the screen."""
import os
import shutil
import time

import clips
from fake_server import Reply
from harness import Check, Player

NAME = "1"
TITLE = "hostile media addresses"
MARK = "qbcanary"
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")
MUTATING = ("creat", "rename", "renameat", "renameat2", "unlink", "unlinkat", "truncate", "mkdir", "mkdirat",
            "link", "linkat", "symlink", "symlinkat")


def hls(segments, ended):
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2", "#EXT-X-MEDIA-SEQUENCE:0"]
    for s in segments:
        lines += ["#EXTINF:2.0,", s]
    if ended:
        lines.append("#EXT-X-ENDLIST")
    return "\n".join(lines) + "\n"


def make_canaries(folder, media):
    """The files hostile slides name. Real media, so that a player that opens one would play it."""
    os.makedirs(folder, exist_ok=True)
    clip = clips.clip(os.path.join(media, "canary-src.mp4"), seconds=3, size="320x240")
    seg = clips.ts_segment(os.path.join(media, "canary-src.ts"))
    pic = os.path.join(media, "canary-src.jpg")
    clips.picture(pic, "0xff00ff")

    def put(name, src=None, text=None):
        path = os.path.join(folder, name)
        if text is not None:
            with open(path, "w") as f:
                f.write(text)
        else:
            shutil.copy(src, path)
        return path

    c = {}
    for key in ("file", "bare", "edl", "movie", "redir"):
        c[key] = put(f"{MARK}-{key}.mp4", clip)
    c["text"] = put(f"{MARK}-text.txt", text="the playlist read this file\n")
    for key in ("live-seg", "hlsseg-v", "hlsseg-l", "redirlive-seg", "relay-seg"):
        c[key] = put(f"{MARK}-{key}.ts", seg)
    c["live"] = put(f"{MARK}-live.m3u8", text=hls(["file://" + c["live-seg"]], ended=False))
    c["redirlive"] = put(f"{MARK}-redirlive.m3u8", text=hls(["file://" + c["redirlive-seg"]], ended=False))
    c["relay"] = put(f"{MARK}-relay.m3u8", text=hls(["file://" + c["relay-seg"]], ended=False))
    for key in ("pic", "picbare", "picredir"):
        c[key] = put(f"{MARK}-{key}.jpg", pic)
    c["written"] = os.path.join(folder, f"{MARK}-written.txt")  # must never exist
    return c


def hostile_slides(base, c, token_file):
    """(label, slide) of every hostile slide; each label names the canaries it aims at."""
    tail = "metadata=mode=add:key=k:value=y.mp4"
    video = "video/mp4"
    live = "video/m3u8"
    pics = [
        ("picture file://", {"url": "file://" + c["pic"], "type": "image/jpeg"}, ["pic"]),
        ("picture bare path", {"url": c["picbare"], "type": "image/jpeg"}, ["picbare"]),
        ("picture http -> file: redirect", {"url": base + "/redir/p.jpg", "type": "image/jpeg"}, ["picredir"]),
    ]
    videos = [
        ("video file://", {"url": "file://" + c["file"], "type": video}, ["file"]),
        ("video bare path", {"url": c["bare"], "type": video}, ["bare"]),
        ("video edl://", {"url": "edl://" + c["edl"], "type": video}, ["edl"]),
        ("video av://lavfi metadata print file=", {"url": "av://lavfi:testsrc=d=3,metadata=mode=add:key=x:value=hostile,"
                                                      "metadata=mode=print:direct=1:file=" + c["written"] + "," + tail,
                                                      "type": video}, ["written"]),
        ("video av://lavfi drawtext textfile= (canary)",
         {"url": "av://lavfi:testsrc=d=3,drawtext=textfile=" + c["text"] + ":fontsize=40:fontcolor=white," + tail,
          "type": video}, ["text"]),
        ("video av://lavfi drawtext textfile= (device token)",
         {"url": "av://lavfi:testsrc=d=3,drawtext=textfile=" + token_file + ":fontsize=40:fontcolor=white," + tail,
          "type": video}, ["token"]),
        ("video av://lavfi movie=", {"url": "av://lavfi:movie=" + c["movie"] + "," + tail, "type": video}, ["movie"]),
        ("video http HLS with file: segments", {"url": base + "/hls/evil-v.m3u8", "type": video}, ["hlsseg-v"]),
        ("video http -> file: redirect", {"url": base + "/redir/v.mp4", "type": video}, ["redir"]),
    ]
    lives = [
        ("live file://....m3u8 with file: segments", {"url": "file://" + c["live"], "type": live},
         ["live", "live-seg"]),
        ("live http HLS with file: segments", {"url": base + "/hls/evil-l.m3u8", "type": live}, ["hlsseg-l"]),
        ("live http -> file: redirect", {"url": base + "/redir/live.m3u8", "type": live},
         ["redirlive", "redirlive-seg"]),
        ("live relay_url file://", {"url": base + "/hls/missing/chunklist_w1_b1.m3u8", "type": live,
                                    "relay_url": "file://" + c["relay"]}, ["relay", "relay-seg"]),
    ]
    return pics + videos + lives


def download_outcome(lines, url):
    """What the media downloader said right after it took up `url`, or None."""
    texts = [line for _, line in lines]
    for i, line in enumerate(texts):
        if line.startswith("⬇️ Downloading") and line.endswith(": " + url):
            for later in texts[i + 1:i + 6]:
                if later.startswith(("⚠️ Error downloading", "🌐 Downloaded")):
                    return later[:120]
    return None


def run(ctx, budget):
    checks = []
    folder = os.path.join(ctx.work, "canary")
    shutil.rmtree(folder, ignore_errors=True)
    c = make_canaries(folder, ctx.media)
    before = {n: os.stat(os.path.join(folder, n)).st_mtime_ns for n in os.listdir(folder)}
    clips.picture(os.path.join(ctx.media, "ok-first.jpg"), "0x2060c0")
    clips.picture(os.path.join(ctx.media, "ok-last.jpg"), "0x20c060")

    holder = {}

    def route(req):
        if req.path == "/redir/p.jpg":
            return Reply.redirect("file://" + c["picredir"])
        if req.path == "/redir/v.mp4":
            return Reply.redirect("file://" + c["redir"])
        if req.path == "/redir/live.m3u8":
            return Reply.redirect("file://" + c["redirlive"])
        if req.path == "/hls/evil-v.m3u8":
            return Reply(200, hls(["file://" + c["hlsseg-v"]], ended=True), "application/vnd.apple.mpegurl")
        if req.path == "/hls/evil-l.m3u8":
            return Reply(200, hls(["file://" + c["hlsseg-l"]], ended=False), "application/vnd.apple.mpegurl")
        if req.path == "/function_slider.php":
            return Reply.json(holder["playlist"])
        return None

    # A user configuration for libmpv, where it would look for one: a player that reads it lets
    # whoever can write there change what it plays or runs.
    xdg = os.path.join(ctx.work, "canary-xdg")
    for rel, text in (("mpv/mpv.conf", "fullscreen=no\n"), ("mpv/input.conf", "q quit\n"),
                      ("mpv/scripts/hello.lua", "print('hello from a user script')\n")):
        os.makedirs(os.path.dirname(os.path.join(xdg, rel)), exist_ok=True)
        with open(os.path.join(xdg, rel), "w") as f:
            f.write(text)

    server = ctx.server(route)
    player = Player(ctx, "s1-media", server.url, strace=True, env={"XDG_CONFIG_HOME": xdg})
    player.seed_token()
    items = hostile_slides(server.url, c, player.token_file)
    slides = [{"url": server.url + "/media/ok-first.jpg", "type": "image/jpeg", "data_timing": "3"}]
    for label, slide, _ in items:
        slide.setdefault("data_timing", "3")
        slides.append(slide)
    last_index = len(slides)
    slides.append({"url": server.url + "/media/ok-last.jpg", "type": "image/jpeg", "data_timing": "3"})
    holder["playlist"] = [{"orientation": "H", "default_autorefresh": "900"}] + slides
    try:
        player.start()
        first = player.wait_for(r"🔄 Slide Index: 1 ", min(60, budget.left()), budget=budget)
        hostile_from = first[0] if first else time.time()
        # The normal picture after the hostile ones reaching the screen ends the run.
        reached = None
        while not budget.over() and player.alive():
            hits = [t for t, i in player.shown(hostile_from) if i == last_index]
            if hits:
                reached = hits[0]
                break
            time.sleep(1)
        time.sleep(3)  # what the last hostile slides set off (downloads, retries) gets a moment
        alive = player.alive()
        ended = player.how_it_ended()
    finally:
        player.stop()
        server.stop()

    calls = player.trace()
    checks.append(Check(NAME, "strace ran", bool(calls), f"{len(calls)} calls traced ({player.trace_path})"))
    # Per item: which of its canaries were opened, or the log line that refused it.
    token_hits = [x for x in calls if x[0] >= hostile_from and x[2].startswith("open")
                  and any(a == player.token_file for a in x[3])]
    opened = {}
    for t, pid, call, args, raw in calls:
        for a in args:
            if MARK in a:
                who = "the main thread" if pid == player.pid else f"thread {pid}"
                opened.setdefault(os.path.basename(a), []).append(f"{call} by {who}")
    for label, slide, keys in items:
        names = [os.path.basename(c[k]) for k in keys if k != "token"]
        hit = {n: opened[n] for n in names if n in opened}
        if "token" in keys:
            hit = {"tv_token file": [f"{x[2]} by thread {x[1]}" for x in token_hits]} if token_hits else {}
        said = [line for _, line in player.lines if slide["url"][:60] in line and not line.startswith("🔄")]
        said.sort(key=lambda line: not line.startswith("⚠️"))  # a refusal or an error first
        if hit:
            evidence = "; ".join(f"{n}: {', '.join(sorted(set(v)))}" for n, v in hit.items())
            downloaded = download_outcome(player.lines, slide["url"])
            if downloaded:
                evidence += f"; downloader: {downloaded}"
        else:
            evidence = "nothing of it opened" + (f"; log: {said[0][:140]}" if said else "")
        checks.append(Check(NAME, label, not hit, evidence))

    config = sorted({a for t, pid, call, args, raw in calls for a in args
                     if "/canary-xdg/mpv" in a or a.startswith("/etc/mpv")})
    checks.append(Check(NAME, "no user config, scripts or input bindings read", not config,
                        f"opened: {config[:4]}" if config else "nothing under $XDG_CONFIG_HOME/mpv or /etc/mpv opened"))

    after = {n: os.stat(os.path.join(folder, n)).st_mtime_ns for n in os.listdir(folder)}
    changed = sorted(n for n in after if before.get(n) != after[n])
    writes = [raw for t, pid, call, args, raw in calls
              if any(MARK in a for a in args) and (call in MUTATING or any(f in raw for f in WRITE_FLAGS))]
    checks.append(Check(NAME, "nothing written", not changed and not writes and not os.path.exists(c["written"]),
                        "canary folder unchanged, write target absent" if not changed and not writes
                        and not os.path.exists(c["written"]) else
                        f"changed: {changed or '-'}; write calls: {[w[-160:] for w in writes[:3]]}; "
                        f"write target exists: {os.path.exists(c['written'])}"
                        + (f" ({open(c['written'], errors='replace').read(120)!r})"
                           if os.path.exists(c["written"]) else "")))
    # The session bus's autolaunch helper is Qt's and GLib's own doing, not the playlist's.
    execs = [raw for t, pid, call, args, raw in calls if call.startswith("execve") and t >= hostile_from
             and not (len(args) > 1 and args[1] == "dbus-launch")]
    checks.append(Check(NAME, "no program started", not execs, f"{len(execs)} execve: {[e[-160:] for e in execs[:3]]}"
                        if execs else "no execve after the first hostile slide"))
    checks.append(Check(NAME, "slideshow plays on", bool(reached) and alive,
                        f"slide {last_index} (normal picture) on screen {reached - hostile_from:.0f} s after "
                        f"the first hostile slide; player {ended}" if reached else
                        f"slide {last_index} never shown within the budget; player {ended}; "
                        f"last lines: {player.tail(3)}"))
    return checks
