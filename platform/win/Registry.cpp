/*
 * Keeps registry-like keys and values in memory and in a text file that is rewritten as a whole.
 * The key and value methods take FLock, call Reload to pick up a file changed by others, and then
 * work on FKeys, which is indexed by normalised, lower-cased path; those that change something end
 * with Save. Reload, ParseLocked, SerializeLocked, Save, Make and Find take no lock themselves and
 * rely on the caller holding it. A store with an empty file name lives in memory only.
 */
#include "platform/win/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win/Files.h"

namespace win {

namespace {

// A settings file larger than this is not read.
constexpr int64_t kMaxFileSize = 4 * 1024 * 1024;

// Changes ASCII letters only, whatever the locale, so other bytes stay as they are and the length
// never changes. GetKeyNames relies on the equal length.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "A\\B\" -> "A\B": no empty parts.
std::string NormalPath(const std::string& Key) {
  std::string out;
  size_t i = 0;
  while (i < Key.size()) {
    size_t j = Key.find('\\', i);
    if (j == std::string::npos) j = Key.size();
    // An empty part, from a leading, doubled or trailing backslash, has j == i and adds nothing. A
    // path made only of backslashes comes out empty, which callers treat as no key.
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(Key, i, j - i);
    }
    i = j + 1;
  }
  return out;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Combines modification time and size into one number that Reload compares for equality. A file
// that cannot be examined gives -1.
int64_t FileStamp(const std::string& FileName) {
  struct stat st{};
  if (::stat(FileName.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + st.st_size;
}

// Line breaks are escaped because the parser works line by line; a raw one would split the value.
// Unquote undoes this.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Reads a quoted text at s[i] ('"'), leaving i after the closing quote; false when unterminated.
bool Unquote(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c == '\\') {
      if (++i >= s.size()) return false;
      const char e = s[i];
      // Only n and r have a special meaning; any other escaped character stands for itself, which
      // covers the backslash and the quote.
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    } else {
      out += c;
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Guards both pointers below. The installed store, when set, takes precedence over the user's own.
std::mutex gStoreLock;
std::shared_ptr<TRegistryStore> gInstalled;
std::shared_ptr<TRegistryStore> gUserStore;

}  // namespace

std::string RegistryRootName(HKEY Root) {
  switch (Root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
    default: return "";
  }
}

// Takes the lock because Reload expects it to be held.
TRegistryStore::TRegistryStore(std::string FileName) : FFileName(std::move(FileName)) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
}

void TRegistryStore::Reload() {
  if (FFileName.empty()) return;
  const int64_t stamp = FileStamp(FFileName);
  // An unchanged stamp means the keys in memory are current, so calling this before every access
  // costs one stat.
  if (stamp == FFileStamp) return;
  FFileStamp = stamp;
  FKeys.clear();
  // The file is gone or cannot be examined: the store is empty, not left with the old keys.
  if (stamp < 0) return;
  const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string text;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read may return less than asked for or be interrupted by a signal, so it is repeated. At an
    // early end of file the text is cut to what arrived.
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  ParseLocked(text);
}

// Replaces all keys. A line that does not parse is skipped and the rest is still read. Comment
// lines are not kept, so the next Save writes the file without them.
void TRegistryStore::ParseLocked(const std::string& text) {
  FKeys.clear();
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        // A broken header leaves no current key, so the values after it are skipped instead of
        // landing in the previous key.
        current.clear();
        continue;
      }
      current = NormalPath(line.substr(1, line.size() - 2));
      if (!current.empty()) Make(current);
      continue;
    }
    if (current.empty()) continue;
    size_t i = 0;
    std::string name;
    if (!Unquote(line, i, name) || i >= line.size() || line[i] != '=') continue;
    ++i;
    TRegValue value;
    if (line.compare(i, 6, "dword:") == 0) {
      const std::string digits = line.substr(i + 6);
      // Exactly eight digits fill the 32 bits, so the shift below cannot lose any: 0000001f gives
      // 31.
      if (digits.size() != 8) continue;
      uint32_t v = 0;
      bool ok = true;
      for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) ok = false;
        v = (v << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
      }
      if (!ok) continue;
      value.Type = REG_DWORD;
      value.Dword = v;
    } else if (line.compare(i, 4, "hex:") == 0) {
      value.Type = REG_BINARY;
      const std::string digits = line.substr(i + 4);
      bool ok = true;
      // Takes two digits per byte, with commas skipped wherever a byte could begin: 0a,ff gives
      // the bytes 10 and 255. A lone or invalid digit rejects the whole value.
      for (size_t k = 0; k < digits.size();) {
        if (digits[k] == ',') {
          ++k;
          continue;
        }
        if (k + 1 >= digits.size() || HexDigit(digits[k]) < 0 || HexDigit(digits[k + 1]) < 0) {
          ok = false;
          break;
        }
        value.Data += static_cast<char>(HexDigit(digits[k]) * 16 + HexDigit(digits[k + 1]));
        k += 2;
      }
      if (!ok) continue;
    } else {
      value.Type = REG_SZ;
      // Text after the closing quote makes the line invalid.
      if (!Unquote(line, i, value.Data) || i != line.size()) continue;
    }
    // Cannot be null: Make created this key when its header was read, and nothing is removed
    // during parsing.
    TKey* key = Find(current);
    // When a name appears twice, ignoring case, the later value wins but the first spelling and
    // position stay.
    auto it = std::find_if(key->Values.begin(), key->Values.end(),
                           [&](const TEntry& e) { return SameText(e.Name, name); });
    if (it == key->Values.end())
      key->Values.push_back({name, value});
    else
      it->Value = value;
  }
}

