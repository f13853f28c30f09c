/*
 * Stores media engine options for a camera and carries each changed value to whatever is running.
 * Most GStreamer setters compare, store and then call Push, which writes that one option into the
 * live engine, while the two pipeline texts take their own route in SetText. The scalar FFmpeg
 * setters and the names go through Change, which writes nothing to an engine but restarts the
 * stream so that a new engine picks up all the values. Remux targets skip the restart and ask the
 * camera to update one slot. The Assign methods copy fields directly, so they bypass these paths
 * and leave running engines alone.
 */
#include "camera/ZNUCamEngineProperty.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// TZNGStreamerProperty
// ---------------------------------------------------------------------------------------------

TZNGStreamerProperty::TZNGStreamerProperty(IZNCamEngineOptionsOwner* ACamera) : Parent(ACamera) {}

// Parent is not copied, so the object stays tied to its own camera. A source of another type, or
// null, fails the cast and goes to the base class.
void TZNGStreamerProperty::Assign(vcl::TPersistent* Source) {
  if (auto* src = dynamic_cast<TZNGStreamerProperty*>(Source)) {
    FUseGStreamer = src->FUseGStreamer;
    FBufferSize = src->FBufferSize;
    FLatency = src->FLatency;
    FKBitrate = src->FKBitrate;
    FThreads = src->FThreads;
    FSlicedThreads = src->FSlicedThreads;
    FUseVideoScale = src->FUseVideoScale;
    FUseQueue = src->FUseQueue;
    FDropFrameDelayThreshold = src->FDropFrameDelayThreshold;
    FUseZNCameraBuffer = src->FUseZNCameraBuffer;
    FAddBorders = src->FAddBorders;
    FDither = src->FDither;
    FEnvelope = src->FEnvelope;
    FSharpen = src->FSharpen;
    FSharpness = src->FSharpness;
    FMethod = src->FMethod;
    FVideoWidth = src->FVideoWidth;
    FVideoHeight = src->FVideoHeight;
    FLaunchString = src->FLaunchString;
    FLaunchStringMiddle = src->FLaunchStringMiddle;
    return;
  }
  vcl::TPersistent::Assign(Source);
}

// The order matters: the null check on Parent guards the two calls after it. Push and SetText rely
// on this result before they use Parent without a check of their own.
bool TZNGStreamerProperty::CanReachEngine() const {
  return Parent && Parent->IsGStreamerAvailable() && Parent->HasGStreamerEngine();
}

// Unlike the other setters there is no comparison with the old value, so setting the same value
// again repeats the effect: a second True on an RTSP camera with GStreamer available calls
// InitDevice again. The flag is stored first, so it already holds the new value when the camera
// rebuilds its workers.
void TZNGStreamerProperty::SetUseGStreamer(bool Value) {
  FUseGStreamer = Value;
  if (!Parent) return;
  if (!Value) {
    Parent->DestroyGStreamer();
    return;
  }
  const TZNDeviceType type = Parent->GetDeviceType();
  if ((type == zndtRTSP || type == zndtHTTP) && Parent->IsGStreamerAvailable()) Parent->InitDevice();
}

// The caller must have stored the new value already, because the camera is given just the option's
// name and the value is read back from this object's fields. An engine that was stopped gets the
// value and stays stopped.
void TZNGStreamerProperty::Push(TZNGStreamerOption Option) {
  if (!CanReachEngine()) return;
  const bool playing = Parent->IsGStreamerEnginePlaying();
  // The wait makes sure the engine has stopped before its option is written. The state was saved
  // in playing beforehand, since asking again after the stop could no longer tell whether to
  // restart.
  if (playing) Parent->StopGStreamerEngineAndWait();
  Parent->WriteGStreamerEngineOption(Option);
  Parent->ClearVideo();
  if (playing) Parent->PlayGStreamerEngine();
}

// Field is a reference to one of this object's members, and Option must name that same member,
// otherwise the wrong value reaches the engine. An equal value returns early, which spares a
// playing engine a needless stop and restart.
void TZNGStreamerProperty::SetInt(int32_t& Field, int32_t Value, TZNGStreamerOption Option) {
  if (Field == Value) return;
  Field = Value;
  Push(Option);
}

