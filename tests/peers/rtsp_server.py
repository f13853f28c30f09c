#!/usr/bin/env python3
"""A scripted RTSP/1.0 server for the client's tests: it answers OPTIONS, DESCRIBE (a session
description with a video and an audio track), SETUP, PLAY and TEARDOWN and reports every request.

Usage: rtsp_server.py [--unauthorized] [--session ID] [--silent-teardown]
                      [--auth none|basic|digest --user U --password P]

Listens on 127.0.0.1, an unused port, and prints "PORT <n>" once it accepts connections. Every
request prints one line "REQ <json>" with the method, the request URI, the CSeq, Session,
Transport and User-Agent values, the header names in order and the connection's number.
With --unauthorized every request is answered 401 with a Basic challenge. With --silent-teardown
a TEARDOWN is reported but never answered (the connection stays open until the client goes).
With --auth basic or digest a request without the right credentials is answered 401 with a
challenge of that kind (Digest: realm "rtsp", one nonce for the server's life, no qop); the
report's "auth" is "none", "ok" or "bad".
"""
import hashlib
import re
import base64
import argparse
import json
import os
import socket
import socketserver
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camera_sim  # noqa: E402

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Zentrio test\r\nt=0 0\r\n"
       "m=video 0 RTP/AVP 26\r\na=control:track1\r\n"
       "m=audio 0 RTP/AVP 0\r\na=control:track2\r\n")

lock = threading.Lock()
NONCE = os.urandom(10).hex()


def check_auth(args, method, uri, value):
    """The verdict on a request's credentials: none, ok or bad."""
    if value is None:
        return "none"
    if args.auth == "basic":
        try:
            ok = base64.b64decode(value[6:]).decode() == "%s:%s" % (args.user, args.password)
        except Exception:
            ok = False
        return "ok" if value.startswith("Basic ") and ok else "bad"
    if args.auth != "digest" or not value.startswith("Digest "):
        return "bad"
    p = {m.group(1).lower(): m.group(3) if m.group(3) is not None else m.group(2)
         for m in re.finditer(r'([A-Za-z0-9_-]+)\s*=\s*("([^"]*)"|[^,\s]*)', value[7:])}
    md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
    if p.get("username") != args.user or p.get("realm") != "rtsp" or p.get("nonce") != NONCE or p.get("uri") != uri:
        return "bad"
    expected = md5("%s:%s:%s" % (md5("%s:rtsp:%s" % (args.user, args.password)), NONCE, md5("%s:%s" % (method, uri))))
    return "ok" if p.get("response") == expected else "bad"


connections = [0]


def report(obj):
    with lock:
        sys.stdout.write("REQ " + json.dumps(obj) + "\n")
        sys.stdout.flush()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        with lock:
            connections[0] += 1
            conn = connections[0]
        args = self.server.args
        while True:
            line = self.rfile.readline(65536)
            if not line:
                return
            line = line.decode("utf-8", "replace").rstrip("\r\n")
            if not line:
                continue
            parts = line.split(" ")
            method, uri = parts[0], parts[1] if len(parts) > 1 else ""
            headers = []
            while True:
                h = self.rfile.readline(65536)
                if not h or h in (b"\r\n", b"\n"):
                    break
                name, _, value = h.decode("utf-8", "replace").rstrip("\r\n").partition(":")
                headers.append((name.strip(), value.strip()))
            get = lambda n: next((v for k, v in headers if k.lower() == n.lower()), None)
            cseq = get("CSeq") or "0"
            verdict = check_auth(args, method, uri, get("Authorization"))
            report({"auth": verdict, "method": method, "uri": uri, "version": parts[2] if len(parts) > 2 else "", "cseq": cseq,
                    "session": get("Session"), "transport": get("Transport"), "agent": get("User-Agent"),
                    "accept": get("Accept"), "range": get("Range"),
                    "names": [k for k, _ in headers], "connection": conn})
            if method == "TEARDOWN" and args.silent_teardown:
                continue
            out = ["CSeq: " + cseq]
            body = ""
            status = "200 OK"
            if args.unauthorized:
                status = "401 Unauthorized"
                out.append('WWW-Authenticate: Basic realm="rtsp"')
            elif args.auth != "none" and verdict != "ok":
                status = "401 Unauthorized"
                if args.auth == "basic":
                    out.append('WWW-Authenticate: Basic realm="rtsp"')
                else:
                    out.append('WWW-Authenticate: Digest realm="rtsp", nonce="%s"' % NONCE)
            elif method == "OPTIONS":
                out.append("Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN")
            elif method == "DESCRIBE":
                base = uri if uri.endswith("/") else uri + "/"
                out.append("Content-Base: " + base)
                out.append("Content-Type: application/sdp")
                body = SDP
            elif method == "SETUP":
                transport = get("Transport") or ""
                out.append("Session: %s;timeout=60" % args.session)
                out.append("Transport: " + transport + ";server_port=6970-6971")
            elif method in ("PLAY", "TEARDOWN"):
                out.append("Session: %s" % args.session)
            else:
                status = "501 Not Implemented"
            data = body.encode()
            if data:
                out.append("Content-Length: %d" % len(data))
            self.wfile.write(("RTSP/1.0 %s\r\n" % status + "\r\n".join(out) + "\r\n\r\n").encode() + data)
            self.wfile.flush()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that closes with an answer unread (a stop after TEARDOWN) resets the connection.
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unauthorized", action="store_true")
    ap.add_argument("--session", default="4F3A9B21")
    ap.add_argument("--silent-teardown", action="store_true")
    ap.add_argument("--auth", default="none", choices=["none", "basic", "digest"])
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    args = ap.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.args = args
    camera_sim.serve_on(server)


if __name__ == "__main__":
    main()
