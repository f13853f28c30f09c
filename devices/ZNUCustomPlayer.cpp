/*
 * Runs one worker thread that turns two request flags into plays and a final stop. RunVideo and
 * StopVideo each set their flag before signalling the event, so the woken thread finds it; Execute
 * sleeps on that event, takes a flag with an exchange and plays or aborts. The playing itself is
 * left to PlayVideoStream, which a derived class supplies.
 */
#include "devices/ZNUCustomPlayer.h"

namespace {

// The player's message texts, by code 1 to 14.
constexpr const char* kPlayerErrors[] = {
    "Unable to creata DirectShow filter graph",
    "Unable to open file %s",
    "Unable to creata a DirectShow renderer",
    "Unable to link a DirectShow video source with a renderer",
    "Unable to add a renderer to DirectShow filter graph",
    "Unable to set video format for sample grabber",
    "Unable to start a video playback",
    "Unable to stop a video playback",
    "Error when decoding video frame %s",
    "Unable to get media type for video frame %s",
    "Unable to get bitmap header for video frame %s",
    "Unable to get bitmap for video frame; %s",
    "Unable to create sample grabber",
    "Unable to add a sample grabber to DirectShow filter graph",
};

}  // namespace

TZNCustomPlayer::TZNCustomPlayer(const std::string& FileName, vcl::TObject* Owner)
    : TZNBaseThreadDeviceVideoStreamSource(true, Owner), FFromFileName(FileName), bmp(std::make_unique<TZNXBitmap>()) {
  CreateEvent(false, false);
}

TZNCustomPlayer::~TZNCustomPlayer() {
  // Execute works on the event and the flags, so the thread must have ended before the handlers
  // and members go.
  TerminateAndWait();
  FOnVideoStart = nullptr;
  FOnStartVideoStream = nullptr;
  FOnEndVideoStream = nullptr;
}

std::string TZNCustomPlayer::GetErrorCodeString(int32_t Code) {
  // Codes count from 1: 14 reads entry 13, while 0 and 15 give an empty string.
  if (Code < 1 || Code > static_cast<int32_t>(std::size(kPlayerErrors))) return {};
  return kPlayerErrors[Code - 1];
}

bool TZNCustomPlayer::UpdateFFmpegRemux(int32_t) { return false; }

void TZNCustomPlayer::RunVideo() {
  vRun = true;
  SetWakeEvent();
}

void TZNCustomPlayer::StopVideo() {
  vStop = true;
  SetWakeEvent();
}

void TZNCustomPlayer::Execute() {
  IsState = zntsRun;
  SetName();
  while (!Terminated()) {
    const vcl::TWaitResult wait = Event->WaitFor(win::INFINITE);
    if (Terminated()) break;
    if (wait != vcl::wrSignaled) break;
    try {
      if (vRun.exchange(false)) {
        PlayVideoStream();
      } else if (vStop.exchange(false)) {
        Synchronize([this] { Abort(); });
        // The exchange above cleared the flag; setting it again lets the check at the end of the
        // loop end the thread.
        vStop = true;
      }
    } catch (...) {
      // No exception leaves the worker; the play that raised it has ended.
    }
    Event->ResetEvent();
    // A stop requested during a play ends the thread after that play.
    if (vStop.load()) break;
  }
  IsState = zntsFinish;
}
