"""The player under watch: its own Xvfb, its own QUILLBEAM_HOME, strace on every file it opens,
its log lines with their arrival times, screenshots as raw pixels."""
import os
import re
import signal
import subprocess
import threading
import time

CODE = "482913"
SLIDE_RE = re.compile(r"🔄 Slide Index: (\d+) \| Type: (\S*)")
TRACE_LINE_RE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(?:<\.\.\. )?(\w+)(?:\(| resumed>)(.*)$")
QUOTED_RE = re.compile(r'"((?:[^"\\]|\\.)*)"')
TRACED = "open,openat,openat2,creat,execve,execveat,rename,renameat,renameat2,unlink,unlinkat,truncate,mkdir,mkdirat,link,linkat,symlink,symlinkat"


class Check:
    """One verdict line: PASS, FAIL or SKIP, and the evidence that decided it."""

    def __init__(self, scenario, name, ok, evidence):
        self.scenario = scenario
        self.name = name
        self.status = ok if isinstance(ok, str) else ("PASS" if ok else "FAIL")
        self.evidence = evidence
        self.printed = False

    def show(self):
        print(f"  {self.status:4}  {self.scenario}  {self.name}: {self.evidence}", flush=True)
        self.printed = True

    def __repr__(self):
        return f"{self.status} {self.scenario} {self.name}: {self.evidence}"


class Budget:
    def __init__(self, seconds):
        self.deadline = time.monotonic() + seconds
        self.seconds = seconds

    def left(self):
        return self.deadline - time.monotonic()

    def over(self):
        return self.left() <= 0


class Xvfb:
    def __init__(self, size=(1920, 1080), log=None):
        self.size = size
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                      f"{size[0]}x{size[1]}x24", "-nolisten", "tcp"],
                                     pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=log or subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def grab(self):
        """The whole screen as rgb24 bytes (width * height * 3), or None."""
        w, h = self.size
        try:
            out = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-video_size",
                                  f"{w}x{h}", "-i", self.display, "-frames:v", "1", "-f", "rawvideo",
                                  "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=20).stdout
        except subprocess.TimeoutExpired:
            return None
        return out if len(out) == w * h * 3 else None

    def save_png(self, path):
        w, h = self.size
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                        f"{w}x{h}", "-i", self.display, "-frames:v", "1", path], timeout=20)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def region_mean(pixels, size, x0, y0, x1, y1):
    """Mean (r, g, b) of the rectangle [x0, x1) x [y0, y1) of an rgb24 picture (sampled)."""
    w = size[0]
    total = [0, 0, 0]
    n = 0
    for y in range(y0, y1, max(1, (y1 - y0) // 16)):
        row = y * w * 3
        for x in range(x0, x1, max(1, (x1 - x0) // 32)):
            i = row + x * 3
            total[0] += pixels[i]
            total[1] += pixels[i + 1]
            total[2] += pixels[i + 2]
            n += 1
    return tuple(round(t / n) for t in total) if n else (0, 0, 0)


class Player:
    """One start of the Release player against a server. `name` names its folder under `work`."""

    def __init__(self, ctx, name, server_url, seed_code=True, strace=False, env=None):
        self.ctx = ctx
        self.dir = os.path.join(ctx.work, name)
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home, exist_ok=True)
        self.server_url = server_url
        self.strace = strace
        self.extra_env = env or {}
        self.lines = []
        self.proc = None
        self.pid = None
        self.started_at = None
        self.log_path = os.path.join(self.dir, "player.log")
        self.trace_path = os.path.join(self.dir, "strace.log")
        if seed_code:
            self.seed_code(CODE)

    @property
    def token_file(self):
        return os.path.join(self.home, "support", "secrets", "tv_token_" + CODE)

    def seed_code(self, code):
        prefs = os.path.join(self.home, "prefs")
        os.makedirs(prefs, exist_ok=True)
        path = os.path.join(prefs, "preferences.ini")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write(f"[General]\npairing_code={code}\n")

    def seed_token(self, token="hostile-check-token"):
        """A device token already held, as after an earlier run: the player reads it once at start
        and asks for none."""
        folder = os.path.dirname(self.token_file)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.chmod(folder, 0o700)
        fd = os.open(self.token_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, token.encode())
        os.close(fd)

    def env(self):
        env = dict(os.environ)
        for key in list(env):
            if key.startswith("QUILLBEAM_"):
                del env[key]
        env.update({"QUILLBEAM_HOME": self.home, "QUILLBEAM_APP_SERVER": self.server_url,
                    "QUILLBEAM_STATUS_SERVER": self.server_url, "QUILLBEAM_SERVICE_DOMAIN": "127.0.0.1",
                    "QUILLBEAM_DIAGNOSIS_HOST": "localhost", "QUILLBEAM_DIAGNOSIS_IP": "127.0.0.1",
                    "DISPLAY": self.ctx.xvfb.display, "QT_QPA_PLATFORM": "xcb",
                    "XDG_RUNTIME_DIR": self.ctx.runtime_dir})
        env.update(self.extra_env)
        return env

    def start(self):
        args = [self.ctx.player_bin]
        if self.strace:
            args = ["strace", "-f", "-q", "--seccomp-bpf", "-ttt", "-s", "4096", "-e", "trace=" + TRACED,
                    "-o", self.trace_path, "--"] + args
        self.log = open(self.log_path, "a", encoding="utf-8", buffering=1)
        self.started_at = time.time()
        self.proc = subprocess.Popen(args, env=self.env(), cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.pid = self.proc.pid
        threading.Thread(target=self._read, daemon=True).start()
        if self.strace:
            # The player is strace's child (once it has been started as the player); its pid is
            # the one whose health counts.
            name = os.path.basename(self.ctx.player_bin)[:15]
            for _ in range(200):
                if self._find_traced(name):
                    break
                time.sleep(0.05)
        return self

    def _find_traced(self, name):
        try:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                kids = f.read().split()
        except OSError:
            return False
        for kid in kids:
            try:
                with open(f"/proc/{kid}/comm") as f:
                    if f.read().strip() == name:
                        self.pid = int(kid)
                        return True
            except OSError:
                pass
        return False

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append((time.time(), text))
            self.log.write(text + "\n")
        self.log.flush()

    def alive(self):
        if self.proc is None or self.proc.poll() is not None:
            return False
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            return state not in ("Z", "X")
        except OSError:
            return False

    def cpu_seconds(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            return None

    def how_it_ended(self):
        """'running', or how the player ended (signal or exit code), from strace or the exit status."""
        if self.alive():
            return "running"
        if self.strace and os.path.exists(self.trace_path):
            with open(self.trace_path, errors="replace") as f:
                for line in f:
                    if line.startswith(f"{self.pid} ") and "+++" in line:
                        return line.split("+++")[1].strip()
        rc = None
        if self.proc:
            try:
                rc = self.proc.wait(5)  # a crashing process may still be writing its core
            except subprocess.TimeoutExpired:
                rc = None
        if rc is None:
            return "gone"
        return f"killed by signal {-rc}" if rc < 0 else f"exited with {rc}"

    def since(self, t):
        return [(at, line) for at, line in list(self.lines) if at >= t]

    def wait_for(self, pattern, timeout, since=0.0, budget=None):
        """The first line at or after `since` matching the regex, waiting up to `timeout` seconds."""
        rx = re.compile(pattern)
        end = time.time() + timeout
        while True:
            for at, line in list(self.lines):
                if at >= since and rx.search(line):
                    return at, line
            if time.time() > end or not self.alive() or (budget and budget.over()):
                for at, line in list(self.lines):
                    if at >= since and rx.search(line):
                        return at, line
                return None
            time.sleep(0.2)

    def shown(self, since=0.0):
        """(time, slide index) of every slide that reached the screen: a "Slide Index" line followed
        by an "ON SCREEN" line before the next slide change."""
        out = []
        pending = None
        for at, line in list(self.lines):
            m = SLIDE_RE.search(line)
            if m:
                pending = int(m.group(1))
            elif "ON SCREEN" in line and pending is not None:
                if at >= since:
                    out.append((at, pending))
                pending = None
        return out

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def tail(self, n=8, since=0.0):
        return [line for at, line in self.lines if at >= since][-n:]

    def trace(self):
        """Every traced call: (time, pid, call, [quoted arguments], raw line)."""
        calls = []
        if not os.path.exists(self.trace_path):
            return calls
        with open(self.trace_path, errors="replace") as f:
            for line in f:
                m = TRACE_LINE_RE.match(line.rstrip("\n"))
                if not m:
                    continue
                args = QUOTED_RE.findall(m.group(4))
                calls.append((float(m.group(2)), int(m.group(1)), m.group(3), args, line.rstrip("\n")))
        return calls
