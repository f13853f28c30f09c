#!/usr/bin/python3
"""An MJPEG-over-HTTP server on 127.0.0.1 for the engine tests: serves the JPEG files of a folder
(in name order, over and over) as one multipart/x-mixed-replace stream at a given frame rate.

Usage: mjpeg_server.py FOLDER [--fps N] [--user NAME --password SECRET] [--frames N] [--burst N]

It binds a port chosen by the system and prints "PORT <n>" once it listens; it runs until its
standard input closes. With --user every request needs Basic authentication with exactly these
credentials (401 otherwise). With --frames the stream goes silent after that many frames but keeps
the connection open. With --burst the first N frames go out at once (a backlog, as a source's
buffered start-up frames arrive), and the frame rate counts from the last of them.
"""

import argparse
import base64
import http.server
import os
import socketserver
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--fps", type=float, default=10)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--frames", type=int, default=0)
    parser.add_argument("--burst", type=int, default=0)
    args = parser.parse_args()

    names = sorted(n for n in os.listdir(args.folder) if n.endswith(".jpg"))
    frames = []
    for name in names:
        with open(os.path.join(args.folder, name), "rb") as f:
            frames.append(f.read())
    expected = None
    if args.user:
        expected = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
    stop = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            if expected is not None and self.headers.get("Authorization") != expected:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="camera"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace;boundary=frame")
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            sent = 0
            start = time.monotonic()
            try:
                while not stop.is_set():
                    if args.frames and sent >= args.frames:
                        stop.wait(0.1)
                        continue
                    data = frames[sent % len(frames)]
                    self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\n")
                    self.wfile.write(f"Content-Length: {len(data)}\r\n\r\n".encode())
                    self.wfile.write(data + b"\r\n")
                    self.wfile.flush()
                    sent += 1
                    if sent <= args.burst:
                        start = time.monotonic()
                        continue
                    delay = start + (sent - max(args.burst, 0)) / args.fps - time.monotonic()
                    if delay > 0:
                        stop.wait(delay)
            except (BrokenPipeError, ConnectionResetError):
                pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    sys.stdin.read()
    stop.set()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
