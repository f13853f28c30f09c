#!/usr/bin/env python3
"""A simulated Foscam camera on 127.0.0.1, speaking protocol 1 or 1.2, built on camera_sim.py
(its server, HTTP authentication and request log).

Usage: foscam_sim.py --protocol 1|1.2 [--auth none|basic|digest] [--user U] [--password P]

Prints "PORT <n>" once it accepts connections. Every request but the control routes below is
logged as camera_sim.py logs it ("<n> <method> <target> <auth>").

The camera keeps its settings in one table of text values, filled with a realistic configuration
at start, and answers every command of its protocol from it; what a command writes is stored, so
that the next read gives it back. The credentials of a command are checked as the camera does:
protocol 1 takes them from the query parameters user and pwd (cam_user and cam_pwd for set_pppoe,
set_mail and set_ftp; a wrong pair gets 403 with an empty body), protocol 1.2 from usr and pwd (the
last of each; a wrong pair gets <result>-2</result>). Commands that a wrong pair reached store
nothing.

Protocol 1: GET /<command>.cgi?...; replies are lines "var name='value';", writes answer "ok.".
Protocol 1.2: GET /cgi-bin/CGIProxy.fcgi?cmd=<command>&...; replies are
<CGI_Result><result>0</result><name>value</name>...</CGI_Result>.

Control routes (not logged, no credentials):
  /__log, /__reset    as camera_sim.py; reset also restores the start configuration
  /__put?k=v&...      sets values of the table directly (to give the camera odd values)
  /__get              the table, one "k=v" line per value, sorted by key
  /__clock            the camera's clock: seconds of its local wall time since 1970
"""
import argparse
import calendar
import time
import urllib.parse

from camera_sim import JPEG, State, add_login_args, make_handler, serve

# ---- The start configurations -------------------------------------------------------------------

DAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"]


def ver1_defaults():
    v = {
        "id": "00606E8E1F2A", "sys_ver": "11.37.2.49", "app_ver": "2.0.10.7", "alias": "Garden cam",
        "tz": "-3600", "ntp_enable": "1", "ntp_svr": "time.nist.gov", "daylight_saving_time": "0",
        "ip": "10.1.2.20", "mask": "255.255.255.0", "gateway": "10.1.2.1", "dns": "10.1.2.1", "port": "88",
        "wifi_enable": "1", "wifi_ssid": "home net", "wifi_encrypt": "1", "wifi_defkey": "1",
        "wifi_key1": "0123456789", "wifi_key2": "abcdef0123", "wifi_key3": "", "wifi_key4": "",
        "wifi_key1_bits": "0", "wifi_key2_bits": "1", "wifi_key3_bits": "0", "wifi_key4_bits": "0",
        "wifi_keyformat": "0", "wifi_authtype": "1", "wifi_mode": "0", "wifi_wpa_psk": "", "wifi_channel": "5",
        "pppoe_enable": "1", "pppoe_user": "dsl user", "pppoe_pwd": "p&w=1",
        "upnp_enable": "1",
        "mail_svr": "smtp.example.com", "mail_port": "587", "mail_sender": "cam@example.com", "mail_user": "cam",
        "mail_pwd": "m@il pw", "mail_receiver1": "a@example.com", "mail_receiver2": "b@example.com",
        "mail_receiver3": "", "mail_receiver4": "", "mail_inet_ip": "1",
        "ftp_svr": "ftp.example.com", "ftp_port": "2121", "ftp_user": "up", "ftp_pwd": "f/p", "ftp_dir": "/cam/",
        "ftp_mode": "0", "ftp_upload_interval": "30",
        "alarm_motion_armed": "1", "alarm_motion_sensitivity": "4", "alarm_input_armed": "0",
        "alarm_ioin_level": "1", "alarm_ioout_level": "0", "alarm_iolinkage": "1", "alarm_mail": "1",
        "alarm_upload_interval": "5", "alarm_schedule_enable": "1",
        "decoder_baud": "12",
        # get_misc
        "led_mode": "1", "ptz_center_onstart": "1", "ptz_auto_patrol_interval": "10", "ptz_auto_patrol_type": "2",
        "ptz_patrol_h_rounds": "3", "ptz_patrol_v_rounds": "4", "ptz_patrol_rate": "20", "ptz_patrol_up_rate": "50",
        "ptz_patrol_down_rate": "60", "ptz_patrol_left_rate": "70", "ptz_patrol_right_rate": "80",
        # get_camera_params
        "resolution": "8", "brightness": "150", "contrast": "5", "mode": "1", "flip": "2",
    }
    schedules = {"sun_0": "15", "mon_1": "4042322160", "wed_2": "1", "sat_2": "4294967295"}
    for d in DAYS:
        for n in range(3):
            v["alarm_schedule_%s_%d" % (d, n)] = schedules.get("%s_%d" % (d, n), "0")
    users = [("admin", "secret", "2"), ("guest", "g1", "0"), ("op", "o p&1", "1")]
    for i in range(8):
        name, pwd, pri = users[i] if i < len(users) else ("", "", "0")
        v["user%d_name" % (i + 1)], v["user%d_pwd" % (i + 1)], v["user%d_pri" % (i + 1)] = name, pwd, pri
    return v


