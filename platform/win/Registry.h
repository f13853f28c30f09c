#pragma once
// The registry: a typed store of settings under keys, standing for the Windows registry. Keys are
// paths below a root ("HKEY_CURRENT_USER\SOFTWARE\Zentrio"), compared without regard to case;
// values are named, typed (32-bit integer, text, bytes) and compared by name without regard to
// case. The process's store is kept in a file in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), "zentrio/registry", or in memory when an application or a
// test installs a store of its own. All routines are thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace win {

// Roots of the key paths.
using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
// The root's name ("HKEY_CURRENT_USER"); "" for a value that is no root.
std::string RegistryRootName(HKEY Root);

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

struct TRegValue {
  uint32_t Type = REG_NONE;
  uint32_t Dword = 0;       // REG_DWORD
  std::string Data;         // REG_SZ (UTF-8) and REG_BINARY
  bool operator==(const TRegValue&) const = default;
};

// A store of keys and values. A store with a file reads it when it is made and again before each
// look-up when the file changed meanwhile, and writes it whole (to a new file that then replaces
// the old one, mode 0600) after each change; a file that can't be read counts as empty, one that
// can't be written leaves the change in memory and makes the writing call answer false.
class TRegistryStore {
 public:
  // In memory only.
  TRegistryStore() = default;
  // Kept in FileName (its folder is made, mode 0700, when missing).
  explicit TRegistryStore(std::string FileName);
  TRegistryStore(const TRegistryStore&) = delete;
  TRegistryStore& operator=(const TRegistryStore&) = delete;

  const std::string& GetFileName() const { return FFileName; }

  // Key paths are a root's name and the key's path below it, joined by "\" (backslashes at either
  // end and doubled ones are ignored). A key exists once it was made or a key below it was.
  bool KeyExists(const std::string& Key);
  // Makes the key (and the keys above it); false only when the file could not be written.
  bool CreateKey(const std::string& Key);
  // Removes the key with its values and the keys below it; false when there was no such key.
  bool DeleteKey(const std::string& Key);
  // The value, or nothing when the key or the value is missing.
  std::optional<TRegValue> GetValue(const std::string& Key, const std::string& Name);
  // Stores the value, making the key when missing; false when the file could not be written.
  bool SetValue(const std::string& Key, const std::string& Name, const TRegValue& Value);
  // False when there was no such value.
  bool DeleteValue(const std::string& Key, const std::string& Name);
  // The names of a key's values and of the keys right below it, as they were first written.
  std::vector<std::string> GetValueNames(const std::string& Key);
  std::vector<std::string> GetKeyNames(const std::string& Key);

  // The text the file holds for the store's contents: a "[key]" line per key, then a
  // "\"name\"=..." line per value: dword:%08x, "text" (with \\, \" and \n escaped), hex:bytes.
  std::string Serialize();
  // Replaces the contents with what Text holds (lines that don't parse are skipped), and writes
  // the file when there is one.
  void Parse(const std::string& Text);

 private:
  struct TEntry {
    std::string Name;
    TRegValue Value;
  };
  struct TKey {
    std::string Path;  // as first written
    std::vector<TEntry> Values;
  };
  void Reload();
  void ParseLocked(const std::string& Text);
  std::string SerializeLocked();
  bool Save();
  void Make(const std::string& Normal);
  TKey* Find(const std::string& Normal);

  std::mutex FLock;
  std::string FFileName;
  int64_t FFileStamp = -1;  // modification time (ns) of the file as last read or written
  std::map<std::string, TKey> FKeys;  // by lower-case path
};

// The store the registry routines use: the one installed with SetRegistryStore, else the file
// store in the user's configuration folder (made on first use).
std::shared_ptr<TRegistryStore> GetRegistryStore();
// Installs a store (null: the user's file store again) and returns the one it replaces.
std::shared_ptr<TRegistryStore> SetRegistryStore(std::shared_ptr<TRegistryStore> Store);
// The user's configuration folder without a trailing "/": $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config (the home folder of the user's account when HOME is unset).
std::string GetUserConfigFolder();

}  // namespace win
