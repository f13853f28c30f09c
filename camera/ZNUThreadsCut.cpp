// Cutting a JPEG byte stream into frames: the searches of the live and file modes, the marker walk
// that tells a frame's own end from the end of a picture embedded in one of its segments, the
// remainder kept after a frame and the cap on what waits undecoded.
#include <algorithm>
#include <cstring>

#include "camera/ZNUThreads.h"

namespace ZNUThreads {

namespace {

constexpr size_t kStopCheckStep = 65536;
constexpr size_t kWalkBudgetBase = size_t(1) << 20;

inline bool IsPair(const uint8_t* p, size_t i, uint8_t second) { return p[i] == 0xFF && p[i + 1] == second; }

// Whether Stop says to give up; tested once per kStopCheckStep bytes of a search.
inline bool Stopped(const TZNStopTest* Stop) { return Stop != nullptr && (*Stop)(); }

// The offset of the first FF at or after From below Limit; Limit when there is none.
inline size_t NextFF(const uint8_t* p, size_t From, size_t Limit) {
  if (From >= Limit) return Limit;
  const void* hit = std::memchr(p + From, 0xFF, Limit - From);
  return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - p) : Limit;
}

// The entropy-coded data of a scan from i: the offset of the marker that ends it (an FF followed
// by anything but 00, a restart marker or another FF), or n when the data reach the end.
// Malformed is reported for a start-of-image marker inside the data.
TZNFrameWalk ScanEntropy(const uint8_t* p, size_t n, size_t& i) {
  for (;;) {
    i = NextFF(p, i, n);
    if (i + 1 >= n) {
      i = n;
      return znfwNeedMore;
    }
    const uint8_t b = p[i + 1];
    if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
      i += 2;
      continue;
    }
    if (b == 0xFF) {  // fill byte: the marker, if any, starts at the next FF
      i += 1;
      continue;
    }
    if (b == 0xD8) return znfwMalformed;
    return znfwComplete;  // a marker: the caller goes on from i
  }
}

}  // namespace

TZNFrameWalk WalkJpegFrame(const uint8_t* p, size_t n, size_t Soi, size_t& Eoi, size_t& Reach) {
  size_t i = Soi + 2;
  Reach = i;
  for (;;) {
    if (i >= n) {
      Reach = n;
      return znfwNeedMore;
    }
    if (p[i] != 0xFF) return znfwMalformed;
    while (i + 1 < n && p[i + 1] == 0xFF) ++i;  // fill bytes before a marker
    if (i + 1 >= n) {
      Reach = n;
      return znfwNeedMore;
    }
    const uint8_t m = p[i + 1];
    if (m == 0xD9) {
      Eoi = i;
      Reach = i + 2;
      return znfwComplete;
    }
    if (m == 0xD8 || m == 0x00) return znfwMalformed;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      Reach = i;
      continue;
    }
    // A segment with a length.
    if (i + 3 >= n) {
      Reach = n;
      return znfwNeedMore;
    }
    const size_t length = (static_cast<size_t>(p[i + 2]) << 8) | p[i + 3];
    if (length < 2) return znfwMalformed;
    const size_t next = i + 2 + length;
    Reach = next;
    if (next > n) return znfwNeedMore;
    i = next;
    if (m == 0xDA) {
      const TZNFrameWalk scan = ScanEntropy(p, n, i);
      if (scan != znfwComplete) {
        if (scan == znfwNeedMore) Reach = n;
        return scan;
      }
      Reach = i;
    }
  }
}

