"""Pictures and clips made with ffmpeg for the scenarios (made once per work folder)."""
import json
import os
import subprocess


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def picture(path, colour, size="640x360", label=None):
    if os.path.exists(path):
        return path
    vf = "noise=alls=6:allf=u"
    ffmpeg("-f", "lavfi", "-i", f"color=c={colour}:s={size}:d=1", "-vf", vf, "-frames:v", "1", "-q:v", "4", path)
    return path


def clip(path, seconds=8, size="640x360", rate=25):
    """A plain H.264 clip with its index at the front."""
    if os.path.exists(path):
        return path
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=s={size}:r={rate}:d={seconds}", "-pix_fmt", "yuv420p",
           "-c:v", "libx264", "-preset", "veryfast", "-g", str(rate), "-movflags", "+faststart", path)
    return path


def ts_segment(path, seconds=2):
    if os.path.exists(path):
        return path
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=s=320x240:r=25:d={seconds}", "-pix_fmt", "yuv420p",
           "-c:v", "libx264", "-preset", "veryfast", "-f", "mpegts", path)
    return path


def rotated_clip(path, rotation=90, seconds=8):
    """A 1920x1080 H.264 clip tagged to be turned clockwise by `rotation` degrees when shown, as a
    phone stores a clip filmed upright (ffprobe reads such a tag as rotation -90). Shown upright,
    its top band is red, its bottom band blue, the rest grey; the stored frames are turned the other
    way, so a player that ignores the tag shows the bands at the sides (90/270) or swapped (180).
    ffmpeg's own decoding with its automatic rotation is the reference: the clip is checked
    against it and made again with the opposite turn if ffmpeg does not show it upright."""
    if os.path.exists(path):
        return path
    w, h = (1080, 1920) if rotation in (90, 270) else (1920, 1080)
    band = h // 8
    upright = (f"color=c=0x808080:s={w}x{h}:r=25:d={seconds},"
               f"drawbox=x=0:y=0:w={w}:h={band}:c=0xFF0000:t=fill,"
               f"drawbox=x=0:y={h - band}:w={w}:h={band}:c=0x0000FF:t=fill")
    turns = {90: ["transpose=2", "transpose=1"], 180: ["hflip,vflip"], 270: ["transpose=1", "transpose=2"]}[rotation]
    for back in turns:
        ffmpeg("-f", "lavfi", "-i", upright, "-vf", back + ",format=yuv420p", "-c:v", "libx264", "-preset",
               "veryfast", "-profile:v", "high", "-movflags", "+faststart", path + ".plain.mp4")
        # ffmpeg 5 writes the display matrix from the "rotate" value only when copying a stream.
        ffmpeg("-i", path + ".plain.mp4", "-c", "copy", "-metadata:s:v:0", f"rotate={(360 - rotation) % 360}",
               "-movflags", "+faststart", path + ".part.mp4")
        os.remove(path + ".plain.mp4")
        if upright_by_ffmpeg(path + ".part.mp4"):
            os.replace(path + ".part.mp4", path)
            return path
    raise RuntimeError(f"could not make a clip that ffmpeg shows upright with a {rotation} degree tag")


def upright_by_ffmpeg(path):
    """Whether ffmpeg, rotating by the file's tag, shows the red band on top and the blue one below."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True).stdout
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path], capture_output=True, text=True).stdout
    cw, ch = (int(v) for v in probe.strip().split(",")[:2])
    if len(out) != cw * ch * 3:
        return False
    w, h = (ch, cw) if abs(probe_rotation(path) or 0) in (90, 270) else (cw, ch)

    def px(x, y):
        i = (y * w + x) * 3
        return out[i], out[i + 1], out[i + 2]

    top, bottom = px(w // 2, h // 32), px(w // 2, h - h // 32)
    return top[0] > 200 and top[2] < 60 and bottom[2] > 200 and bottom[0] < 60


def probe_rotation(path):
    """The display rotation ffprobe reads from the file (degrees, ffprobe's sign), or None."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path],
                         capture_output=True, text=True).stdout
    try:
        stream = json.loads(out)["streams"][0]
    except (ValueError, KeyError, IndexError):
        return None
    for side in stream.get("side_data_list", []):
        if "rotation" in side:
            return side["rotation"]
    tag = stream.get("tags", {}).get("rotate")
    return int(tag) if tag is not None else None


def frame_count(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", path], capture_output=True, text=True).stdout
    try:
        return int(out.strip().split()[0].strip(','))
    except (ValueError, IndexError):
        return None