void TZNGStreamerProperty::SetBool(bool& Field, bool Value, TZNGStreamerOption Option) {
  if (Field == Value) return;
  Field = Value;
  Push(Option);
}

// Differs from Push in two ways: the last picture is not cleared, and the engine is stopped and
// restarted just for a playing RTSP or HTTP camera. For other device types the text is written
// without a stop.
void TZNGStreamerProperty::SetText(std::string& Field, const std::string& Value, TZNGStreamerOption Option) {
  if (Field == Value) return;
  Field = Value;
  if (!CanReachEngine()) return;
  const TZNDeviceType type = Parent->GetDeviceType();
  if ((type == zndtRTSP || type == zndtHTTP) && Parent->IsGStreamerEnginePlaying()) {
    Parent->StopGStreamerEngineAndWait();
    Parent->WriteGStreamerEngineOption(Option);
    Parent->PlayGStreamerEngine();
  } else {
    Parent->WriteGStreamerEngineOption(Option);
  }
}

void TZNGStreamerProperty::SetBufferSize(int32_t Value) { SetInt(FBufferSize, Value, TZNGStreamerOption::BufferSize); }
void TZNGStreamerProperty::SetLatency(int32_t Value) { SetInt(FLatency, Value, TZNGStreamerOption::Latency); }
// Clamping comes before the comparison in SetInt. With the default 2048, a call with 200000 stores
// 102400 and pushes it; a following call with 150000 also clamps to 102400, finds no change and
// leaves the engine alone.
void TZNGStreamerProperty::SetKBitrate(int32_t Value) {
  SetInt(FKBitrate, std::clamp(Value, 0, 102400), TZNGStreamerOption::KBitrate);
}
void TZNGStreamerProperty::SetThreads(int32_t Value) {
  SetInt(FThreads, std::clamp(Value, 0, 4), TZNGStreamerOption::Threads);
}
void TZNGStreamerProperty::SetSlicedThreads(bool Value) {
  SetBool(FSlicedThreads, Value, TZNGStreamerOption::SlicedThreads);
}
void TZNGStreamerProperty::SetUseVideoScale(bool Value) {
  SetBool(FUseVideoScale, Value, TZNGStreamerOption::UseVideoScale);
}
void TZNGStreamerProperty::SetUseQueue(bool Value) { SetBool(FUseQueue, Value, TZNGStreamerOption::UseQueue); }
void TZNGStreamerProperty::SetDropFrameDelayThreshold(int32_t Value) {
  SetInt(FDropFrameDelayThreshold, Value, TZNGStreamerOption::DropFrameDelayThreshold);
}
void TZNGStreamerProperty::SetUseZNCameraBuffer(bool Value) {
  SetBool(FUseZNCameraBuffer, Value, TZNGStreamerOption::UseZNCameraBuffer);
}
void TZNGStreamerProperty::SetAddBorders(bool Value) { SetBool(FAddBorders, Value, TZNGStreamerOption::AddBorders); }
void TZNGStreamerProperty::SetDither(bool Value) { SetBool(FDither, Value, TZNGStreamerOption::Dither); }
// The stored integer is in hundredths: 50 is raised to 100 and reaches the engine as 1.0, while
// the default 200 gives 2.0.
void TZNGStreamerProperty::SetEnvelope(int32_t Value) {
  SetInt(FEnvelope, std::clamp(Value, 100, 500), TZNGStreamerOption::Envelope);
}
void TZNGStreamerProperty::SetSharpen(int32_t Value) {
  SetInt(FSharpen, std::clamp(Value, 0, 100), TZNGStreamerOption::Sharpen);
}
void TZNGStreamerProperty::SetSharpness(int32_t Value) {
  SetInt(FSharpness, std::clamp(Value, 50, 150), TZNGStreamerOption::Sharpness);
}
void TZNGStreamerProperty::SetMethod(TZNGVideoScaleMethod Value) {
  if (FMethod == Value) return;
  FMethod = Value;
  Push(TZNGStreamerOption::Method);
}
// Pushed alone, a width goes to the engine's source format whatever UseVideoScale says. Changing
// width and then height on a playing engine restarts it twice.
void TZNGStreamerProperty::SetVideoWidth(int32_t Value) { SetInt(FVideoWidth, Value, TZNGStreamerOption::VideoWidth); }
void TZNGStreamerProperty::SetVideoHeight(int32_t Value) {
  SetInt(FVideoHeight, Value, TZNGStreamerOption::VideoHeight);
}
void TZNGStreamerProperty::SetLaunchString(const std::string& Value) {
  SetText(FLaunchString, Value, TZNGStreamerOption::LaunchString);
}
void TZNGStreamerProperty::SetLaunchStringMiddle(const std::string& Value) {
  SetText(FLaunchStringMiddle, Value, TZNGStreamerOption::LaunchStringMiddle);
}