std::string TRegistryStore::Serialize() {
  std::lock_guard<std::mutex> lock(FLock);
  return SerializeLocked();
}

std::string TRegistryStore::SerializeLocked() {
  std::string out = "; Zentrio settings\n";
  for (const auto& [lower, key] : FKeys) {
    out += "\n[";
    out += key.Path;
    out += "]\n";
    for (const TEntry& e : key.Values) {
      out += '"';
      out += Escape(e.Name);
      out += "\"=";
      char buf[16];
      switch (e.Value.Type) {
        case REG_DWORD:
          // Padded to eight digits, because ParseLocked accepts no other length.
          std::snprintf(buf, sizeof buf, "dword:%08x", e.Value.Dword);
          out += buf;
          break;
        case REG_BINARY:
          out += "hex:";
          for (size_t k = 0; k < e.Value.Data.size(); ++k) {
            // The cast to unsigned keeps a byte such as 0xff at two digits; a negative char would
            // be printed as ffffffff.
            std::snprintf(buf, sizeof buf, k ? ",%02x" : "%02x", static_cast<uint8_t>(e.Value.Data[k]));
            out += buf;
          }
          break;
        // Any other type is written as quoted text and is read back as REG_SZ.
        default:
          out += '"';
          out += Escape(e.Value.Data);
          out += '"';
          break;
      }
      out += '\n';
    }
  }
  return out;
}

void TRegistryStore::Parse(const std::string& Text) {
  std::lock_guard<std::mutex> lock(FLock);
  ParseLocked(Text);
  Save();
}

bool TRegistryStore::Save() {
  if (FFileName.empty()) return true;
  const size_t slash = FFileName.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = FFileName.substr(0, slash);
    // Make the folders on the way (only the last one is ours: 0700).
    for (size_t p = folder.find('/', 1); ; p = folder.find('/', p + 1)) {
      const std::string part = p == std::string::npos ? folder : folder.substr(0, p);
      ::mkdir(part.c_str(), p == std::string::npos ? 0700 : 0755);
      if (p == std::string::npos) break;
    }
  }
  // Written beside the target so that rename stays within one file system and replaces the old
  // file in one step; readers see either the old or the new content. A leftover from an
  // interrupted save is removed first.
  std::string temp = FFileName + ".new";
  ::unlink(temp.c_str());
  const int fd = CreateFileExclusive(temp);
  if (fd < 0) return false;
  const std::string text = SerializeLocked();
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the new name does not stand for data that
  // never reached the disk.
  if (::fsync(fd) != 0) ok = false;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), FFileName.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Remembers the stamp of our own write, so the next Reload does not read it back.
  FFileStamp = FileStamp(FFileName);
  return true;
}

// Creates the key and all its parents: A\B\C adds a, a\b and a\b\c. An existing key keeps its
// values and its first spelling. Normal must come from NormalPath and not be empty.
void TRegistryStore::Make(const std::string& Normal) {
  size_t p = 0;
  while (true) {
    p = Normal.find('\\', p);
    const std::string part = p == std::string::npos ? Normal : Normal.substr(0, p);
    auto& key = FKeys[Lower(part)];
    if (key.Path.empty()) key.Path = part;
    if (p == std::string::npos) break;
    ++p;
  }
}

// The pointer goes into FKeys, so it must not be used after the lock is released or the key is
// erased.
TRegistryStore::TKey* TRegistryStore::Find(const std::string& Normal) {
  auto it = FKeys.find(Lower(Normal));
  return it == FKeys.end() ? nullptr : &it->second;
}

bool TRegistryStore::KeyExists(const std::string& Key) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
  const std::string n = NormalPath(Key);
  return !n.empty() && Find(n) != nullptr;
}

