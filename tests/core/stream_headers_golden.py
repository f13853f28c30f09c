#!/usr/bin/env python3
"""Reference bytes of the streaming protocol's headers, built from the wire layout alone with
struct and uuid (GUIDs in the Windows byte order, uuid.UUID(...).bytes_le). Prints one line per
case: its name, a space, the bytes in hexadecimal. The C++ tests write the same cases with the
library and compare."""
import struct
import uuid

FROM = uuid.UUID("{6B29FC40-CA47-1067-B31D-00DD010662DA}").bytes_le
TO = uuid.UUID("{00112233-4455-6677-8899-AABBCCDDEEFF}").bytes_le
GROUP = uuid.UUID("{F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F}").bytes_le
FILE = uuid.UUID("{12345678-9ABC-DEF0-0FED-CBA987654321}").bytes_le
NULL = bytes(16)

VIDEO, AUDIO, USER, CMD, FILES = 1, 2, 4, 8, 16
HAS_FROM, HAS_TO, HAS_GROUP, FULLY, PARTS = 0x100, 0x200, 0x400, 0x800, 0x1000


def base_name(name):
    for sep in "\\/:":
        name = name.rsplit(sep, 1)[-1]
    return name


def utf16_name(name):
    """The name as UTF-16LE, cut to 127 units without splitting a pair, extension kept."""
    units = name.encode("utf-16-le")
    if len(units) <= 254:
        return units
    dot = name.rfind(".")
    ext = name[dot:] if dot > 0 else ""
    ext_units = ext.encode("utf-16-le")
    if not ext or len(ext_units) >= 254:
        stem, ext_units = name, b""
    else:
        stem = name[:dot]
    room = 254 - len(ext_units)
    out = b""
    for ch in stem:
        e = ch.encode("utf-16-le")
        if len(out) + len(e) > room:
            break
        out += e
    return out + ext_units


def data_header(dtype, guids, media_index, part_index, size, block):
    word = dtype
    present = b""
    for flag, g in zip((HAS_FROM, HAS_TO, HAS_GROUP), guids):
        if g is not None:
            word |= flag
            present += g
    return (b"mdBD" + struct.pack("<H", word) + present +
            struct.pack("<HHQ", media_index, part_index, size) + block)


def video_block(encoding):
    return struct.pack("<B", encoding)


def audio_block(rate, bits_ordinal, channels):
    return struct.pack("<IBB", rate, bits_ordinal, channels)


def file_block(name, guid, offs, total):
    n = utf16_name(base_name(name))
    return struct.pack("<B", len(n)) + n + guid + struct.pack("<qq", offs, total)


def file_header(name, guid, offs, total, data):
    n = utf16_name(name)
    return (struct.pack("<B", len(n)) + n + guid + struct.pack("<qqq", offs, total, len(data)) +
            data)


cases = {}
# Video, three GUIDs: 18 + 48 + 1 = 67 bytes. Encoding 2 is the wavelet format.
cases["video_guids"] = data_header(VIDEO, (FROM, TO, GROUP), 2, 7, 123456, video_block(2))
# The same without GUIDs: 19 bytes.
cases["video_plain"] = data_header(VIDEO, (None, None, None), 2, 7, 123456, video_block(2))
# Only the destination is set: only it is flagged.
cases["video_to_only"] = data_header(VIDEO, (None, TO, None), 0, 0, 5, video_block(0))
# Audio 44 100 Hz, 16 bits, 2 channels: ends 44 AC 00 00 01 02.
cases["audio"] = data_header(AUDIO, (FROM, None, None), 1, 65535, 2**40 + 3,
                             audio_block(44100, 1, 2))
# Files: the name without its folders, length byte 10.
cases["file"] = data_header(FILES, (None, None, None), 0, 3, 999,
                            file_block("C:\\data\\a.txt", FILE, 4096, 1 << 33))
cases["file_unicode"] = data_header(FILES, (None, None, None), 0, 0, 1,
                                    file_block("/srv/caf\u00e9 \U0001F600.bin", FILE, 0, 1))
cases["file_long"] = data_header(FILES, (None, None, None), 0, 0, 1,
                                 file_block("x" * 200 + ".jpeg", FILE, 0, 1))
# User data and commands carry no type block; compression flags.
cases["user_parts"] = data_header(USER | PARTS, (None, None, None), 0, 1, 77, b"")
cases["cmd_fully"] = data_header(CMD | FULLY, (FROM, TO, GROUP), 0, 1, 77, b"")

# UDP: the size field is the datagram's length up to the end of its payload, capped at the
# packet size; here the header is written at offset 60 of the datagram.
def udp_header(size, packet):
    head = data_header(VIDEO, (FROM, None, None), 0, 9, 0, video_block(1))
    size_field_end = 60 + 6 + 16 + 4 + 8
    return data_header(VIDEO, (FROM, None, None), 0, 9,
                       min(packet, size_field_end + size), video_block(1)), len(head)


cases["udp_capped"] = udp_header(100000, 8192)[0]
cases["udp_small"] = udp_header(1000, 8192)[0]

# Packet header (60 bytes) and session record (16 bytes).
cases["header_pack_tcp"] = b"hmHT" + struct.pack("<q", 1234567890123) + TO + FROM + GROUP
cases["header_pack_udp"] = b"hmHU" + struct.pack("<q", 0) + NULL + FROM + NULL
cases["session_pack"] = b"hmSB" + struct.pack("<Iq", 0xDEADBEEF, 1 << 40)

# The file header in front of stored data.
cases["file_header"] = file_header("C:\\data\\a.txt", FILE, 10, 20, b"payload")

for name, data in cases.items():
    print(name, data.hex())