def ver1_2_defaults():
    v = {
        "devName": "Porch cam", "productName": "FI9821W", "firmwareVer": "1.11.1.8", "serialNo": "0000001",
        "upnp": "1",
        "mainStreamType": "0", "subStreamType": "1", "subStreamFormat": "1", "pwrFreq": "1",
        "brightness": "55", "contrast": "48", "hue": "50", "saturation": "60", "sharpness": "45",
        "isMirror": "1", "isFlip": "0",
        "ip": "10.1.2.30", "isDHCP": "0", "mask": "255.255.255.0", "gate": "10.1.2.1", "dns1": "10.1.2.1",
        "dns2": "0.0.0.0", "port": "88",
        "timeZone": "-3600", "timeSource": "1", "ntpServer": "time.nist.gov", "dateFormat": "0", "timeFormat": "1",
        "isDst": "0", "dst": "0",
        "isEnable": "1", "isUseWifi": "1", "ssid": "porch net", "netType": "0", "encryptType": "3",
        "psk": "wpa key 1", "authMode": "0", "keyFormat": "0", "defaultKey": "0",
        "key1": "", "key2": "", "key3": "", "key4": "", "key1Len": "64", "key2Len": "64", "key3Len": "64",
        "key4Len": "64",
        "smtp.isEnable": "1", "smtp.server": "smtp.example.com", "smtp.port": "465", "smtp.isNeedAuth": "1",
        "smtp.tls": "1", "smtp.user": "cam", "smtp.password": "m@il pw", "smtp.sender": "cam@example.com",
        "smtp.reciever": "a@example.com,b@example.com",
        "ftpAddr": "ftp://ftp.example.com/cam/up", "ftpPort": "2121", "ftp.mode": "0", "ftp.userName": "up",
        "ftp.password": "f/p",
        "isEnableLocalAlarmRecord": "1", "localAlarmRecordSecs": "40",
        "snapPicQuality": "2", "saveLocation": "2",
        "alarmLevel": "1",
        "md.isEnable": "1", "md.linkage": "15", "md.snapInterval": "3", "md.sensitivity": "1",
        "md.triggerInterval": "10",
        "speed": "3", "led.mode": "0",
    }
    for t in range(4):
        v["resolution%d" % t] = ["64", "8", "32", "2"][t]
        v["bitRate%d" % t] = str(2097152 >> t)
        v["frameRate%d" % t] = "25"
        v["GOP%d" % t] = "30"
        v["isVBR%d" % t] = "0"
    schedules = ["3", "0", "140737488355328", "281474976710655", "0", "25165824", "0"]
    for d in range(7):
        v["md.schedule%d" % d] = schedules[d]
    areas = ["1023", "1", "512", "0", "21", "0", "0", "682", "0", "1023"]
    for r in range(10):
        v["md.area%d" % r] = areas[r]
    v["users"] = "admin:secret:2|guest:g1:0|op:o p&1:1"
    return v