bool TRegistryStore::CreateKey(const std::string& Key) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
  const std::string n = NormalPath(Key);
  if (n.empty()) return false;
  // An existing key is a success and needs no write.
  if (Find(n)) return true;
  Make(n);
  return Save();
}

bool TRegistryStore::DeleteKey(const std::string& Key) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
  const std::string n = Lower(NormalPath(Key));
  if (n.empty() || FKeys.find(n) == FKeys.end()) return false;
  for (auto it = FKeys.begin(); it != FKeys.end();) {
    // The backslash is part of the compared prefix, so deleting a\b also removes a\b\c but not
    // a\bc.
    if (it->first == n || it->first.compare(0, n.size() + 1, n + "\\") == 0)
      it = FKeys.erase(it);
    else
      ++it;
  }
  Save();
  return true;
}

// Returns a copy, which stays valid after the lock is released. A missing key and a missing value
// look the same to the caller.
std::optional<TRegValue> TRegistryStore::GetValue(const std::string& Key, const std::string& Name) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
  const TKey* key = Find(NormalPath(Key));
  if (!key) return std::nullopt;
  for (const TEntry& e : key->Values)
    if (SameText(e.Name, Name)) return e.Value;
  return std::nullopt;
}

bool TRegistryStore::SetValue(const std::string& Key, const std::string& Name, const TRegValue& Value) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
  const std::string n = NormalPath(Key);
  if (n.empty()) return false;
  // Creates the key and its parents when needed, so Find below cannot return null. An empty path
  // was refused above, as Make would store a key without a name.
  Make(n);
  TKey* key = Find(n);
  auto it = std::find_if(key->Values.begin(), key->Values.end(),
                         [&](const TEntry& e) { return SameText(e.Name, Name); });
  if (it == key->Values.end())
    key->Values.push_back({Name, Value});
  else
    it->Value = Value;
  return Save();
}

bool TRegistryStore::DeleteValue(const std::string& Key, const std::string& Name) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
  TKey* key = Find(NormalPath(Key));
  if (!key) return false;
  auto it = std::find_if(key->Values.begin(), key->Values.end(),
                         [&](const TEntry& e) { return SameText(e.Name, Name); });
  if (it == key->Values.end()) return false;
  key->Values.erase(it);
  Save();
  return true;
}

// A missing key gives an empty list, just like a key without values.
std::vector<std::string> TRegistryStore::GetValueNames(const std::string& Key) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
  std::vector<std::string> names;
  if (const TKey* key = Find(NormalPath(Key)))
    for (const TEntry& e : key->Values) names.push_back(e.Name);
  return names;
}

std::vector<std::string> TRegistryStore::GetKeyNames(const std::string& Key) {
  std::lock_guard<std::mutex> lock(FLock);
  Reload();
  std::vector<std::string> names;
  // Only direct children count: for A\B the prefix is a\b\, so a\b\c matches and a\b\c\d is left
  // out by its further backslash. The name is cut from Path, which keeps the original case, at the
  // same offset.
  const std::string n = Lower(NormalPath(Key)) + "\\";
  for (const auto& [lower, key] : FKeys)
    if (lower.size() > n.size() && lower.compare(0, n.size(), n) == 0 &&
        lower.find('\\', n.size()) == std::string::npos)
      names.push_back(key.Path.substr(n.size()));
  return names;
}

std::string GetUserConfigFolder() {
  std::string xdg = GetEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative path is ignored here, and likewise for HOME below, since it would depend on the
  // current folder. HOME is followed by the user's entry in the password database.
  if (!xdg.empty() && xdg[0] == '/') {
    while (xdg.size() > 1 && xdg.back() == '/') xdg.pop_back();
    return xdg;
  }
  std::string home = GetEnvironmentVariable("HOME");
  if (home.empty() || home[0] != '/') {
    struct passwd pw{};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/.config";
}

std::shared_ptr<TRegistryStore> GetRegistryStore() {
  std::lock_guard<std::mutex> lock(gStoreLock);
  if (gInstalled) return gInstalled;
  // Created on first use and then kept, so later changes to the environment do not move the file.
  if (!gUserStore) gUserStore = std::make_shared<TRegistryStore>(GetUserConfigFolder() + "/zentrio/registry");
  return gUserStore;
}

// Returns the store installed before, so a caller can put it back later; null returns to the
// user's own store. Holders of the old shared_ptr can go on using it.
std::shared_ptr<TRegistryStore> SetRegistryStore(std::shared_ptr<TRegistryStore> Store) {
  std::lock_guard<std::mutex> lock(gStoreLock);
  std::swap(gInstalled, Store);
  return Store;
}

}  // namespace win
