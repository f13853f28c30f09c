#!/usr/bin/env python3
"""A TCP peer for the socket tests: listens on 127.0.0.1 at a port the system assigns, prints the
port, takes one connection, reads up to a newline and sends the bytes back reversed."""
import socket

with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    print(s.getsockname()[1], flush=True)
    s.settimeout(10)
    c, _ = s.accept()
    with c:
        c.settimeout(10)
        data = b""
        while not data.endswith(b"\n"):
            block = c.recv(65536)
            if not block:
                break
            data += block
        c.sendall(data[::-1])
