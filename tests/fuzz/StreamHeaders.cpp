// Fuzzes the readers of the streaming protocol's framing and the inflation of blocks with bytes
// from outside: the packet header and session record readers, the type-block readers, the marker
// search, and zlib inflation with its size cap. The first byte picks the reader.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "platform/vcl/Streams.h"

namespace {

// A stream that is not a memory stream, so that the windowed paths run too.
class TPlainStream : public vcl::TStream {
 public:
  TPlainStream(const uint8_t* data, size_t size) : FData(data, data + size) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, Size() - FPos));
    if (n > 0) std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (FPos + Count > Size()) FData.resize(static_cast<size_t>(FPos + Count));
    std::memcpy(FData.data() + FPos, Buffer, static_cast<size_t>(Count));
    FPos += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, vcl::TSeekOrigin Origin) override {
    int64_t base = Origin == vcl::soBeginning ? 0 : Origin == vcl::soCurrent ? FPos : Size();
    FPos = std::max<int64_t>(0, base + Offset);
    return FPos;
  }
  int64_t GetSize() override { return Size(); }
  void SetSize(int64_t NewSize) override { FData.resize(static_cast<size_t>(NewSize)); }

 private:
  int64_t Size() const { return static_cast<int64_t>(FData.size()); }
  std::vector<uint8_t> FData;
  int64_t FPos = 0;
};

void Memory(vcl::TMemoryStream& s, const uint8_t* data, size_t size) {
  if (size) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  vcl::TMemoryStream ms;
  Memory(ms, data, size);
  TPlainStream ps(data, size);
  uint32_t count = 0;
  TZNInfo info;
  switch (mode % 8) {
    case 0: {
      TZNHeaderPack h;
      ReadHeaderPack(data, size, h);
      TZNSessionPack s;
      ReadSessionPack(data, size, s);
      break;
    }
    case 1:
      LoadVideoInfo(info, ms, count);
      LoadAudioInfo(info, ps, count);
      LoadFileInfo(info.FileInfo, ms, count);
      LoadFileInfo(info.FileInfo, ps, count);
      break;
    case 2: {
      // A data header as a receiver walks it: fixed part, flagged GUIDs, then the type block.
      if (size < 6) break;
      uint16_t word = static_cast<uint16_t>(data[4] | data[5] << 8);
      int64_t pos = 6 + 16 * (!!(word & 0x100) + !!(word & 0x200) + !!(word & 0x400)) + 12;
      if (pos > static_cast<int64_t>(size)) break;
      ms.SetPosition(pos);
      if (word & 1)
        LoadVideoInfo(info, ms, count);
      else if (word & 2)
        LoadAudioInfo(info, ms, count);
      else if (word & 16)
        LoadFileInfo(info.FileInfo, ms, count);
      break;
    }
    case 3: {
      TZNProtocol p = znpTCP;
      uint64_t from = size ? data[0] % (size + 1) : 0;
      SearchMarkerProtocol(from, ms, p);
      SearchMarkerProtocol(from, ps, p);
      SearchMarkerSingle(from, ms, MARKER, 3);
      SearchMarkerSingle(from, ps, MARKER_NULL, 7);
      uint64_t o1 = from, o2 = 0;
      GetMarkerOffs(ms, o1, o2, true);
      IsMarkerAt(ps, from, MARKER_COMPRESSION_END, 3);
      ZNXRemoveFromBeginning(ps, from);
      break;
    }
    case 4: {
      // Raw bytes as a compressed block, in place, after a skipped prefix.
      int32_t out = 0;
      uint64_t offs = size ? data[0] % 4 : 0;
      if (offs <= size) UnPackStream(ms, out, offs, size - offs, 1 << 20);
      break;
    }
    case 5: {
      vcl::TMemoryStream dest;
      UnPackStreamEx(ps, dest, size, 1 << 20);
      UnPackStreamEx(ms, dest, size, 1 << 20);
      break;
    }
    case 6: {
      // A valid compressed form of the input with one byte changed, so that the inflater goes
      // deep before it meets the damage.
      std::vector<uint8_t> z(compressBound(size));
      uLongf n = z.size();
      if (compress2(z.data(), &n, data, size, 6) != Z_OK) break;
      z.resize(n);
      if (size >= 3) z[(data[0] | data[1] << 8) % z.size()] ^= data[2];
      vcl::TMemoryStream zs;
      Memory(zs, z.data(), z.size());
      int32_t out = 0;
      UnPackStream(zs, out, 0, z.size(), size / 2 + 1);
      break;
    }
    case 7: {
      // What the writers make of outside values must read back.
      info.FileInfo.FileName.assign(reinterpret_cast<const char*>(data), size);
      std::vector<uint8_t> buf(18 + 48 + 33 + 254);
      int32_t end = FillHeader(buf.data(), 65536, 16, zntcNone, 0, size, vcl::TGUID{}, vcl::TGUID{},
                               vcl::TGUID{}, info, 0, false, znpTCP);
      vcl::TMemoryStream hs;
      Memory(hs, buf.data(), static_cast<size_t>(end));
      hs.SetPosition(18);
      TZNFileInfo back;
      if (!LoadFileInfo(back, hs, count)) __builtin_trap();
      break;
    }
  }
  return 0;
}
