#!/usr/bin/env python3
"""A camera that lies: its answers promise pictures that never come, or never end.

Usage: lying_camera.py [--frames DIR] [--limit BYTES] [--seconds S]

Listens on 127.0.0.1, an unused port, and prints "PORT <n>" once it accepts connections; every
connection prints "CONN <n>" when accepted, "REQ <n> <path>" when its request has come and
"SENT <n> <bytes>" when it ends. Each answer
stops by itself after --limit bytes of body (default 1 GiB) or --seconds (default 60), whichever
comes first, or when the client goes. Bodies are written at full speed, of filler bytes, or of
random bytes with [random=1]. Paths:

  /endless     a multipart/x-mixed-replace head (boundary "myboundary"), then bytes without any
               boundary line or picture marker, for ever. [part=1: one part head (without a
               length) comes first]
  /trickle     a multipart head and one part head, then 64 bytes without a picture marker every
               20 ms.
  /huge        "Content-Length: 2147483647" (Content-Type image/jpeg), then a body of bytes
               without any picture marker, at full speed.
  /cut         a multipart head, one part head with the picture's Content-Length, half of the
               first picture of DIR (000.jpg), then the connection is closed.
"""
import argparse
import os
import random
import socket
import socketserver
import sys
import threading
import time

BOUNDARY = b"myboundary"
# Bytes that hold neither FF (no JPEG marker) nor "--" (no boundary line) nor CR/LF.
FILLER = bytes((i * 7 + 1) % 0xF0 + 0x0E for i in range(65536)).replace(b"-", b"a")
# Random bytes, the same every run (with [random=1]).
RANDOM = random.Random(24).randbytes(1 << 20)


def log(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(socketserver.BaseRequestHandler):
    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            try:
                chunk = self.request.recv(65536)
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
            if len(data) > 65536:
                return None
        return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")

    def handle(self):
        state = self.server.state
        with state["lock"]:
            state["connections"] += 1
            n = state["connections"]
        log("CONN %d" % n)
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sent = 0
        try:
            head = self.read_head()
            if head is None:
                return
            parts = head.split("\r\n", 1)[0].split(" ")
            target = parts[1] if len(parts) > 1 else "/"
            log("REQ %d %s" % (n, target))
            path, _, query = target.partition("?")
            options = query.split("&")
            self.filler = RANDOM if "random=1" in options else FILLER
            self.part = "part=1" in options
            self.serve(path, state)
        except OSError:
            pass
        finally:
            log("SENT %d %d" % (n, self.sent))

    def send(self, data):
        self.request.sendall(data)
        self.sent += len(data)

    def pour(self, state):
        """Filler at full speed until the limit, the time or the client ends it."""
        limit, until = state["limit"], time.monotonic() + state["seconds"]
        while self.sent < limit and time.monotonic() < until:
            self.send(self.filler[: min(len(self.filler), limit - self.sent)])

    def serve(self, path, state):
        multipart = (b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + BOUNDARY +
                     b"\r\nCache-Control: no-cache\r\n\r\n")
        if path == "/endless":
            self.request.sendall(multipart)
            if self.part:
                self.send(b"--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\n\r\n")
            self.pour(state)
        elif path == "/trickle":
            self.request.sendall(multipart)
            self.send(b"--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\n\r\n")
            until = time.monotonic() + state["seconds"]
            while time.monotonic() < until:
                self.send(FILLER[:64])
                time.sleep(0.02)
        elif path == "/huge":
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n"
                                 b"Content-Length: 2147483647\r\n\r\n")
            self.pour(state)
        elif path == "/cut":
            picture = state["picture"]
            self.request.sendall(multipart)
            self.send(b"--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                      % len(picture) + picture[: len(picture) // 2])
            time.sleep(0.2)
        else:
            self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames")
    parser.add_argument("--limit", type=int, default=1 << 30)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    picture = b""
    if args.frames:
        with open(os.path.join(args.frames, "000.jpg"), "rb") as f:
            picture = f.read()
    server = Server(("127.0.0.1", 0), Handler)
    server.state = {"lock": threading.Lock(), "connections": 0, "limit": args.limit,
                    "seconds": args.seconds, "picture": picture}
    log("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
