// Fuzzes the receiver's packet reader: the data header parse with the TCP path (the input cut
// into chunks at the sizes its first bytes give, over TCP and behind an HTTP head, with the
// per-part and whole-block unpackers and files piece by piece), and the UDP path (the input cut
// into datagrams). Every block handed over is read back as the pipeline would.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "network/ZNUReceiver.h"
#include "network/ZNUSocketList.h"
#include "platform/vcl/Streams.h"

namespace {

class TSink : public IZNReceivedBlockSink {
 public:
  void LockPipeline() override { M.lock(); }
  void UnlockPipeline() override { M.unlock(); }
  void CopyFrom(uint16_t DataType, const TZNHeaderPack&, vcl::TMemoryStream& Data, int64_t Position,
                const TZNInfo&) override {
    const uint8_t* p = Data.Memory();
    for (int64_t i = Position; i < Data.GetSize(); ++i) Sum += p[i];
    if (DataType == 16) {
      Data.SetPosition(Position);
      TZNFileInfo info;
      uint32_t n = 0;
      LoadFileInfo(info, Data, n);
    }
  }
  bool IsFileBufferTooLarge(const TZNHeaderPack&, uint64_t) override { return false; }
  std::mutex M;
  uint64_t Sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t mode = Data[0];
  const size_t cut = 1 + Data[1] % 64;
  Data += 2;
  Size -= 2;
  TSink sink;
  TZNReceiverPacketReader reader;
  reader.Sink = &sink;
  reader.PullMode = (mode & 4) != 0;
  TZNSocketList list;
  TZNHeaderPack header;
  uint16_t type = 0;
  const bool udp = (mode & 3) == 2;
  const TZNProtocol protocol = (mode & 3) == 1 ? znpHTTP : znpTCP;
  for (size_t at = 0; at < Size; at += cut) {
    vcl::TMemoryStream chunk;
    chunk.WriteBuffer(Data + at, static_cast<int64_t>(std::min(cut, Size - at)));
    chunk.SetPosition(0);
    if (udp)
      reader.ReadUDPPacket(list, chunk, 9, header, type);
    else
      reader.ReadTCPPacket(list, chunk, 5, header, protocol, type);
  }
  return 0;
}
