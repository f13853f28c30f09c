// Fuzzes the media server's intake of a connection: the bytes arrive in reads (their sizes from
// the first bytes), go through the request framing and the cutting into pieces, as one TCP
// connection's do; the same bytes are also cut as one datagram. Every piece must lie in what was
// handed over, a piece with a header must begin with "mdBD" and hold that header, and what is held
// back between reads stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "network/ZNUMediaServerRelay.h"

namespace {

void Check(const TZNRelayPiece& P) {
  if (P.Size <= 0 || P.Data == nullptr) __builtin_trap();
  if (P.HeaderSize > 0 && (P.Size < P.HeaderSize || std::memcmp(P.Data, "mdBD", 4) != 0)) __builtin_trap();
  // Touch every byte: out-of-bounds pieces show under AddressSanitizer.
  volatile uint8_t sum = 0;
  for (int64_t i = 0; i < P.Size; ++i) sum = static_cast<uint8_t>(sum + P.Data[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const size_t step = 1 + (Data[0] % 64);
  Data += 1;
  Size -= 1;
  TZNPullFramer framer;
  TZNRelayCutter cutter(false, 4096);
  int64_t requests = 0, pushed = 0, emitted = 0;
  for (size_t at = 0; at < Size; at += step) {
    const size_t n = std::min(step, Size - at);
    framer.Feed(
        Data + at, static_cast<int64_t>(n), cutter.InBlock(),
        [&](const TZNPullFramer::TRequest& R) {
          if (SysCmdToDataType(R.Word, 5) == 0) __builtin_trap();
          ++requests;
        },
        [&](const uint8_t* D, int64_t N) {
          pushed += N;
          cutter.Cut(D, N, [&](const TZNRelayPiece& P) {
            Check(P);
            emitted += P.Size;
          });
        });
    if (framer.Held() > 8192 + 64 || cutter.Held() > 70000) __builtin_trap();
  }
  if (requests * cZNPullRequestSize + pushed > static_cast<int64_t>(Size)) __builtin_trap();
  TZNRelayCutter datagram(true);
  datagram.Cut(Data, static_cast<int64_t>(Size), [&](const TZNRelayPiece& P) { Check(P); });
  return 0;
}
