#pragma once
// TRegistry: reads and writes the values of one open key of the registry (platform/win/Registry.h).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Registry.h"

namespace vcl {

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry : public TObject {
 public:
  // RootKey HKEY_CURRENT_USER, no key open; the process's registry store.
  TRegistry();
  // Works on Store instead of the process's.
  explicit TRegistry(std::shared_ptr<win::TRegistryStore> Store);

  win::HKEY GetRootKey() const { return FRootKey; }
  // Closes the open key.
  void SetRootKey(win::HKEY Value);

  // Opens Key (below the open key, or below the root when it starts with "\" or none is open);
  // a missing key is made when CanCreate, else the result is false.
  bool OpenKey(const std::string& Key, bool CanCreate);
  // Opens an existing key for reading only: writes then raise.
  bool OpenKeyReadOnly(const std::string& Key);
  void CloseKey();
  // The open key's path below the root; "" when none is open.
  const std::string& GetCurrentPath() const { return FCurrentPath; }
  bool KeyExists(const std::string& Key);
  bool ValueExists(const std::string& Name);
  bool DeleteValue(const std::string& Name);

  // A 32-bit integer value; ERegistryException "Invalid data type for 'Name'" when it is missing
  // or of another type.
  int32_t ReadInteger(const std::string& Name);
  // An integer value that is not 0.
  bool ReadBool(const std::string& Name);
  // A text value; "" when missing; ERegistryException "Invalid data type for 'Name'" for another type.
  std::string ReadString(const std::string& Name);
  // ERegistryException "Failed to set data for 'Name'" when no key is open for writing or the
  // store can't keep the value.
  void WriteInteger(const std::string& Name, int32_t Value);
  void WriteBool(const std::string& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }
  void WriteString(const std::string& Name, const std::string& Value);

 private:
  std::string FullPath(const std::string& Key) const;
  std::string CurrentKey() const;
  void Write(const std::string& Name, const win::TRegValue& Value);

  std::shared_ptr<win::TRegistryStore> FStore;
  win::HKEY FRootKey = win::HKEY_CURRENT_USER;
  std::string FCurrentPath;
  bool FOpen = false;
  bool FReadOnly = false;
};

}  // namespace vcl
