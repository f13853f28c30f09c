#!/usr/bin/env python3
"""A network camera's HTTP side, as the camera stream tests need it.

Usage: mjpeg_camera.py --frames DIR [--user U --password P] [--seed N]

DIR holds the pictures as 000.jpg, 001.jpg, ... Listens on 127.0.0.1, an unused port, and prints
"PORT <n>" once it accepts connections; every request prints "REQ <path>" when its head has been
read, followed by "ON <n>" with the number of the connection that carried it, and "CONN <n>"
counts the connections accepted. Paths (query parameters in brackets):

  /stream.mjpg   multipart/x-mixed-replace (unchunked) stream of the pictures in order, each part
                 written in random splits. [fps=25] [count=N: then end] [end=close|silence|hold]
                 [garbage=1: bytes before the first part] [dupeoi=1: an extra FF D9 after each
                 picture] [split=1: write each part one byte at a time around its markers]
                 [chunked=1: chunked transfer coding; end=close sends the last chunk first]
                 [tear=K: every connection after the first begins with the second half of a
                 picture, then K whole pictures, then the first half of one more, and closes; the
                 pictures are numbered across connections, and each is logged as "WHOLE <n>" or
                 "HALF <n>" once written]
  /snapshot.jpg  one picture per request (Content-Length), the next picture each time.
                 [close=1: "Connection: close" and close after the picture] [plain=1: no
                 Connection header (HTTP/1.1 keeps the connection)] [whole=1: one write]
  /redirect/<n>/<path>  302 to /redirect/<n-1>/<path>, and from n = 1 to /<path>.
  /pic/<n>       picture n (Content-Length); keep-alive.
  /partial       a 200 head, half a picture, then close.
  /silent        a 200 head, one part, then nothing (the connection is held).
  /missing       404.
  /auth/...      as the path after /auth, when the request carries Basic credentials U:P;
                 else 401 with a Basic challenge (realm "camera").
  /digest/...    the same with Digest credentials (MD5, qop auth, realm "camera", one nonce for
                 the server's life); every request prints "DIGEST ok|none|bad", then
                 "AUTH <ok|none|bad> <nc>" (nc "-" when the request has none).
"""
import argparse
import base64
import os
import random
import socket
import socketserver
import sys
import threading
import time
from urllib.parse import urlsplit, parse_qs

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera_sim import md5, parse_params  # noqa: E402

BOUNDARY = b"myboundary"


class State:
    def __init__(self, args):
        self.args = args
        self.frames = []
        for name in sorted(os.listdir(args.frames)):
            if name.endswith(".jpg"):
                with open(os.path.join(args.frames, name), "rb") as f:
                    self.frames.append(f.read())
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.snapshot = 0
        self.connections = 0
        self.tear_connections = 0
        self.tear_next = 0
        self.nonce = os.urandom(12).hex()
        self.opaque = os.urandom(8).hex()