bool FindNewestFrame(const uint8_t* p, size_t n, size_t& Soi, size_t& End, const TZNStopTest* Stop) {
  // Each pass looks at the first n bytes; a pass that finds the newest frame still enclosed by an
  // unfinished one looks again before that one's start (a loop, not a recursion: the nesting is
  // as deep as the stream makes it).
  for (;;) {
    if (n < 2) return false;
    // The last end marker: pairs from offset n - 2 down to 1.
    size_t eoi = 0;
    bool found = false;
    for (size_t off = n - 2, steps = 0; off >= 1; --off) {
      if (++steps == kStopCheckStep) {
        steps = 0;
        if (Stopped(Stop)) return false;
      }
      if (IsPair(p, off, 0xD9)) {
        eoi = off;
        found = true;
        break;
      }
    }
    if (!found || eoi < 2) return false;
    // Its start marker: from the end marker's offset minus 2 down to 0.
    size_t soi = 0;
    found = false;
    for (size_t off = eoi - 2, steps = 0;; --off) {
      if (++steps == kStopCheckStep) {
        steps = 0;
        if (Stopped(Stop)) return false;
      }
      if (IsPair(p, off, 0xD8)) {
        soi = off;
        found = true;
        break;
      }
      if (off == 0) break;
    }
    if (!found) return false;

    // The start marker nearest the end may belong to a picture embedded in a segment of an
    // enclosing frame (the thumbnail of an EXIF block): the marker walk from the start marker
    // before it shows whether that frame steps over it.
    bool enclosed = false;
    for (size_t off = soi, steps = 0; off-- > 0;) {
      if (++steps == kStopCheckStep) {
        steps = 0;
        if (Stopped(Stop)) return false;
      }
      if (!IsPair(p, off, 0xD8)) continue;
      size_t outerEoi = 0, outerReach = 0;
      const TZNFrameWalk outer = WalkJpegFrame(p, n, off, outerEoi, outerReach);
      if (outerReach > soi + 1) {
        if (outer == znfwComplete && outerEoi > soi) {
          size_t after = outerEoi + 2;
          while (after <= eoi && IsPair(p, after, 0xD9)) after += 2;
          if (after == eoi + 2) {
            Soi = off;
            End = outerEoi + 2;
            return true;
          }
        }
        // The enclosing frame has not ended yet: the newest complete frame lies before it.
        if (outer == znfwNeedMore) {
          n = off;
          enclosed = true;
        }
      }
      break;
    }
    if (enclosed) continue;
    // The frame as the markers stand: from the nearest start marker through the last end marker
    // (through its own end marker when only repeated end markers follow that).
    Soi = soi;
    End = eoi + 2;
    size_t walkEoi = 0, reach = 0;
    if (WalkJpegFrame(p, n, soi, walkEoi, reach) == znfwComplete && walkEoi < eoi) {
      size_t after = walkEoi + 2;
      while (after <= eoi && IsPair(p, after, 0xD9)) after += 2;
      if (after == eoi + 2) End = walkEoi + 2;
    }
    return true;
  }
}

size_t FindFramesInOrder(const uint8_t* p, size_t n, bool Final, std::vector<TZNFrameSpan>& Frames,
                         const TZNStopTest* Stop) {
  Frames.clear();
  size_t consumed = 0;
  size_t i = 0;
  size_t steps = 0;
  // The bytes the marker walks may step over in one search. Frames the walk understands cost
  // their own length; walks that fail can each run to the end of the buffer, so once they have
  // cost this much the frames are taken as the markers stand (the search stays linear).
  size_t walkBudget = 4 * n + kWalkBudgetBase;
  while (i + 1 < n) {
    if (++steps == kStopCheckStep) {
      steps = 0;
      if (Stopped(Stop)) break;
    }
    if (!IsPair(p, i, 0xD8)) {
      ++i;
      continue;
    }
    size_t eoi = 0, reach = 0;
    TZNFrameWalk walk = znfwMalformed;
    if (walkBudget > 0) {
      walk = WalkJpegFrame(p, n, i, eoi, reach);
      const size_t cost = std::min(reach, n) - i;
      walkBudget = cost < walkBudget ? walkBudget - cost : 0;
    }
    if (walk == znfwNeedMore && !Final) break;
    if (walk != znfwComplete) {
      // Not a frame the walk understands: the first end marker after its start, as the markers
      // stand.
      bool found = false;
      for (size_t q = i + 2; q + 1 < n; ++q) {
        if (IsPair(p, q, 0xD9)) {
          eoi = q;
          found = true;
          break;
        }
      }
      if (!found) break;
    }
    Frames.push_back({i, eoi + 2});
    consumed = eoi + 2;
    i = eoi + 2;
  }
  return consumed;
}

size_t RemainderStart(const uint8_t* p, size_t n, size_t End) {
  if (End + 2 <= n && IsPair(p, End, 0xD9)) return End + 2;
  return End;
}

size_t CapStart(const uint8_t* p, size_t n, size_t Cap) {
  if (n <= Cap) return 0;
  // Keep from the last start marker when what follows it fits.
  for (size_t off = n - 1; off-- > 0;) {
    if (IsPair(p, off, 0xD8)) {
      if (n - off <= Cap) return off;
      break;
    }
    if (n - off > Cap) break;
  }
  // Nothing worth keeping but a final FF, which may begin a marker.
  return p[n - 1] == 0xFF ? n - 1 : n;
}

int64_t PaceRemaining(int64_t SleepMSec, int64_t Now, int64_t Old) {
  const int64_t remaining = SleepMSec - (Now - Old);
  return remaining > 10 ? remaining : 0;
}

}  // namespace ZNUThreads
