#!/usr/bin/env python3
"""Independent check of the HWL kernels' arithmetic.

Every sum and product is formed in 80-bit extended precision (64-bit significand) and rounded to a
double (53-bit significand) only when it is stored; integer rounding is to nearest, halves to even.
This script models that exactly with rational numbers and compares every intermediate plane that the
library computed.

Input (stdin, JSON): {"cases": [{"w", "h", "depth", "eps", "qb": [y, u, v],
  "r", "g", "b": [ints], "stages": {name: [hex doubles or ints]}}]}
Output: "OK" or one line per mismatch.
"""
import json
import sys
from decimal import Decimal, getcontext
from fractions import Fraction as F


def rnd(x, p):
    """x rounded to p significand bits, to nearest with ties to even."""
    if x == 0:
        return F(0)
    sign = -1 if x < 0 else 1
    x = abs(x)
    e = x.numerator.bit_length() - x.denominator.bit_length()
    while True:
        m = x * F(2) ** (p - 1 - e)
        if m >= 2 ** p:
            e += 1
        elif m < 2 ** (p - 1):
            e -= 1
        else:
            break
    fl = m.numerator // m.denominator
    rem = m - fl
    if rem > F(1, 2) or (rem == F(1, 2) and fl % 2 == 1):
        fl += 1
    return sign * F(fl) * F(2) ** (e - (p - 1))


def ext(x):
    return rnd(x, 64)


def dbl(x):
    return rnd(x, 53)


def round_even(x):
    fl = x.numerator // x.denominator
    rem = x - fl
    if rem > F(1, 2) or (rem == F(1, 2) and fl % 2 == 1):
        fl += 1
    return fl


def const(text):
    """A decimal literal as an extended value."""
    return ext(F(text))


getcontext().prec = 80
SQRT2 = ext(F(Decimal(2).sqrt()))
C = dbl(ext(1 / SQRT2))
K = {t: const(t) for t in ["0.3", "0.59", "0.11", "0.493", "0.877", "1.140251", "2.028398", "1.694915",
                           "0.8", "0.2"]}


def forward(p, W, H, depth):
    w, h = W, H
    for _ in range(depth + 1):
        if w == 0 or h == 0:
            break
        w2, h2 = w // 2, h // 2
        t1 = [[F(0)] * w for _ in range(h)]
        for y in range(h):
            for k in range(w2):
                a, b = p[y * W + 2 * k], p[y * W + 2 * k + 1]
                t1[y][k] = dbl(ext(ext(a + b) * C))
                t1[y][w2 + k] = dbl(ext(ext(a - b) * C))
        t2 = [[F(0)] * w for _ in range(h)]
        for x in range(w):
            for k in range(h2):
                a, b = t1[2 * k][x], t1[2 * k + 1][x]
                t2[k][x] = dbl(ext(ext(a + b) * C))
                t2[h2 + k][x] = dbl(ext(ext(a - b) * C))
        for y in range(h):
            for x in range(w):
                p[y * W + x] = t2[y][x]
        w, h = w2, h2


def inverse_line(a, d):
    P = len(a)
    out = [F(0)] * (2 * P)
    for k in range(P):
        ak, dk = a[k], d[k]
        if k == 0 or k == P - 1 or dk != 0:
            out[2 * k] = dbl(ext(ext(ak + dk) * C))
            out[2 * k + 1] = dbl(ext(ext(ak - dk) * C))
            continue
        plain = dbl(ext(ak * C))
        if d[k - 1] == 0 and a[k + 1] != ak and (k == P - 2 or a[k + 1] != a[k + 2]):
            out[2 * k] = dbl(ext(ext(ext(K["0.8"] * ak) + ext(K["0.2"] * a[k - 1])) * C))
        else:
            out[2 * k] = plain
        if d[k + 1] == 0 and a[k - 1] != ak and (k == 1 or a[k - 1] != a[k - 2]):
            out[2 * k + 1] = dbl(ext(ext(ext(K["0.8"] * ak) + ext(K["0.2"] * a[k + 1])) * C))
        else:
            out[2 * k + 1] = plain
    return out