def log(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            try:
                data = self.request.recv(65536)
            except OSError:
                return None
            if not data:
                return None
            self.buffer += data
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return head.decode("latin-1")

    def send(self, data):
        try:
            self.request.sendall(data)
            return True
        except OSError:
            return False

    def send_split(self, data, rng):
        """Writes data in random pieces."""
        i = 0
        while i < len(data):
            n = rng.randint(1, max(1, len(data) // 3))
            if not self.send(data[i:i + n]):
                return False
            i += n
        return True

    def handle(self):
        state = self.server.state
        with state.lock:
            state.connections += 1
            number = state.connections
            log("CONN %d" % number)
        while True:
            head = self.read_head()
            if head is None:
                return
            line = head.split("\r\n", 1)[0]
            parts = line.split(" ")
            if len(parts) < 2:
                return
            target = parts[1]
            log("REQ " + target)
            log("ON %d" % number)
            url = urlsplit(target)
            self.query_text = url.query
            query = {k: v[-1] for k, v in parse_qs(url.query).items()}
            path = url.path
            if path.startswith("/auth/"):
                expected = "%s:%s" % (state.args.user, state.args.password)
                ok = False
                for h in head.split("\r\n")[1:]:
                    name, _, value = h.partition(":")
                    if name.strip().lower() == "authorization":
                        value = value.strip()
                        if value.startswith("Basic "):
                            try:
                                ok = base64.b64decode(value[6:]).decode("utf-8") == expected
                            except Exception:
                                ok = False
                if not ok:
                    body = b"no"
                    self.send(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\n"
                              b"Content-Length: %d\r\n\r\n" % len(body) + body)
                    continue
                path = path[len("/auth"):]
            elif path.startswith("/digest/"):
                result = self.digest(head, parts[0], target, state)
                log("DIGEST " + result)
                log("AUTH %s %s" % (result, self.nonce_count(head)))
                if result != "ok":
                    body = b"no"
                    self.send(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"camera\", nonce=\"%s\", "
                              b"opaque=\"%s\", algorithm=MD5, qop=\"auth\"\r\nContent-Length: %d\r\n\r\n"
                              % (state.nonce.encode(), state.opaque.encode(), len(body)) + body)
                    continue
                path = path[len("/digest"):]
            if not self.serve(path, query, state):
                return

    @staticmethod
    def digest(head, method, target, state):
        """Checks the Digest answer of a request: "ok", "none" or "bad"."""
        value = None
        for h in head.split("\r\n")[1:]:
            name, _, v = h.partition(":")
            if name.strip().lower() == "authorization":
                value = v.strip()
        if value is None:
            return "none"
        if not value.startswith("Digest "):
            return "bad"
        p = parse_params(value[7:])
        args = state.args
        if (p.get("username") != args.user or p.get("realm") != "camera" or p.get("uri") != target
                or p.get("nonce") != state.nonce or p.get("opaque") != state.opaque or p.get("qop") != "auth"
                or not p.get("nc") or not p.get("cnonce")):
            return "bad"
        ha1 = md5("%s:camera:%s" % (args.user, args.password))
        ha2 = md5("%s:%s" % (method, target))
        expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, state.nonce, p["nc"], p["cnonce"], ha2))
        return "ok" if p.get("response") == expected else "bad"

    @staticmethod
    def nonce_count(head):
        """The nonce count of a request's Digest answer; "-" when it has none."""
        for h in head.split("\r\n")[1:]:
            name, _, v = h.partition(":")
            if name.strip().lower() == "authorization" and v.strip().startswith("Digest "):
                return parse_params(v.strip()[7:]).get("nc") or "-"
        return "-"

    def serve(self, path, query, state):
        """Answers one request; False when the connection is to end."""
        rng = random.Random(state.rng.random())
        if path.startswith("/redirect/"):
            count, _, rest = path[len("/redirect/"):].partition("/")
            n = int(count) if count.isdigit() else 0
            target = "/" + rest if n <= 1 else "/redirect/%d/%s" % (n - 1, rest)
            if self.query_text:
                target += "?" + self.query_text
            return self.send(b"HTTP/1.1 302 Found\r\nLocation: " + target.encode() + b"\r\nContent-Length: 0\r\n\r\n")
        if path == "/missing":
            body = b"not here"
            return self.send(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        if path == "/snapshot.jpg" or path.startswith("/pic/"):
            if path.startswith("/pic/"):
                index = int(path[5:]) % len(state.frames)
            else:
                with state.lock:
                    index = state.snapshot % len(state.frames)
                    state.snapshot += 1
            picture = state.frames[index]
            close = query.get("close") == "1"
            headers = b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n" % len(picture)
            if close:
                headers += b"Connection: close\r\n"
            elif query.get("plain") != "1":
                headers += b"Connection: Keep-Alive\r\n"
            headers += b"\r\n"
            if query.get("whole") == "1":
                ok = self.send(headers + picture)
            else:
                ok = self.send_split(headers + picture, rng)
            return ok and not close
        if path == "/partial":
            picture = state.frames[0]
            self.send(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n")
            self.send(b"--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + picture[: len(picture) // 2])
            return False
        if path in ("/stream.mjpg", "/silent"):
            return self.stream(query, state, rng, silent=path == "/silent")
        body = b"unknown"
        return self.send(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % len(body) + body)

    def stream(self, query, state, rng, silent):
        fps = float(query.get("fps", "25"))
        count = int(query.get("count", "1" if silent else "0"))
        end = "hold" if silent else query.get("end", "close")
        chunked = query.get("chunked") == "1"
        tear = int(query["tear"]) if "tear" in query else None
        head = (b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + BOUNDARY +
                b"\r\nCache-Control: no-cache\r\n" + (b"Transfer-Encoding: chunked\r\n" if chunked else b"") +
                b"\r\n")
        if not self.send(head):
            return False

        def write(data, split=False):
            if chunked:
                data = b"%x\r\n" % len(data) + data + b"\r\n"
            return self.send_split(data, rng) if split else self.send(data)

        def part(picture):
            return (b"--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(picture)
                    + picture + b"\r\n")

        if query.get("garbage") == "1":
            if not write(bytes(rng.randrange(0, 0xFF) for _ in range(777))):
                return False
        interval = 1.0 / fps if fps > 0 else 0
        start = time.monotonic()
        n = 0

        def pace():
            delay = start + n * interval - time.monotonic()
            if delay > 0:
                time.sleep(delay)

        if tear is not None:
            # Pictures numbered across the connections of the server, halves of pictures at the
            # ends of each connection.
            with state.lock:
                state.tear_connections += 1
                first = state.tear_connections == 1

            def take():
                with state.lock:
                    index = state.tear_next
                    state.tear_next += 1
                return index, state.frames[index % len(state.frames)]

            if not first:
                index, picture = take()
                data = part(picture)
                if not write(data[len(data) // 2:]):
                    return False
                log("HALF %d" % index)
                n += 1
                pace()
            for _ in range(tear):
                index, picture = take()
                if not write(part(picture), split=True):
                    return False
                log("WHOLE %d" % index)
                n += 1
                pace()
            index, picture = take()
            data = part(picture)
            write(data[:len(data) // 2])
            log("HALF %d" % index)
            return False
        while count == 0 or n < count:
            picture = state.frames[n % len(state.frames)]
            if query.get("dupeoi") == "1":
                picture = picture + b"\xff\xd9"
            if not write(part(picture), split=query.get("split") == "1"):
                return False
            n += 1
            pace()
        if end == "close":
            if chunked:
                self.send(b"0\r\n\r\n")
            return False
        # Hold the connection without sending until the client goes.
        self.request.settimeout(None)
        try:
            while self.request.recv(65536):
                pass
        except OSError:
            pass
        return False


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", required=True)
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args)
    log("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
