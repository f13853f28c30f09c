#!/usr/bin/env python3
"""A simulated IP camera: a threaded HTTP/1.1 server on 127.0.0.1 that answers CGI-style requests,
asks for Basic or Digest credentials when told to, and logs every request.

Usage: camera_sim.py [--auth none|basic|digest] [--user U] [--password P] [--realm R]

Listens on an unused port and prints "PORT <n>" once it accepts connections. Every request but
those to /__log and /__reset is logged as "<n> <method> <target> <auth>", where auth is "none"
(no credentials sent), "ok" or "bad"; with --auth none it is always "none". Requests without the
right credentials get 401 with a challenge (and the body "denied").

Routes (query parameters are percent-decoded):
  /__log                 the log, one line per request, oldest first
  /__reset               clears the log and the stored settings
  /set.cgi?k=v&...       stores every k=v pair; "ok"
  /get.cgi               "var camera='sim';", then the stored settings as lines "var k='v';",
                         sorted by key
  /status.cgi?code=N&body=T   status N with body T
  /redirect.cgi?n=N      302 to /redirect.cgi?n=N-1, and "ok" at n=0
  /bytes.cgi?size=N[&chunked=1]   N bytes of "0123456789..." (chunked when asked)
  /endless.cgi           a chunked body without end (until the client goes)
  /slow.cgi?ms=N         "ok" after N ms
  /silent.cgi            reads the request and answers nothing (the connection stays open 20 s)
  /mjpeg.cgi             multipart/x-mixed-replace of small JPEG pictures, until the client goes
  /jpeg.bin              a JPEG-like body (FF D8 ... FF D9) as application/octet-stream
  /page404.cgi           status 200 with an HTML page saying "404 Not Found"
  /latin1.cgi            status 200 with the bytes "caf\\xe9" (not UTF-8)
  /text404.cgi?at=N&size=M   M bytes: "a" up to offset N, "404 Not Found" there, then "b"
  /garbage.cgi           an answer that is not HTTP, then the connection closes
  /file.bin?size=N       N bytes, byte i being (i * 7) mod 256
  anything else          "ok"
"""
import argparse
import base64
import hashlib
import http.server
import os
import re
import socketserver
import sys
import threading
import time
import urllib.parse


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_params(value):
    params = {}
    for m in re.finditer(r'([A-Za-z0-9_-]+)\s*=\s*("((?:[^"\\]|\\.)*)"|[^,\s]*)', value):
        name = m.group(1).lower()
        if m.group(3) is not None:
            params[name] = re.sub(r"\\(.)", r"\1", m.group(3))
        else:
            params[name] = m.group(2)
    return params


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.log = []
        self.settings = {}
        self.nonce = os.urandom(12).hex()
        self.opaque = os.urandom(8).hex()
        self.nc = 0


JPEG = bytes([0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10]) + b"JFIF\x00" + bytes(range(64)) + bytes([0xFF, 0xD9])


