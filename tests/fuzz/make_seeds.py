#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets (tests/fuzz/seeds/<target>/) from real replies and
pictures: the simulated cameras of tests/peers answer their real requests (the whole answers,
head and body, are kept as the client reads them), the RTSP server its session, and ffmpeg and
Python make small JPEG, PNG and BMP pictures. Each seed starts with the byte(s) that pick the
target's case (see the target's source).

Usage: tests/fuzz/make_seeds.py  (needs python3, ffmpeg and sox; writes the seeds folder anew)
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
OUT = os.path.join(HERE, "seeds")
SEP = b"\n|NEXT|\n"
AUTH = b"Authorization: Basic YWRtaW46c2VjcmV0\r\n"  # admin:secret


class Peer:
    def __init__(self, script, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(PEERS, script), *args],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("%s did not start" % script)
        self.port = int(line.split()[1])

    def raw(self, request, limit=65536):
        """The bytes answered to one raw request (until the peer closes or limit bytes)."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(request)
        data = b""
        try:
            while len(data) < limit:
                b = s.recv(65536)
                if not b:
                    break
                data += b
        except socket.timeout:
            pass
        s.close()
        return data[:limit]

    def get(self, path, extra=b""):
        return self.raw(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n" + extra + b"\r\n")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def body(answer):
    i = answer.find(b"\r\n\r\n")
    return answer[i + 4:] if i >= 0 else answer


def write(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data[:4096])


def ffmpeg_picture(fmt, size="32x24", extra=()):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "p." + fmt)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=%s:rate=1" % size,
                        "-frames:v", "1", *extra, path], check=True)
        with open(path, "rb") as f:
            return f.read()


def wav_file(command, after=()):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "s.wav")
        subprocess.run([*command, path, *after], check=True)
        with open(path, "rb") as f:
            return f.read()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    jpeg = ffmpeg_picture("jpg", "32x24", ("-q:v", "8"))
    jpeg_small = ffmpeg_picture("jpg", "16x8", ("-q:v", "20"))
    jpeg_grey = ffmpeg_picture("jpg", "24x16", ("-pix_fmt", "gray"))
    png = ffmpeg_picture("png", "12x8")
    png_alpha = ffmpeg_picture("png", "8x8", ("-pix_fmt", "rgba"))
    png_pal = ffmpeg_picture("png", "8x6", ("-pix_fmt", "pal8"))
    bmp24 = ffmpeg_picture("bmp", "9x5")
    bmp32 = ffmpeg_picture("bmp", "6x4", ("-pix_fmt", "bgra"))
    bmp8 = ffmpeg_picture("bmp", "7x3", ("-pix_fmt", "pal8"))

    # ---- Cutting a byte stream into pictures
    exif = b"\xff\xd8\xff\xe1" + struct.pack(">H", 2 + 6 + len(jpeg_small)) + b"Exif\0\0" + jpeg_small + jpeg[2:]
    stream = jpeg + b"--frame\r\n" + jpeg_small + jpeg_grey + b"\xff\xd9" + jpeg[: len(jpeg) // 2]
    for mode, piece in ((0x00, 37), (0x01, 100), (0x81, 5), (0x40, 127)):
        write("StreamCut", "stream-%02x" % mode, bytes([mode, piece]) + stream)
    write("StreamCut", "exif-live", bytes([0x00, 60]) + exif)
    write("StreamCut", "exif-file", bytes([0x01, 60]) + exif + jpeg)

    # ---- Camera answers: HTTP, through the simulated camera
    cam = Peer("camera_sim.py", "--auth", "digest")
    challenge = cam.get("/get.cgi")
    ok = Peer("camera_sim.py")
    plain = ok.get("/get.cgi")
    chunked = ok.get("/bytes.cgi?size=300&chunked=1")
    sized = ok.get("/bytes.cgi?size=200")
    page404 = ok.get("/page404.cgi")
    jpegbin = ok.get("/jpeg.bin")
    mjpeg = ok.raw(b"GET /mjpeg.cgi HTTP/1.1\r\nHost: cam\r\n\r\n", limit=3000)
    status = ok.get("/status.cgi?code=503&body=many%20connections")
    cam.stop()
    ok.stop()
    redirect = b"HTTP/1.1 302 Found\r\nLocation: /other/place\r\nContent-Length: 0\r\n\r\n"
    moved = b"HTTP/1.1 301 Moved\r\nLocation: http://cam2:81/x\r\nContent-Length: 3\r\n\r\nabc"
    proxy = b"HTTP/1.1 407 Proxy\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n"
    tunnel = b"HTTP/1.1 200 Connection established\r\n\r\n"
    seeds = {
        "plain": (0x00, plain), "chunked": (0x80, chunked), "sized": (0x00, sized), "head": (0x40, sized),
        "digest": (0x20, challenge + SEP + plain), "redirect": (0x00, redirect + SEP + chunked),
        "moved": (0x00, moved + SEP + plain), "proxy": (0x30, proxy + SEP + tunnel + plain),
        "mjpeg": (0x04, mjpeg), "page404": (0x00, page404), "jpeg": (0x80, jpegbin), "busy": (0x00, status),
        "keepalive": (0x00, sized + chunked),
    }
    for name, (mode, data) in seeds.items():
        for piece in (0, 13):
            write("InetSession", "http-%s-%d" % (name, piece), bytes([mode & ~3, piece]) + data)

    # ---- RTSP, through the scripted server
    rtsp = Peer("rtsp_server.py")
    uri = b"rtsp://127.0.0.1:%d/live" % rtsp.port
    answers = []
    s = socket.create_connection(("127.0.0.1", rtsp.port), timeout=5)
    for n, req in enumerate([b"OPTIONS " + uri, b"DESCRIBE " + uri, b"SETUP " + uri + b"/track1",
                             b"SETUP " + uri + b"/track2", b"PLAY " + uri, b"TEARDOWN " + uri]):
        extra = b"Transport: RTP/AVP;unicast;client_port=5000-5001\r\n" if req.startswith(b"SETUP") else b""
        if req.startswith(b"PLAY") or req.startswith(b"TEARDOWN"):
            extra = b"Session: 4F3A9B21\r\n"
        s.sendall(req + b" RTSP/1.0\r\nCSeq: %d\r\n" % (n + 1) + extra + b"\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        head, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        while len(rest) < length:
            rest += s.recv(65536)
        answers.append(head + b"\r\n\r\n" + rest)
    s.close()
    rtsp.stop()
    un = Peer("rtsp_server.py", "--unauthorized")
    unauthorized = un.raw(b"OPTIONS rtsp://cam/live RTSP/1.0\r\nCSeq: 1\r\n\r\n", limit=2000)
    un.stop()
    # One connection carries the whole session.
    write("InetSession", "rtsp-session", bytes([0x01, 0]) + b"".join(answers))
    # Each answer after its request.
    write("InetSession", "rtsp-requests", bytes([0x09, 0]) + SEP.join(answers))
    write("InetSession", "rtsp-requests-split", bytes([0x29, 9]) + SEP.join(answers))
    write("InetSession", "rtsp-unauthorized", bytes([0x29, 0]) + SEP.join([unauthorized] + answers))
    write("InetSession", "http-requests", bytes([0x08, 5]) + SEP.join([sized, chunked, plain]))
    write("InetSession", "http-digest-requests", bytes([0x28, 0]) + SEP.join([challenge, plain]))
    for i, verb in enumerate((0x00, 0x80, 0x90, 0x10)):  # DESCRIBE, SETUP (channels), SETUP, PLAY
        write("InetSession", "rtsp-record-%d" % i, bytes([0x02 | verb, 0]) + answers[[1, 2, 3, 4][i]])

    # ---- Pictures
    for name, data in (("bmp24", bmp24), ("bmp32", bmp32), ("bmp8", bmp8)):
        write("Pictures", "vcl-" + name, b"\x00" + data)
        write("Pictures", "loader-" + name, b"\x04" + data)
    # The frame buffer's own layouts: 24-bit (40-byte header, R, G, B from the last pixel back)
    # and 32-bit (124-byte header with bit fields).
    w, h = 5, 3
    px = bytes((i * 37) & 0xFF for i in range(w * h * 3))
    fb24 = b"BM" + struct.pack("<IHHI", 54 + len(px), 0, 0, 54) + struct.pack(
        "<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(px), 0, 0, 0, 0) + px
    px4 = bytes((i * 11) & 0xFF for i in range(w * h * 4))
    fb32 = b"BM" + struct.pack("<IHHI", 138 + len(px4), 0, 0, 138) + struct.pack(
        "<IiiHHIIiiII", 124, w, h, 1, 32, 3, len(px4), 0, 0, 0, 0) + struct.pack(
        "<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + bytes(124 - 56) + px4
    write("Pictures", "fb-24", b"\x01" + fb24)
    write("Pictures", "fb-32", b"\x01" + fb32)
    for name, data in (("png", png), ("png-alpha", png_alpha), ("png-palette", png_pal)):
        write("Pictures", name, b"\x02" + data)
        write("Pictures", "loader-" + name, b"\x04" + data)
    grey16 = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 16, 0, 0, 0, 1)) + png_chunk(
        b"IDAT", zlib.compress(bytes(2 * (1 + 6)))) + png_chunk(b"IEND", b"")
    write("Pictures", "png-grey16-interlaced", b"\x02" + grey16)
    write("Pictures", "loader-jpeg", b"\x04" + jpeg)
    for depth, code in ((32, 0), (24, 1), (16, 2), (15, 3)):
        width = 17
        row = ((width * (16 if depth == 15 else depth) + 31) // 32) * 4
        write("Pictures", "raw-%d" % depth, bytes([3, code, width, 0x10 | 0, 2]) + bytes(range(256))[: row * 3])

    # ---- INI files
    ini = (b"; settings\r\n[Camera]\r\nHost = 192.168.1.10\r\nPort=$50\r\nRate=12.5\r\nEnabled=1\r\n\r\n"
           b"[Users]\nadmin=secret\n[camera]\nExtra=value = with = signs\n")
    write("IniFiles", "settings", b"\x00" + ini)
    write("IniFiles", "settings-bom", b"\x01" + b"\xef\xbb\xbf" + ini)
    write("IniFiles", "before-section", b"\x00" + b"orphan=1\n[A]\n=empty name\nkey\n[B]\n")

    # ---- The IJL road
    write("IntelJpeg", "jpeg", b"\x00" + jpeg)
    write("IntelJpeg", "jpeg-half", b"\x0a" + jpeg)
    write("IntelJpeg", "grey-eighth", b"\x0e" + jpeg_grey)
    write("IntelJpeg", "patched", b"\x01\x90" + bytes(range(0, 60)))

    # ---- Vendor replies and identification, through the simulated cameras
    fos1 = Peer("foscam_sim.py", "--protocol", "1")
    q = "?user=admin&pwd=secret"
    f1 = {c: fos1.get("/%s.cgi%s" % (c, q)) for c in (
        "get_status", "get_camera_params", "get_params", "get_misc", "get_wifi_scan_result", "get_log")}
    fos1.stop()
    fos12 = Peer("foscam_sim.py", "--protocol", "1.2")
    f12 = {c: fos12.get("/cgi-bin/CGIProxy.fcgi?cmd=%s&usr=admin&pwd=secret" % c) for c in (
        "getDevInfo", "getIPInfo", "getImageSetting", "getMirrorAndFlipSetting", "getMainVideoStreamType",
        "getVideoStreamParam", "getUserList", "getPassword", "getSystemTime", "getWifiConfig", "getWifiList",
        "getSMTPConfig", "getFtpConfig", "getLocalAlarmRecordConfig", "getSnapConfig", "getIOAlarmConfig",
        "getMotionDetectConfig", "getPTZSpeed", "getInfraLedConfig", "getUPnPConfig", "getSubStreamFormat")}
    root12 = fos12.get("/")
    fos12.stop()
    ven = Peer("vendor_sim.py")
    vend = {
        "pana": ven.get("/Get?Func=Bright&Kind=1"),
        "dlink": ven.get("/isystem.cgi"),
        "axis": ven.get("/axis-cgi/param.cgi?action=list"),
        "axis-users": ven.get("/axis-cgi/pwdgrp.cgi?action=get"),
        "axis-ptz": ven.get("/axis-cgi/com/ptz.cgi?info=1"),
        "mobotix": ven.get("/control/control?read&section=imagecontrol&brightness"),
    }
    ven.stop()
    # Direct readers: the body; the camera road: the whole answers in request order.
    write("VendorReplies", "foscam1-params", b"\x00" + body(f1["get_params"]))
    write("VendorReplies", "foscam1-misc", b"\x00" + body(f1["get_misc"]) + body(f1["get_camera_params"]))
    write("VendorReplies", "foscam1-wifi", b"\x00" + body(f1["get_wifi_scan_result"]))
    write("VendorReplies", "foscam1-camera", b"\x10" + SEP.join(f1[c] for c in (
        "get_params", "get_misc", "get_camera_params", "get_status", "get_wifi_scan_result")))
    for c in ("getDevInfo", "getIPInfo", "getUserList", "getSystemTime", "getWifiList", "getSMTPConfig",
              "getVideoStreamParam", "getMotionDetectConfig", "getFtpConfig"):
        write("VendorReplies", "foscam12-" + c, b"\x01" + body(f12[c]))
    write("VendorReplies", "foscam12-alarm", b"\x01" + SEP.join(body(f12[c]) for c in (
        "getLocalAlarmRecordConfig", "getSnapConfig", "getIOAlarmConfig", "getMotionDetectConfig")))
    write("VendorReplies", "foscam12-camera", b"\x11" + SEP.join(f12.values()))
    write("VendorReplies", "foscam12-bodies", b"\x19" + SEP.join(body(a) for a in f12.values()))
    for mode, key in ((0x02, "pana"), (0x03, "dlink"), (0x04, "axis"), (0x04, "axis-users"), (0x05, "mobotix")):
        write("VendorReplies", "direct-" + key, bytes([mode]) + body(vend[key]))
        write("VendorReplies", "camera-" + key, bytes([mode | 0x10]) + SEP.join(
            [vend[key]] + ([vend["axis-ptz"], vend["axis-users"]] if key == "axis" else [])))

    makes = {"foscam1": 0, "foscam12": 0, "panasonic": 1, "dlink": 2, "dlink-param": 2, "axis": 3,
             "axis-param": 3, "mobotix": 4, "mobotix-mjpeg": 4}
    paths = {
        0: ["/get_status.cgi" + q, "/get_camera_params.cgi" + q, "/camera_control.cgi" + q, "/get_params.cgi" + q],
        1: ["/nphPanTiltControl?Mode=Disp"],
        2: ["/eng/admin/st_device.cgi", "/cgi-bin/admin/getparam.cgi", "/image/jpeg.cgi", "/eng/admin/adv_lan.cgi",
            "/eng/admin/tools_admin.cgi"],
        3: ["/axis-cgi/view/param.cgi?action=list", "/axis-cgi/param.cgi?action=list", "/axis-cgi/pwdgrp.cgi?action=get"],
        4: ["/control/click.cgi?list", "/cgi-bin/faststream.jpg"],
    }
    for make, mode in makes.items():
        sim = Peer("ident_sim.py", "--make", make, "--mjpeg-path", "/videostream.cgi")
        ps = list(paths[mode])
        if make == "foscam12":
            ps = ["/get_status.cgi" + q, "/"] + ["/cgi-bin/CGIProxy.fcgi?cmd=%s&usr=admin&pwd=secret" % c
                                                  for c in ("getDevInfo", "getPTZSpeed", "getIOAlarmConfig")]
        got = [sim.raw(b"GET " + p.encode() + b" HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n" + AUTH + b"\r\n", limit=3000)
               for p in ps]
        probe = sim.raw(b"GET /videostream.cgi HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n", limit=3000)
        sim.stop()
        write("CameraIdentify", "detect-" + make, bytes([mode]) + SEP.join(got))
        write("CameraIdentify", "bodies-" + make, bytes([mode | 8]) + SEP.join(body(g) for g in got))
        if make == "mobotix":
            write("CameraIdentify", "probe-mjpeg", bytes([5]) + probe)
    write("CameraIdentify", "probe-rtsp", bytes([6]) + answers[0] + answers[1])
    write("CameraIdentify", "probe-table", bytes([7 | 0x80]) + jpegbin)
    write("CameraIdentify", "foscam12-root", bytes([0]) + SEP.join([plain, root12]))
    network_seeds()
    pull_seeds()


def network_seeds():
    """NetworkParsers: command payloads, per-part frames with the block's size in front, a zlib
    block, and connection openings, made by the independent decoder's crafting helpers."""
    sys.path.insert(0, PEERS)
    import zn_stream_decoder as zn
    cmd = zn.command(b"ZNS_GROUP_JOIN", [(b"Password", 1, b"secret"), (b"GUIDCount", 2, struct.pack("<q", 2)),
                                         (b"When", 4, struct.pack("<d", 45000.5)), (b"Ok", 6, b"\x01")])
    write("NetworkParsers", "command", b"\x00" + bytes([2]) + cmd + zn.command(b"ABC", []))
    data = bytes(range(256)) * 8
    frames = b"".join(zn.frame(data[i:i + 700], i % 1400 == 0) for i in range(0, len(data), 700))
    write("NetworkParsers", "parts", b"\x01" + struct.pack("<I", len(data)) + b"CON_NULL" + frames)
    write("NetworkParsers", "whole", b"\x02" + struct.pack("<I", len(data)) + zlib.compress(data, 9))
    write("NetworkParsers", "http-post", b"\x03" + b"POST http://127.0.0.1 HTTP/1.1\r\nContent-Length: 0\r\n\r\nmdBD")
    write("NetworkParsers", "binary", b"\x03" + zn.header(4, 3) + b"abc")

    # ---- The receive pipeline: sound blocks after an audio description; file pieces
    def sound(n, start):
        return b"AUB" + struct.pack("<IqI", n, start, 20) + bytes(range(n)) + struct.pack("<I", n) + b"AUE"
    write("AudioBlocks", "two-blocks", struct.pack("<IBB", 44100, 1, 1) + sound(40, 1) + b"junk" + sound(8, 2))
    write("AudioBlocks", "zero-channels", struct.pack("<IBB", 8000, 0, 0) + sound(16, 3) + sound(16, 4)[:-5])

    def piece(name, guid, offs, total, data):
        encoded = name.encode("utf-16-le")
        return (bytes([len(encoded)]) + encoded + guid + struct.pack("<qqq", offs, total, len(data)) + data)
    file_guid = bytes(range(16))
    write("ReceivedFileParts", "three-parts", piece("a.bin", file_guid, 0, 8, b"abc") + piece("a.bin", file_guid, 3, 8, b"de")
          + piece("../b.bin", bytes(16), 0, 3, b"fgh") + b"\x01\x02")

    # ---- WAV headers: files of ffmpeg (with its LIST chunk) and sox
    write("WavHeader", "ffmpeg-s16-list", wav_file(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                     "sine=duration=0.01:sample_rate=8000", "-c:a", "pcm_s16le"]))
    write("WavHeader", "ffmpeg-s24", wav_file(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                "sine=duration=0.005:sample_rate=8000", "-c:a", "pcm_s24le"]))
    write("WavHeader", "sox-stereo-u8", wav_file(["sox", "-n", "-r", "8000", "-c", "2", "-b", "8"],
                                                  ["synth", "0.005", "sine", "300"]))


