// Fuzzes the cutting of a camera's byte stream into pictures as the decoder's intake does it: the
// bytes arrive in pieces (their size from the first byte), each piece is appended and the buffer
// kept within a cap (small here, so that the cap's cut runs), and after each piece the live mode
// takes the newest frame and keeps the remainder, or the file mode takes every complete frame in
// order (the last pass with no more bytes to come). Every span handed out must lie in the buffer,
// start with a start marker and end with an end marker; the marker walk must stay in bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/ZNUThreads.h"

namespace {

using namespace ZNUThreads;

bool IsPair(const std::vector<uint8_t>& b, size_t i, uint8_t m) { return i + 1 < b.size() && b[i] == 0xFF && b[i + 1] == m; }

void CheckSpan(const std::vector<uint8_t>& b, size_t Start, size_t End) {
  if (Start >= End || End > b.size() || End - Start < 4 || !IsPair(b, Start, 0xD8) || !IsPair(b, End - 2, 0xD9))
    __builtin_trap();
}

void Cap(std::vector<uint8_t>& b, size_t Limit) {
  if (b.size() <= Limit) return;
  const size_t start = CapStart(b.data(), b.size(), Limit);
  if (start > b.size() || b.size() - start > Limit) __builtin_trap();
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(start));
}

void Live(std::vector<uint8_t>& b, const TZNStopTest& Stop) {
  size_t soi = 0, end = 0;
  if (!FindNewestFrame(b.data(), b.size(), soi, end, &Stop)) return;
  CheckSpan(b, soi, end);
  const size_t from = RemainderStart(b.data(), b.size(), end);
  if (from < end || from > b.size()) __builtin_trap();
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(from));
}

void File(std::vector<uint8_t>& b, bool Final, const TZNStopTest& Stop) {
  std::vector<TZNFrameSpan> frames;
  const size_t consumed = FindFramesInOrder(b.data(), b.size(), Final, frames, &Stop);
  size_t last = 0;
  for (const TZNFrameSpan& f : frames) {
    if (f.Start < last) __builtin_trap();
    CheckSpan(b, f.Start, f.End);
    last = f.End;
  }
  if (consumed != last || consumed > b.size()) __builtin_trap();
  if (consumed == 0) return;
  const size_t from = RemainderStart(b.data(), b.size(), consumed);
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())));
}

// The marker walk from the first start markers of the input.
void Walks(const uint8_t* data, size_t size) {
  for (size_t i = 0, starts = 0; i + 1 < size && starts < 64; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0xD8) continue;
    ++starts;
    size_t eoi = 0, reach = 0;
    const TZNFrameWalk w = WalkJpegFrame(data, size, i, eoi, reach);
    if (reach < i + 2) __builtin_trap();
    if (w == znfwComplete && (eoi + 2 > size || eoi < i + 2 || data[eoi] != 0xFF || data[eoi + 1] != 0xD9 || reach != eoi + 2))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t piece = 1 + (data[1] % 128) * ((mode & 0x80) ? 16 : 1);
  data += 2;
  size -= 2;
  const size_t limit = 64 + (mode & 0x3F) * 32;
  int stops = 0;
  // Now and then the thread is asked to stop in the middle of a search.
  const TZNStopTest stop = [&] { return (mode & 0x40) && ++stops % 3 == 0; };
  std::vector<uint8_t> buffer;
  const bool fileMode = mode & 1;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    buffer.insert(buffer.end(), data + at, data + at + n);
    Cap(buffer, limit);
    if (fileMode)
      File(buffer, false, stop);
    else
      Live(buffer, stop);
  }
  if (fileMode) File(buffer, true, stop);
  Walks(data, size);
  return 0;
}
