#pragma once
// Run-time loading of shared libraries under the names the library's modules use for them.
//
// Callers name libraries as they are known on Windows ("jpeg62.dll", "avformat-59.dll"); the
// loader maps each name to its Linux counterpart and loads that with dlopen. A name with a
// folder ("/opt/ff/avformat-59.dll") loads the mapped file from that folder by its path and
// nowhere else. A name that already is a Linux library name or path (it ends in ".so" or holds
// ".so.") loads as it stands. A name without a counterpart fails with a readable error. The
// current directory of the process is never changed.
//
// Handles are counted per loaded library: loading a library that is loaded already (under any of
// its names) returns the same handle, and only the last FreeLibrary closes it. All routines are
// thread-safe.

#include <cstdint>
#include <string>

namespace win {

struct Module;             // never defined: handles are opaque
using HMODULE = Module*;   // nullptr: no library

// Codes of GetLastError as the loader sets them.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;

// Loads a library; nullptr on failure (GetLastError and GetLastLoadError tell why).
HMODULE LoadLibrary(const std::string& name);
// The address of an exported symbol; nullptr when the handle is not loaded or has no such symbol.
void* GetProcAddress(HMODULE module, const char* name);
// Drops one reference; the library is closed with the last. False for a handle not loaded.
bool FreeLibrary(HMODULE module);

// The calling thread's last failure of the routines above, as text naming the library or symbol
// ("library not found: ddraw.dll") and as a code. A success leaves both as they were.
std::string GetLastLoadError();
uint32_t GetLastError();
void SetLastError(uint32_t code);

// What LoadLibrary would open for a name: a soname, a path, or "" when the name has no
// counterpart.
std::string MapLibraryName(const std::string& name);

// Maps a Windows library name (any case) to a Linux soname or path, ahead of the built-in map;
// an empty linuxName removes the mapping. Used for libraries that only exist as stand-ins, such
// as "IJL15.DLL", which has no mapping until one is set.
void SetLibraryMapping(const std::string& windowsName, const std::string& linuxName);

}  // namespace win
