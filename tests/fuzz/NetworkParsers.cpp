// Fuzzes the network layer's readers of peer bytes: the command loader, the per-part unpacker of
// the socket items (with a declared block size and an inflation bound), whole-block unpacking,
// and the HTTP head skip over a connection whose peer has nothing more to send. The first byte
// picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ZNUSocket.h"
#include "network/ZNUCmd.h"
#include "network/ZNUSocketList.h"
#include "network/ZNUSocketUtil.h"
#include "platform/vcl/Streams.h"
#include "tests/network/NetTestSupport.h"

namespace {

// A connection whose peer has shut its sending side: every read ends at once.
int32_t DrainedSocket() {
  static nettest::TTcpPair pair;
  static const bool shut = winsock::shutdown(static_cast<winsock::SOCKET>(pair.Client), winsock::SD_SEND) == 0;
  (void)shut;
  return pair.Server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t pick = Data[0] % 4;
  ++Data;
  --Size;
  vcl::TMemoryStream s;
  switch (pick) {
    case 0: {  // a command payload: count, then that many commands
      if (Size) s.WriteBuffer(Data, static_cast<int64_t>(Size));
      s.SetPosition(0);
      uint8_t n = 0;
      if (s.Read(&n, 1) != 1) return 0;
      for (int i = 0; i < n; ++i) {
        TZNCmd c;
        c.LoadFromStream(s);
        for (int32_t k = 0; k < c.GetParamCount(); ++k) {
          auto* p = c.GetParams().GetItem(k);
          (void)p->AsString();
          (void)p->AsInteger();
          (void)p->AsFloat();
        }
        if (c.Cmd.empty()) break;
      }
      break;
    }
    case 1:
    case 2: {  // per-part frames or a whole zlib block, with a declared size from the input
      if (Size < 4) return 0;
      uint32_t declared;
      std::memcpy(&declared, Data, 4);
      TZNSocketItem item(-1);
      item.DataLen = static_cast<int64_t>(declared % (1u << 20));
      item.MaxUnpackSize = 1u << 20;
      item.RecvStream.WriteBuffer(Data + 4, static_cast<int64_t>(Size - 4));
      item.RecvStream.SetPosition(0);
      if (pick == 1) {
        // In two goes, as bytes arrive.
        item.UnPackPackage();
        item.RecvStream.Seek(0, vcl::soEnd);
        item.RecvStream.WriteBuffer("mcED", 4);
        item.RecvStream.SetPosition(0);
        item.UnPackPackage();
      } else {
        item.UnPack(0, static_cast<int64_t>(Size - 4));
      }
      item.Clear(false);
      break;
    }
    case 3: {  // the first bytes of a connection
      if (Size) s.WriteBuffer(Data, static_cast<int64_t>(Size));
      s.SetPosition(0);
      ZNXIsHttpRequest(DrainedSocket(), s, true, 0, nullptr);
      break;
    }
  }
  return 0;
}
