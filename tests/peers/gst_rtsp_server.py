#!/usr/bin/python3
"""An RTSP server on 127.0.0.1 for the engine tests: GStreamer's RTSP server with one mount that
streams H.264 (x264enc over videotestsrc) in RTP, or with --codec jpeg JPEG pictures (jpegenc) in RTP.
With --pattern the test source draws that pattern (a still one such as colors gives
the same JPEG data in every frame; smpte has a noise block).

Usage: gst_rtsp_server.py [--fps N] [--size WxH] [--user NAME --password SECRET] [--codec h264|jpeg]
       [--pattern NAME] [--tone HZ]

With --tone the mount also streams sound: a sine of that frequency, 8000 Hz mono, as G.711 A-law in RTP.

It binds a port chosen by the system and prints "PORT <n>" on a line of its own once it serves;
it runs until its standard input closes (or it is killed). With --user the mount asks for Basic
authentication and admits only that user.
"""

import argparse
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--size", default="320x240")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--path", default="/stream")
    parser.add_argument("--codec", default="h264", choices=["h264", "jpeg"])
    parser.add_argument("--pattern", default="ball")
    parser.add_argument("--tone", type=int, default=0)
    args = parser.parse_args()
    width, height = args.size.split("x")

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")

    factory = GstRtspServer.RTSPMediaFactory()
    raw = f"video/x-raw,width={width},height={height},framerate={args.fps}/1"
    if args.codec == "jpeg":
        # The RTP payloader takes 4:2:0 pictures only.
        raw += ",format=I420"
        encode = "jpegenc ! rtpjpegpay name=pay0 pt=26"
    else:
        encode = (f"x264enc tune=zerolatency speed-preset=ultrafast key-int-max={args.fps} "
                  "! rtph264pay name=pay0 pt=96 config-interval=1")
    sound = ""
    if args.tone:
        sound = (f" audiotestsrc is-live=true wave=sine freq={args.tone} volume=0.3 samplesperbuffer=160 "
                 "! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay1 pt=8")
    factory.set_launch(
        f"( videotestsrc is-live=true pattern={args.pattern} "
        f"! {raw} ! {encode}{sound} )")
    factory.set_shared(True)

    if args.user:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
        basic = GstRtspServer.RTSPAuth.make_basic(args.user, args.password)
        auth.add_basic(basic, token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_role_from_structure(Gst.Structure.new_from_string(
            "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        factory.set_permissions(permissions)

    server.get_mount_points().add_factory(args.path, factory)
    if server.attach(None) == 0:
        print("cannot attach the server", file=sys.stderr)
        return 1

    loop = GLib.MainLoop()

    def wait_for_stdin():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    print(f"PORT {server.get_bound_port()}", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