def make_handler(state):
    args = state.args

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # A reply's head and body are separate writes: without this the body waits for the
        # client's delayed acknowledgement of the head on a kept-alive connection.
        disable_nagle_algorithm = True

        def log_message(self, fmt, *a):
            pass

        # ---- credentials -------------------------------------------------------------------
        def auth_state(self):
            value = self.headers.get("Authorization")
            if args.auth == "none":
                return "none"
            if value is None:
                return "none"
            if args.auth == "basic":
                if not value.startswith("Basic "):
                    return "bad"
                try:
                    user, _, password = base64.b64decode(value[6:]).decode("utf-8").partition(":")
                except Exception:
                    return "bad"
                return "ok" if user == args.user and password == args.password else "bad"
            if not value.startswith("Digest "):
                return "bad"
            p = parse_params(value[7:])
            if p.get("username") != args.user or p.get("realm") != args.realm or p.get("uri") != self.path:
                return "bad"
            if p.get("nonce") != state.nonce or p.get("opaque") != state.opaque:
                return "bad"
            qop, nc, cnonce = p.get("qop"), p.get("nc"), p.get("cnonce")
            if qop != "auth" or not nc or not cnonce:
                return "bad"
            ha1 = md5("%s:%s:%s" % (args.user, args.realm, args.password))
            ha2 = md5("%s:%s" % (self.command, self.path))
            expected = md5("%s:%s:%s:%s:%s:%s" % (ha1, state.nonce, nc, cnonce, qop, ha2))
            return "ok" if p.get("response") == expected else "bad"

        def challenge(self):
            if args.auth == "basic":
                header = 'Basic realm="%s"' % args.realm
            else:
                header = 'Digest realm="%s", nonce="%s", opaque="%s", algorithm=MD5, qop="auth"' % (
                    args.realm, state.nonce, state.opaque)
            self.reply(401, b"denied", headers={"WWW-Authenticate": header})

        # ---- replies -----------------------------------------------------------------------
        def reply(self, code, body, content_type="text/plain", headers=None):
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def chunked(self, content_type, chunks):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                for chunk in chunks:
                    if chunk:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

        def handle_any(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            path = url.path
            if path == "/__log":
                with state.lock:
                    text = "".join(line + "\n" for line in state.log)
                self.reply(200, text.encode("utf-8"))
                return
            if path == "/__reset":
                with state.lock:
                    state.log.clear()
                    state.settings.clear()
                self.reply(200, b"ok")
                return
            auth = self.auth_state()
            with state.lock:
                state.log.append("%d %s %s %s" % (len(state.log) + 1, self.command, self.path, auth))
            if args.auth != "none" and auth != "ok":
                self.challenge()
                return
            if path == "/set.cgi":
                with state.lock:
                    state.settings.update(query)
                self.reply(200, b"ok")
            elif path == "/get.cgi":
                with state.lock:
                    text = "var camera='sim';\n" + "".join(
                        "var %s='%s';\n" % (k, v) for k, v in sorted(state.settings.items()))
                self.reply(200, text.encode("utf-8"))
            elif path == "/redirect.cgi" and int(query.get("n", "0")) > 0:
                location = "/redirect.cgi?n=%d" % (int(query["n"]) - 1)
                self.reply(302, b"", headers={"Location": location})
            elif path == "/status.cgi":
                self.reply(int(query.get("code", "200")), query.get("body", "").encode("utf-8"))
            elif path == "/bytes.cgi":
                size = int(query.get("size", "0"))
                body = (b"0123456789" * (size // 10 + 1))[:size]
                if query.get("chunked") == "1":
                    self.chunked("text/plain", (body[i:i + 4000] for i in range(0, len(body), 4000)))
                else:
                    self.reply(200, body)
            elif path == "/endless.cgi":
                def forever():
                    block = b"x" * 65536
                    while True:
                        yield block
                self.chunked("text/plain", forever())
            elif path == "/slow.cgi":
                time.sleep(int(query.get("ms", "0")) / 1000.0)
                self.reply(200, b"ok")
            elif path == "/silent.cgi":
                time.sleep(20)
                self.close_connection = True
            elif path == "/mjpeg.cgi":
                def frames():
                    for _ in range(1000):
                        yield (b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(JPEG)) + JPEG + b"\r\n"
                        time.sleep(0.02)
                self.chunked("multipart/x-mixed-replace; boundary=frame", frames())
            elif path == "/jpeg.bin":
                self.reply(200, JPEG, content_type="application/octet-stream")
            elif path == "/page404.cgi":
                self.reply(200, b"<html><body><h1>404 Not Found</h1></body></html>", content_type="text/html")
            elif path == "/text404.cgi":
                at, size = int(query.get("at", "0")), int(query.get("size", "0"))
                body = (b"a" * at + b"404 Not Found" + b"b" * size)[:size]
                self.reply(200, body)
            elif path == "/latin1.cgi":
                self.reply(200, b"caf\xe9")
            elif path == "/garbage.cgi":
                self.wfile.write(b"NOT-HTTP garbage\r\n\r\n")
                self.close_connection = True
            elif path == "/file.bin":
                size = int(query.get("size", "0"))
                self.reply(200, bytes((i * 7) % 256 for i in range(size)), content_type="application/octet-stream")
            else:
                self.reply(200, b"ok")

        do_GET = handle_any
        do_HEAD = handle_any

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that leaves in the middle of an answer (a cut or aborted read) is expected.
        pass


def serve_on(server):
    """Prints "PORT <n>" of the bound server, then serves it until killed."""
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def serve(handler):
    """Serves handler on 127.0.0.1, an unused port, after printing "PORT <n>"; until killed."""
    serve_on(Server(("127.0.0.1", 0), handler))


def add_login_args(ap):
    """The login options of the HTTP camera peers: the scheme and the one account it admits."""
    ap.add_argument("--auth", default="none", choices=["none", "basic", "digest"])
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--realm", default="camera@zentrio")


def main():
    ap = argparse.ArgumentParser()
    add_login_args(ap)
    args = ap.parse_args()
    serve(make_handler(State(args)))


if __name__ == "__main__":
    main()
