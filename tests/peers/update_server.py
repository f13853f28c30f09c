#!/usr/bin/python3
"""An HTTP server on 127.0.0.1 for the update check's tests.

Usage: update_server.py FOLDER

  /file/NAME      the file NAME of FOLDER (200), 404 when missing
  /redirect/NAME  302 to /file/NAME
  /missing        404 whose body is an update INI (a fetch must not take it)
  /stall          reads the request and never answers

It binds a port chosen by the system and prints "PORT <n>" once it listens; it runs until it is
stopped. Each request's path and User-Agent are printed as "GET <path> <agent>".
"""

import http.server
import os
import socketserver
import sys
import time


def make_handler(folder):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def send_body(self, code, body, extra=()):
            self.send_response(code)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            print(f"GET {self.path} {self.headers.get('User-Agent', '')} "
                  f"{self.headers.get('Cache-Control', '')}", flush=True)
            if self.path.startswith("/file/"):
                name = os.path.basename(self.path[len("/file/"):])
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        self.send_body(200, f.read())
                except OSError:
                    self.send_body(404, b"not found")
            elif self.path.startswith("/redirect/"):
                self.send_body(302, b"", [("Location", "/file/" + self.path[len("/redirect/"):])])
            elif self.path == "/missing":
                self.send_body(404, b"[Install]\nvcl_version=99.0\n")
            elif self.path == "/stall":
                while True:
                    time.sleep(1)
            else:
                self.send_body(404, b"not found")

    return Handler


def main():
    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), make_handler(sys.argv[1]))
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
