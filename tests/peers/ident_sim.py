#!/usr/bin/env python3
"""A simulated IP camera of one make, for the identification threads: it answers the pages each
make's detector asks for, with what the configured user may see, and serves Motion-JPEG on
chosen paths for the camera-table probes. Built on the simulated camera (camera_sim.py), whose
settings routes (/set.cgi, /get.cgi, /slow.cgi, /status.cgi) it keeps; every other path that the
make does not answer is not found (404).

Usage: ident_sim.py --make MAKE [--model NAME] [--mjpeg-path PATH ...] [--delay-ms N] [--listeners N]

--mjpeg-path serves Motion-JPEG on that path (for any make, without credentials); --delay-ms makes
every request but HEAD wait N ms before it is answered. --listeners N serves the same camera on N
ports (many cameras of one make, each at an address of its own); the ports after the first follow
on a second line, "PORTS <n> <n> ...".

MAKE is one of:
  foscam1        protocol 1 CGIs, credentials in the query (user=, pwd=)
  foscam12       protocol 1.2: the root page's title, CGIProxy.fcgi?cmd=... (usr=, pwd=)
  panasonic      the pan/tilt page nphPanTiltControl
  dlink          /eng/admin/st_device.cgi names the product (--model, default DCS-930)
  dlink-param    no device page; /cgi-bin/admin/getparam.cgi lists system.modelname
  axis           /axis-cgi/view/param.cgi?action=list
  axis-param     no view/param; /axis-cgi/param.cgi?action=list
  mobotix        /control/click.cgi?list and the faststream picture
  mobotix-mjpeg  no click control, only the faststream picture
  none           no make's pages
  silent         answers HEAD; reads every other request and answers nothing (the connection
                 stays open 20 s)

Users and their grades: admin/secret (administrator), op/oppw (operator), guest/guestpw
(visitor); anything else is no user. Foscam makes take the credentials from the query; the
others ask for Basic credentials (401) when a request has none, and then answer what the user's
grade shows (nothing beyond the make's front page for no user). Pages a user may not see are
HTML error pages.

Besides camera_sim.py's /__log and /__reset: /__peak gives the most requests that were in
progress at once, and resets it; /__make?make=MAKE[&model=NAME] turns the camera into another
make (and clears the log). Log lines are "<n> <method> <target> <grade>", the grade being
admin, operator, visitor, none (no or wrong credentials) or "-" (not looked at).
"""
import argparse
import base64
import socket
import sys
import threading
import time
import urllib.parse

import camera_sim

USERS = {"admin": ("secret", 3), "op": ("oppw", 2), "guest": ("guestpw", 1)}
GRADES = {3: "admin", 2: "operator", 1: "visitor", 0: "none"}
DENIED = b"<html><body><h1>401 Unauthorized</h1></body></html>"
NOT_FOUND = b"<html><body><h1>404 Not Found</h1></body></html>"
MAKES = ["foscam1", "foscam12", "panasonic", "dlink", "dlink-param", "axis", "axis-param", "mobotix",
         "mobotix-mjpeg", "none", "silent"]
DLINK_SNAPSHOTS = ("/image/jpeg.cgi", "/image.jpg", "/cgi-bin/viewer/video.jpg", "/video.jpg", "/cgi-bin/video.jpg")
AXIS_LISTS = ("/axis-cgi/view/param.cgi", "/axis-cgi/param.cgi")
# The simulated camera's routes that every make keeps (settings store and read-back, delays).
BASE_PATHS = ("/get.cgi", "/set.cgi", "/slow.cgi", "/status.cgi")
# The paths each make answers itself; every other path is not found.
PATHS = {
    "foscam1": ("/get_status.cgi", "/get_camera_params.cgi", "/camera_control.cgi", "/get_params.cgi"),
    "foscam12": ("/", "/cgi-bin/CGIProxy.fcgi"),
    "panasonic": ("/nphPanTiltControl",),
    "dlink": ("/eng/admin/st_device.cgi", "/cgi-bin/admin/getparam.cgi", "/eng/admin/adv_lan.cgi",
              "/eng/admin/tools_admin.cgi") + DLINK_SNAPSHOTS,
    "axis": AXIS_LISTS + ("/axis-cgi/pwdgrp.cgi",),
    "mobotix": ("/control/click.cgi", "/cgi-bin/faststream.jpg"),
    "none": (),
}


def grade_of(user, password):
    entry = USERS.get(user)
    return entry[1] if entry is not None and entry[0] == password else 0