# ---- The camera ---------------------------------------------------------------------------------


def local_seconds():
    return calendar.timegm(time.localtime(time.time()))


class FoscamState(State):
    def __init__(self, args):
        State.__init__(self, args)
        self.values = {}
        self.clock_offset = 0
        self.restore()

    def restore(self):
        self.values = ver1_defaults() if self.args.protocol == "1" else ver1_2_defaults()
        # The camera's clock runs three days behind.
        self.clock_offset = -3 * 86400

    # The camera's clock as seconds of its local wall time counted from 1970 (as if UTC).
    def now(self):
        return local_seconds() + self.clock_offset

    def set_now(self, seconds):
        self.clock_offset = seconds - local_seconds()

    def users(self):
        out = []
        for entry in self.values.get("users", "").split("|"):
            if entry:
                name, pwd, pri = entry.split(":")
                out.append([name, pwd, pri])
        return out

    def set_users(self, users):
        self.values["users"] = "|".join("%s:%s:%s" % tuple(u) for u in users)


# Protocol 1: how the parameters of a write become values of the table.
VER1_WRITES = {
    "set_network": {"ip": "ip", "mask": "mask", "gateway": "gateway", "dns": "dns", "port": "port"},
    "set_datetime": {"tz": "tz", "ntp_enable": "ntp_enable", "ntp_server": "ntp_svr"},
    "set_wifi": dict({"enable": "wifi_enable", "ssid": "wifi_ssid", "mode": "wifi_mode", "encrypt": "wifi_encrypt",
                      "authtype": "wifi_authtype", "keyformat": "wifi_keyformat", "defkey": "wifi_defkey",
                      "wpa_psk": "wifi_wpa_psk", "channel": "wifi_channel"},
                     **{"key%d" % k: "wifi_key%d" % k for k in range(1, 5)},
                     **{"key%d_bits" % k: "wifi_key%d_bits" % k for k in range(1, 5)}),
    "set_pppoe": {"enable": "pppoe_enable", "user": "pppoe_user", "pwd": "pppoe_pwd"},
    "set_mail": dict({"svr": "mail_svr", "port": "mail_port", "user": "mail_user", "pwd": "mail_pwd",
                      "sender": "mail_sender", "mail_inet_ip": "mail_inet_ip"},
                     **{"receiver%d" % k: "mail_receiver%d" % k for k in range(1, 5)}),
    "set_ftp": {"svr": "ftp_svr", "port": "ftp_port", "user": "ftp_user", "pwd": "ftp_pwd", "dir": "ftp_dir",
                "mode": "ftp_mode", "upload_interval": "ftp_upload_interval"},
    "set_alarm": dict({"motion_armed": "alarm_motion_armed", "motion_sensitivity": "alarm_motion_sensitivity",
                       "input_armed": "alarm_input_armed", "iolinkage": "alarm_iolinkage", "mail": "alarm_mail",
                       "upload_interval": "alarm_upload_interval", "ioin_level": "alarm_ioin_level",
                       "ioout_level": "alarm_ioout_level", "schedule_enable": "alarm_schedule_enable"},
                      **{"schedule_%s_%d" % (d, n): "alarm_schedule_%s_%d" % (d, n) for d in DAYS for n in range(3)}),
    "set_misc": {k: k for k in ["led_mode", "ptz_center_onstart", "ptz_auto_patrol_interval",
                                "ptz_auto_patrol_type", "ptz_patrol_h_rounds", "ptz_patrol_v_rounds",
                                "ptz_patrol_rate", "ptz_patrol_up_rate", "ptz_patrol_down_rate",
                                "ptz_patrol_left_rate", "ptz_patrol_right_rate"]},
    "set_decoder": {"baud": "decoder_baud"},
    "set_alias": {"alias": "alias"},
    "set_upnp": {"enable": "upnp_enable"},
}
VER1_MISC = ["led_mode", "ptz_center_onstart", "ptz_auto_patrol_interval", "ptz_auto_patrol_type",
             "ptz_patrol_h_rounds", "ptz_patrol_v_rounds", "ptz_patrol_rate", "ptz_patrol_up_rate",
             "ptz_patrol_down_rate", "ptz_patrol_left_rate", "ptz_patrol_right_rate"]
