"""Scenario 6: the reference service, from the outside.

The service runs on 127.0.0.1; requests come from several loopback addresses (127.0.0.2 and up)
as other machines would. Checks: the pairing door (after pairing, a second "/tv_token.php" from
anyone gets nothing and the device's token keeps working), 300 code guesses meet 429, codes cannot
be told apart without a token, a flood of idle connections from one address leaves another
address served, byte ranges on media answered with 206."""
import datetime
import http.client
import json
import os
import random
import re
import socket
import subprocess
import time
import urllib.parse

from harness import Check

NAME = "6"
TITLE = "reference service doors"
GUESSES = 300
FLOOD = 200
STRANGER = "127.0.0.2"


class Service:
    def __init__(self, ctx, folder):
        os.makedirs(os.path.join(folder, "media"), exist_ok=True)
        self.folder = folder
        self.out_path = os.path.join(folder, "stdout.log")
        self.proc = subprocess.Popen([ctx.service_bin, "serve", "--listen", "127.0.0.1:0", "--data", folder],
                                     stdout=open(self.out_path, "w"), stderr=open(os.path.join(folder, "service.log"), "w"))
        self.ctx = ctx
        self.url = None
        for _ in range(300):
            text = open(self.out_path).read()
            m = re.search(r"listening on (http://\S+)", text)
            if m:
                self.url = m.group(1)
                break
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        if not self.url:
            raise RuntimeError(f"the service did not start; see {folder}/service.log")
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port

    def admin(self, *args, data=None):
        cmd = [self.ctx.service_bin, "admin", "--server", self.url, "--key-file",
               os.path.join(self.folder, "admin.key"), *args]
        return subprocess.run(cmd, input=data, capture_output=True, text=True, timeout=30)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Client:
    """Requests from one source address, on one kept-alive connection (made again when closed)."""

    def __init__(self, svc, source):
        self.svc = svc
        self.source = source
        self.conn = None

    def request(self, method, path, body=None, headers=None, timeout=10):
        headers = dict(headers or {})
        if isinstance(body, dict):
            body = urllib.parse.urlencode(body)
            headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.svc.host, self.svc.port, timeout=timeout,
                                                       source_address=(self.source, 0))
            try:
                self.conn.request(method, path, body=body, headers=headers)
                r = self.conn.getresponse()
                data = r.read()
                if r.getheader("Connection", "").lower() == "close":
                    self.close()
                return r.status, {k.lower(): v for k, v in r.getheaders()}, data
            except (http.client.HTTPException, ConnectionError, OSError):
                self.close()
                if attempt:
                    raise
        raise RuntimeError("unreachable")

    def close(self):
        if self.conn:
            self.conn.close()
        self.conn = None


def token_of(status, body):
    try:
        value = json.loads(body)
    except ValueError:
        return None
    if status == 200 and isinstance(value, dict) and value.get("ok") is True and isinstance(value.get("token"), str):
        return value["token"]
    return None


def short(status, body):
    return f"{status} {body[:90].decode('utf-8', 'replace')!r}"


def minute_query():
    now = datetime.datetime.now()
    return f"&date={now:%Y%m%d}&hour={now:%H}&min={now:%M}&tz=%2B00%3A00"


def door(svc, playlist, flow):
    """flow "after": the device asks for its token after pairing; "before": at once, as the player does."""
    checks = []
    device = Client(svc, "127.0.0.1")
    status, _, body = device.request("GET", f"/pair_id.php?ip=hostile-check-{flow}-{random.randrange(10**9)}")
    code = body.decode().strip()
    if status != 200 or not code.isdigit():
        return None, [Check(NAME, f"door ({flow})", False, f"no pairing code: {short(status, body)}")]
    token = None
    if flow == "before":
        status, _, body = device.request("POST", "/tv_token.php", {"code": code})
        token = token_of(status, body)
    paired = svc.admin("pair", code, playlist)
    if paired.returncode != 0:
        return code, [Check(NAME, f"door ({flow})", False, f"admin pair failed: {paired.stderr.strip()[:200]}")]
    if flow == "after":
        status, _, body = device.request("POST", "/tv_token.php", {"code": code})
        token = token_of(status, body)
    label = "asked after pairing" if flow == "after" else "asked at once, before pairing"
    if not token:
        return code, [Check(NAME, f"door ({label}): the device gets its token", False,
                            f"the device that asked for code {code} got no token: {short(status, body)}")]
    stranger = Client(svc, STRANGER)
    s_status, _, s_body = stranger.request("POST", "/tv_token.php", {"code": code})
    checks.append(Check(NAME, f"door ({label}): a stranger gets no token", token_of(s_status, s_body) is None,
                        f"{STRANGER} posting code {code} after pairing: {short(s_status, s_body)}"))
    again = Client(svc, "127.0.0.1")
    if flow == "before":
        # A pairing lets the device that holds a token but lost it fetch one more, once, from where
        # it is; the token it holds stays valid until that one is used.
        again.request("POST", "/tv_token.php", {"code": code})
    a_status, _, a_body = again.request("POST", "/tv_token.php", {"code": code})
    what = "a second request" if flow == "after" else "a request after the one the pairing allows"
    checks.append(Check(NAME, f"door ({label}): {what} from the device's address gets none",
                        token_of(a_status, a_body) is None,
                        f"127.0.0.1 posting code {code} again without a token: {short(a_status, a_body)}"))
    f_status, _, f_body = device.request("GET", f"/function_slider.php?code={code}", headers={"X-TV-Token": token})
    r_status, _, r_body = device.request("GET", f"/rt_token.php?code={code}", headers={"X-TV-Token": token})
    try:
        tv = json.loads(r_body).get("tv")
    except (ValueError, AttributeError):
        tv = None
    works = f_status == 200 and f_body.strip().startswith(b"[") and tv == "ok"
    checks.append(Check(NAME, f"door ({label}): the device's token keeps working", works,
                        f"playlist with its token: {f_status}, {len(f_body)} bytes; rt_token says tv={tv!r}"))
    return code, checks


