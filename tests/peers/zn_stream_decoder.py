#!/usr/bin/env python3
"""Independent decoder and crafter of the streaming protocol's blocks (stdlib only).

Written from the wire layout, not from the library:
  data header: "mdBD" | u16 word (low 5 bits type 1/2/4/8/16; 0x0100/0x0200/0x0400 GUIDFrom/To/Group
  follow; 0x0800 whole-block zlib; 0x1000 per-part zlib) | flagged GUIDs (16 each) | u16 media
  index | u16 part index | u64 size | type block (video u8 encoding; audio u32 rate, u8 bits
  ordinal, u8 channels; file u8 name bytes, UTF-16LE name, 16 GUID, i64 offset, i64 total).
  per-part frame: "mcBD" | i16 L (>0: L zlib bytes; <=0: -L raw bytes) | data | "mcED".
  TCP/HTTP: the first packet has the header, later packets payload only. UDP: a header per datagram.
  command payload: u8 count, per command u8 len + name, u8 params, per param u8 len + name, u8 type,
  u32 len + value.

Modes (each prints "PORT <n>" once it listens, then one JSON object per line, then "END"):
  tcp | http   accept one connection, read to its end, decode the blocks back to back
  udp          decode every datagram until a datagram "QUIT" arrives
  craft        print crafted streams as JSON (hex) for the library to read back
"""
import json
import socket
import struct
import sys
import zlib

FLAG_FROM, FLAG_TO, FLAG_GROUP, FLAG_FULLY, FLAG_PARTS = 0x0100, 0x0200, 0x0400, 0x0800, 0x1000


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("truncated at %d (+%d of %d)" % (self.pos, n, len(self.data)))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def left(self):
        return len(self.data) - self.pos


def parse_header(r):
    start = r.pos
    if r.take(4) != b"mdBD":
        raise ValueError("no data header at %d" % start)
    (word,) = struct.unpack("<H", r.take(2))
    h = {"word": word, "type": word & 0x1F}
    for flag, name in ((FLAG_FROM, "from"), (FLAG_TO, "to"), (FLAG_GROUP, "group")):
        if word & flag:
            h[name] = r.take(16).hex()
    h["media"], h["part"], h["size"] = struct.unpack("<HHQ", r.take(12))
    t = h["type"]
    if t & 1:
        h["encoding"] = r.take(1)[0]
    elif t & 2:
        h["rate"], h["bits"], h["channels"] = struct.unpack("<IBB", r.take(6))
    elif t & 16:
        n = r.take(1)[0]
        h["name"] = r.take(n).decode("utf-16-le")
        h["file_guid"] = r.take(16).hex()
        h["offs"], h["total"] = struct.unpack("<qq", r.take(16))
    h["header_len"] = r.pos - start
    return h


def parse_frame(r):
    if r.take(4) != b"mcBD":
        raise ValueError("no frame begin at %d" % (r.pos - 4))
    (length,) = struct.unpack("<h", r.take(2))
    data = r.take(abs(length))
    if r.take(4) != b"mcED":
        raise ValueError("frame end misplaced")
    return (zlib.decompress(data) if length > 0 else data), length


def decode_stream(data):
    """Blocks back to back, as a TCP or HTTP connection carries them."""
    r, blocks = Reader(data), []
    while r.left() > 0:
        h = parse_header(r)
        size, word = h["size"], h["word"]
        if word & FLAG_PARTS:
            payload, lengths = b"", []
            while len(payload) < size:
                chunk, length = parse_frame(r)
                payload += chunk
                lengths.append(length)
            h["frames"] = lengths
        elif word & FLAG_FULLY:
            payload = zlib.decompress(r.take(size))
        else:
            payload = r.take(size)
        h["payload"] = payload.hex()
        blocks.append(h)
    return blocks


def decode_datagram(data):
    r = Reader(data)
    h = parse_header(r)
    if h["word"] & (FLAG_PARTS | FLAG_FULLY):
        chunk, length = parse_frame(r)
        h["frames"] = [length]
    else:
        chunk = r.take(r.left())
    if r.left():
        raise ValueError("bytes after the datagram's payload")
    h["payload"] = chunk.hex()
    return h


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def serve_stream(http):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(60)
    emit_port(srv)
    conn, _ = srv.accept()
    conn.settimeout(60)
    data = b""
    while True:
        b = conn.recv(1 << 20)
        if not b:
            break
        data += b
    if http:
        end = data.find(b"\r\n\r\n")
        head = data[:end].decode("latin-1")
        if end < 0 or not head.startswith("POST http://"):
            emit({"error": "bad request head: %r" % head[:80]})
        emit({"head": head.split("\r\n")[0]})
        data = data[end + 4:]
    try:
        for b in decode_stream(data):
            emit(b)
    except Exception as e:  # reported to the test, which fails on it
        emit({"error": str(e)})
    print("END", flush=True)


def serve_udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(60)
    emit_port(s)
    while True:
        data, _ = s.recvfrom(70000)
        if data == b"QUIT":
            break
        try:
            emit(decode_datagram(data))
        except Exception as e:
            emit({"error": str(e)})
    print("END", flush=True)


def emit_port(s):
    print("PORT %d" % s.getsockname()[1], flush=True)


def header(word, size, media=0, part=0, guids=(), typeblock=b""):
    return b"mdBD" + struct.pack("<H", word) + b"".join(guids) + struct.pack("<HHQ", media, part, size) + typeblock


def frame(chunk, compress):
    if compress:
        z = zlib.compress(chunk, 9)
        return b"mcBD" + struct.pack("<h", len(z)) + z + b"mcED"
    return b"mcBD" + struct.pack("<h", -len(chunk)) + chunk + b"mcED"


def command(name, params):
    out = bytes([len(name)]) + name + bytes([len(params)])
    for pname, ptype, value in params:
        out += bytes([len(pname)]) + pname + bytes([ptype]) + struct.pack("<I", len(value)) + value
    return out


def craft():
    payload = bytes((i * 7) % 251 for i in range(5000)) + b"mcED inside the data mcBD" + b"z" * 3000
    chunks = [payload[i:i + 1400] for i in range(0, len(payload), 1400)]
    frames = b"".join(frame(c, i % 2 == 0) for i, c in enumerate(chunks))
    guid = bytes(range(16))
    # A user-data block with per-part frames, alternately compressed and raw; the data holds the
    # frame markers' bytes.
    stream = header(4 | FLAG_PARTS | FLAG_FROM, len(payload), media=3, guids=(guid,)) + frames
    emit({"name": "parts", "stream": stream.hex(), "payload": payload.hex(), "header_len": 18 + 16})
    cmd = command(b"ZN_TEST", [(b"Count", 2, struct.pack("<q", -5)), (b"Text", 1, b"h\xc3\xa9"),
                               (b"Flag", 6, b"\x01"), (b"F", 3, struct.pack("<d", 2.5))])
    emit({"name": "command", "stream": (bytes([1]) + cmd).hex()})
    audio = header(2, 6, typeblock=struct.pack("<IBB", 44100, 1, 2)) + b"ABCDEF"
    emit({"name": "audio", "stream": audio.hex(), "payload": b"ABCDEF".hex(), "header_len": 24})
    print("END", flush=True)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "craft":
        craft()
    elif mode == "udp":
        serve_udp()
    else:
        serve_stream(mode == "http")
