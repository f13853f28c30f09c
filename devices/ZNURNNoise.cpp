/*
 * Keeps one process-wide library handle and a set of function pointers that belong to it.
 * LoadRNNoise opens the library and looks the entries up by name; UnloadRNNoise releases the
 * handle and clears the pointers, and also undoes a load that lacks a required entry. Nothing here
 * takes a lock, so loading and unloading must not overlap with calls through the pointers.
 */
#include "devices/ZNURNNoise.h"


#include "core/ZNUType.h"
#include "platform/win/Library.h"

TRnnoiseGetFrameSize rnnoise_get_frame_size = nullptr;
TRnnoiseCreate rnnoise_create = nullptr;
TRnnoiseDestroy rnnoise_destroy = nullptr;
TRnnoiseProcessFrame rnnoise_process_frame = nullptr;
TRnnoiseModelFromFile rnnoise_model_from_file = nullptr;
TRnnoiseModelFromFilename rnnoise_model_from_filename = nullptr;
TRnnoiseModelFree rnnoise_model_free = nullptr;

namespace {

const char* const cDefaultName = "librnnoise-windows-x86.dll";

uintptr_t TheHandle = 0;
PRNNModel TheModel = nullptr;  // stays null: the built-in model is used

template <typename F>
bool Bind(F& Entry, const char* Name) {
  Entry = reinterpret_cast<F>(ZNXGetProcAddress(TheHandle, Name));
  return Entry != nullptr;
}

// Frees the library when it is unloaded with the runtime library.
struct Unloader {
  ~Unloader() { UnloadRNNoise(); }
} TheUnloader;

}  // namespace

void UnloadRNNoise() {
  // The model goes first, because the function that frees it lives in the library released below.
  if (TheModel && rnnoise_model_free) rnnoise_model_free(TheModel);
  TheModel = nullptr;
  if (TheHandle) ZNXFreeLibrary(TheHandle);
  TheHandle = 0;
  rnnoise_get_frame_size = nullptr;
  rnnoise_create = nullptr;
  rnnoise_destroy = nullptr;
  rnnoise_process_frame = nullptr;
  rnnoise_model_from_file = nullptr;
  rnnoise_model_from_filename = nullptr;
  rnnoise_model_free = nullptr;
}

bool LoadRNNoise(const std::string& Folder, const std::string& FileName) {
  if (TheHandle) {
    if (Folder.empty() && FileName.empty()) return true;
    // The old library is gone before the new one is tried, so a failed reload leaves none loaded.
    UnloadRNNoise();
  }
  std::string name = FileName;
  if (name.empty()) name = Folder.empty() ? cDefaultName : win::MapLibraryName(cDefaultName);
  std::string path = name;
  // Folders "/opt/x" and "/opt/x/" give the same path.
  if (!Folder.empty()) path = (Folder.back() == '/' ? Folder : Folder + "/") + name;
  TheHandle = ZNXLoadLibrary(path);
  if (!TheHandle) return false;
  bool ok = Bind(rnnoise_get_frame_size, "rnnoise_get_frame_size");
  // Bind stands left of && so that it runs even after an earlier entry failed.
  ok = Bind(rnnoise_create, "rnnoise_create") && ok;
  ok = Bind(rnnoise_destroy, "rnnoise_destroy") && ok;
  ok = Bind(rnnoise_process_frame, "rnnoise_process_frame") && ok;
  ok = Bind(rnnoise_model_from_file, "rnnoise_model_from_file") && ok;
  Bind(rnnoise_model_from_filename, "rnnoise_model_from_filename");
  ok = Bind(rnnoise_model_free, "rnnoise_model_free") && ok;
  if (!ok) {
    UnloadRNNoise();
    return false;
  }
  return true;
}

bool IsRNNoiseLoaded() { return TheHandle != 0; }

PDenoiseState RnnoiseCreate() { return rnnoise_create ? rnnoise_create(TheModel) : nullptr; }
