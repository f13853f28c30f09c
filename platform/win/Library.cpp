/*
 * Turns Windows library names into Linux ones and keeps a reference count for each dlopen handle.
 * LoadLibrary maps the name, opens the target and counts the handle; GetProcAddress and
 * FreeLibrary accept only handles found in that count table. One recursive lock covers the table
 * and the added name mappings, and stays held during dlopen and dlclose. Failures are recorded per
 * thread, so one thread's error never overwrites another's.
 */
#include "platform/win/Library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace win {

namespace {

// The loader's state. It is created on first use and never destroyed, so libraries can still be
// freed from the library's unload, which runs after static objects are gone.
struct Loader {
  std::recursive_mutex Lock;             // a library's constructor may load another library
  std::map<void*, uint64_t> Counts;      // dlopen handle -> our references
  std::map<std::string, std::string> Mappings;  // lower-case Windows name -> soname or path
};

Loader& TheLoader() {
  static Loader* loader = new Loader;
  return *loader;
}

// Per-thread error state; plain data so it stays usable while the process exits.
thread_local uint32_t tLastError = ERROR_SUCCESS;
// A fixed array needs no destructor at thread exit; Fail cuts longer text to 511 characters.
thread_local char tLastLoadError[512] = "";

void Fail(uint32_t code, const std::string& text) {
  tLastError = code;
  std::snprintf(tLastLoadError, sizeof tLastLoadError, "%s", text.c_str());
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The Windows names whose Linux counterpart is installed from the distribution.
const std::map<std::string, std::string>& BuiltInMap() {
  static const auto* map = new std::map<std::string, std::string>{
      {"jpeg62.dll", "libjpeg.so.62"},
      {"jpeg62_32.dll", "libjpeg.so.62"},
      {"librnnoise-windows-x86.dll", "librnnoise.so.0"},
      {"libgstreamer-1.0-0.dll", "libgstreamer-1.0.so.0"},
      {"libgstapp-1.0-0.dll", "libgstapp-1.0.so.0"},
      {"libgstvideo-1.0-0.dll", "libgstvideo-1.0.so.0"},
      {"libglib-2.0-0.dll", "libglib-2.0.so.0"},
      {"libgobject-2.0-0.dll", "libgobject-2.0.so.0"},
  };
  return *map;
}

// FFmpeg's libraries carry their major version in the name: "avformat-59.dll" is
// "libavformat.so.59".
std::string MapFFmpeg(const std::string& lower) {
  static const char* const kLibraries[] = {"avformat", "avcodec",    "avutil",  "swscale",
                                           "swresample", "avdevice", "postproc"};
  for (const char* lib : kLibraries) {
    const size_t n = std::strlen(lib);
    // The 5 stands for '-' plus ".dll", so a longer name has at least one character between them.
    if (lower.size() <= n + 5 || lower.compare(0, n, lib) != 0 || lower[n] != '-') continue;
    if (lower.compare(lower.size() - 4, 4, ".dll") != 0) continue;
    // For "avformat-59.dll", n is 8 and the size 15, so this takes 2 characters from position 9:
    // "59".
    const std::string major = lower.substr(n + 1, lower.size() - n - 5);
    if (major.empty() || major.size() > 3 ||
        !std::all_of(major.begin(), major.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    return "lib" + std::string(lib) + ".so." + major;
  }
  return "";
}

// "libjpeg.so", "libjpeg.so.62": already a Linux library's file name.
bool IsSharedObjectName(const std::string& file) {
  // The test is case-sensitive, and a bare ".so" does not count as a library name.
  return (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0) ||
         file.find(".so.") != std::string::npos;
}

// Caller holds the lock.
std::string MapLocked(const std::string& name) {
  const size_t slash = name.rfind('/');
  // The folder keeps its slash, so "/opt/ff/avformat-59.dll" splits into "/opt/ff/" and the file
  // name, and ends up as "/opt/ff/libavformat.so.59".
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  if (file.empty()) return "";
  if (IsSharedObjectName(file)) return name;

  const std::string lower = Lower(file);
  std::string mapped;
  const Loader& loader = TheLoader();
  // Mappings set at run time come first, so they can override a built-in entry or the FFmpeg rule.
  if (auto it = loader.Mappings.find(lower); it != loader.Mappings.end()) {
    mapped = it->second;
  } else if (auto jt = BuiltInMap().find(lower); jt != BuiltInMap().end()) {
    mapped = jt->second;
  } else {
    mapped = MapFFmpeg(lower);
  }
  // A mapping that holds a path replaces the caller's folder. An empty result must stay empty,
  // because LoadLibrary takes that as "no counterpart"; adding the folder would hide it.
  if (mapped.empty() || mapped.find('/') != std::string::npos) return mapped;
  return folder + mapped;
}

}  // namespace

std::string MapLibraryName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(TheLoader().Lock);
  return MapLocked(name);
}

void SetLibraryMapping(const std::string& windowsName, const std::string& linuxName) {
  Loader& loader = TheLoader();
  std::lock_guard<std::recursive_mutex> guard(loader.Lock);
  // Keys are stored in lower case because MapLocked looks up the lower-cased file name, without
  // its folder.
  if (linuxName.empty())
    loader.Mappings.erase(Lower(windowsName));
  else
    loader.Mappings[Lower(windowsName)] = linuxName;
}

HMODULE LoadLibrary(const std::string& name) {
  Loader& loader = TheLoader();
  std::lock_guard<std::recursive_mutex> guard(loader.Lock);
  const std::string target = MapLocked(name);
  if (target.empty()) {
    Fail(ERROR_MOD_NOT_FOUND, "library not found: " + name);
    return nullptr;
  }
  // Clears any older error, so that the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a later
  // call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
  void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    std::string text = why ? why : "cannot open " + target;
    if (target != name) text = name + ": " + text;
    Fail(ERROR_MOD_NOT_FOUND, text);
    return nullptr;
  }
  // dlopen returns the same handle for a library already open and raises its own count. A second
  // load therefore closes that extra reference at once: Counts holds 2 while the loader keeps one
  // dlopen reference, which the last FreeLibrary gives back.
  auto [it, added] = loader.Counts.try_emplace(handle, 0);
  if (!added) dlclose(handle);  // keep one dlopen reference per library: ours
  ++it->second;
  return static_cast<HMODULE>(handle);
}

void* GetProcAddress(HMODULE module, const char* name) {
  Loader& loader = TheLoader();
  std::lock_guard<std::recursive_mutex> guard(loader.Lock);
  // The handle is checked against the table before dlsym sees it, so a stale or foreign one yields
  // an error code.
  if (!module || !loader.Counts.count(module)) {
    Fail(ERROR_INVALID_HANDLE, std::string("no library loaded under this handle, looking for ") +
                                   (name ? name : "(null)"));
    return nullptr;
  }
  if (!name || !*name) {
    Fail(ERROR_INVALID_PARAMETER, "no symbol name given");
    return nullptr;
  }
  dlerror();
  void* address = dlsym(module, name);
  // A symbol whose address is null counts as missing too; dlerror may then have no text, hence the
  // fallback message.
  if (!address) {
    const char* why = dlerror();
    Fail(ERROR_PROC_NOT_FOUND, why ? why : std::string("symbol not found: ") + name);
  }
  return address;
}

bool FreeLibrary(HMODULE module) {
  Loader& loader = TheLoader();
  std::lock_guard<std::recursive_mutex> guard(loader.Lock);
  auto it = module ? loader.Counts.find(module) : loader.Counts.end();
  if (it == loader.Counts.end()) {
    Fail(ERROR_INVALID_HANDLE, "no library loaded under this handle");
    return false;
  }
  // The entry goes before dlclose, since the library's destructors may call back into the loader
  // on this thread and must not find a handle that is closing.
  if (--it->second == 0) {
    loader.Counts.erase(it);
    dlclose(module);
  }
  return true;
}

std::string GetLastLoadError() { return tLastLoadError; }

uint32_t GetLastError() { return tLastError; }

void SetLastError(uint32_t code) { tLastError = code; }

}  // namespace win
