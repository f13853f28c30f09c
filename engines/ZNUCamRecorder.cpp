// The recorder component.

#include "engines/ZNUCamRecorder.h"

#include "core/ZNUGUIDFuncs.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFMpegThreads.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegSW.h"
#include "platform/vcl/Thread.h"

// Feeds frames and sound from registered media sources to an FFmpeg encoding engine and manages
// that engine's life. Activation builds the engine from the component's settings and runs it.
// Sources then deliver pictures and audio buffers, which are filtered by GUID and index, fitted to
// the output size and queued on the engine. Settings are copied into the engine only when it is
// built, so a change of source, frame size or sound format goes through a stop and a new start.
// One lock guards the engine pointer and is taken again by nested calls, so it must be re-entrant.
void TZNVideoEncodingParameters::Assign(vcl::TPersistent* Source) {
  if (auto* other = dynamic_cast<TZNVideoEncodingParameters*>(Source)) {
    FReferenceFrameCount = other->FReferenceFrameCount;
    FMaxBFrameCount = other->FMaxBFrameCount;
    FGroupOfPicturesSize = other->FGroupOfPicturesSize;
    return;
  }
  // A source of another type, or null, fails the cast and is left to the base class.
  vcl::TPersistent::Assign(Source);
}

vcl::TPersistent* TZNVideoEncodingParameters::GetOwner() const { return FOwner; }