def pull_seeds():
    """PullSession: sender replies (no data, sessions with TCP and UDP packets, a keep-alive, an
    HTTP head in front), behind the read size byte."""
    def sp(marker, key, n):
        return marker + struct.pack("<Iq", key, n)

    def hp(marker, n):
        return marker + struct.pack("<q", n) + bytes(16) + b"\x0a" * 16 + bytes(16)

    def hdr(t, size, block=b""):
        return b"mdBD" + struct.pack("<H", t | 0x0100) + b"\x0b" * 16 + struct.pack("<HHQ", 0, 0, size) + block

    def sess(key, payload):
        return sp(b"hmSB", key, len(payload)) + payload + sp(b"hmSE", key, len(payload))

    ud = hdr(4, 5) + b"hello"
    vid = hdr(1, 4, b"\x03") + b"BMB\x00"
    write("PullSession", "nodata", b"\x07" + sp(b"hmSN", 1, 0))
    write("PullSession", "userdata", b"\x10" + sp(b"hmSN", 1, 0) + sess(1, hp(b"hmHT", len(ud)) + ud))
    write("PullSession", "twopackets",
          b"\x05" + sess(2, hp(b"hmHT", len(ud)) + ud + hp(b"hmHT", len(vid)) + vid + hp(b"hmHT", 8) + b"CON_NULL"))
    write("PullSession", "udp", b"\x30" + sess(3, hp(b"hmHU", len(ud)) + ud))
    write("PullSession", "httphead",
          b"\x02" + b"POST http://h HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + sess(4, hp(b"hmHT", len(ud)) + ud))


if __name__ == "__main__":
    main()
