#!/usr/bin/env python3
"""An HTTP server that asks for Digest authentication (RFC 2617) and checks the answers strictly.

Usage: digest_server.py --user U --password P [--algorithm MD5|MD5-sess] [--qop auth|auth-int|"auth,auth-int"|none]
                        [--realm R] [--stale-nonce]

Listens on 127.0.0.1, an unused port, and prints "PORT <n>" once it accepts connections. Every
request prints one line: "AUTH ok <nc> <qop> <algorithm> <uri>" when its Authorization answer is
right, "AUTH fail <reason>" when one was sent and is wrong, "AUTH none" when none was sent.
An answer is right when: the scheme is Digest; username, realm and uri are the expected ones;
the nonce is one this server issued; opaque is echoed exactly; the algorithm is the one offered;
qop is one of those offered (and then nc and cnonce are present, nc greater than any nc seen for
that nonce; the server keeps one nonce for its life); and the response digest is the RFC's request-digest. Right answers get 200 with the
body "ok"; everything else gets 401 with a new challenge.
"""
import argparse
import http.server
import os
import re
import sys
import threading


# The Digest helpers are the simulated camera's.
from camera_sim import md5, parse_params, serve  # noqa: E402


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.nonces = {}  # nonce -> highest nc seen
        self.opaque = os.urandom(8).hex()
        self.nonce = os.urandom(12).hex()
        self.nonces[self.nonce] = 0

    def new_nonce(self):
        # One nonce for the server's life, so that a client's nonce count can be seen going up.
        return self.nonce


def make_handler(state):
    args = state.args
    offered_qops = [] if args.qop == "none" else [q.strip() for q in args.qop.split(",")]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def report(self, line):
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

        def challenge(self, reason):
            self.report("AUTH " + reason)
            parts = ['realm="%s"' % args.realm, 'nonce="%s"' % state.new_nonce(), 'opaque="%s"' % state.opaque,
                     "algorithm=%s" % args.algorithm]
            if offered_qops:
                parts.append('qop="%s"' % ",".join(offered_qops))
            body = b"denied"
            self.send_response(401)
            self.send_header("WWW-Authenticate", "Digest " + ", ".join(parts))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def check(self):
            value = self.headers.get("Authorization")
            if value is None:
                return "none", None
            if not value.startswith("Digest "):
                return "fail scheme", None
            p = parse_params(value[7:])
            for key, want in (("username", args.user), ("realm", args.realm), ("uri", self.path),
                              ("opaque", state.opaque)):
                if p.get(key) != want:
                    return "fail %s" % key, None
            nonce = p.get("nonce", "")
            with state.lock:
                if nonce not in state.nonces:
                    return "fail nonce", None
            algorithm = p.get("algorithm", "MD5")
            if algorithm != args.algorithm:
                return "fail algorithm", None
            qop = p.get("qop")
            nc_text = p.get("nc")
            cnonce = p.get("cnonce")
            if offered_qops:
                if qop not in offered_qops or not nc_text or not cnonce:
                    return "fail qop", None
                if not re.fullmatch(r"[0-9a-f]{8}", nc_text):
                    return "fail nc-format", None
                nc = int(nc_text, 16)
                with state.lock:
                    if nc <= state.nonces[nonce]:
                        return "fail nc-replay", None
                    state.nonces[nonce] = nc
            else:
                if qop is not None or nc_text is not None or cnonce is not None:
                    return "fail unexpected-qop", None
            ha1 = md5("%s:%s:%s" % (args.user, args.realm, args.password))
            if algorithm == "MD5-sess":
                ha1 = md5("%s:%s:%s" % (ha1, nonce, cnonce))
            if qop == "auth-int":
                ha2 = md5("%s:%s:%s" % (self.command, self.path, md5("")))
            else:
                ha2 = md5("%s:%s" % (self.command, self.path))
            if qop:
                expected = md5("%s:%s:%s:%s:%s:%s" % (ha1, nonce, nc_text, cnonce, qop, ha2))
            else:
                expected = md5("%s:%s:%s" % (ha1, nonce, ha2))
            if p.get("response") != expected:
                return "fail response", None
            return "ok", (nc_text or "-", qop or "-", algorithm)

        def handle_any(self):
            result, info = self.check()
            if result != "ok":
                self.challenge(result)
                return
            self.report("AUTH ok %s %s %s %s" % (info[0], info[1], info[2], self.path))
            body = b"ok"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        do_GET = handle_any
        do_HEAD = handle_any

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--realm", default="cameras@zentrio")
    ap.add_argument("--algorithm", default="MD5", choices=["MD5", "MD5-sess"])
    ap.add_argument("--qop", default="auth")
    args = ap.parse_args()
    serve(make_handler(State(args)))


if __name__ == "__main__":
    main()
