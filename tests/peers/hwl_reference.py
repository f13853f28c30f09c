#!/usr/bin/env python3
"""Reference coder of HWL images, written from the format's description alone.

    hwl_reference.py decode IMAGE DUMP [OFFSET]   HWL image (at byte OFFSET) -> plane dump
    hwl_reference.py encode DUMP IMAGE            plane dump -> HWL image

A plane dump is little-endian: b"PLN1", then width, height, bpp, depth, quantbits y, u, v (u32
each); then for each plane (1 for bpp 8, 3 for bpp 24): depth + 2 doubles of its table followed by
width * height signed 32-bit coefficients.

decode prints "OK" when every plane was decoded, "SHORT" when the data ended first.
"""
import struct
import sys
from array import array

HEADER = struct.Struct("<6sHHBB6I3B")
assert HEADER.size == 39


class Short(Exception):
    pass


def pack_bits(values, width):
    """values of `width` bits each, from the lowest bit of the first byte on."""
    out = bytearray()
    acc = nacc = 0
    for v in values:
        acc |= v << nacc
        nacc += width
        while nacc >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nacc -= 8
    if nacc:
        out.append(acc)
    return bytes(out)


def unpack_bits(data, count, width):
    mask = (1 << width) - 1
    values = []
    acc = nacc = 0
    it = iter(data)
    for _ in range(count):
        while nacc < width:
            acc |= next(it) << nacc
            nacc += 8
        values.append(acc & mask)
        acc >>= width
        nacc -= width
    return values


def code_plane(c, qb):
    """Classes and values of one plane."""
    n = len(c)
    rmin = (qb + 4) // 2
    rcap = 2 ** (qb + 2) - 1
    classes, values = [], []
    i = 0
    while i < n:
        x = c[i]
        if x > 0:
            classes.append(2)
            values.append(x)
            i += 1
        elif x < 0:
            classes.append(3)
            values.append(-x)
            i += 1
        else:
            r = 0
            j = i + 1
            while j < n - 1 and c[j] == 0 and r < rcap:
                r += 1
                j += 1
            if r > rmin:
                classes += [1, r >> qb]
                values.append(r & (2 ** qb - 1))
                i += r + 1
            else:
                classes.append(0)
                i += 1
    return classes, values


def decode_plane(classes, values, n, qb):
    c = [0] * n
    e = v = i = 0
    bits, data = len(classes), len(values)
    while e < bits and v < data and i < n:
        k = classes[e]
        if k == 2:
            c[i] = values[v]
            v += 1
        elif k == 3:
            c[i] = -values[v]
            v += 1
        elif k == 1:
            if e + 1 >= bits:
                break
            r = classes[e + 1] * 2 ** qb + values[v]
            if i + r + 1 >= n:
                break
            # c[i] .. c[i + r] are zero already
            i += r
            e += 1
            v += 1
        e += 1
        i += 1
    return c


def encode(width, height, bpp, depth, qbs, tables, planes):
    nplanes = 1 if bpp == 8 else 3
    coded = [code_plane(planes[p], qbs[p]) for p in range(nplanes)]
    counts = [0] * 6
    for p in range(nplanes):
        counts[p] = len(coded[p][0])
        counts[3 + p] = len(coded[p][1])
    out = bytearray(HEADER.pack("HWL".encode("utf-16-le"), width, height, bpp, depth, *counts, *qbs))
    for p in range(nplanes):
        out += struct.pack("<%dd" % (depth + 2), *tables[p])
    for p in range(nplanes):
        classes, values = coded[p]
        out += pack_bits(classes, 2)
        out += pack_bits(values, qbs[p])
    return bytes(out)


def decode(data, offset=0):
    """(header fields, tables, planes, complete)."""
    pos = offset

    def take(count):
        nonlocal pos
        if len(data) - pos < count:
            raise Short()
        chunk = data[pos:pos + count]
        pos += count
        return chunk

    fields = HEADER.unpack(take(39))
    _id, width, height, bpp, depth = fields[:5]
    bits = fields[5:8]
    vals = fields[8:11]
    qbs = list(fields[11:14])
    nplanes = 1 if bpp == 8 else 3
    n = width * height
    tables, planes = [], []
    try:
        raw = take(nplanes * (depth + 2) * 8)
        for p in range(nplanes):
            tables.append(list(struct.unpack_from("<%dd" % (depth + 2), raw, p * (depth + 2) * 8)))
        for p in range(nplanes):
            classes = unpack_bits(take((bits[p] + 3) // 4), bits[p], 2)
            values = unpack_bits(take((vals[p] * qbs[p] + 7) // 8), vals[p], qbs[p])
            planes.append(decode_plane(classes, values, n, qbs[p]))
        complete = True
    except Short:
        complete = False
    return (width, height, bpp, depth, qbs), tables, planes, complete


def write_dump(path, head, tables, planes):
    width, height, bpp, depth, qbs = head
    out = bytearray(b"PLN1" + struct.pack("<7I", width, height, bpp, depth, *qbs))
    for t, p in zip(tables, planes):
        out += struct.pack("<%dd" % (depth + 2), *t)
        out += array("i", p).tobytes() if sys.byteorder == "little" else struct.pack("<%di" % len(p), *p)
    with open(path, "wb") as f:
        f.write(out)


def read_dump(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"PLN1"
    width, height, bpp, depth, qy, qu, qv = struct.unpack_from("<7I", data, 4)
    pos = 32
    n = width * height
    tables, planes = [], []
    for _ in range(1 if bpp == 8 else 3):
        tables.append(list(struct.unpack_from("<%dd" % (depth + 2), data, pos)))
        pos += (depth + 2) * 8
        planes.append(list(struct.unpack_from("<%di" % n, data, pos)))
        pos += 4 * n
    return (width, height, bpp, depth, [qy, qu, qv]), tables, planes


def main():
    cmd = sys.argv[1]
    if cmd == "decode":
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        offset = int(sys.argv[4]) if len(sys.argv) > 4 else 0
        head, tables, planes, complete = decode(data, offset)
        write_dump(sys.argv[3], head, tables, planes)
        print("OK" if complete else "SHORT")
    elif cmd == "encode":
        (width, height, bpp, depth, qbs), tables, planes = read_dump(sys.argv[2])
        with open(sys.argv[3], "wb") as f:
            f.write(encode(width, height, bpp, depth, qbs, tables, planes))
        print("OK")
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main()
