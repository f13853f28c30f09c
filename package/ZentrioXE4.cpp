#include "package/ZentrioXE4.h"

#include <iterator>

#include "camera/ZNUInet.h"
#include "core/ZNUMessages.h"
#include "core/ZNUType.h"
#include "core/ZNUTypesThreads.h"
#include "core/ZNU_IJL.h"
#include "core/ZNU_libJPEG_IO.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUGStreamer.h"
#include "platform/vcl/System.h"
#include "platform/win/MainLoop.h"
#include "views/ZNUCamView.h"
#include "views/ZNUCamViewOpenGL.h"
#include "views/ZNUWaitAnimation.h"

namespace zentrio {

namespace {

struct TUnit {
  const char* Name;
  void (*Initialization)();
  void (*Finalization)();
};

// The modules that do work at load, in load order; unload runs the list backwards.
const TUnit Units[] = {
    {"System", vcl::InitPlatform, vcl::DonePlatform},
    // The Intel JPEG Library, "IJL15.DLL" (freed last at unload).
    {"ZNU_IJL", ZNU_IJLInitialization, ZNU_IJLFinalization},
    // The registry of per-source timing records and its purge timer.
    {"ZNUTypesThreads", ZNUTypesThreadsInitialization, ZNUTypesThreadsFinalization},
    // The HTTP/RTSP client's connection pool, host list and name cache, and its sweep.
    {"ZNUInet", ZNUInetInitialization, ZNUInetFinalization},
    // libjpeg: "jpeg62_32.dll", else "jpeg62.dll".
    {"ZNU_libJPEG_IO", ZNU_libJPEG_IO::ZNU_libJPEG_IOInitialization, ZNU_libJPEG_IO::ZNU_libJPEG_IOFinalization},
    // The messaging thread; at unload it stops first and drops what is still queued.
    {"ZNUMessages", ZNUMessagesInitialization, ZNUMessagesFinalization},
    // The process-wide list of video capture devices.
    {"ZNUType", ZNUTypeInitialization, ZNUTypeFinalization},
    // FFmpeg is loaded on first use; unload frees it.
    {"ZNUFFMpeg", ZNUFFMpegInitialization, ZNUFFMpegFinalization},
    // The engine's sound-only encoders, for the audio player's recordings.
    {"ZNUFFMPEGObjectSound", ZNUFFMPEGObjectSoundInitialization, ZNUFFMPEGObjectSoundFinalization},
    // GStreamer is loaded on first use; unload de-initialises it and frees it.
    {"ZNUGStreamer", ZNUGStreamerInitialization, ZNUGStreamerFinalization},
    // The shared search and wait animations (their artwork is made here).
    {"ZNUWaitAnimation", ZNUWaitAnimationInitialization, ZNUWaitAnimationFinalization},
    // The camera view's pan/tilt cursors in the screen's table.
    {"ZNUCamView", ZNUCamViewInitialization, ZNUCamViewFinalization},
    // The OpenGL painter in its slot (the GL library itself loads on first use).
    {"ZNUCamViewOpenGL", ZNUCamViewOpenGLInitialization, ZNUCamViewOpenGLFinalization},
};

bool gLoaded = false;

}  // namespace

void LibraryLoad() {
  if (gLoaded) return;
  gLoaded = true;
  for (const TUnit& unit : Units)
    if (unit.Initialization) unit.Initialization();
}

void LibraryUnload() {
  if (!gLoaded) return;
  gLoaded = false;
  win::mainloop::JoinReapedThreads();
  for (auto it = std::rbegin(Units); it != std::rend(Units); ++it)
    if (it->Finalization) it->Finalization();
}

bool LibraryLoaded() { return gLoaded; }

namespace {
__attribute__((constructor)) void OnLibraryLoad() { LibraryLoad(); }
__attribute__((destructor)) void OnLibraryUnload() { LibraryUnload(); }
}  // namespace

}  // namespace zentrio
