/*
 * Keeps a cursor on one registry key and turns reads and writes into calls on a store, addressed
 * by full path. The cursor is the root, the path below it and the open and read-only flags;
 * OpenKey sets it and CloseKey clears it. Value calls need an open key: without one, ReadString
 * gives "", while ReadInteger and the writers raise.
 */
#include "platform/vcl/Registry.h"

namespace vcl {

TRegistry::TRegistry() : FStore(win::GetRegistryStore()) {}

// The store is used without a null test, so Store must not be null.
TRegistry::TRegistry(std::shared_ptr<win::TRegistryStore> Store) : FStore(std::move(Store)) {}

void TRegistry::SetRootKey(win::HKEY Value) {
  // The current path belongs to the old root, so it can't stay open under the new one.
  CloseKey();
  FRootKey = Value;
}

std::string TRegistry::FullPath(const std::string& Key) const {
  const bool absolute = !Key.empty() && Key[0] == '\\';
  // With "A" open, "B" gives "A\B" and "\B" stays as it is; OpenKey later strips the leading
  // separator.
  std::string path = (FOpen && !absolute && !FCurrentPath.empty()) ? FCurrentPath + "\\" + Key : Key;
  return path;
}

std::string TRegistry::CurrentKey() const { return win::RegistryRootName(FRootKey) + "\\" + FCurrentPath; }

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  const std::string path = FullPath(Key);
  const std::string full = win::RegistryRootName(FRootKey) + "\\" + path;
  if (win::RegistryRootName(FRootKey).empty()) return false;
  // A failure returns before any member changes, so the key opened earlier stays open in its
  // earlier mode.
  if (!FStore->KeyExists(full) && (!CanCreate || !FStore->CreateKey(full))) return false;
  // The path as the store normalises it: no empty parts.
  std::string normal;
  for (size_t i = 0; i < path.size();) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    // Empty parts are skipped: "\Software\\App\" becomes "Software\App".
    if (j > i) {
      if (!normal.empty()) normal += '\\';
      normal.append(path, i, j - i);
    }
    i = j + 1;
  }
  // May be "" for the root itself, so FOpen, not the path, tells whether a key is open.
  FCurrentPath = normal;
  FOpen = true;
  FReadOnly = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
  if (!OpenKey(Key, false)) return false;
  // Must follow OpenKey, which clears the flag.
  FReadOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  FOpen = false;
  FReadOnly = false;
  FCurrentPath.clear();
}

bool TRegistry::KeyExists(const std::string& Key) {
  return FStore->KeyExists(win::RegistryRootName(FRootKey) + "\\" + FullPath(Key));
}

bool TRegistry::ValueExists(const std::string& Name) {
  return FOpen && FStore->GetValue(CurrentKey(), Name).has_value();
}

bool TRegistry::DeleteValue(const std::string& Name) {
  // Unlike the writers, a closed or read-only key gives false here and no exception.
  return FOpen && !FReadOnly && FStore->DeleteValue(CurrentKey(), Name);
}

int32_t TRegistry::ReadInteger(const std::string& Name) {
  const auto value = FOpen ? FStore->GetValue(CurrentKey(), Name) : std::nullopt;
  if (!value || value->Type != win::REG_DWORD) throw ERegistryException("Invalid data type for '" + Name + "'");
  // The stored value is unsigned; 0xFFFFFFFF reads back as -1, mirroring the cast in WriteInteger.
  return static_cast<int32_t>(value->Dword);
}

bool TRegistry::ReadBool(const std::string& Name) { return ReadInteger(Name) != 0; }

std::string TRegistry::ReadString(const std::string& Name) {
  const auto value = FOpen ? FStore->GetValue(CurrentKey(), Name) : std::nullopt;
  if (!value) return "";
  if (value->Type != win::REG_SZ) throw ERegistryException("Invalid data type for '" + Name + "'");
  return value->Data;
}

void TRegistry::Write(const std::string& Name, const win::TRegValue& Value) {
  // The flags are tested first, so the store is not touched unless the key is open for writing.
  if (!FOpen || FReadOnly || !FStore->SetValue(CurrentKey(), Name, Value))
    throw ERegistryException("Failed to set data for '" + Name + "'");
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  win::TRegValue v;
  v.Type = win::REG_DWORD;
  v.Dword = static_cast<uint32_t>(Value);
  Write(Name, v);
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  win::TRegValue v;
  v.Type = win::REG_SZ;
  v.Data = Value;
  Write(Name, v);
}

}  // namespace vcl
