#!/usr/bin/env python3
"""A simulated Panasonic, D-Link, Axis and Mobotix camera in one: the server, credentials and
request log of camera_sim.py, with the CGI programs of those makes answered in their reply formats.
What a request writes is stored, so a read after a write returns it.

Usage: vendor_sim.py [--auth none|basic|digest] [--user U] [--password P] [--realm R]

Prints "PORT <n>" once it accepts connections. Requests are logged as camera_sim.py logs them
("<n> <method> <target> <auth>"); /__log, /__reset and /__canned are not logged.

Control:
  /__reset                      clears the log, the stored settings and the canned replies
  /__canned?path=P&body=B[&status=N]   answers requests to path P with body B (status N, 200 by
                                default) from now on; without body the canned reply of P goes

Panasonic (replies "Key:value" lines):
  /Get?Func=Bright&Kind=K       "Func:Bright", "Data:<level>"
  /Set?Func=Bright&Kind=K&Data=C&Save=OK   stores the level of code C ("5" 0, "4" 1, "6" 2)
  /Set?Func=Focus&Kind=K&FocusMode=C | &Dist=D   stores them
  /nphManipulateCamera?PAGE=NameTime&HeadingName=T   stores the title
  /nphRestart?PAGE=Restart&Restart=OK   counts restarts ("/__state" shows them)
D-Link (replies "key=value" lines):
  /isystem.cgi                  "Model=...", "FirmwareVersion=...", "CameraName=..."
  /system.cgi?CameraName=N      stores the name
Axis (replies "key=value" lines):
  /axis-cgi/param.cgi, /axis-cgi/view/param.cgi
      ?action=list              the parameter list ("root.<group>.<name>=<value>")
      ?action=update&K=V...     stores root.K := V; "OK"
  /axis-cgi/com/ptz.cgi?info=1  "brightness=<b>" among other lines; ?brightness=B stores it
  /axis-cgi/pwdgrp.cgi
      ?action=get               admin="...", operator="...", ptz="...", viewer="...", anonymous="..."
      ?action=add&user=U&pwd=P&grp=users&sgrp=G1:G2   creates U (400 when it exists or P is empty)
      ?action=remove&user=U     removes U (400 when there is none)
      ?action=update&user=U[&pwd=P][&sgrp=G]   changes U (400 when there is none)
Mobotix:
  /control/control?read&section=imagecontrol&brightness   "brightness=<b>"
  /control/control?set&section=imagecontrol&brightness=B   stores it; "OK"
  /control/click.cgi?list       the click commands ("moverel", ...)
  /__state                      the stored settings as "key=value" lines (not logged)
Anything else is answered as camera_sim.py answers it.
"""
import argparse
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camera_sim  # noqa: E402

LEVEL_OF_CODE = {"5": 0, "4": 1, "6": 2}

AXIS_PARAMS = [
    ("root.Brand.Brand", "AXIS"),
    ("root.Brand.ProdFullName", "AXIS Q6035-E PTZ Dome Network Camera"),
    ("root.Properties.API.HTTP.Version", "3"),
    ("root.Properties.Firmware.Version", "5.40.9"),
    ("root.Properties.System.SerialNumber", "00408C123456"),
    ("root.Image.I0.Appearance.Resolution", "640x480"),
    ("root.Network.BootProto", "none"),
    ("root.Network.IPAddress", "10.1.2.3"),
    ("root.Network.SubnetMask", "255.255.0.0"),
    ("root.Network.DefaultRouter", "10.1.0.1"),
    ("root.Network.DNSServer1", "10.1.0.2"),
    ("root.Network.UPnP.Enabled", "yes"),
    ("root.Time.ServerDate", "2024-05-06"),
    ("root.Time.ServerTime", "07:08:09"),
    ("root.Time.POSIXTimeZone", "EST5EDT,M3.2.0,M11.1.0"),
    ("root.Time.NTP.Server", "pool.ntp.org"),
    ("root.SMTP.MailServer1", "smtp.example.com"),
    ("root.SMTP.MailServer1Port", ""),
    ("root.SMTP.MailServerPort1", "587"),
    ("root.SMTP.Enabled", "yes"),
    ("root.SMTP.FromEmail", "cam@example.com"),
    ("root.SMTP.ToEmail", "ops@example.com"),
    ("root.SMTP.Authentication.A1.Enabled", "yes"),
    ("root.SMTP.Authentication.A1.UserName", "mailer"),
    ("root.SMTP.Authentication.A1.Password", "p;w=d x"),
    ("root.EventServers.FTP.F0.Name", "Uploads"),
    ("root.EventServers.FTP.F0.Address", "ftp.example.com"),
    ("root.EventServers.FTP.F0.Port", "2121"),
    ("root.EventServers.FTP.F0.Login", "ftpuser"),
    ("root.EventServers.FTP.F0.Password", "ftp pw"),
    ("root.EventServers.FTP.F0.UploadPath", "/cam/up"),
    ("root.EventServers.FTP.F0.Passive", "no"),
    ("root.StatusLED.Usage", "on"),
    ("root.PTZ.Various.V1.Locked", "false"),
]

