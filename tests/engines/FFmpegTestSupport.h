#pragma once
// Helpers of the FFmpeg tests: a private folder, media made at test time with the ffmpeg tool, and
// FFmpeg routines the library does not bind (looked up in the loaded libraries).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ZNUType.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/win/Files.h"

namespace fftest {

// A private temporary folder, removed with everything in it at the end.
class TTempFolder {
 public:
  TTempFolder() : FPath(win::CreatePrivateTempFolder("zn_fftest_")) {}
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  // The folder with a trailing '/'.
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + Name; }

 private:
  std::string FPath;
};

// Runs a program with arguments (no shell in between); its output goes to Output when given.
// Returns the exit status, -1 when it could not run.
int Run(const std::vector<std::string>& Args, std::string* Output = nullptr);
// Runs the ffmpeg tool quietly ("-v error -y" in front); True when it succeeded.
bool FFmpeg(const std::vector<std::string>& Args);
// The whole content of a file.
std::vector<uint8_t> ReadFile(const std::string& FileName);

// Keeps the installed FFmpeg libraries loaded for the rest of the test process, so that tests which
// load other FFmpeg folders and free them never unload the installed ones (what the libraries they
// depend on allocated stays reachable). FFmpeg must be loaded.
void PinInstalledFFmpeg();

// An entry of a loaded FFmpeg library ("avutil-57.dll") that the binding does not bind.
void* Entry(const char* Library, const char* Name);
template <class T>
T EntryAs(const char* Library, const char* Name) {
  return reinterpret_cast<T>(Entry(Library, Name));
}

// A test peer: a program started with a pipe on its standard input (closed to stop it) that
// prints "PORT <n>" once it serves.
class TPeer {
 public:
  TPeer() = default;
  ~TPeer();
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;
  // Starts the program and waits up to TimeoutMs for its port; False when it gave none.
  bool Start(const std::vector<std::string>& Args, uint32_t TimeoutMs = 10000);
  // Closes its standard input and waits for it to end (killing it after a while).
  void Stop();
  int Port() const { return FPort; }

 private:
  int FPid = -1;
  int FStdin = -1;
  int FPort = 0;
};

// The folder of the tests' peer scripts, with a trailing '/'.
std::string PeerDir();

// A listening TCP socket on 127.0.0.1 that never answers (the system completes the connections).
class TSilentServer {
 public:
  TSilentServer();
  ~TSilentServer();
  int Port() const { return FPort; }

 private:
  int FSocket = -1;
  int FPort = 0;
};

// The value of a key of an option dictionary; "<absent>" when the key is not set.
std::string DictValue(AVDictionary* Dict, const char* Key);
// The number of keys of a dictionary.
int DictCount(AVDictionary* Dict);

}  // namespace fftest
