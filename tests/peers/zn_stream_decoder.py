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

  keep-alive: the 8 bytes "CON_NULL" between blocks of a TCP or HTTP connection.
  video blocks: full frame "JGB"/"HWB"/"BMB"/"PNB" | u32 n | i64 time | i64 interval | n bytes | u32 n
  | "JGE"/...; change block "DMIB" | u32 CRC-32 (with CRC and size 0) | u32 size | u16 w | u16 h
  | i64 time | i64 interval | u8 frame | regions (u16 x, y, w, h | u8 format | u16 mode | u32 m | m
  bytes) | "DMIE".
  sound payload: "AUB" | u32 n | i64 start | u32 duration | n bytes | u32 n | "AUE".
  pull: request 5 ASCII + 16 GUID + u32 key; reply "hmSN" | u32 key | i64 0, or "hmSB" | key | i64
  DataLen, "hmHT" | i64 LenPack | 3 GUIDs, LenPack bytes of packets, "hmSE" | key | DataLen, with
  DataLen = LenPack + 60.

Modes (each prints "PORT <n>" once it listens, then one JSON object per line, then "END"):
  tcp | http [N]  accept N connections (1 by default), read each to its end, decode its blocks back
               to back ("conn" numbers the connections in the order they were accepted)
  udp          decode every datagram until a datagram "QUIT" arrives
  pull PORT N [tcp|http] [WORD]  pull N blocks of the request WORD (VDGET by default) from a sender
               listening on PORT (prints "PORT 0")
Every block reports its payload's "crc32" and "length"; "payload" (hex) only up to 8 MiB. Sound
payloads give "audio_start", "audio_duration" and "audio_n"; command payloads "cmd_count",
"cmd_name" and "cmd_params" (name=type:value;... with strings as text, integers in decimal).
  craft        print crafted streams as JSON (hex) for the library to read back
