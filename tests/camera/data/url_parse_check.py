# Checks expanded camera URLs with Python's own URL parser. Each input line is a JSON object with
# the template, the URL the library made of it and the settings it was made from; the expected
# host, port, credentials, path segments and query parameters are worked out here from the
# template alone. Prints one line per fault, then "checked N".
import json
import re
import sys
from urllib.parse import parse_qsl, unquote, urlsplit

PLACEHOLDER = re.compile(r"\[(CHANNEL|WIDTH|HEIGHT|FPS|USERNAME|PASSWORD)\]", re.IGNORECASE)
DEFAULT_SIZE_FRAGMENTS = ("?[WIDTH]x[HEIGHT]", "&Size=[WIDTH]x[HEIGHT]", "&resolution=[WIDTH]%C3%97[HEIGHT]")
SIZES = {"160x120": ("160", "120"), "320x240": ("320", "240"), "640x480": ("640", "480"),
         "1024x768": ("1024", "768"), "1280x720": ("1280", "720"), "1900x1280": ("1900", "1280")}


def fill(piece, values):
    """The decoded text of one template component: literal parts decoded, placeholders replaced by
    the raw values (a placeholder without a value stays as written)."""
    out, pos = [], 0
    for m in PLACEHOLDER.finditer(piece):
        out.append(unquote(piece[pos:m.start()]))
        out.append(values.get(m.group(1).upper(), m.group(0)))
        pos = m.end()
    out.append(unquote(piece[pos:]))
    return "".join(out)


def split_template(t):
    scheme, rest = t.split("://", 1)
    cut = min([i for i in (rest.find("/"), rest.find("?")) if i >= 0] or [len(rest)])
    authority, rest = rest[:cut], rest[cut:]
    path, _, query = rest.partition("?")
    return scheme, authority, path, query


def check(case):
    t, url, s = case["template"], case["expanded"], case["settings"]
    faults = []
    if s["resolution"] == "default":
        for frag in DEFAULT_SIZE_FRAGMENTS:
            t = re.sub(re.escape(frag), "", t, flags=re.IGNORECASE)
        values = {}
    else:
        w, h = SIZES[s["resolution"]]
        values = {"WIDTH": w, "HEIGHT": h}
    values.update({"CHANNEL": str(s["channel"]), "FPS": str(max(1, s["fps"])),
                   "USERNAME": s["user"], "PASSWORD": s["password"]})
    scheme, authority, path, query = split_template(t)
    port = s["rtsp_port"] if "rtsp://" in case["template"].lower() else s["camera_port"]

    e = urlsplit(url)
    if e.scheme != scheme.lower():
        faults.append("scheme %r" % e.scheme)
    if e.hostname != s["host"].lower():
        faults.append("host %r" % e.hostname)
    if e.port != (port or None):
        faults.append("port %r" % e.port)
    if "@" in authority:
        userinfo = authority.rpartition("@")[0]
        user, colon, password = userinfo.partition(":")
        if e.username is None or unquote(e.username) != fill(user, values):
            faults.append("user %r" % e.username)
        want_password = fill(password, values) if colon else None
        got_password = unquote(e.password) if e.password is not None else None
        if got_password != want_password:
            faults.append("password %r" % e.password)
    elif e.username is not None or e.password is not None:
        faults.append("credentials in the authority: %r" % e.netloc)
    got_path = [unquote(p) for p in e.path.split("/")]
    want_path = [fill(p, values) for p in path.split("/")]
    if got_path != want_path:
        faults.append("path %r, expected %r" % (got_path, want_path))
    got_query = parse_qsl(e.query, keep_blank_values=True)
    want_query = []
    for piece in query.split("&"):
        if not piece:
            continue
        k, eq, v = piece.partition("=")
        want_query.append((fill(k, values), fill(v, values)))
    if got_query != want_query:
        faults.append("query %r, expected %r" % (got_query, want_query))
    if e.fragment or "#" in url:
        faults.append("fragment %r" % e.fragment)
    return faults


def main():
    count = 0
    for line in sys.stdin.buffer.read().decode("utf-8").splitlines():
        if not line.strip():
            continue
        case = json.loads(line)
        count += 1
        for fault in check(case):
            print("%s -> %s: %s" % (case["template"], case["expanded"], fault))
    print("checked %d" % count)


main()
