#pragma once
// The run-time binding of the RNNoise noise suppressor (librnnoise), used by the microphone for
// its alternative noise reduction. The library is loaded on demand, reloaded when asked for another
// folder or file, and unloaded when the runtime library unloads. A frame is
// rnnoise_get_frame_size() single floats in the 16-bit range.

#include <string>

struct DenoiseState;
struct RNNModel;
using PDenoiseState = DenoiseState*;
using PRNNModel = RNNModel*;

extern "C" {
using TRnnoiseGetFrameSize = int (*)();
using TRnnoiseCreate = DenoiseState* (*)(RNNModel* model);
using TRnnoiseDestroy = void (*)(DenoiseState* st);
using TRnnoiseProcessFrame = float (*)(DenoiseState* st, float* out, const float* in);
using TRnnoiseModelFromFile = RNNModel* (*)(void* f);
using TRnnoiseModelFromFilename = RNNModel* (*)(const char* filename);
using TRnnoiseModelFree = void (*)(RNNModel* model);
}

// The bound entries; null while the library is not loaded.
extern TRnnoiseGetFrameSize rnnoise_get_frame_size;
extern TRnnoiseCreate rnnoise_create;
extern TRnnoiseDestroy rnnoise_destroy;
extern TRnnoiseProcessFrame rnnoise_process_frame;
extern TRnnoiseModelFromFile rnnoise_model_from_file;
extern TRnnoiseModelFromFilename rnnoise_model_from_filename;  // may be missing
extern TRnnoiseModelFree rnnoise_model_free;

// Loads the library and binds its entries: FileName (the platform's librnnoise when empty), in
// Folder when one is given, else by the normal library search. With both empty and the library
// loaded, true at once; otherwise a loaded library is unloaded first. False when the library does
// not load, or lacks an entry other than rnnoise_model_from_filename (it is then unloaded again).
// Called on the main thread, while no denoiser state is in use.
bool LoadRNNoise(const std::string& Folder, const std::string& FileName);
bool IsRNNoiseLoaded();
// A new denoiser state with the library's built-in model; null when the library is not loaded.
PDenoiseState RnnoiseCreate();
// Frees the library and clears the entries (also done when the runtime library unloads).
void UnloadRNNoise();