TZNCamRecorder::TZNCamRecorder(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

TZNCamRecorder::~TZNCamRecorder() {
  // The engine goes first: with it gone, clearing the sources below finds no Encode and cannot
  // trigger a restart.
  DeinitMedia();
  SetAudioSource(nullptr);
  SetVideoSource(nullptr);
}

int32_t TZNCamRecorder::EvenRound(int32_t Value) {
  // Rounds down to an even number and never below 0: 641 gives 640, 1 gives 0, and -3 becomes -4
  // and then 0. Callers treat 0 as an unusable size.
  const int32_t even = Value % 2 != 0 ? Value - 1 : Value;
  return even > 0 ? even : 0;
}

bool TZNCamRecorder::IsDesigning() const { return ComponentState().Contains(vcl::csDesigning); }

bool TZNCamRecorder::IsDesigningOrLoading() const {
  return IsDesigning() || ComponentState().Contains(vcl::csLoading);
}

// ---------------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------------

void TZNCamRecorder::InitMedia() {
  // Leaving here creates no engine, so a caller learns of the failure from Encode or IsRecording,
  // not from a result.
  if (IsDesigning() || !FActive || !IsSupportedFFmpeg()) return;
  // The frame clock needs a whole number of ticks per second of at least one millisecond each.
  if (FVideoFramePerSec < 1 || FVideoFramePerSec > 1000) return;
  FIsFirstFrameReceived = false;
  Encode = std::make_unique<TZNFFMpegEncode>(this, FOutputFileName, FVideoFramePerSec);
  TZNXFFMPEG* e = Encode->GetFFMpeg();
  if (e == nullptr) return;
  // A stream is enabled only if it is both wanted and has a source, which is why SetSource
  // restarts a live engine.
  e->UseVideo = FUseVideo && FVideoSource != nullptr;
  e->UseAudio = FUseAudio && FAudioSource != nullptr;
  e->OnError = OnError;
  e->OutVideoCodecID = GetFFmpegVideoCodecID(FVideoCodec);
  e->VideoCodecName = FVideoCodecName;
  e->AudioCodecName = FAudioCodecName;
  e->OutVideoBitrate = FVideoBitrate;
  e->OutVideoWidth = FVideoWidth;
  e->OutVideoHeight = FVideoHeight;
  e->OutVideoFramePerSec = FVideoFramePerSec;
  e->OutGoPSize = FVideoEncodingParameters.GetGroupOfPicturesSize();
  e->MaxBFrameCount = FVideoEncodingParameters.GetMaxBFrameCount();
  e->ReferenceFrameCount = FVideoEncodingParameters.GetReferenceFrameCount();
  e->OutVideoPixelFormat = FVideoCodec == znvcMJPEG ? GetAV_PIX_FMT_YUVJ420P() : GetAV_PIX_FMT_YUV420P();
  e->OutAudioCodecID = GetFFmpegAudioCodecID(FAudioCodec, FAudioSampleFormat);
  e->OutAudioSampleFormat = GetFFmpegSampleFormat(FAudioSampleFormat);
  e->OutAudioBitrate = FAudioBitrate;
  e->OutAudioSampleRate = FAudioSampleRate;
  e->OutAudioChannels = FAudioChannels;
  e->OutAudioChannelLayout = ChannelsToChannelLayout(FAudioChannels);
  // The input sound format is whatever RecorderGetAudio last stored, so an engine rebuilt after a
  // format change starts with the new values.
  e->EncInAudioSampleFormat = InAudioSampleFormat;
  e->EncInAudioSampleRate = InAudioSampleRate;
  e->EncInAudioChannels = InAudioChannels;
}

void TZNCamRecorder::RunMedia() {
  if (IsDesigning()) return;
  if (Encode) Encode->Run();
}

void TZNCamRecorder::DeinitMedia() {
  if (IsDesigning()) return;
  // Waits for a frame or sound buffer in progress, since both handlers hold this lock while they
  // use Encode.
  TZNSafeLock lock(FEncodeCriticalSection);
  if (!Encode) return;
  Encode->StopMedia();
  ZNXFreeThread(Encode);
  ResizeImg.reset();
}

bool TZNCamRecorder::IsRecording() {
  TZNSafeLock lock(FEncodeCriticalSection);
  // An engine that exists but failed to initialise does not count as recording.
  return Encode && Encode->GetFFMpeg() != nullptr && !Encode->GetFFMpeg()->GetErrInit();
}

void TZNCamRecorder::SetActive(bool Value) {
  if (Value == FActive) return;
  // Every change passes the main thread's loop first.
  vcl::TThread::Synchronize(nullptr, [] {});
  FActive = Value;
  // While the component loads, only the flag is stored; Loaded starts the engine once the other
  // properties are in.
  if (ComponentState().Contains(vcl::csLoading)) return;
  TZNSafeLock lock(FEncodeCriticalSection);
  if (FActive && !Encode) {
    InitMedia();
    RunMedia();
    // A failed start is rolled back, so FActive reads false and no half-built engine stays behind.
    if (!IsRecording()) {
      FActive = false;
      DeinitMedia();
    }
  } else if (!FActive && Encode) {
    DeinitMedia();
  }
}

void TZNCamRecorder::Loaded() {
  vcl::TComponent::Loaded();
  TZNSafeLock lock(FEncodeCriticalSection);
  if (FActive && !Encode) {
    InitMedia();
    RunMedia();
  }
}

void TZNCamRecorder::Reset() {
  if (IsDesigning()) return;
  DeinitMedia();
  TZNSafeLock lock(FEncodeCriticalSection);
  InitMedia();
  RunMedia();
}

void TZNCamRecorder::StopRecord() {
  if (!IsDesigningOrLoading() && FActive) SetActive(false);
}

void TZNCamRecorder::UpdateEncode() {
  if (IsDesigning()) return;
  // The state is read before StopRecord clears it; a recorder that was inactive stays inactive.
  const bool was = FActive.load();
  StopRecord();
  if (was) SetActive(true);
}

bool TZNCamRecorder::GetPaused() {
  TZNSafeLock lock(FEncodeCriticalSection);
  return Encode && Encode->Paused.load();
}

void TZNCamRecorder::SetPaused(bool Value) {
  if (Value == GetPaused()) return;
  // Only a working engine can be paused. Clearing the pause without an engine never gets here,
  // because GetPaused already returns false.
  if (Value && !IsRecording()) throw EZNMediaError("Cannot pause: recording is not started");
  TZNSafeLock lock(FEncodeCriticalSection);
  if (Encode) Encode->Paused = Value;
}

// ---------------------------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------------------------

void TZNCamRecorder::SetSource(TZNMediaSource*& Field, TZNMediaSource* Value) {
  if (Field == Value) return;
  // The old source is detached before the field changes, so it stops delivering to this recorder
  // and no longer reports its destruction here.
  if (Field != nullptr) {
    Field->UnRegisterCamRecorder(this);
    Field->RemoveFreeNotification(this);
  }
  Field = Value;
  if (Field != nullptr) {
    Field->RegisterCamRecorder(this);
    Field->FreeNotification(this);
  }
  // The restart sets the engine up with or without the stream (its running thread reads the
  // engine's settings, so they change only with a new one).
  TZNSafeLock lock(FEncodeCriticalSection);
  if (Encode) UpdateEncode();
}

void TZNCamRecorder::SetVideoSource(TZNMediaSource* Value) { SetSource(FVideoSource, Value); }

void TZNCamRecorder::SetAudioSource(TZNMediaSource* Value) { SetSource(FAudioSource, Value); }

void TZNCamRecorder::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TComponent::Notification(AComponent, Operation);
  if (Operation != vcl::opRemove || AComponent == nullptr) return;
  // Both fields are tested independently, so a component that serves as picture and sound source
  // is cleared from both.
  if (static_cast<vcl::TComponent*>(FVideoSource) == AComponent) SetVideoSource(nullptr);
  if (static_cast<vcl::TComponent*>(FAudioSource) == AComponent) SetAudioSource(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Frames and sound
// ---------------------------------------------------------------------------------------------

void TZNCamRecorder::DoFirstFrame() {
  if (FIsFirstFrameReceived) return;
  if (OnFirstFrame) OnFirstFrame(this);
  // Set after the handler returns; InitMedia resets it, so the event comes once per engine start.
  FIsFirstFrameReceived = true;
}

void TZNCamRecorder::RecorderGetImage(vcl::TObject*, TZNXBitmap* Bitmap, const vcl::TGUID& GUID, uint16_t Index) {
  if (IsDesigning() || Bitmap == nullptr) return;
  // An empty SourceVideoGUID accepts frames from any GUID, but the index must still match.
  if (!SourceVideoGUID.empty() && SourceVideoGUID != GUIDToStringA(GUID)) return;
  if (Index != SourceVideoIndex) return;
  TZNSafeLock lock(FEncodeCriticalSection);
  if (!Encode || Encode->IsFinished()) return;
  const int32_t width = EvenRound(Bitmap->GetWidth());
  const int32_t height = EvenRound(Bitmap->GetHeight());
  if (width == 0 || height == 0) return;
  // The rounded size is compared, so a 641x481 bitmap matches a 640x480 output and is passed on
  // without scaling.
  if (width == FVideoWidth && height == FVideoHeight) {
    if (OnGetImage) {
      if (!ResizeImg) ResizeImg = std::make_unique<TZNXBitmap>();
      // The handler gets the recorder's own bitmap, not the source's, and the engine receives it
      // with the handler's changes.
      ResizeImg->Assign(Bitmap);
      OnGetImage(this, ResizeImg.get());
      Encode->AddFrame(ResizeImg.get());
    } else {
      Encode->AddFrame(Bitmap);
    }
    DoFirstFrame();
  } else if (FVideoAutoSize) {
    // The output adopts the frame's size and the engine restarts. The frame that caused this is
    // not encoded; the next one of the same size takes the branch above.
    FVideoWidth = width;
    FVideoHeight = height;
    UpdateEncode();
  } else {
    if (!ResizeImg) ResizeImg = std::make_unique<TZNXBitmap>(FVideoWidth, FVideoHeight);
    // The bitmap is reused between frames and may still have an earlier size, so it is set each
    // time.
    ResizeImg->SetSize(FVideoWidth, FVideoHeight);
    ResizeImg->StretchDraw(ResizeImg->ClientRect(), Bitmap, false, 0);
    if (OnGetImage) OnGetImage(this, ResizeImg.get());
    Encode->AddFrame(ResizeImg.get());
    DoFirstFrame();
  }
}

void TZNCamRecorder::RecorderGetAudio(vcl::TObject*, vcl::TMemoryStream* AStream, int32_t ADataSize,
                                      const vcl::TGUID& AGUID, uint16_t AAudioIndex, int64_t, uint32_t,
                                      int32_t ASamplesPerSec, TZNBitsPerSample ABitsPerSample, int32_t AChannels) {
  if (IsDesigning() || AStream == nullptr) return;
  if (!SourceAudioGUID.empty() && SourceAudioGUID != GUIDToStringA(AGUID)) return;
  if (AAudioIndex != SourceAudioIndex) return;
  TZNSafeLock lock(FEncodeCriticalSection);
  if (!Encode || Encode->IsFinished()) return;
  // Collects the differences so that several cause one restart: going from 44100 Hz mono to 48000
  // Hz stereo changes two values but restarts once, and the next equal buffer restarts nothing.
  bool changed = false;
  if (AChannels != InAudioChannels) {
    InAudioChannels = AChannels;
    changed = true;
  }
  if (ASamplesPerSec != InAudioSampleRate) {
    InAudioSampleRate = ASamplesPerSec;
    changed = true;
  }
  const int32_t format = GetFFmpegSampleFormat(ABitsPerSample);
  if (format != InAudioSampleFormat) {
    InAudioSampleFormat = format;
    changed = true;
  }
  if (changed && FUseAudio && !Encode->IsFinished()) UpdateEncode();
  // Encode is tested again because the restart above may have failed and left none.
  if (Encode) Encode->AddTrackData(AStream, ADataSize);
}