// ---------------------------------------------------------------------------------------------
// TZNFFMpegRemuxProperty
// ---------------------------------------------------------------------------------------------

TZNFFMpegRemuxProperty::TZNFFMpegRemuxProperty(TZNFFMpegProperty* AOwner, int32_t AIndex)
    : FOwner(AOwner), FIndex(AIndex) {}

// FOwner stays as it was along with the index, so the copy still belongs to its own slot.
void TZNFFMpegRemuxProperty::Assign(vcl::TPersistent* Source) {
  if (auto* src = dynamic_cast<TZNFFMpegRemuxProperty*>(Source)) {
    FActive = src->FActive;
    FFileName = src->FFileName;
    return;
  }
  vcl::TPersistent::Assign(Source);
}

// The camera is told the slot number, not the value, so the field has to be stored before
// UpdateFFmpeg runs. Changing both the flag and the file name notifies the camera twice.
void TZNFFMpegRemuxProperty::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  UpdateFFmpeg();
}

void TZNFFMpegRemuxProperty::SetFileName(const std::string& Value) {
  if (FFileName == Value) return;
  FFileName = Value;
  UpdateFFmpeg();
}

void TZNFFMpegRemuxProperty::AssignToFFmpegObject(TZNXFFMPEG* Engine) const {
  if (Engine) AssignToFFmpegEngine(*Engine);
}

