/*
 * Gathers what an engine reports during a play, so that a test can check it afterwards. The
 * handlers installed on the engine append to the recorder under its mutex, and the copying
 * accessors take the same mutex, so they can be used while a play runs on another thread. The play
 * helper raises a flag when its thread has finished, and waiting polls that flag while pumping.
 * Log captures share one buffer, so only one should live at a time.
 */
#include "FFmpegEngineTestSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "FFmpegTestSupport.h"
#include "core/ZNUType.h"
#include "engines/ZNUFFMpeg.h"
#include "support/Pump.h"

namespace fftest {

// The handlers hold a plain pointer to this recorder, so it must outlive the engine's last event.
void TRecorder::Attach(TZNXFFMPEG& Engine, bool KeepPictures) {
  Engine.OnChangeState = [this](vcl::TObject*, TZNFFMState State) {
    std::lock_guard<std::mutex> guard(Lock);
    States.push_back(State);
  };
  Engine.OnStopped = [this](vcl::TObject*) {
    std::lock_guard<std::mutex> guard(Lock);
    ++Stopped;
  };
  Engine.OnStartPlay = [this](vcl::TObject*) {
    std::lock_guard<std::mutex> guard(Lock);
    ++Started;
  };
  Engine.OnAborted = [this](vcl::TObject*) {
    std::lock_guard<std::mutex> guard(Lock);
    ++Aborted;
  };
  Engine.OnError = [this](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string& Text, bool& Critical) {
    std::lock_guard<std::mutex> guard(Lock);
    Errors.push_back({Code, Text, Critical});
    Texts.push_back(Text);
  };
  Engine.OnNewImage = [this, KeepPictures](vcl::TObject* Sender, TZNXBitmap* Img, double PtsValue) {
    std::lock_guard<std::mutex> guard(Lock);
    Pts.push_back(PtsValue);
    FrameTimes.push_back(ZNXGetTickCount());
    ImageSenders.push_back(Sender);
    Width = Img->GetWidth();
    Height = Img->GetHeight();
    if (KeepPictures) Pictures.emplace_back(Img->Bytes(), Img->Bytes() + Img->GetSize());
    // The picture is already counted here: with StopAtPicture 3, pictures 1 and 2 answer true and
    // the third false.
    return StopAtPicture == 0 || static_cast<int32_t>(Pts.size()) < StopAtPicture;
  };
}

int32_t TRecorder::Frames() const {
  std::lock_guard<std::mutex> guard(Lock);
  return static_cast<int32_t>(Pts.size());
}

std::vector<TZNFFMState> TRecorder::StatesCopy() const {
  std::lock_guard<std::mutex> guard(Lock);
  return States;
}

std::vector<TErrorReport> TRecorder::ErrorsCopy() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Errors;
}

TPlay::TPlay(TZNXFFMPEG& Engine, const std::string& URL) : FEngine(Engine) {
  FThread = std::thread([this, URL] {
    try {
      FEngine.PlayVideo(URL);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> guard(FLock);
      FError = e.what();
    }
    // Set last, after any error text is stored, so once Wait returns true Error() is final.
    FDone = true;
  });
}

TPlay::~TPlay() {
  // Abort comes first, or the join would last until the play ended by itself.
  FEngine.Abort();
  if (FThread.joinable()) FThread.join();
}

bool TPlay::Wait(uint32_t TimeoutMs) {
  return PumpUntil([this] { return FDone.load(); }, TimeoutMs);
}

std::string TPlay::Error() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FError;
}

namespace {

std::mutex gLogLock;
std::string gLog;

void CaptureLog(void*, int Level, const char* Fmt, va_list Args) {
  if (Level > AV_LOG_INFO) return;
  std::string line(2048, '\0');
  const int n = vsnprintf(line.data(), line.size(), Fmt, Args);
  // vsnprintf returns the untruncated length: a 3000-character message is cut to 2047, and a
  // negative result gives an empty line.
  line.resize(n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), line.size() - 1));
  std::lock_guard<std::mutex> guard(gLogLock);
  gLog += line;
}

}  // namespace

TLogCapture::TLogCapture() {
  {
    std::lock_guard<std::mutex> guard(gLogLock);
    gLog.clear();
  }
  ZNUFFMpeg::av_log_set_callback(CaptureLog);
}

TLogCapture::~TLogCapture() {
  using TCallback = void (*)(void*, int, const char*, va_list);
  ZNUFFMpeg::av_log_set_callback(EntryAs<TCallback>("avutil-57.dll", "av_log_default_callback"));
}

std::string TLogCapture::Text() const {
  std::lock_guard<std::mutex> guard(gLogLock);
  return gLog;
}

}  // namespace fftest