def inverse(s, W, H, depth, w=None, h=None):
    """Inverse of the w × h block of s (row length W), in place; returns the block's rows."""
    if w is None:
        w, h = W, H
    if depth > 0:
        inverse(s, W, H, depth - 1, w // 2, h // 2)
    w2, h2 = w // 2, h // 2
    t1 = [[F(0)] * w for _ in range(h)]
    for x in range(w):
        col = inverse_line([s[k * W + x] for k in range(h2)], [s[(h2 + k) * W + x] for k in range(h2)])
        for i, v in enumerate(col):
            t1[i][x] = v
    for y in range(h):
        row = inverse_line(t1[y][:w2], t1[y][w2:2 * w2])
        out = row + [F(0)] * (w - 2 * w2)
        for x in range(w):
            s[y * W + x] = out[x]


def regions(W, H, depth):
    for l in range(depth + 1):
        rows, cols = H >> l, W >> l
        ir, ic = H >> (l + 1), W >> (l + 1)
        yield l, [y * W + x for y in range(rows) for x in range(ic if y < ir else 0, cols)]
    yield depth + 1, [y * W + x for y in range(H >> (depth + 1)) for x in range(W >> (depth + 1))]


def quantise(c, W, H, depth, qb):
    N = (1 << qb) - 1
    q = [0] * (W * H)
    table = [F(0)] * (depth + 2)
    for entry, idx in regions(W, H, depth):
        mn, mx = F(10 ** 8), F(-10 ** 8)
        for i in idx:
            mn = min(mn, c[i])
            mx = max(mx, c[i])
        if mn == 0 and mx == 0:
            f = F(0)
        elif abs(mn) <= abs(mx):
            f = dbl(ext(N / abs(mx)))
        else:
            f = dbl(ext(N / abs(mn)))
        for i in idx:
            q[i] = round_even(ext(c[i] * f))
        table[entry] = f
    return q, table


def dequantise(q, W, H, depth, table):
    c = [F(0)] * (W * H)
    for entry, idx in regions(W, H, depth):
        f = table[entry]
        s = F(0) if f == 0 else dbl(ext(1 / f))
        for i in idx:
            c[i] = dbl(ext(q[i] * s))
    return c


def zero_out(c, W, H, depth, eps):
    for y in range(H >> (depth + 1)):
        for x in range(W >> (depth + 1), W):
            v = c[y * W + x]
            if v != 0 and abs(v) <= eps:
                c[y * W + x] = F(0)


def run(case):
    W, H, d, eps = case["w"], case["h"], case["depth"], F(case["eps"])
    R = [F(v) for v in case["r"]]
    G = [F(v) for v in case["g"]]
    B = [F(v) for v in case["b"]]
    Y, U, V = [], [], []
    for r, g, b in zip(R, G, B):
        y = dbl(ext(ext(ext(K["0.3"] * r) + ext(K["0.59"] * g)) + ext(K["0.11"] * b)))
        Y.append(y)
        U.append(dbl(ext(ext(b - y) * K["0.493"])))
        V.append(dbl(ext(ext(r - y) * K["0.877"])))
    got = {}
    planes = {"Y": Y, "U": U, "V": V}
    for name, p in planes.items():
        forward(p, W, H, d)
        got["fwd" + name] = list(p)
    for name in ["V", "U", "Y"]:
        zero_out(planes[name], W, H, d, eps)
        got["zero" + name] = list(planes[name])
    deq = {}
    for name, qb in zip(["Y", "U", "V"], case["qb"]):
        q, table = quantise(planes[name], W, H, d, qb)
        got["q" + name] = q
        got["table" + name] = table
        deq[name] = dequantise(q, W, H, d, table)
        got["deq" + name] = list(deq[name])
    for name in ["Y", "U", "V"]:
        inverse(deq[name], W, H, d)
        got["inv" + name] = list(deq[name])
    y, u, v = deq["Y"], deq["U"], deq["V"]
    outR, outG, outB = [], [], []
    for i in range(W * H):
        r = dbl(ext(y[i] + ext(K["1.140251"] * v[i])))
        b = dbl(ext(y[i] + ext(K["2.028398"] * u[i])))
        g = dbl(ext(ext(ext(y[i] - ext(K["0.3"] * r)) - ext(K["0.11"] * b)) * K["1.694915"]))
        outR.append(r)
        outG.append(g)
        outB.append(b)
    got["R"], got["G"], got["B"] = outR, outG, outB
    return got


def parse(v):
    return F(float.fromhex(v)) if isinstance(v, str) else F(v)


def main():
    data = json.load(sys.stdin)
    bad = []
    for n, case in enumerate(data["cases"]):
        got = run(case)
        for stage, values in case["stages"].items():
            mine = got[stage]
            theirs = [parse(v) for v in values]
            if len(mine) < len(theirs):
                bad.append(f"case {n} {stage}: {len(mine)} values, library gave {len(theirs)}")
                continue
            for i, t in enumerate(theirs):
                if mine[i] != t:
                    bad.append(f"case {n} {stage}[{i}]: expected {float(mine[i])!r} "
                               f"({float(mine[i]).hex()}), library {float(t)!r} ({float(t).hex()})")
                    break
    print("\n".join(bad) if bad else "OK")


if __name__ == "__main__":
    main()