VER1_IMAGE = ["resolution", "brightness", "contrast", "mode", "flip"]
VER1_CONTROL = {"0": "resolution", "1": "brightness", "2": "contrast", "3": "mode", "5": "flip"}
VER1_PROTECTED = ("set_pppoe", "set_mail", "set_ftp")

# Protocol 1.2: commands that read, the value names they answer with (as "element" or
# "element=table key"), and commands that write the same names.
VER1_2_READS = {
    "getDevInfo": ["productName", "firmwareVer", "serialNo", "devName"],
    "getUPnPConfig": ["isEnable=upnp"],
    "getMainVideoStreamType": ["streamType=mainStreamType"],
    "getSubVideoStreamType": ["streamType=subStreamType"],
    "getSubStreamFormat": ["format=subStreamFormat"],
    "getImageSetting": ["brightness", "contrast", "hue", "saturation", "sharpness"],
    "getMirrorAndFlipSetting": ["isMirror", "isFlip"],
    "getIPInfo": ["ip", "isDHCP", "mask", "gate", "dns1", "dns2", "port"],
    "getWifiConfig": ["isEnable", "isUseWifi", "ssid", "netType", "encryptType", "psk", "authMode", "keyFormat",
                      "defaultKey"] + ["key%d" % k for k in range(1, 5)] + ["key%dLen" % k for k in range(1, 5)],
    "getSMTPConfig": ["%s=smtp.%s" % (k, k) for k in ["isEnable", "server", "port", "isNeedAuth", "tls", "user",
                                                      "password", "sender", "reciever"]],
    "getFtpConfig": ["ftpAddr", "ftpPort", "mode=ftp.mode", "userName=ftp.userName", "password=ftp.password"],
    "getLocalAlarmRecordConfig": ["isEnableLocalAlarmRecord", "localAlarmRecordSecs"],
    "getSnapConfig": ["snapPicQuality", "saveLocation"],
    "getIOAlarmConfig": ["alarmLevel"],
    "getMotionDetectConfig": ["%s=md.%s" % (k, k) for k in ["isEnable", "linkage", "snapInterval", "sensitivity",
                                                            "triggerInterval"]]
    + ["schedule%d=md.schedule%d" % (d, d) for d in range(7)] + ["area%d=md.area%d" % (r, r) for r in range(10)],
    "getPTZSpeed": ["speed"],
    "getInfraLedConfig": ["mode=led.mode"],
}
VER1_2_WRITES = {
    "setDevName": ["devName"],
    "setUPnPConfig": ["isEnable=upnp"],
    "setSubStreamFormat": ["format=subStreamFormat"],
    "setBrightness": ["brightness"], "setContrast": ["constrast=contrast"], "setHue": ["hue"],
    "setSaturation": ["saturation"], "setSharpness": ["sharpness"],
    "mirrorVideo": ["isMirror"], "flipVideo": ["isFlip"], "setPwrFreq": ["freq=pwrFreq"],
    "setIpInfo": ["isDHCP", "ip", "gate", "mask", "dns1"],
    "setWifiSetting": VER1_2_READS["getWifiConfig"],
    "setSMTPConfig": VER1_2_READS["getSMTPConfig"][:-1] + ["receiver=smtp.reciever"],
    "setFtpConfig": VER1_2_READS["getFtpConfig"],
    "setLocalAlarmRecordConfig": VER1_2_READS["getLocalAlarmRecordConfig"],
    "setSnapConfig": VER1_2_READS["getSnapConfig"],
    "setMotionDetectConfig": VER1_2_READS["getMotionDetectConfig"],
    "setPTZSpeed": ["speed"],
    "setInfraLedConfig": ["mode=led.mode"],
}
VER1_2_ACKS = {"refreshWifiList", "fwUpgrade", "exportConfig", "restoreToFactorySetting", "rebootSystem",
               "openInfraLed", "closeInfraLed", "ptzReset", "ptzMoveLeft", "ptzMoveUp", "ptzMoveRight",
               "ptzMoveDown", "ptzMoveUpLeft", "ptzMoveUpRight", "ptzMoveDownLeft", "ptzMoveDownRight",
               "ptzStopRun"}


