/*
 * Plays a media file on a worker thread through one of two engines: the FFmpeg engine if the
 * camera supplies one, else a media graph whose pictures return through TZNGrabberCallback.
 * PlayVideoStream raises the start events, runs the engine to its end and raises the end events;
 * pictures reach the camera through CamDrawImage. FCriticalSection keeps picture delivery apart
 * from graph restarts, FAborting makes deliveries and loops give up, and the callback's own lock
 * cuts the player off before it is freed. Volume, balance, position and speed calls act on the
 * graph only.
 */
#include "devices/ZNUWinPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/vcl/Forms.h"

namespace {

// The bottom of the volume scale, −100 dB. It also stands for a muted stream and is the answer for
// a stream index out of range.
constexpr int32_t kSilence = -10000;

// Nearest integer, halves to even.
int32_t RoundHalfEven(double Value) { return static_cast<int32_t>(std::nearbyint(Value)); }

// Percent (0 ... 100) to the device's volume in hundredths of a decibel, and back.
int32_t PercentToVolume(int32_t Percent) {
  const int32_t p = std::clamp(Percent, 0, 100);
  if (p == 0) return kSilence;
  // The curve is logarithmic: 100 gives 5000 × 2 − 10000 = 0, full volume, and 50 gives 8495 −
  // 10000 = −1505. Zero has no logarithm and is handled above.
  return RoundHalfEven(5000.0 * std::log10(static_cast<double>(p))) - 10000;
}

int32_t VolumeToPercent(int32_t Volume) {
  if (Volume <= kSilence) return 0;
  // The inverse of the curve: −1505 gives 10 to the power of 8495 / 5000, about 50.00, so 50
  // percent.
  return RoundHalfEven(std::pow(10.0, (Volume + 10000) / 5000.0));
}

// Clears a flag when the scope ends, also after an exception.
struct TFlagScope {
  std::atomic<bool>& Flag;
  explicit TFlagScope(std::atomic<bool>& F) : Flag(F) { Flag = true; }
  ~TFlagScope() { Flag = false; }
};

bool ApplicationTerminated() { return vcl::Application != nullptr && vcl::Application->Terminated(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNGrabberCallback
// ---------------------------------------------------------------------------------------------

int32_t TZNGrabberCallback::SampleCB(double, const uint8_t* Data, int64_t Size, int32_t Width, int32_t Height,
                                     int32_t BitCount, bool BottomUp) {
  int32_t result = 0;
  {
    // The lock is held for the whole delivery, so ClearPlayer returns only when no delivery is
    // using the player; samples arriving later find null and are answered with 1.
    std::lock_guard<std::mutex> guard(FLock);
    TZNPlayer* player = FPlayer;
    if (player == nullptr || player->IsAborting() || ApplicationTerminated()) return 1;
    if (Size <= 0) return 0;
    result = player->DeliverSample(Data, Size, Width, Height, BitCount, BottomUp);
  }
  // The pause comes after the lock is released, so it does not hold up ClearPlayer.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return result;
}

void TZNGrabberCallback::ClearPlayer() {
  std::lock_guard<std::mutex> guard(FLock);
  FPlayer = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TZNPlayer
// ---------------------------------------------------------------------------------------------

TZNPlayer::TZNPlayer(const std::string& FileName, vcl::TObject* Owner) : TZNCustomPlayer(FileName, Owner) {
  // The choice of engine is made once, here. With an FFmpeg engine there is no grabber callback,
  // and InitMediaControl then builds no graph.
  if (IZNFilePlayerOwner* owner = FilePlayerOwner()) ffMPEG = owner->CreateFilePlayEngine();
  if (!ffMPEG) GrabberCallback = std::make_shared<TZNGrabberCallback>(this);
}

TZNPlayer::~TZNPlayer() {
  // The thread uses everything below: it ends first.
  TerminateAndWait();
  if (ffMPEG) {
    ffMPEG->Abort();
    ZNUThreadBase::WaitUntil(500, [this] { return !FIsFFmpegRunning.load(); });
    ffMPEG.reset();
  }
  // DoneMediaControl still needs GrabberCallback to detach the player from it, so the callback is
  // released last.
  DoneMediaControl();
  GrabberCallback.reset();
}

IZNFilePlayerOwner* TZNPlayer::FilePlayerOwner() const { return dynamic_cast<IZNFilePlayerOwner*>(FZNCamera); }

IZNFrameClockOwner* TZNPlayer::FrameOwner() const { return dynamic_cast<IZNFrameClockOwner*>(FZNCamera); }

void TZNPlayer::SetVideoResolution(TZNVideoResolution Value) {
  // Without a graph the value is only stored.
  if (!MediaControl) {
    FVideoResolution = Value;
    return;
  }
  // A restart of a running graph for another resolution (the same one restarts nothing: pictures
  // that arrive during a restart are dropped). The lock is only tried for, so a caller never hangs
  // behind a streaming thread that holds it.
  if (Value == FVideoResolution.load()) return;
  // Fifty tries with pauses of 50 ms: after about 2.5 seconds the call gives up and nothing is
  // restarted.
  if (!TryEnterFor(50, 50, false)) return;
  // While the flag is up, SampleCB turns pictures away and DeliverSample stops trying for the
  // lock, so the streaming thread can finish and Stop is not left waiting for it.
  FAborting = true;
  if (MediaControl->IsRunning()) {
    MediaControl->Stop();
    MediaControl->Run();
  }
  FAborting = false;
  FCriticalSection.Release();
}

void TZNPlayer::SetFramePerSec(double) { SetVideoResolution(FVideoResolution.load()); }

int32_t TZNPlayer::GetBalance() {
  const int32_t balance = MediaControl && MediaControl->HasAudio() ? MediaControl->GetBalance() : 0;
  return 100 - balance / 100;
}

void TZNPlayer::SetBalance(int32_t Value) {
  if (!MediaControl || !MediaControl->HasAudio()) return;
  MediaControl->SetBalance((std::clamp(Value, 0, 100) - 100) * 100);
}

void TZNPlayer::SetVolume(int32_t Value) {
  if (!MediaControl || !MediaControl->HasAudio()) return;
  const int32_t volume = PercentToVolume(Value);
  // Stored before the streams are set: SetSoundStream takes the volume from FVolume and ignores
  // its second argument.
  FVolume = volume;
  if (FIndexSoundChannel.load() == -1)
    MediaControl->SetVolume(volume);
  else
    SetSoundStream(FIndexSoundChannel.load(), volume);
}

int32_t TZNPlayer::GetVolume() {
  if (!MediaControl || !MediaControl->HasAudio()) return 0;
  const int32_t volume =
      FIndexSoundChannel.load() == -1 ? MediaControl->GetVolume() : GetVolumeSoundStream(FIndexSoundChannel.load());
  // Reading the volume also refreshes FVolume, the level given to sound streams when they are
  // enabled or selected later.
  FVolume = volume;
  return VolumeToPercent(volume);
}

double TZNPlayer::GetVideoLength() {
  double seconds = 0;
  // −1 means that there is no graph or that it could not answer; position and speed follow the
  // same rule.
  return MediaControl && MediaControl->GetDuration(seconds) ? seconds : -1.0;
}

void TZNPlayer::SetVideoPosition(double Value) {
  if (MediaControl) MediaControl->SetPosition(Value);
}

double TZNPlayer::GetVideoPosition() {
  double seconds = 0;
  return MediaControl && MediaControl->GetPosition(seconds) ? seconds : -1.0;
}

void TZNPlayer::SetVideoSpeed(double Value) {
  if (MediaControl) MediaControl->SetRate(Value);
}

double TZNPlayer::GetVideoSpeed() {
  double rate = 0;
  return MediaControl && MediaControl->GetRate(rate) ? rate : -1.0;
}

bool TZNPlayer::UpdateFFmpegRemux(int32_t Index) {
  if (!ffMPEG) return false;
  // True says only that an engine exists and was given the index, not how the remux went.
  ffMPEG->UpdateRemux(Index);
  return true;
}

void TZNPlayer::CreateVideoDevice() {
  // Either kind of slash ends the folder part, so "clips/a.avi" gives the alias "a.avi"; a name
  // without a slash is taken whole.
  const size_t slash = FFromFileName.find_last_of("/\\");
  FAlias = slash == std::string::npos ? FFromFileName : FFromFileName.substr(slash + 1);
  // The graph is built and the file rendered already here, while the FFmpeg engine gets the file
  // name only in RunFFMPEG.
  if (!ffMPEG && !FFromFileName.empty()) InitMediaControl();
}

void TZNPlayer::DestroyVideoDevice() {
  if (ffMPEG) ffMPEG->Abort();
  DoneMediaControl();
}

bool TZNPlayer::IsVideoPlaying() {
  if (ffMPEG) return ffMPEG->IsPlaying();
  if (MediaControl) return MediaControl->IsRunning();
  return false;
}

int32_t TZNPlayer::VideoWidth() {
  int32_t width = ffMPEG ? ffMPEG->GetScaledVideoWidth() : 0, height = 0;
  // The graph overwrites the start value with its native width; with neither engine the result
  // stays 0.
  if (MediaControl) MediaControl->GetNativeVideoSize(width, height);
  return width;
}

int32_t TZNPlayer::VideoHeight() {
  int32_t width = 0, height = ffMPEG ? ffMPEG->GetScaledVideoHeight() : 0;
  if (MediaControl) MediaControl->GetNativeVideoSize(width, height);
  return height;
}

void TZNPlayer::Abort() {
  Terminate();
  // A second call that arrives while the first is still stopping the engine returns at once.
  if (FAborting.exchange(true)) return;
  if (ffMPEG)
    ffMPEG->Abort();
  else if (MediaControl)
    MediaControl->Stop();
  // The flag covers only the stop itself. The play loop still ends after it falls, because
  // Terminate was called first.
  FAborting = false;
}

// ---------------------------------------------------------------------------------------------
// Sound streams of the graph
// ---------------------------------------------------------------------------------------------

int32_t TZNPlayer::GetSoundStreamsCount() { return MediaControl ? MediaControl->GetAudioRendererCount() : 0; }

int32_t TZNPlayer::GetVolumeSoundStream(int32_t Index) {
  if (!MediaControl || Index < 0 || Index >= MediaControl->GetAudioRendererCount()) return kSilence;
  return MediaControl->GetRendererVolume(Index);
}

void TZNPlayer::SetSoundStream(int32_t Index, int32_t) {
  if (!MediaControl) return;
  const int32_t count = MediaControl->GetAudioRendererCount();
  // The chosen stream gets the current volume and the others are silenced, so exactly one is heard
  // when Index is in range.
  for (int32_t i = 0; i < count; ++i) MediaControl->SetRendererVolume(i, i == Index ? FVolume.load() : kSilence);
}

void TZNPlayer::EnabledSoundStream(int32_t Index, int32_t, bool Enable) {
  if (!MediaControl || Index < 0 || Index >= MediaControl->GetAudioRendererCount()) return;
  MediaControl->SetRendererVolume(Index, Enable ? FVolume.load() : kSilence);
}

void TZNPlayer::EnabledAllSoundStream(int32_t, bool Enable) {
  if (!MediaControl) return;
  const int32_t count = MediaControl->GetAudioRendererCount();
  for (int32_t i = 0; i < count; ++i) MediaControl->SetRendererVolume(i, Enable ? FVolume.load() : kSilence);
}

void TZNPlayer::SetAllSound(bool Value) {
  EnabledAllSoundStream(FVolume.load(), Value);
  FAllSound = Value;
  // Index −1 makes SetVolume and GetVolume address the whole graph again. Switching all sound off
  // leaves the selected index as it was.
  if (Value) FIndexSoundChannel = -1;
}

void TZNPlayer::SetIndexSoundChannel(int32_t Index) {
  const int32_t index = std::max(std::min(Index, GetSoundStreamsCount()), -1);
  FIndexSoundChannel = index;
  if (index == -1)
    FAllSound = true;
  else
    SetSoundStream(index, FVolume.load());
}

// ---------------------------------------------------------------------------------------------
// One play
// ---------------------------------------------------------------------------------------------

void TZNPlayer::PlayVideoStream() {
  if (!ffMPEG && !MediaControl) return;
  if (FAborting.load()) {
    // Aborted before the start: no start or end events are raised, and the camera only clears its
    // last frame.
    if (IZNFrameClockOwner* owner = FrameOwner()) Synchronize([owner] { owner->CallClearLastFrame(); });
    return;
  }
  Synchronize([this] {
    DoOnVideoStart();
    DoViewerBeginVideoStream();
  });
  try {
    if (ffMPEG)
      RunFFMPEG();
    else
      RunMediaControl();
  } catch (...) {
    // The start events have already been raised, so the end events must follow here too before the
    // exception goes on to the caller.
    StreamEnded();
    FErrCode = 0;
    throw;
  }
  StreamEnded();
  FErrCode = 0;
}

void TZNPlayer::StreamStarted() {
  Synchronize([this] { DoOnStartVideoStream(); });
}

void TZNPlayer::StreamEnded() {
  Synchronize([this] {
    DoOnEndVideoStream();
    DoViewerDoneVideoStream();
  });
}

void TZNPlayer::RunFFMPEG() {
  // The destructor waits for this flag to fall before it frees the engine.
  TFlagScope running(FIsFFmpegRunning);
  if (IZNFilePlayerOwner* owner = FilePlayerOwner()) owner->PrepareFileStream();
  if (FFromFileName.empty()) return;
  // The handlers are in place before PlayVideo, which may call them as soon as it runs. The stream
  // counts as started when the engine reports that it plays, not when it is called.
  ffMPEG->OnPlaying = [this] { StreamStarted(); };
  // The play has ended (or failed): the worker ends after it.
  ffMPEG->OnStopped = [this] { Synchronize([this] { StopVideo(); }); };
  ffMPEG->OnNewImage = [this](TZNXBitmap* Bitmap, double Time) { return FFmpegNewImage(Bitmap, Time); };
  // Preparing the file stream can take time, so an abort that came meanwhile is caught before the
  // engine starts.
  if (FAborting.load() || Terminated()) return;
  ffMPEG->PlayVideo(FFromFileName);
}

bool TZNPlayer::FFmpegNewImage(TZNXBitmap* Bitmap, double Time) {
  // False is the answer only while aborting or terminating. A picture that the camera cannot take
  // at the moment is skipped and still answered with True.
  if (FAborting.load() || Terminated()) return false;
  try {
    IZNFilePlayerOwner* owner = FilePlayerOwner();
    IZNFrameClockOwner* frames = FrameOwner();
    if (owner != nullptr && frames != nullptr && owner->CanOutputFrames()) {
      frames->CamDrawImage(Bitmap, Time);
      if (DebugDataRead) DebugDataRead(FZNCamera, Bitmap->GetSize(), FFromFileName);
    }
  } catch (...) {
    // A failing consumer does not stop the play.
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The graph road
// ---------------------------------------------------------------------------------------------

void TZNPlayer::InitMediaControl() {
  FErrCode = 0;
  MediaControl.reset();
  if (!GrabberCallback) return;
  try {
    IZNFilePlayerOwner* owner = FilePlayerOwner();
    std::unique_ptr<IZNMediaGraph> graph = owner ? owner->CreateMediaGraph() : nullptr;
    // On both failures the local graph is freed and MediaControl stays empty, so PlayVideoStream
    // later returns without raising events.
    if (!graph) {
      DoErrorSetCode(1, true);
      return;
    }
    if (!graph->RenderFile(FFromFileName)) {
      DoErrorSetCodeEx(2, {FFromFileName}, true);
      return;
    }
    // The graph holds the callback weakly and does not keep it alive. A late sample finds it gone
    // and returns 0, while a running one holds a shared reference until it is done.
    std::weak_ptr<TZNGrabberCallback> callback = GrabberCallback;
    graph->SetCallback([callback](double Time, const uint8_t* Data, int64_t Size, int32_t Width, int32_t Height,
                                  int32_t BitCount, bool BottomUp) -> int32_t {
      const std::shared_ptr<TZNGrabberCallback> cb = callback.lock();
      return cb ? cb->SampleCB(Time, Data, Size, Width, Height, BitCount, BottomUp) : 0;
    });
    // Published only once the file is rendered and the callback set, so the methods that test
    // MediaControl do not meet a half-built graph.
    MediaControl = std::move(graph);
  } catch (...) {
    // A graph that failed while it was built plays nothing.
    MediaControl.reset();
  }
}

void TZNPlayer::DoneMediaControl() {
  if (!MediaControl) return;
  if (!MediaControl->Stop()) DoErrorSetCode(8, true);
  while (FIsMediaControlRunning.load()) ZNUThreadBase::WaitUntil(50, [this] { return !FIsMediaControlRunning.load(); });
  // RunMediaControl uses the graph until its flag falls; only after that wait are the callback
  // removed, the player detached and the graph freed, in this order.
  MediaControl->SetCallback(nullptr);
  {
    TZNSafeLock lock(FCriticalSection);
    if (GrabberCallback) GrabberCallback->ClearPlayer();
  }
  MediaControl.reset();
}

void TZNPlayer::RunMediaControl() {
  TFlagScope running(FIsMediaControlRunning);
  if (!MediaControl->Run()) {
    DoErrorSetCode(7, true);
    return;
  }
  SetVideoResolution(FVideoResolution.load());
  // Called for its side effect: it loads FVolume from the running graph.
  GetVolume();
  if (!IsVideoPlaying()) return;
  StreamStarted();
  while (!Terminated() && !FAborting.load()) {
    // Waiting in slices of 100 ms lets the loop notice a termination or an abort soon. A result
    // other than a timeout ends the play.
    if (MediaControl->WaitForCompletion(100) != IZNMediaGraph::zngcTimeout) break;
  }
}

int32_t TZNPlayer::DeliverSample(const uint8_t* Data, int64_t Size, int32_t Width, int32_t Height, int32_t BitCount,
                                 bool BottomUp) {
  // The lock is only tried for: a restart that holds it stops the graph, which waits for this
  // streaming thread.
  if (!TryEnterFor(-1, 1, true)) return 1;
  int32_t result = 0;
  try {
    // The sample must hold the whole picture it claims to be.
    const int64_t stride = ((static_cast<int64_t>(Width) * BitCount + 31) / 32) * 4;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes a row, and 3 rows need at least 48 bytes. The 64-bit arithmetic keeps a large
    // claimed size from overflowing.
    if (Data == nullptr || Width <= 0 || Height <= 0 || BitCount <= 0 || Size < stride * Height) {
      DoErrorEx(12, {FFromFileName}, false);
    } else if (IZNFrameClockOwner* frames = FrameOwner()) {
      bmp->AssignFromDIB(BitCount, Width, Height, Data, BottomUp, false);
      frames->CamDrawImage(bmp.get(), 0);
    }
  } catch (...) {
    // The error handler's answer decides the result: True gives −1, False gives 0.
    result = DoErrorEx(9, {FFromFileName}, false) ? -1 : 0;
  }
  // Exceptions from drawing are caught above, so they too reach this release of the lock that
  // TryEnterFor took.
  FCriticalSection.Release();
  return result;
}

bool TZNPlayer::TryEnterFor(int32_t Attempts, int32_t PauseMs, bool UnlessAborting) {
  // A negative Attempts tries without limit. The lock is tried before the abort flag is looked at,
  // so a free lock is taken even during an abort.
  for (int32_t attempt = 0; Attempts < 0 || attempt < Attempts; ++attempt) {
    if (FCriticalSection.TryEnter_()) return true;
    if (UnlessAborting && FAborting.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
  }
  return false;
}
