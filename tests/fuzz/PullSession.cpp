// Fuzzes the pull channel's reading of a sender's replies: session packs (behind an HTTP head on
// the first reply), sessions with their payload, end pack and packets, handed out in reads of the
// size the first byte gives, and every packet read by the receiver's packet reader in pull mode
// (TCP and UDP heads), as a channel does it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "network/ZNUReceiver.h"
#include "network/ZNUReceiverPull.h"
#include "network/ZNUSocketList.h"
#include "platform/vcl/Streams.h"

namespace {

class TSink : public IZNReceivedBlockSink {
 public:
  void LockPipeline() override { M.lock(); }
  void UnlockPipeline() override { M.unlock(); }
  void CopyFrom(uint16_t, const TZNHeaderPack&, vcl::TMemoryStream& Data, int64_t Position, const TZNInfo&) override {
    const uint8_t* p = Data.Memory();
    for (int64_t i = Position; i < Data.GetSize(); ++i) Sum += p[i];
  }
  bool IsFileBufferTooLarge(const TZNHeaderPack&, uint64_t) override { return false; }
  std::mutex M;
  uint64_t Sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const size_t chunk = 1 + Data[0] % 97;
  Data += 1;
  Size -= 1;
  size_t at = 0;
  TZNPullSession session(
      [&](uint8_t* Buffer, int32_t Want) {
        const size_t n = std::min({chunk, static_cast<size_t>(Want), Size - at});
        if (n) std::memcpy(Buffer, Data + at, n);
        at += n;
        return static_cast<int32_t>(n);
      },
      std::make_unique<vcl::TMemoryStream>(), 1 << 16);
  TSink sink;
  TZNReceiverPacketReader reader;
  reader.Sink = &sink;
  reader.PullMode = true;
  TZNSocketList list;
  for (int reply = 0; reply < 64; ++reply) {
    TZNSessionPack pack;
    if (session.ReadSysData(pack, reply == 0) <= 0) break;
    if (std::memcmp(pack.MARKER, MARKER_SESSION_BEGIN, 4) != 0 || pack.DataLen == 0) continue;
    const int64_t n = session.ReadSession(pack, [&](vcl::TMemoryStream& Piece, TZNHeaderPack& Header,
                                                    TZNProtocol Protocol) {
      uint16_t type = 1;
      if (Protocol == znpUDP)
        reader.ReadUDPPacket(list, Piece, 5, Header, type);
      else
        reader.ReadTCPPacket(list, Piece, 5, Header, Protocol, type);
      return true;
    });
    if (n < 0) break;
  }
  return 0;
}
