#!/usr/bin/env python3
"""Python's zlib.compress(..., 9) on the chunks BM_ZNSendStreamPartsZlib9 compresses: the same
1 MiB of alternating text and noise, cut as 8192-byte packets with per-part frames cut it (the
first chunk 8116 bytes, beside a 66-byte header and the 10 framing bytes, then 8182 bytes)."""
import time
import zlib

TEXT = b"streaming media packets "
data = bytes(TEXT[i % 24] if (i // 4096) % 2 == 0 else ((i * 2654435761) >> 13) & 0xFF for i in range(1 << 20))
chunks, pos, first = [], 0, 8192 - 34 - 10
while pos < len(data):
    n = first if pos == 0 else 8182
    chunks.append(data[pos:pos + n])
    pos += n

best = None
for _ in range(5):
    t = time.perf_counter()
    out = sum(len(zlib.compress(c, 9)) for c in chunks)
    dt = time.perf_counter() - t
    best = dt if best is None else min(best, dt)
print("python zlib.compress(..., 9) per chunk: %.1f MiB/s (%d -> %d bytes)" % (len(data) / best / 2**20, len(data), out))