// IsLocked is not consulted here, so BeginUpdate does not hold back remux changes. A missing owner
// or camera ends the call quietly, and the value stays stored for the next engine.
void TZNFFMpegRemuxProperty::UpdateFFmpeg() {
  IZNCamEngineOptionsOwner* camera = FOwner ? FOwner->GetParent() : nullptr;
  if (!camera) return;
  switch (camera->GetDeviceType()) {
    case zndtFile:
      camera->UpdateFilePlayerRemux(FIndex);
      break;
    case zndtIPCamera:
    case zndtRTSP:
    case zndtHTTP:
      camera->UpdateStreamThreadsRemux(FIndex);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// TZNFFMpegProperty
// ---------------------------------------------------------------------------------------------

TZNFFMpegProperty::TZNFFMpegProperty(IZNCamEngineOptionsOwner* ACamera)
    : FRemuxing(std::make_unique<TZNFFMpegRemuxProperty>(this, 0)),
      FRemuxing2(std::make_unique<TZNFFMpegRemuxProperty>(this, 1)),
      Parent(ACamera) {}

// The custom list and both remux targets are freed here, so pointers obtained from their getters
// must not outlive this object.
TZNFFMpegProperty::~TZNFFMpegProperty() = default;

// The lock counter and Parent are not copied. Since no setter is called, a playing stream keeps
// its old options until something restarts it.
void TZNFFMpegProperty::Assign(vcl::TPersistent* Source) {
  auto* src = dynamic_cast<TZNFFMpegProperty*>(Source);
  if (!src) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  // Without this check, assigning an object to itself would go on to copy its custom list onto
  // itself.
  if (src == this) return;
  FProbeSize = src->FProbeSize;
  FUseFFMpeg = src->FUseFFMpeg;
  FVideo = src->FVideo;
  FAudio = src->FAudio;
  FTcpNodelay = src->FTcpNodelay;
  FOverrunNonfatal = src->FOverrunNonfatal;
  FUseVideoScale = src->FUseVideoScale;
  FUseFFMpegProperty = src->FUseFFMpegProperty;
  FFrameDrop = src->FFrameDrop;
  FNoDelay = src->FNoDelay;
  FThreads = src->FThreads;
  FMaxDelay = src->FMaxDelay;
  FSTimeout = src->FSTimeout;
  FRecvBufferSize = src->FRecvBufferSize;
  FUdpFifoBufferSize = src->FUdpFifoBufferSize;
  FTimeOut = src->FTimeOut;
  FVideoWidth = src->FVideoWidth;
  FVideoHeight = src->FVideoHeight;
  FRTSPFlags = src->FRTSPFlags;
  FRTSPTransport = src->FRTSPTransport;
  FVideoFilter = src->FVideoFilter;
  FDecodeAudioCodecName = src->FDecodeAudioCodecName;
  FDecodeVideoCodecName = src->FDecodeVideoCodecName;
  FVideoInputFormat = src->FVideoInputFormat;
  // The list is emptied rather than freed when the source has none, so a pointer handed out
  // earlier by GetCustomProperties stays valid.
  if (src->FCustomProperties)
    GetCustomProperties()->Assign(src->FCustomProperties.get());
  else if (FCustomProperties)
    FCustomProperties->Clear();
  FRemuxing->Assign(src->FRemuxing.get());
  FRemuxing2->Assign(src->FRemuxing2.get());
}

// Both parameters deduce the same T, so a setter must pass exactly the field's type. While locked
// the value is still stored and ResetFFMpeg returns at once, leaving the restart to EndUpdate.
template <typename T>
void TZNFFMpegProperty::Change(T& Field, const T& Value) {
  if (Field == Value) return;
  Field = Value;
  ResetFFMpeg();
}

void TZNFFMpegProperty::SetUseFFMpeg(bool Value) { Change(FUseFFMpeg, Value); }
void TZNFFMpegProperty::SetThreads(int32_t Value) { Change(FThreads, Value); }
void TZNFFMpegProperty::SetVideo(bool Value) { Change(FVideo, Value); }
void TZNFFMpegProperty::SetAudio(bool Value) { Change(FAudio, Value); }
void TZNFFMpegProperty::SetMaxDelay(int32_t Value) { Change(FMaxDelay, Value); }
void TZNFFMpegProperty::SetSTimeout(int32_t Value) { Change(FSTimeout, Value); }
void TZNFFMpegProperty::SetRecvBufferSize(int32_t Value) { Change(FRecvBufferSize, Value); }
void TZNFFMpegProperty::SetTcpNodelay(bool Value) { Change(FTcpNodelay, Value); }
void TZNFFMpegProperty::SetUdpFifoBufferSize(int32_t Value) { Change(FUdpFifoBufferSize, Value); }
void TZNFFMpegProperty::SetRTSPFlags(TZNRTSPFlags Value) { Change(FRTSPFlags, Value); }
void TZNFFMpegProperty::SetOverrunNonfatal(bool Value) { Change(FOverrunNonfatal, Value); }
void TZNFFMpegProperty::SetUseVideoScale(bool Value) { Change(FUseVideoScale, Value); }
void TZNFFMpegProperty::SetRTSPTransport(TZNProtocolsEx Value) { Change(FRTSPTransport, Value); }
void TZNFFMpegProperty::SetTimeOut(int32_t Value) { Change(FTimeOut, Value); }
void TZNFFMpegProperty::SetVideoWidth(int32_t Value) { Change(FVideoWidth, Value); }
void TZNFFMpegProperty::SetVideoHeight(int32_t Value) { Change(FVideoHeight, Value); }
void TZNFFMpegProperty::SetVideoFilter(TZNFFMpegFilter Value) { Change(FVideoFilter, Value); }
// The explicit template argument is needed because 32 is an int and Value is 64-bit. A call with
// 10 stores 32; a later call with 0 also becomes 32 and causes no restart.
void TZNFFMpegProperty::SetProbeSize(int64_t Value) { Change(FProbeSize, std::max<int64_t>(Value, 32)); }
void TZNFFMpegProperty::SetFrameDrop(bool Value) { Change(FFrameDrop, Value); }
void TZNFFMpegProperty::SetUseFFMpegProperty(bool Value) { Change(FUseFFMpegProperty, Value); }
void TZNFFMpegProperty::SetDecodeAudioCodecName(const std::string& Value) { Change(FDecodeAudioCodecName, Value); }
void TZNFFMpegProperty::SetDecodeVideoCodecName(const std::string& Value) { Change(FDecodeVideoCodecName, Value); }
void TZNFFMpegProperty::SetVideoInputFormat(const std::string& Value) { Change(FVideoInputFormat, Value); }
void TZNFFMpegProperty::SetNoDelay(bool Value) { Change(FNoDelay, Value); }

// This object keeps ownership. Building an engine also calls this method, so the list exists
// afterwards even if nobody set one. Lines edited through the pointer are not noticed here and
// reach the next engine built.
vcl::TStringList* TZNFFMpegProperty::GetCustomProperties() {
  if (!FCustomProperties) FCustomProperties = std::make_unique<vcl::TStringList>();
  return FCustomProperties.get();
}

// Passing nullptr invalidates any pointer obtained earlier from GetCustomProperties. Passing back
// the object's own list changes nothing, which avoids copying it onto itself.
void TZNFFMpegProperty::SetCustomProperties(vcl::TStringList* Value) {
  if (!Value) {
    FCustomProperties.reset();
    return;
  }
  if (Value == FCustomProperties.get()) return;
  GetCustomProperties()->Assign(Value);
}

// Copies the values into the existing target, so the caller keeps Value, and the target's address
// and index do not change. A running engine is not told.
void TZNFFMpegProperty::SetRemuxing(TZNFFMpegRemuxProperty* Value) { FRemuxing->Assign(Value); }
void TZNFFMpegProperty::SetRemuxing2(TZNFFMpegRemuxProperty* Value) { FRemuxing2->Assign(Value); }

// The numbers match the indexes given to the targets in the constructor, the same ones the camera
// receives when a slot is to be updated.
TZNFFMpegRemuxProperty* TZNFFMpegProperty::GetRemuxing(int32_t Index) const {
  switch (Index) {
    case 0: return FRemuxing.get();
    case 1: return FRemuxing2.get();
    default: return nullptr;
  }
}

void TZNFFMpegProperty::BeginUpdate() { ++FLockCounter; }

// An EndUpdate without a BeginUpdate is ignored, so the counter cannot go negative. The decrement
// must precede ResetFFMpeg, which does nothing while the counter is above zero. After two
// BeginUpdate calls the first EndUpdate leaves 1 and the second reaches 0 and restarts, even if no
// option changed in between.
void TZNFFMpegProperty::EndUpdate() {
  if (FLockCounter <= 0) return;
  if (--FLockCounter == 0) ResetFFMpeg();
}

void TZNFFMpegProperty::ResetFFMpeg() {
  if (IsLocked() || !Parent) return;
  if (!Parent->IsVideoPlaying() || !Parent->IsFFmpegAvailable()) return;
  // Abort returns without waiting, so the wait has to stand between it and the new start;
  // otherwise the stream could be started while the old one is still ending. The setter that led
  // here blocks for that time.
  Parent->Abort();
  Parent->WaitForVideoStream();
  Parent->PlayVideoStream();
}

// A null engine is skipped. Otherwise the values are copied in, so later changes here do not alter
// that engine's scalar options.
void TZNFFMpegProperty::AssignToFFmpegObject(TZNXFFMPEG* Engine) {
  if (Engine) AssignToFFmpegEngine(*Engine);
}
