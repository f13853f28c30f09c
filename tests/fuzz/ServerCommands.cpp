// Fuzzes the media server's command processor: the input is the payload of a command block (a
// count byte and commands, parameters and all) behind a data header from a fixed client, read by
// a server whose lists already hold that client, a group and a few entries. Nothing may crash,
// hang (counts from the wire bound nothing) or leak; the lists stay within their limits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "network/ZNUMediaServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 1 << 16) return 0;
  TZNMediaServer server(nullptr);
  server.SetMaxGroupCount(4);
  server.SetMaxClients(64);
  server.SetCmdOptions({zncpUseSystemCmd, zncpCmdAllGroups, zncpCmdAllUsers, zncpCmdAllOnline});
  server.FilterUserCmd = (Data[0] & 1) != 0;
  vcl::TGUID from{};
  from.D1 = 0xA1;
  vcl::TGUID group{};
  group.D1 = 0x66;
  bool isNew = false;
  server.GetRecvGUID(from, isNew);
  server.GetGroupGUID(group, isNew);
  std::vector<uint8_t> block{'m', 'd', 'B', 'D', 0x08, 0x01};
  const auto* f = reinterpret_cast<const uint8_t*>(&from);
  block.insert(block.end(), f, f + 16);
  block.insert(block.end(), 4, 0);
  const uint64_t size = Size;
  for (int i = 0; i < 8; ++i) block.push_back(static_cast<uint8_t>(size >> (8 * i)));
  const int64_t headerSize = static_cast<int64_t>(block.size());
  block.insert(block.end(), Data, Data + Size);
  TZNHeaderPack head;
  head.GUIDFrom = from;
  server.Check_SYS_Cmd(block.data(), static_cast<int64_t>(block.size()), head, headerSize);
  server.WithLists([](TZNListGUID& receivers, TZNListGUID& senders, TZNListGUID& groups) {
    if (senders.CountItem() > 64 || groups.CountItem() > 4 || receivers.CountItem() > 1) __builtin_trap();
  });
  return 0;
}
