// Fuzzes the GUID registry with a script of operations read from the input: each step is one
// operation byte and a GUID of up to 16 bytes (short GUIDs end in zero bytes, so paths share long
// prefixes). Creations, lookups, removals and whole-list emptying are checked against an ordered
// map; every few steps the ordered walk must give exactly the map's keys in order, and a limit
// from the first byte must never be passed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "network/ZNUListGUID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TZNListGUID list(TZNListGUIDKind::Receivers);
  list.MaxGUIDs = Data[0] & 0x0F;  // 0 = no limit
  std::map<std::array<uint8_t, 16>, uint16_t> model;
  uint16_t stamp = 1;
  size_t p = 1;
  while (p < Size) {
    const uint8_t op = Data[p++];
    std::array<uint8_t, 16> key{};
    const size_t n = std::min<size_t>(op >> 4, Size - p);
    std::memcpy(key.data(), Data + p, n);
    p += n;
    const vcl::TGUID g = vcl::GUIDFromBytes(key.data());
    bool isNew = false;
    switch (op & 0x03) {
      case 0: {
        TZNMediaServerGUIDItem* item = list.GetReceiverItem(g, isNew, true);
        const bool known = model.count(key) != 0;
        const bool full = list.MaxGUIDs != 0 && model.size() >= list.MaxGUIDs;
        if (known ? (item == nullptr || isNew || item->Count != model[key])
                  : full ? (item != nullptr || isNew) : (item == nullptr || !isNew || item->Count != 0))
          __builtin_trap();
        if (!known && !full) {
          item->Count = stamp;
          model[key] = stamp++;
        }
        break;
      }
      case 1: {
        TZNMediaServerGUIDItem* item = list.GetReceiverItem(g, isNew, false);
        auto it = model.find(key);
        if ((it == model.end()) != (item == nullptr) || isNew) __builtin_trap();
        if (item != nullptr && item->Count != it->second) __builtin_trap();
        break;
      }
      case 2:
        if (list.FreeGUID(g) != (model.erase(key) == 1)) __builtin_trap();
        break;
      case 3:
        if ((op & 0x0C) == 0x0C) {
          list.WaitClients();
          model.clear();
        }
        break;
    }
    if (list.CountItem() != model.size()) __builtin_trap();
  }
  auto it = model.begin();
  list.Enumerate([&](const vcl::TGUID& g, TZNListGUIDRecord& r) {
    std::array<uint8_t, 16> key;
    vcl::GUIDToBytes(g, key.data());
    if (it == model.end() || it->first != key || std::get<TZNMediaServerGUIDItem>(r).Count != it->second)
      __builtin_trap();
    ++it;
  });
  if (it != model.end()) __builtin_trap();
  return 0;
}
