#!/usr/bin/python3
"""An HTTP file server on 127.0.0.1 for the engine tests: serves the files of a folder with their
length, as a web server serves a recorded clip.

Usage: file_server.py FOLDER

It binds a port chosen by the system and prints "PORT <n>" once it listens; it runs until its
standard input closes.
"""

import functools
import http.server
import socketserver
import sys
import threading


def main():
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
    handler.log_message = lambda *unused: None

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    sys.stdin.read()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