def pair(entry):
    name, _, key = entry.partition("=")
    return name, key or name


def xml(result, items=()):
    body = "<CGI_Result>\n<result>%d</result>\n" % result
    body += "".join("<%s>%s</%s>\n" % (k, v, k) for k, v in items)
    return (body + "</CGI_Result>\n").encode("utf-8")


def make_foscam_handler(state):
    base = make_handler(state)
    args = state.args

    class Handler(base):
        def handle_any(self):
            url = urllib.parse.urlsplit(self.path)
            pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
            query = dict(pairs)
            path = url.path
            if path in ("/__log", "/__reset"):
                if path == "/__reset":
                    with state.lock:
                        state.restore()
                base.handle_any(self)
                return
            if path == "/__put":
                with state.lock:
                    state.values.update(query)
                self.reply(200, b"ok")
                return
            if path == "/__clock":
                with state.lock:
                    text = str(state.now())
                self.reply(200, text.encode("utf-8"))
                return
            if path == "/__get":
                with state.lock:
                    text = "".join("%s=%s\n" % (k, v) for k, v in sorted(state.values.items()))
                self.reply(200, text.encode("utf-8"))
                return
            auth = self.auth_state()
            with state.lock:
                state.log.append("%d %s %s %s" % (len(state.log) + 1, self.command, self.path, auth))
            if args.auth != "none" and auth != "ok":
                self.challenge()
                return
            if args.protocol == "1":
                self.ver1(path, pairs, query)
            else:
                self.ver1_2(path, pairs, query)

        # ---- protocol 1 -------------------------------------------------------------------------
        def lines(self, names):
            with state.lock:
                v = state.values
                text = "".join("var %s='%s';\n" % (k, v.get(k, "")) for k in names)
            self.reply(200, text.encode("utf-8"))

        def ver1(self, path, pairs, query):
            if not path.endswith(".cgi"):
                self.reply(404, b"404 Not Found")
                return
            cgi = path[1:-4]
            prefix = "cam_" if cgi in VER1_PROTECTED else ""
            if query.get(prefix + "user") != args.user or query.get(prefix + "pwd") != args.password:
                self.reply(403, b"")
                return
            own = {k: v for k, v in pairs if k not in (prefix + "user", prefix + "pwd")}
            if cgi == "get_params":
                with state.lock:
                    state.values["now"] = str(state.now())
                    names = [k for k in state.values if k not in VER1_MISC and k not in VER1_IMAGE]
                self.lines(sorted(names))
            elif cgi == "get_misc":
                self.lines(VER1_MISC)
            elif cgi == "get_camera_params":
                self.lines(VER1_IMAGE)
            elif cgi in VER1_WRITES:
                with state.lock:
                    for k, v in own.items():
                        if k in VER1_WRITES[cgi]:
                            state.values[VER1_WRITES[cgi][k]] = v
                    if cgi == "set_network" and "ip" not in own:
                        state.values["ip"] = ""  # the camera takes its address by DHCP
                    if cgi == "set_datetime" and "now" in own:
                        state.set_now(int(own["now"]))
                self.reply(200, b"ok.\n")
            elif cgi == "set_users":
                with state.lock:
                    for n in range(1, 9):
                        if "user%d" % n in own:
                            state.values["user%d_name" % n] = own["user%d" % n]
                            state.values["user%d_pwd" % n] = own.get("pwd%d" % n, "")
                            state.values["user%d_pri" % n] = own.get("pri%d" % n, "0")
                self.reply(200, b"ok.\n")
            elif cgi == "camera_control":
                key = VER1_CONTROL.get(own.get("param", ""))
                if key is not None:
                    with state.lock:
                        state.values[key] = own.get("value", "")
                self.reply(200, b"ok.\n")
            elif cgi == "get_wifi_scan_result":
                text = ("var ap_number=2;\nvar ap_ssid[0]='net a';\nvar ap_mac[0]='00:11:22:33:44:55';\n"
                        "var ap_security[0]=1;\nvar ap_mode[0]=0;\nvar ap_ssid[1]='net b';\n"
                        "var ap_mac[1]='66:77:88:99:AA:BB';\nvar ap_security[1]=4;\nvar ap_mode[1]=1;\n")
                self.reply(200, text.encode("utf-8"))
            elif cgi == "get_log":
                self.reply(200, b"2026-01-02 10:00:00 admin login\n2026-01-02 10:05:00 motion alarm\n")
            elif cgi == "backup_params":
                self.reply(200, b"\x00BACKUP\x01", content_type="application/octet-stream")
            elif cgi in ("wifi_scan", "decoder_control", "reboot", "restore_factory", "upgrade_firmware"):
                self.reply(200, b"ok.\n")
            elif cgi == "videostream":
                self.reply(200, JPEG, content_type="image/jpeg")
            else:
                self.reply(404, b"404 Not Found")

        # ---- protocol 1.2 -----------------------------------------------------------------------
        def ver1_2(self, path, pairs, query):
            if path != "/cgi-bin/CGIProxy.fcgi":
                self.reply(404, b"404 Not Found")
                return
            creds = {}
            for k, v in pairs:
                if k in ("usr", "pwd"):
                    creds[k] = v  # the last of each
            if creds.get("usr") != args.user or creds.get("pwd") != args.password:
                self.reply(200, xml(-2))
                return
            cmd = query.get("cmd", "")
            # The command's own parameters: the first of each name (a credential pwd comes last).
            own = {}
            for k, v in pairs:
                own.setdefault(k, v)
            with state.lock:
                values = state.values
                if cmd in VER1_2_READS:
                    items = [(n, values.get(k, "")) for n, k in map(pair, VER1_2_READS[cmd])]
                    body = xml(0, items)
                elif cmd in VER1_2_WRITES:
                    for n, k in map(pair, VER1_2_WRITES[cmd]):
                        if n in own:
                            values[k] = own[n]
                    body = xml(0)
                else:
                    body = self.ver1_2_other(cmd, own, values)
            if body is None:
                self.stream_or_picture(cmd)
            else:
                self.reply(200, body, content_type="text/plain")

        def ver1_2_other(self, cmd, own, values):
            if cmd == "getVideoStreamParam":
                items = []
                for t in range(4):
                    items += [(n + str(t), values.get(n + str(t), "")) for n in
                              ("resolution", "bitRate", "frameRate", "GOP", "isVBR")]
                return xml(0, items)
            if cmd == "setVideoStreamParam":
                t = own.get("streamType", "0")
                for n in ("resolution", "bitRate", "frameRate", "GOP", "isVBR"):
                    if own.get(n, "") != "":
                        values[n + t] = own[n]
                return xml(0)
            if cmd == "getSystemTime":
                tm = time.gmtime(state.now())
                items = [("year", tm.tm_year), ("mon", tm.tm_mon), ("day", tm.tm_mday), ("hour", tm.tm_hour),
                         ("minute", tm.tm_min), ("sec", tm.tm_sec)]
                items += [(k, values[k]) for k in ("timeZone", "timeSource", "ntpServer", "dateFormat",
                                                   "timeFormat", "isDst", "dst")]
                return xml(0, items)
            if cmd == "setSystemTime":
                for k in ("timeSource", "ntpServer", "dateFormat", "timeFormat", "timeZone", "isDst", "dst"):
                    if k in own:
                        values[k] = own[k]
                try:
                    state.set_now(calendar.timegm((int(own["year"]), int(own["mon"]), int(own["day"]),
                                                   int(own["hour"]), int(own["minute"]), int(own["sec"]), 0, 0, 0)))
                except (KeyError, ValueError):
                    return xml(-1)
                return xml(0)
            if cmd == "getWifiList":
                return xml(0, [("totalCnt", 2), ("curCnt", 2), ("ap1", "net a+00:11:22:33:44:55+80+3"),
                               ("ap2", "net b+66:77:88:99:AA:BB+40+1")])
            if cmd == "resetImageSetting":
                for k in ("brightness", "contrast", "hue", "saturation", "sharpness"):
                    values[k] = "50"
                return xml(0)
            if cmd == "getLog":
                return xml(0, [("totalCnt", 2), ("log0", "1767350400+admin+login"), ("log1", "1767350700+motion")])
            if cmd == "getUserList":
                users = state.users()
                items = [("usrCnt", 8)]
                for i in range(8):
                    items.append(("usr%d" % (i + 1), "%s+%s" % (users[i][0], users[i][2]) if i < len(users) else ""))
                return xml(0, items)
            if cmd == "getPassword":
                for u in state.users():
                    if u[0] == own.get("usrName"):
                        return xml(0, [("password", u[1])])
                return xml(-1)
            if cmd == "addAccount":
                users = state.users()
                name = own.get("usrName", "")
                if not name or any(u[0] == name for u in users) or len(users) >= 8:
                    return xml(-1)
                users.append([name, own.get("usrPwd", ""), own.get("privilege", "0")])
                state.set_users(users)
                return xml(0)
            if cmd == "delAccount":
                users = state.users()
                kept = [u for u in users if u[0] != own.get("usrName")]
                if len(kept) == len(users):
                    return xml(-1)
                state.set_users(kept)
                return xml(0)
            if cmd == "changeUserNameAndPwdTogether":
                users = state.users()
                for u in users:
                    if u[0] == own.get("usrName"):
                        if u[1] != own.get("oldPwd"):
                            return xml(-1)
                        u[0], u[1] = own.get("newUsrName", u[0]), own.get("newPwd", u[1])
                        state.set_users(users)
                        return xml(0)
                return xml(-1)
            if cmd in VER1_2_ACKS:
                return xml(0)
            if cmd in ("GetMJStream", "snapPicture2"):
                return None
            return xml(-1)

        def stream_or_picture(self, cmd):
            if cmd == "snapPicture2":
                self.reply(200, JPEG, content_type="image/jpeg")
                return
            with state.lock:
                # "mjStream" 0 makes the camera refuse the stream whatever its format.
                mjpeg = state.values.get("subStreamFormat") == "1" and state.values.get("mjStream") != "0"
            if not mjpeg:
                self.reply(200, xml(-1))
                return

            def frames():
                for _ in range(100):
                    head = b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(JPEG)
                    yield head + JPEG + b"\r\n"
                    time.sleep(0.02)
            self.chunked("multipart/x-mixed-replace; boundary=frame", frames())

        do_GET = handle_any
        do_HEAD = handle_any

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--protocol", default="1", choices=["1", "1.2"])
    add_login_args(ap)
    args = ap.parse_args()
    serve(make_foscam_handler(FoscamState(args)))


if __name__ == "__main__":
    main()