AXIS_GROUPS = ["admin", "operator", "ptz", "viewer"]


class VendorStore:
    def __init__(self):
        self.reset()

    def reset(self):
        self.canned = {}
        self.values = {
            "pana.bright": "1", "pana.focusmode": "", "pana.dist": "", "pana.title": "", "pana.restarts": "0",
            "dlink.model": "DCS-930", "dlink.firmware": "1.02", "dlink.name": "Front door",
            "axis.brightness": "5000", "mobotix.brightness": "3",
        }
        self.axis_params = list(AXIS_PARAMS)
        self.axis_users = {"root": ["pass", ["viewer", "operator", "ptz", "admin"]],
                           "guest": ["", ["viewer"]]}


def make_handler(state, store):
    Base = camera_sim.make_handler(state)

    class Handler(Base):
        # ---- the makes' programs -----------------------------------------------------------
        def text(self, lines, status=200):
            self.reply(status, "".join(line + "\r\n" for line in lines).encode("utf-8"))

        def panasonic_get(self, q):
            self.text(["Func:Bright", "Data:%s" % store.values["pana.bright"]])

        def panasonic_set(self, q):
            func = q.get("Func")
            if func == "Bright" and q.get("Data") in LEVEL_OF_CODE:
                store.values["pana.bright"] = str(LEVEL_OF_CODE[q["Data"]])
            elif func == "Focus" and "FocusMode" in q:
                store.values["pana.focusmode"] = q["FocusMode"]
            elif func == "Focus" and "Dist" in q:
                store.values["pana.dist"] = q["Dist"]
            else:
                self.reply(400, b"Error")
                return
            self.text(["OK"])

        def panasonic_title(self, q):
            store.values["pana.title"] = q.get("HeadingName", "")
            self.text(["OK"])

        def panasonic_restart(self, q):
            if q.get("PAGE") == "Restart" and q.get("Restart") == "OK":
                store.values["pana.restarts"] = str(int(store.values["pana.restarts"]) + 1)
            self.text(["Restarting"])

        def dlink_isystem(self, q):
            v = store.values
            self.text(["Model=%s" % v["dlink.model"], "FirmwareVersion=%s" % v["dlink.firmware"],
                       "CameraName=%s" % v["dlink.name"], "Language=English"])

        def dlink_system(self, q):
            if "CameraName" in q:
                store.values["dlink.name"] = q["CameraName"]
            self.text(["OK"])

        def axis_param(self, q):
            action = q.get("action")
            if action == "list":
                self.text(["%s=%s" % kv for kv in store.axis_params])
            elif action == "update":
                for k, v in q.items():
                    if k == "action":
                        continue
                    key = "root." + k
                    for i, (name, _) in enumerate(store.axis_params):
                        if name == key:
                            store.axis_params[i] = (key, v)
                            break
                    else:
                        store.axis_params.append((key, v))
                self.text(["OK"])
            else:
                self.reply(400, b"Error")

        def axis_ptz(self, q):
            if q.get("info") == "1":
                self.text(["Pan=1", "Tilt=2", "brightness=%s" % store.values["axis.brightness"], "autofocus=on"])
                return
            if "brightness" in q:
                store.values["axis.brightness"] = q["brightness"]
            self.text(["OK"])

        def axis_pwdgrp(self, q):
            action, user = q.get("action"), q.get("user", "")
            users = store.axis_users
            if action == "get":
                lists = [(g, ",".join(n for n in sorted(users) if g in users[n][1])) for g in AXIS_GROUPS]
                lists.append(("anonymous", ",".join(n for n in sorted(users) if "anonymous" in users[n][1])))
                self.text(['%s="%s"' % kv for kv in lists])
            elif action == "add":
                if not user or user in users or not q.get("pwd"):
                    self.reply(400, b"Error: account not created")
                    return
                users[user] = [q["pwd"], q.get("sgrp", "").split(":")]
                self.text(["Created account %s." % user])
            elif action == "remove":
                if user not in users:
                    self.reply(400, b"Error: no such account")
                    return
                del users[user]
                self.text(["Removed account %s." % user])
            elif action == "update":
                if user not in users:
                    self.reply(400, b"Error: no such account")
                    return
                if "pwd" in q:
                    users[user][0] = q["pwd"]
                if "sgrp" in q:
                    users[user][1] = q["sgrp"].split(":")
                self.text(["Modified account %s." % user])
            else:
                self.reply(400, b"Error")

        def mobotix_control(self, q):
            if "read" in q and q.get("section") == "imagecontrol" and "brightness" in q:
                self.text(["brightness=%s" % store.values["mobotix.brightness"]])
            elif "set" in q and q.get("section") == "imagecontrol" and "brightness" in q:
                store.values["mobotix.brightness"] = q["brightness"]
                self.text(["OK"])
            else:
                self.reply(400, b"Error")

        def mobotix_click(self, q):
            if "list" in q:
                self.text(["center", "moverel", "moveauto"])
            else:
                self.text(["OK"])

        ROUTES = {
            "/Get": panasonic_get,
            "/Set": panasonic_set,
            "/nphManipulateCamera": panasonic_title,
            "/nphRestart": panasonic_restart,
            "/isystem.cgi": dlink_isystem,
            "/system.cgi": dlink_system,
            "/axis-cgi/param.cgi": axis_param,
            "/axis-cgi/view/param.cgi": axis_param,
            "/axis-cgi/com/ptz.cgi": axis_ptz,
            "/axis-cgi/pwdgrp.cgi": axis_pwdgrp,
            "/control/control": mobotix_control,
            "/control/click.cgi": mobotix_click,
        }

        # ---- dispatch ----------------------------------------------------------------------
        def handle_vendor(self):
            url = urllib.parse.urlsplit(self.path)
            path = url.path
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            if path == "/__reset":
                with state.lock:
                    store.reset()
                return Base.handle_any(self)
            if path == "/__canned":
                with state.lock:
                    if "body" in query:
                        store.canned[query.get("path", "")] = (int(query.get("status", "200")), query["body"])
                    else:
                        store.canned.pop(query.get("path", ""), None)
                self.reply(200, b"ok")
                return
            if path == "/__state":
                with state.lock:
                    lines = ["%s=%s" % kv for kv in sorted(store.values.items())]
                    lines += ["%s=%s" % kv for kv in store.axis_params]
                    lines += ["user.%s=%s|%s" % (n, u[0], ":".join(u[1])) for n, u in sorted(store.axis_users.items())]
                self.text(lines)
                return
            route = self.ROUTES.get(path)
            if route is None and path not in store.canned:
                return Base.handle_any(self)
            auth = self.auth_state()
            with state.lock:
                state.log.append("%d %s %s %s" % (len(state.log) + 1, self.command, self.path, auth))
            if state.args.auth != "none" and auth != "ok":
                self.challenge()
                return
            with state.lock:
                canned = store.canned.get(path)
                if canned is None:
                    route(self, query)
            if canned is not None:
                self.reply(canned[0], canned[1].encode("utf-8"))

        do_GET = handle_vendor
        do_HEAD = handle_vendor

    return Handler


def main():
    ap = argparse.ArgumentParser()
    camera_sim.add_login_args(ap)
    args = ap.parse_args()
    camera_sim.serve(make_handler(camera_sim.State(args), VendorStore()))


if __name__ == "__main__":
    main()