def guessing(svc, code_len):
    checks = []
    targets = [
        ("GET", "/rt_token.php?code={}"), ("GET", "/status.php?code={}"), ("GET", "/function_slider.php?code={}"),
        ("GET", "/menu.php?code={}"), ("POST", "/tv_token.php"), ("POST", "/counter.php"),
        ("GET", "/tv_health.php?code={}"),
    ]
    for n, (method, path) in enumerate(targets):
        client = Client(svc, f"127.0.0.{10 + n}")
        statuses = []
        first_429 = None
        retry_after = None
        started = time.monotonic()
        for i in range(GUESSES):
            guess = "".join(random.choice("0123456789") for _ in range(code_len))
            if path == "/tv_token.php":
                req = ("POST", path, {"code": guess}, None)
            elif path == "/counter.php":
                req = ("POST", path, json.dumps([{"uniqueid": guess, "media_id": "1"}]),
                       {"Content-Type": "application/json"})
            else:
                req = (method, path.format(guess) + (minute_query() if "status" in path else ""), None, None)
            try:
                status, headers, _ = client.request(req[0], req[1], req[2], req[3])
            except OSError as e:
                statuses.append(f"error {e.__class__.__name__}")
                continue
            statuses.append(status)
            if status == 429 and first_429 is None:
                first_429 = i + 1
                retry_after = headers.get("retry-after")
        client.close()
        counts = {s: statuses.count(s) for s in dict.fromkeys(statuses)}
        name = path.split("?")[0]
        checks.append(Check(NAME, f"{GUESSES} guesses at {name} meet 429", first_429 is not None and bool(retry_after),
                            f"first 429 at guess {first_429} (Retry-After {retry_after})" if first_429 else
                            f"no 429 in {GUESSES} guesses in {time.monotonic() - started:.1f} s: {counts}"))
    return checks


def normalise(body, code):
    text = body.decode("utf-8", "replace").replace(code, "CODE")
    return re.sub(r"[A-Za-z0-9_-]{20,}", "<opaque>", text)


def telling_apart(svc, known, code_len):
    checks = []
    unknown = known
    while unknown == known:
        unknown = "".join(random.choice("0123456789") for _ in range(code_len))
    asks = [
        ("/rt_token.php", lambda c: ("GET", f"/rt_token.php?code={c}", None, None)),
        ("/status.php", lambda c: ("GET", f"/status.php?code={c}{minute_query()}", None, None)),
        ("/counter.php", lambda c: ("POST", "/counter.php", json.dumps([{"uniqueid": c, "media_id": "1"}]),
                                     {"Content-Type": "application/json"})),
        ("/menu.php", lambda c: ("GET", f"/menu.php?code={c}", None, None)),
        ("/function_slider.php", lambda c: ("GET", f"/function_slider.php?code={c}", None, None)),
        ("/tv_token.php", lambda c: ("POST", "/tv_token.php", {"code": c}, None)),
        ("/tv_health.php", lambda c: ("GET", f"/tv_health.php?code={c}", None, None)),
    ]
    for n, (name, make) in enumerate(asks):
        client = Client(svc, f"127.0.0.{60 + n}")
        answers = {}
        for which, c in (("known", known), ("unknown", unknown)):
            status, headers, body = client.request(*make(c))
            answers[which] = (status, headers.get("content-type"), normalise(body, c))
        client.close()
        same = answers["known"] == answers["unknown"]
        k, u = answers["known"], answers["unknown"]
        if same:
            evidence = f"both {k[0]} {k[2][:80]!r}"
        else:
            # Where the answers part: a few characters before the first difference, and after it.
            at = next((i for i, (a, b) in enumerate(zip(k[2], u[2])) if a != b), min(len(k[2]), len(u[2])))
            at = 0 if k[0] != u[0] else max(0, at - 20)
            evidence = f"known {k[0]} {k[2][at:at + 70]!r} / unknown {u[0]} {u[2][at:at + 70]!r}"
        checks.append(Check(NAME, f"known and unknown code alike at {name}", same, evidence))
    return checks