class Peak:
    def __init__(self):
        self.lock = threading.Lock()
        self.now = 0
        self.peak = 0

    def enter(self):
        with self.lock:
            self.now += 1
            self.peak = max(self.peak, self.now)

    def leave(self):
        with self.lock:
            self.now -= 1

    def take(self):
        with self.lock:
            value, self.peak = self.peak, self.now
            return value


def make_handler(args, state, peak):
    Base = camera_sim.make_handler(state)

    class Handler(Base):
        def setup(self):
            Base.setup(self)
            # Head and body go out as written, not held back for an acknowledgement.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def mjpeg(self):
            def frames():
                for _ in range(200):
                    yield (b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                           % len(camera_sim.JPEG)) + camera_sim.JPEG + b"\r\n"
                    time.sleep(0.02)
            self.chunked("multipart/x-mixed-replace; boundary=frame", frames())

        def basic_grade(self):
            """The grade of the Basic credentials sent, or None when none were sent."""
            value = self.headers.get("Authorization")
            if value is None:
                return None
            if not value.startswith("Basic "):
                return 0
            try:
                user, _, password = base64.b64decode(value[6:]).decode("utf-8").partition(":")
            except Exception:
                return 0
            return grade_of(user, password)

        def log(self, grade):
            with state.lock:
                state.log.append("%d %s %s %s" % (len(state.log) + 1, self.command, self.path, grade))

        def handle_any(self):
            url = urllib.parse.urlsplit(self.path)
            path = url.path
            if path in ("/__log", "/__reset"):
                return Base.handle_any(self)
            if path == "/__peak":
                self.reply(200, str(peak.take()).encode("ascii"))
                return
            if path == "/__make":
                query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
                if query.get("make") not in MAKES:
                    self.reply(400, b"unknown make")
                    return
                args.make = query["make"]
                args.model = query.get("model", "DCS-930")
                with state.lock:
                    state.log.clear()
                self.reply(200, b"ok")
                return
            peak.enter()
            try:
                self.answer(url, path)
            finally:
                peak.leave()

        def answer(self, url, path):
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            make = args.make
            if path in BASE_PATHS and make != "silent":
                Base.handle_any(self)
                return
            # Who asks: the grade of the credentials sent (None: a make that takes them from the
            # Authorization header, and none were sent).
            mine = make != "silent" and path not in args.mjpeg_path and path in PATHS[make.split("-")[0]]
            g = None
            if not mine:
                grade = "-"
            elif make == "foscam1":
                g = grade_of(query.get("user", ""), query.get("pwd", ""))
            elif make == "foscam12":
                g = grade_of(query.get("usr", ""), query.get("pwd", ""))
            else:
                g = self.basic_grade()
            if mine:
                grade = "none" if g is None else GRADES[g]
            self.log(grade)
            if make == "silent" and self.command != "HEAD":
                time.sleep(20)
                self.close_connection = True
                return
            if make == "silent":
                self.reply(200, b"")
                return
            if args.delay_ms > 0 and self.command != "HEAD":
                time.sleep(args.delay_ms / 1000.0)
            if path in args.mjpeg_path:
                self.mjpeg()
                return
            if not mine:
                self.reply(404, NOT_FOUND, content_type="text/html")
                return
            if g is None:
                self.reply(401, DENIED, content_type="text/html",
                           headers={"WWW-Authenticate": 'Basic realm="%s"' % make})
                return
            handled = {"foscam1": self.foscam, "foscam12": self.foscam, "panasonic": self.panasonic,
                       "dlink": self.dlink, "dlink-param": self.dlink, "axis": self.axis, "axis-param": self.axis,
                       "mobotix": self.mobotix, "mobotix-mjpeg": self.mobotix}[make](make, path, query, g)
            if not handled:
                self.reply(404, NOT_FOUND, content_type="text/html")

        do_GET = handle_any
        do_HEAD = handle_any

        def page(self, allowed, body, content_type="text/plain"):
            if allowed:
                self.reply(200, body, content_type=content_type)
            else:
                self.reply(200, DENIED, content_type="text/html")
            return True

        # ---- the makes (each returns False for a path it does not know) -----------------------
        def foscam(self, make, path, query, g):
            if make == "foscam1":
                if path == "/get_status.cgi":
                    return self.page(True, b"var id='00A1B2';\nvar sys_ver='11.37.2.49';\nvar alias='cam';\n")
                if path == "/get_camera_params.cgi":
                    return self.page(g >= 1, b"var resolution=32;\nvar brightness=128;\nvar contrast=4;\n")
                if path == "/camera_control.cgi":
                    return self.page(g >= 2, b"ok.\n")
                if path == "/get_params.cgi":
                    return self.page(g >= 3, b"var user1_name='admin';\nvar user1_pri=2;\n")
                return False
            if path == "/":
                return self.page(True, b"<html><head><title>IPCam Client</title></head><body></body></html>",
                                 content_type="text/html")
            if path == "/cgi-bin/CGIProxy.fcgi":
                cmd = query.get("cmd", "")
                answers = {"getDevInfo": (1, b"<devName>cam</devName>"), "getPTZSpeed": (2, b"<speed>2</speed>"),
                           "getIOAlarmConfig": (3, b"<alarmLevel>1</alarmLevel>")}
                need, inner = answers.get(cmd, (0, b""))
                body = b"<CGI_Result><result>0</result>" + inner if g >= need else b"<CGI_Result><result>-2</result>"
                self.reply(200, body + b"</CGI_Result>", content_type="text/xml")
                return True
            return False

        def panasonic(self, make, path, query, g):
            if path != "/nphPanTiltControl" or query.get("Mode") != "Disp":
                return False
            body = b"<html><head><title>nphPanTiltControl</title></head><body>"
            if g >= 1:
                body += b'<a href="nphMotionJpeg?Resolution=320x240&Quality=Standard">320</a>'
            if g >= 2:
                body += b'<a href="nphControlCamera?Direction=PanLeft&Resolution=320x240">PanLeft</a>'
            self.reply(200, body + b"</body></html>", content_type="text/html")
            return True

        def dlink(self, make, path, query, g):
            if path == "/eng/admin/st_device.cgi":
                if make == "dlink-param":
                    self.reply(404, NOT_FOUND, content_type="text/html")
                else:
                    self.reply(200, ("<product>%s</product><cameraname>cam</cameraname>" % args.model).encode())
                return True
            if path == "/cgi-bin/admin/getparam.cgi" and make == "dlink-param":
                self.reply(200, ("system.modelname=%s\nsystem.serialnumber=Q1\n" % args.model).encode())
                return True
            if path in DLINK_SNAPSHOTS:
                return self.page(g >= 1, camera_sim.JPEG, content_type="image/jpeg")
            if path in ("/eng/admin/adv_lan.cgi", "/eng/admin/tools_admin.cgi"):
                need = 2 if path.endswith("adv_lan.cgi") else 3
                return self.page(g >= need, b"<cameraname>cam</cameraname>\n")
            return False

        def axis(self, make, path, query, g):
            lists = ["/axis-cgi/param.cgi"] if make == "axis-param" else ["/axis-cgi/view/param.cgi",
                                                                        "/axis-cgi/param.cgi"]
            if path in ("/axis-cgi/view/param.cgi", "/axis-cgi/param.cgi") and query.get("action") == "list":
                if path not in lists:
                    self.reply(404, NOT_FOUND, content_type="text/html")
                    return True
                body = b"root.Properties.API.HTTP.Version=3\n"
                if g >= 1:
                    body += b"root.Image.I0.Resolution=640x480\n"
                if g >= 2:
                    body += b"root.PTZ.Various.V1.Locked=false\n"
                self.reply(200, body)
                return True
            if path == "/axis-cgi/pwdgrp.cgi" and query.get("action") == "get":
                return self.page(g >= 3, b'admin="root"\noperator=""\nviewer="guest"\n')
            return False

        def mobotix(self, make, path, query, g):
            if path == "/control/click.cgi":
                if make == "mobotix-mjpeg":
                    self.reply(404, NOT_FOUND, content_type="text/html")
                    return True
                return self.page(g >= 2, b"center\nmoverel\nmoveauto\n")
            if path == "/cgi-bin/faststream.jpg":
                if g >= 1:
                    self.mjpeg()
                else:
                    self.reply(200, DENIED, content_type="text/html")
                return True
            return False

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make", required=True, choices=MAKES)
    ap.add_argument("--model", default="DCS-930")
    ap.add_argument("--mjpeg-path", action="append", default=[])
    ap.add_argument("--delay-ms", type=int, default=0)
    ap.add_argument("--listeners", type=int, default=1)
    args = ap.parse_args()
    base_args = argparse.Namespace(auth="none", user="", password="", realm="camera")
    # Detectors and probes open many connections at once.
    camera_sim.Server.request_queue_size = 64
    handler = make_handler(args, camera_sim.State(base_args), Peak())
    if args.listeners <= 1:
        camera_sim.serve(handler)
        return 0
    servers = [camera_sim.Server(("127.0.0.1", 0), handler) for _ in range(args.listeners)]
    sys.stdout.write("PORT %d\n" % servers[0].server_address[1])
    sys.stdout.write("PORTS %s\n" % " ".join(str(s.server_address[1]) for s in servers[1:]))
    sys.stdout.flush()
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