Video payloads are decoded too: "video" holds the block's fields, "image" or "regions" the pictures.
"""
import json
import socket
import struct
import sys
import zlib

FLAG_FROM, FLAG_TO, FLAG_GROUP, FLAG_FULLY, FLAG_PARTS = 0x0100, 0x0200, 0x0400, 0x0800, 0x1000
VIDEO_MARKERS = (b"JGB", b"HWB", b"BMB", b"PNB")  # video payloads that are blocks of the sender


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


def decode_video(payload):
    """The fields of a video block; raises on any inconsistency."""
    r = Reader(payload)
    begin = r.take(3)
    if begin in (b"JGB", b"HWB", b"BMB", b"PNB"):
        (n,) = struct.unpack("<I", r.take(4))
        t, interval = struct.unpack("<qq", r.take(16))
        image = r.take(n)
        (n2,) = struct.unpack("<I", r.take(4))
        end = r.take(3)
        if n2 != n or end != begin[:2] + b"E" or r.left():
            raise ValueError("full-frame block framing")
        return {"kind": begin.decode(), "time": t, "interval": interval, "image": image.hex()}
    r = Reader(payload)
    if r.take(4) != b"DMIB" or payload[-4:] != b"DMIE":
        raise ValueError("change block markers")
    crc, size = struct.unpack("<II", r.take(8))
    if size != len(payload):
        raise ValueError("change block size %d of %d" % (size, len(payload)))
    if zlib.crc32(payload[:4] + b"\0" * 8 + payload[12:]) != crc:
        raise ValueError("change block CRC")
    w, h, t, interval, frame = struct.unpack("<HHqqB", r.take(21))
    regions = []
    while r.left() > 4:
        x, y, rw, rh, fmt, mode, m = struct.unpack("<HHHHBHI", r.take(15))
        if not (1 <= fmt <= 4) or rw < 2 or rh < 2 or x + rw > w or y + rh > h:
            raise ValueError("region %r outside %dx%d" % ((x, y, rw, rh, fmt), w, h))
        regions.append({"x": x, "y": y, "w": rw, "h": rh, "format": fmt, "mode": mode, "image": r.take(m).hex()})
    if r.take(4) != b"DMIE":
        raise ValueError("change block end")
    return {"kind": "DMIB", "width": w, "height": h, "time": t, "interval": interval, "frame": frame,
            "regions": regions}


def decode_audio(payload):
    r = Reader(payload)
    if r.take(3) != b"AUB":
        raise ValueError("sound block begin")
    n, start, duration = struct.unpack("<IqI", r.take(16))
    r.take(n)
    (n2,) = struct.unpack("<I", r.take(4))
    if n2 != n or r.take(3) != b"AUE" or r.left():
        raise ValueError("sound block framing")
    return {"audio_start": start, "audio_duration": duration, "audio_n": n}


def decode_command(payload):
    r = Reader(payload)
    count = r.take(1)[0]
    name = r.take(r.take(1)[0]).decode("latin-1")
    params = []
    for _ in range(r.take(1)[0]):
        pname = r.take(r.take(1)[0]).decode("latin-1")
        ptype = r.take(1)[0]
        (n,) = struct.unpack("<I", r.take(4))
        value = r.take(n)
        if ptype == 2:
            text = str(struct.unpack("<q", value)[0])
        elif ptype == 6:
            text = str(value[0])
        elif ptype == 1:
            text = value.decode("latin-1")
        else:
            text = value.hex()
        params.append("%s=%d:%s" % (pname, ptype, text))
    if r.left():
        raise ValueError("bytes after the command")
    return {"cmd_count": count, "cmd_name": name, "cmd_params": ";".join(params)}


def describe(h, payload):
    h["crc32"], h["length"] = zlib.crc32(payload), len(payload)
    if len(payload) <= 8 << 20:
        h["payload"] = payload.hex()
    t = h["type"]
    if t == 1 and (payload[:3] in VIDEO_MARKERS or payload[:4] == b"DMIB"):
        h["video"] = decode_video(payload)
    elif t == 2 and payload[:3] == b"AUB":
        h.update(decode_audio(payload))
    elif t == 8:
        try:
            h.update(decode_command(payload))
        except ValueError as e:  # not a command block: the bytes are reported as they are
            h["cmd_error"] = str(e)


def decode_stream(data, keepalives=None):
    """Blocks back to back, as a TCP or HTTP connection carries them; keep-alives are counted."""
    r, blocks = Reader(data), []
    while r.left() > 0:
        if data[r.pos:r.pos + 8] == b"CON_NULL":
            r.take(8)
            if keepalives is not None:
                keepalives.append(r.pos)
            continue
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
        describe(h, bytes(payload))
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
    h["crc32"], h["length"] = zlib.crc32(chunk), len(chunk)
    if h["type"] in (2, 8):
        try:  # a block that fits one datagram
            describe(h, chunk)
        except ValueError:
            pass
    if h["type"] == 1 and not h["word"] & (FLAG_PARTS | FLAG_FULLY):
        try:  # a block that fits one datagram
            h["video"] = decode_video(chunk)
        except ValueError:
            pass
    return h


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def read_connection(conn):
    conn.settimeout(60)
    data = bytearray()
    while True:
        b = conn.recv(1 << 20)
        if not b:
            break
        data += b
    return bytes(data)


def serve_stream(http, count=1):
    import threading
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(max(count, 1))
    srv.settimeout(60)
    emit_port(srv)
    results, readers = [None] * count, []
    for i in range(count):
        conn, _ = srv.accept()

        def run(i=i, conn=conn):
            results[i] = read_connection(conn)
        t = threading.Thread(target=run)
        t.start()
        readers.append(t)
    for t in readers:
        t.join()
    for i, data in enumerate(results):
        decode_connection(data, http, i if count > 1 else None)
    print("END", flush=True)


def decode_connection(data, http, conn):
    if http:
        end = data.find(b"\r\n\r\n")
        head = data[:end].decode("latin-1")
        if end < 0 or not head.startswith("POST http://"):
            emit({"error": "bad request head: %r" % head[:80]})
        emit({"head": head.split("\r\n")[0]})
        data = data[end + 4:]
    keepalives = []
    try:
        for b in decode_stream(data, keepalives):
            if conn is not None:
                b["conn"] = conn
            emit(b)
    except Exception as e:  # reported to the test, which fails on it
        emit({"error": str(e)})
    if keepalives:
        emit({"keepalives": len(keepalives)})


def recv_exact(s, n):
    out = bytearray()
    while len(out) < n:
        b = s.recv(min(n - len(out), 1 << 20))
        if not b:
            raise ValueError("connection closed after %d of %d bytes" % (len(out), n))
        out += b
    return bytes(out)


def pull(port, count, http, word=b"VDGET"):
    """A pull client: one channel of the request word, polled every 50 ms until count blocks came."""
    import time
    print("PORT 0", flush=True)
    guid, key = bytes(range(16)), struct.pack("<I", 4242)
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    if http:
        s.sendall(b"POST http://127.0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
    s.sendall(b"CLR" + word[:2] + guid + key)
    first = recv_exact(s, 16)
    if first[:4] != b"hmSN" or struct.unpack("<q", first[8:])[0] != 0:
        emit({"error": "clear request answered %r" % first})
    got, empty, deadline = 0, 0, time.time() + 60
    try:
        while got < count and time.time() < deadline:
            s.sendall(word + guid + key)
            pack = recv_exact(s, 16)
            marker, skey, datalen = pack[:4], struct.unpack("<I", pack[4:8])[0], struct.unpack("<q", pack[8:])[0]
            if marker == b"hmSN":
                if datalen != 0:
                    raise ValueError("hmSN with DataLen %d" % datalen)
                empty += 1
                time.sleep(0.05)
                continue
            if marker != b"hmSB":
                raise ValueError("unexpected session pack %r" % pack)
            body = recv_exact(s, datalen)
            end = recv_exact(s, 16)
            if end[:4] != b"hmSE" or end[4:] != pack[4:]:
                raise ValueError("end pack %r after %r" % (end, pack))
            if body[:4] != b"hmHT":
                raise ValueError("no header pack")
            (lenpack,) = struct.unpack("<q", body[4:12])
            if lenpack + 60 != datalen:
                raise ValueError("LenPack %d, DataLen %d" % (lenpack, datalen))
            for b in decode_stream(body[60:]):
                b["session_key"] = skey
                b["to"] = body[12:28].hex()
                emit(b)
                got += 1
    except Exception as e:
        emit({"error": str(e)})
    emit({"empty_polls": empty})
    s.close()
    print("END", flush=True)


def serve_udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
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
    elif mode == "pull":
        pull(int(sys.argv[2]), int(sys.argv[3]), len(sys.argv) > 4 and sys.argv[4] == "http",
             sys.argv[5].encode() if len(sys.argv) > 5 else b"VDGET")
    else:
        serve_stream(mode == "http", int(sys.argv[2]) if len(sys.argv) > 2 else 1)