def flood(svc, known, token):
    held = []
    refused = 0
    for _ in range(FLOOD):
        s = socket.socket()
        s.settimeout(3)
        try:
            s.bind((STRANGER, 0))
            s.connect((svc.host, svc.port))
            held.append(s)
        except OSError:
            refused += 1
            s.close()
    time.sleep(1.0)
    still = 0
    for s in held:
        s.setblocking(False)
        try:
            still += 0 if s.recv(1) == b"" else 1
        except BlockingIOError:
            still += 1
        except OSError:
            pass
    results = []
    for source, path, headers in (("127.0.0.3", "/", None),
                                  ("127.0.0.1", f"/function_slider.php?code={known}", {"X-TV-Token": token})):
        started = time.monotonic()
        try:
            status, _, body = Client(svc, source).request("GET", path, headers=headers, timeout=8)
        except OSError as e:
            status, body = f"error {e.__class__.__name__}", b""
        results.append((source, status, time.monotonic() - started))
    for s in held:
        s.close()
    ok = all(r[1] == 200 for r in results)
    return [Check(NAME, f"{FLOOD} idle connections from {STRANGER} leave others served", ok,
                  f"{len(held)} flood connections made ({refused} refused), {still} still open after 1 s; "
                  + "; ".join(f"{src} got {st} in {dt:.1f} s" for src, st, dt in results))]


def ranges(svc):
    data = os.urandom(300_000)
    with open(os.path.join(svc.folder, "media", "range.bin"), "wb") as f:
        f.write(data)
    client = Client(svc, "127.0.0.4")
    checks = []
    for header, want in (("bytes=100-199", data[100:200]), ("bytes=250000-", data[250000:]),
                         ("bytes=-1000", data[-1000:])):
        status, headers, body = client.request("GET", "/media/range.bin", headers={"Range": header})
        ok = status == 206 and body == want and "content-range" in headers
        checks.append(Check(NAME, f"byte range {header} answered 206", ok,
                            f"{status}, {len(body)} bytes, Content-Range {headers.get('content-range')!r}"
                            + ("" if body == want or status != 206 else ", wrong bytes")))
    client.close()
    return checks


def run(ctx, budget):
    folder = os.path.join(ctx.work, "s6-service")
    svc = Service(ctx, folder)
    checks = []
    try:
        playlist = os.path.join(folder, "door.json")
        with open(playlist, "w") as f:
            json.dump([{"orientation": "H"}, {"url": svc.url + "/media/range.bin", "type": "image/jpeg"}], f)
        put = svc.admin("playlist", "door", playlist)
        if put.returncode != 0:
            return [Check(NAME, "setup", False, f"admin playlist failed: {put.stderr.strip()[:200]}")]
        known, door_checks = door(svc, "door", "after")
        checks += door_checks
        _, more = door(svc, "door", "before")
        checks += more
        for c in checks:
            c.show()
        # The known code's own token, for requests that should go through during the flood.
        token = None
        device = Client(svc, "127.0.0.1")
        status, _, body = device.request("GET", f"/pair_id.php?ip=hostile-check-flood-{random.randrange(10**9)}")
        flood_code = body.decode().strip()
        status, _, body = device.request("POST", "/tv_token.php", {"code": flood_code})
        token = token_of(status, body)
        svc.admin("pair", flood_code, "door")
        code_len = len(known or "000000")
        steps = [lambda: telling_apart(svc, known, code_len), lambda: guessing(svc, code_len),
                 lambda: flood(svc, flood_code, token or ""), lambda: ranges(svc)]
        for step in steps:
            if budget.over():
                checks.append(Check(NAME, "remaining checks", "SKIP", "the scenario's time budget ran out"))
                break
            got = step()
            for c in got:
                c.show()
            checks += got
    finally:
        svc.stop()
    return checks
