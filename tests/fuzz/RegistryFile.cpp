// Fuzzes the settings file reader with text from outside: the store takes what parses and skips
// the rest; written out and read in again, it must give the same text, and the keys it reports
// must all exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 64 * 1024) return 0;
  win::TRegistryStore store;
  store.Parse(std::string(reinterpret_cast<const char*>(Data), Size));
  const std::string once = store.Serialize();
  win::TRegistryStore again;
  again.Parse(once);
  if (again.Serialize() != once) std::abort();
  for (const std::string& key : store.GetKeyNames("HKEY_CURRENT_USER"))
    if (!store.KeyExists("HKEY_CURRENT_USER\\" + key)) std::abort();
  return 0;
}
