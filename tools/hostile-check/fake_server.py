"""A server that answers the player's endpoints the way a hostile one would.

Every scenario hands in a `route(request)` function that returns a Reply for the requests it wants
to answer itself (or None for the defaults below). Every request is recorded with its arrival time,
so a verdict can say "the server saw the file fetched again" or "the deep reply went out at T".

Defaults: HEAD and GET / answer 200 (the reachability and clock probes), "/tv_token.php" gives a
token, "/status.php" says no schedule, "/function_slider.php" answers the scenario's playlist,
"/media/NAME" serves a file of the media folder with byte ranges, everything else 404.
"""
import json
import os
import re
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

RANGE_RE = re.compile(r"^bytes=(\d*)-(\d*)$")


class Reply:
    def __init__(self, status=200, body=b"", content_type="text/plain; charset=utf-8", headers=None):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = dict(headers or {})

    @staticmethod
    def json(value, status=200):
        return Reply(status, json.dumps(value), "application/json")

    @staticmethod
    def raw_json(text, status=200):
        return Reply(status, text, "application/json")

    @staticmethod
    def redirect(location, status=302):
        return Reply(status, b"", headers={"Location": location})


class Request:
    def __init__(self, method, target, headers, body, peer):
        self.method = method
        self.target = target
        parts = urlsplit(target)
        self.path = parts.path
        self.query_text = parts.query
        self.query = {k: v[0] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        self.headers = headers
        self.body = body
        self.peer = peer
        self.at = time.time()
        self.status = None
        self.sent = 0

    def form(self):
        return {k: v[0] for k, v in parse_qs(self.body.decode("utf-8", "replace"), keep_blank_values=True).items()}

    def has_time(self):
        return "date" in self.query and "hour" in self.query and "min" in self.query

    def __repr__(self):
        return f"{self.method} {self.target} -> {self.status}"


class FakeServer:
    """One server on 127.0.0.1 and a free port; `url` is its base address."""

    def __init__(self, media_dir, playlist=None, route=None, token="hostile-check-token"):
        self.media_dir = media_dir
        self.playlist = playlist  # a JSON-able value or pre-made text
        self.route = route
        self.token = token
        self.requests = []
        self.lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length > 0 else b""
                req = Request(method, self.path, {k.lower(): v for k, v in self.headers.items()}, body,
                              self.client_address[0])
                with server.lock:
                    server.requests.append(req)
                try:
                    reply = server.route(req) if server.route else None
                    if reply is None:
                        reply = server.default(req)
                except Exception as e:  # a broken scenario answers 500, the harness stays up
                    reply = Reply(500, f"hostile-check route failed: {e}")
                self._send(req, reply, method)

            def _send(self, req, reply, method):
                body = reply.body
                status = reply.status
                headers = dict(reply.headers)
                rng = self.headers.get("Range")
                if rng and status == 200 and reply.headers.get("X-Ranges") == "yes":
                    m = RANGE_RE.match(rng.strip())
                    if m and (m.group(1) or m.group(2)):
                        size = len(body)
                        if m.group(1):
                            start = int(m.group(1))
                            end = int(m.group(2)) if m.group(2) else size - 1
                        else:
                            start, end = max(0, size - int(m.group(2))), size - 1
                        end = min(end, size - 1)
                        if start >= size or start > end:
                            status, body = 416, b""
                            headers["Content-Range"] = f"bytes */{size}"
                        else:
                            status = 206
                            headers["Content-Range"] = f"bytes {start}-{end}/{size}"
                            body = body[start:end + 1]
                headers.pop("X-Ranges", None)
                req.status = status
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", reply.content_type)
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Accept-Ranges", "bytes")
                    for k, v in headers.items():
                        self.send_header(k, v)
                    self.end_headers()
                    if method != "HEAD":
                        view = memoryview(body)
                        for i in range(0, len(body), 1 << 16):
                            self.wfile.write(view[i:i + (1 << 16)])
                            req.sent += min(1 << 16, len(body) - i)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def do_GET(self):
                self._serve("GET")

            def do_HEAD(self):
                self._serve("HEAD")

            def do_POST(self):
                self._serve("POST")

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        # A player that dies mid-request resets its connections: that is the scenario, not news.
        self.httpd.handle_error = lambda request, client_address: None
        self.port = self.httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    # What the server saw.
    def seen(self, path=None, since=0.0, predicate=None):
        with self.lock:
            reqs = list(self.requests)
        return [r for r in reqs if r.at >= since and (path is None or r.path == path)
                and (predicate is None or predicate(r))]

    def media_file(self, name):
        path = os.path.join(self.media_dir, name)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        ext = name.rsplit(".", 1)[-1].lower()
        types = {"jpg": "image/jpeg", "png": "image/png", "mp4": "video/mp4", "ts": "video/mp2t",
                 "m3u8": "application/vnd.apple.mpegurl"}
        return Reply(200, data, types.get(ext, "application/octet-stream"), {"X-Ranges": "yes"})

    def default(self, req):
        if req.path == "/" and req.method in ("GET", "HEAD"):
            return Reply(200, "ok\n")
        if req.path == "/tv_token.php":
            return Reply.json({"ok": True, "token": self.token})
        if req.path == "/status.php":
            return Reply.json({"no_data": "0"})
        if req.path == "/function_slider.php":
            if self.playlist is None:
                return Reply(200, "wait")
            if isinstance(self.playlist, (str, bytes)):
                return Reply.raw_json(self.playlist)
            return Reply.json(self.playlist)
        if req.path == "/pair_id.php":
            return Reply(200, "482913")
        if req.path in ("/tv_log.php", "/tv_health.php", "/screen_power.php", "/getgeo.php"):
            return Reply.json({"ok": True})
        if req.path.startswith("/media/"):
            reply = self.media_file(req.path[len("/media/"):])
            if reply:
                return reply
        return Reply(404, "not here\n")
