// The web camera worker over the capture graph.

#include "devices/ZNUWinWebCamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/ZNUCustomBase.h"
#include "core/ZNUFormatInfo.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUStr.h"
#include "core/ZNUYUVToRGB.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"

using namespace dshow;

// ---------------------------------------------------------------------------------------------
// Module routines
// ---------------------------------------------------------------------------------------------

namespace {

struct TSubTypeName {
  const TGUID* SubType;
  const char* Name;
  TZNColorModel Model;
};

// Gives names and colour models; an entry does not mean that samples of that subtype can be
// converted. AYUV, for example, is named here but has no entry in kYuvRoutes. MJPG gets zncmOther,
// the same model as an unknown subtype.
const TSubTypeName kSubTypes[] = {
    {&MEDIASUBTYPE_AYUV, "AYUV", zncmYV},         {&MEDIASUBTYPE_YUY2, "YUY2", zncmYV},
    {&MEDIASUBTYPE_UYVY, "UYVY", zncmYV},         {&MEDIASUBTYPE_IMC1, "IMC1", zncmYV},
    {&MEDIASUBTYPE_IMC2, "IMC2", zncmYV},         {&MEDIASUBTYPE_IMC3, "IMC3", zncmYV},
    {&MEDIASUBTYPE_IMC4, "IMC4", zncmYV},         {&MEDIASUBTYPE_YV12, "YV12", zncmYV},
    {&MEDIASUBTYPE_NV12, "NV12", zncmYV},         {&MEDIASUBTYPE_IYUV, "IYUV", zncmYV},
    {&MEDIASUBTYPE_I420, "I420", zncmYV},         {&MEDIASUBTYPE_Y211, "Y211", zncmYV},
    {&MEDIASUBTYPE_Y411, "Y411", zncmYV},         {&MEDIASUBTYPE_Y41P, "Y41P", zncmYV},
    {&MEDIASUBTYPE_YVU9, "YVU9", zncmYV},         {&MEDIASUBTYPE_YVYU, "YVYU", zncmYV},
    {&MEDIASUBTYPE_RGB1, "RGB1", zncmRGB},        {&MEDIASUBTYPE_RGB4, "RGB4", zncmRGB},
    {&MEDIASUBTYPE_RGB8, "RGB8", zncmRGB},        {&MEDIASUBTYPE_RGB565, "RGB565", zncmRGB},
    {&MEDIASUBTYPE_RGB555, "RGB555", zncmRGB},    {&MEDIASUBTYPE_RGB24, "RGB24", zncmRGB},
    {&MEDIASUBTYPE_RGB32, "RGB32", zncmRGB},      {&MEDIASUBTYPE_ARGB1555, "ARGB1555", zncmARGB},
    {&MEDIASUBTYPE_ARGB4444, "ARGB4444", zncmARGB}, {&MEDIASUBTYPE_ARGB32, "ARGB32", zncmARGB},
    {&MEDIASUBTYPE_MJPG, "MJPEG", zncmOther},
};

// Returns null for an unknown subtype, and the callers supply their own fallback. The pointer
// leads into the static table and must not be freed.
const TSubTypeName* FindSubType(const TGUID& SubType) {
  for (const TSubTypeName& s : kSubTypes)
    if (*s.SubType == SubType) return &s;
  return nullptr;
}

}  // namespace

std::string SubTypeToString(const TGUID& SubType, const std::string& Default) {
  const TSubTypeName* s = FindSubType(SubType);
  return s != nullptr ? s->Name : Default;
}

std::string ConvertMediaSubTypeToString(const TGUID& SubType) { return SubTypeToString(SubType, "Other"); }

std::string SubTypeName(const TGUID& SubType) { return SubTypeToString(SubType, GUIDToStringA(SubType)); }

TZNColorModel SubTypeToColorModel(const TGUID& SubType) {
  const TSubTypeName* s = FindSubType(SubType);
  return s != nullptr ? s->Model : zncmOther;
}

std::string ConvertMediaFormatTypeString(const TGUID& FormatType) {
  if (FormatType == FORMAT_VideoInfo) return "VideoInfo";
  if (FormatType == FORMAT_VideoInfo2) return "VideoInfo2";
  return "Other";
}

std::string DescribeMediaType(const TAMMediaType& MediaType) {
  std::string format = ConvertMediaFormatTypeString(MediaType.formattype);
  if (format == "Other") format = GUIDToStringA(MediaType.formattype);
  return "(" + format + ", " + SubTypeName(MediaType.subtype) + ")";
}

bool GetBitmapInfoHeader(const TAMMediaType& MediaType, TBitmapInfoHeader& Header) {
  return ReadBitmapHeader(MediaType, Header);
}

// Modes with another format block, VideoInfo2 included, are left out of the device's mode list.
// That is why a list position can differ from the driver's capability index.
bool IsCompatibleMode(const TGUID& FormatType) { return FormatType == FORMAT_VideoInfo; }

// Index is left out of the comparison, because the current mode read from the driver carries -1
// there and would otherwise match nothing.
bool SameVideoMode(const TZNCamVideoMode& A, const TZNCamVideoMode& B) {
  return A.Width == B.Width && A.Height == B.Height && A.ColorDepth == B.ColorDepth && A.ColorModel == B.ColorModel &&
         A.VideoFormat == B.VideoFormat && A.majortype == B.majortype && A.subtype == B.subtype &&
         A.formattype == B.formattype;
}

// Converts frames per second to a frame time in 100 ns units: 30 gives 10000000 / 30, rounded to
// 333333. The negated test also catches NaN, which returns 1 like zero and negative rates. Very
// small rates are capped before the cast, which would overflow, and very high ones are raised to
// 1.
int64_t AvgTimePerFrameOf(double Rate) {
  if (!(Rate > 0)) return 1;
  const double t = std::nearbyint(10000000.0 / Rate);
  if (t >= 9.0e18) return INT64_MAX;
  return std::max<int64_t>(static_cast<int64_t>(t), 1);
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

TZNWebCam::TZNWebCam(vcl::TObject* Owner) : TZNCustomWebCam(Owner) {
  // A negative result means COM could not be started; CreateVideoDeviceList, BuildGraph and
  // DestroyVideoDevice then return early. Success must be balanced by CoUninitialize in the
  // destructor.
  hInit = CoInitialize();
  FilterGraph = std::make_unique<TZNFilterGraph>(nullptr);
  VideoCaptureFilter = std::make_unique<TZNFilter>(nullptr);
  SampleGrabber = std::make_unique<TZNSampleGrabber>(nullptr);
  VideoCaptureFilter->SetFilterGraph(FilterGraph.get());
  SampleGrabber->SetFilterGraph(FilterGraph.get());
  SampleGrabber->OnSample = [this](vcl::TObject*, double Time, IMediaSample* Sample) { return SampleCB(Time, Sample); };
  SampleGrabber->OnBuffer = [this](vcl::TObject*, double Time, void* Buffer, int32_t Len) { BufferCB(Time, Buffer, Len); };
  CreateEvent(false, false);
}

TZNWebCam::~TZNWebCam() {
  // The device goes first, so that no sample callback runs while the thread ends and DevImg is
  // freed. Monikers are COM objects and must be released before CoUninitialize, hence the explicit
  // clear below.
  DestroyVideoDevice();
  TerminateAndWait();
  DevImg.reset();
  if (hInit >= 0) {
    MArray.clear();
    CoUninitialize();
  }
}

void TZNWebCam::Execute() { RunCommandLoop(); }

// ---------------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------------

void TZNWebCam::CreateVideoDeviceList() {
  if (hInit < 0) return;
  TZNSafeLock lock(FCriticalSection);
  TComPtr<ICreateDevEnum> devEnum;
  CoCreateInstance(CLSID_SystemDeviceEnum, devEnum);
  TComPtr<IEnumMoniker> monikers;
  // An empty device category yields no enumerator rather than an empty one. The lists are then
  // cleared and the method returns without an error.
  if (devEnum) devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers, 0);
  FVideoDeviceIndex = -1;
  if (VideoDevices != nullptr) VideoDevices->Clear();
  MArray.clear();
  if (!monikers) return;
  TComPtr<IMoniker> m;
  while (monikers->Next(m) == S_OK) {
    // MArray and VideoDevices must stay parallel, because BuildGraph uses one index for both. A
    // device whose name cannot be read is therefore still added, with an empty name.
    MArray.push_back(m);
    std::string name, path;
    if (m->ReadProperty("FriendlyName", name) != S_OK) name.clear();
    if (m->ReadProperty("DevicePath", path) != S_OK) path.clear();
    if (VideoDevices != nullptr) VideoDevices->AddVideoDevice(name, path);
  }
}

int32_t TZNWebCam::GetVideoDeviceCount() { return VideoDevices != nullptr ? VideoDevices->GetVideoDeviceCount() : -1; }

std::string TZNWebCam::GetVideoDeviceList(int32_t Index) {
  if (VideoDevices == nullptr || Index < 0 || Index >= VideoDevices->GetVideoDeviceCount()) return {};
  return VideoDevices->GetVideoDeviceList(Index)->DeviceName;
}

std::string TZNWebCam::GetVideoDeviceIdList(int32_t Index) {
  if (VideoDevices == nullptr || Index < 0 || Index >= VideoDevices->GetVideoDeviceCount()) return {};
  return VideoDevices->GetVideoDeviceList(Index)->DeviceId;
}

void TZNWebCam::FillVideoDeviceList(vcl::TStrings* List) {
  if (List == nullptr) return;
  List->Clear();
  for (int32_t i = 0; i < std::max(GetVideoDeviceCount(), 0); ++i) List->Add(GetVideoDeviceList(i));
}

// Too large an index selects the last device: 5 with two devices becomes 1. With no device the
// result is negative, which BuildGraph refuses.
void TZNWebCam::SetVideoDeviceIndex(int32_t Index) { SetVideoDevice(std::min(Index, GetVideoDeviceCount() - 1)); }

void TZNWebCam::SetVideoDevice(int32_t Index) {
  BuildGraph(Index, FVideoResolution);
  // The cached property ranges belong to the former device; clearing the flags makes the next
  // property call query them again.
  FCamControlPropInitialized = false;
  FVideoProcAmpPropInitialized = false;
}

bool TZNWebCam::ValidDevice() const {
  const int32_t i = FVideoDeviceIndex.load();
  return i >= 0 && VideoDevices != nullptr && i < VideoDevices->GetVideoDeviceCount();
}

TZNXVideoDevice* TZNWebCam::SelectedDevice() const {
  return ValidDevice() ? VideoDevices->GetVideoDeviceList(FVideoDeviceIndex.load()) : nullptr;
}

// Connects the chosen camera to the sample grabber and a null renderer. Playback is stopped first
// and resumed at the end only if the build succeeded. Resolution and rate are set before
// RenderStream connects the pins, because the connection uses the format then in force.
void TZNWebCam::BuildGraph(int32_t DeviceIndex, TZNVideoResolution Resolution) {
  FAlias.clear();
  if (hInit < 0 || DeviceIndex < 0 || DeviceIndex >= static_cast<int32_t>(MArray.size()) || !FilterGraph) return;
  if (FBeginOperation && GetZNCamera() != nullptr) FBeginOperation(GetZNCamera(), zndoInit);
  const bool wasPlaying = IsVideoPlaying();
  if (wasPlaying) Stop();
  bool built = false;
  {
    TZNSafeLock lock(FCriticalSection);
    // The destructor sends the end notice that matches the begin notice above, on each way out of
    // the block. Being declared after the lock, it runs before the lock is released.
    struct TDone {
      TZNWebCam* Self;
      ~TDone() {
        if (Self->FDoneOperation && Self->GetZNCamera() != nullptr) Self->FDoneOperation(Self->GetZNCamera(), zndoInit);
      }
    } done{this};
    try {
      FilterGraph->ClearGraph();
    } catch (const std::exception&) {
      // A graph that cannot be taken apart is replaced below.
    }
    FilterGraph->SetActive(false);
    NullRenderer = nullptr;
    // The moniker selects the camera and is changed while the graph is inactive. FillCamVideoMode
    // has to come later, because it asks this capture filter for its formats.
    VideoCaptureFilter->GetBaseFilter()->SetMoniker(MArray[static_cast<size_t>(DeviceIndex)].Get());
    FilterGraph->SetActive(true);
    try {
      FillCamVideoMode(DeviceIndex);
      // The grabber starts with the type of the first listed mode; the resolution and rate calls
      // below may replace it. An exception here ends the build with error 6.
      const TZNCamVideoMode first = VideoDevices->GetVideoDeviceList(DeviceIndex)->GetVideoModeList(0);
      ZNUDSGrabber::TZNMediaType* t = SampleGrabber->GetMediaType();
      t->ResetFormatBuffer();
      t->SetMajorType(first.majortype);
      t->SetSubType(first.subtype);
      t->SetFormatType(first.formattype);
      SampleGrabber->UpdateMediaType();
    } catch (const std::exception&) {
      DoErrorSetCode(6, true);
      return;
    }
    // Set before the graph is complete, because SetVideoResolutionOnStart finds the device through
    // this index. If RenderStream fails, it goes back to -1.
    FVideoDeviceIndex = DeviceIndex;
    SetVideoResolutionOnStart(Resolution);
    SetParamFramePerSec(FFramePerSec);
    try {
      // The null renderer ends the stream and discards the frames; the grabber has passed them on
      // by then, and no video window opens.
      if (FAILED(CoCreateInstance(CLSID_NullRenderer, NullRenderer)) || !NullRenderer) {
        DoErrorSetCode(3, true);
        return;
      }
      if (FAILED(FilterGraph->GetGraphBuilder()->AddFilter(NullRenderer.Get(), "NullRender"))) {
        DoErrorSetCode(5, true);
        return;
      }
    } catch (const std::exception&) {
      return;
    }
    const HRESULT hr = FilterGraph->GetCaptureGraph()->RenderStream(
        &PIN_CATEGORY_PREVIEW, nullptr, VideoCaptureFilter->GetFilter().Get(), SampleGrabber->GetFilter().Get(),
        NullRenderer.Get());
    if (FAILED(hr)) {
      FVideoDeviceIndex = -1;
      DoErrorSetCode(4, true);
      return;
    }
    FVideoDeviceIndex = DeviceIndex;
    built = true;
  }
  if (wasPlaying && built) PlayVideoStream();
}

// ---------------------------------------------------------------------------------------------
// Modes
// ---------------------------------------------------------------------------------------------

TComPtr<IAMStreamConfig> TZNWebCam::StreamConfig() {
  TComPtr<IAMStreamConfig> config;
  if (!FilterGraph || FilterGraph->GetCaptureGraph() == nullptr || !VideoCaptureFilter->GetFilter()) return config;
  FindInterface(FilterGraph->GetCaptureGraph(), &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                VideoCaptureFilter->GetFilter().Get(), config);
  return config;
}

int32_t TZNWebCam::GetVideoModeCount() {
  TComPtr<IAMStreamConfig> config = StreamConfig();
  int32_t count = 0, size = 0;
  // The driver fills a caller's buffer of the size it reports, so a size other than
  // cStreamConfigCapsSize is refused. The count includes formats that FillCamVideoMode later
  // leaves out.
  if (!config || FAILED(config->GetNumberOfCapabilities(count, size)) || size != cStreamConfigCapsSize) return 0;
  return count;
}

// On success the caller owns MediaType and must release it with DeleteMediaType; on failure it is
// null.
bool TZNWebCam::GetCamPAMT(int32_t Index, TAMMediaType*& MediaType) {
  MediaType = nullptr;
  TComPtr<IAMStreamConfig> config = StreamConfig();
  int32_t count = 0, size = 0;
  if (!config || FAILED(config->GetNumberOfCapabilities(count, size)) || size != cStreamConfigCapsSize) return false;
  uint8_t caps[cStreamConfigCapsSize];
  if (config->GetStreamCaps(Index, MediaType, caps) != S_OK || MediaType == nullptr) {
    DeleteMediaType(MediaType);
    MediaType = nullptr;
    return false;
  }
  return true;
}

namespace {

void FillModeFrom(const TAMMediaType& t, TZNCamVideoMode& Mode) {
  TBitmapInfoHeader h;
  // biHeight is negative for top-down images, so the size is stored without its sign. Without a
  // bitmap header the size fields keep what the caller put there, which is -1 after EmptyMode.
  if (GetBitmapInfoHeader(t, h)) {
    Mode.ColorDepth = static_cast<uint8_t>(h.biBitCount);
    Mode.Width = std::abs(h.biWidth);
    Mode.Height = std::abs(h.biHeight);
  }
  Mode.ColorModel = SubTypeToColorModel(t.subtype);
  Mode.VideoFormat = ConvertMediaSubTypeToString(t.subtype);
  Mode.majortype = t.majortype;
  Mode.subtype = t.subtype;
  Mode.formattype = t.formattype;
}

TZNCamVideoMode EmptyMode(int32_t Index) {
  TZNCamVideoMode m;
  m.Index = Index;
  m.Width = -1;
  m.Height = -1;
  m.ColorDepth = 0;
  m.ColorModel = zncmOther;
  return m;
}

}  // namespace

void TZNWebCam::GetDeviceVideoMode(int32_t Index, TZNCamVideoMode& Mode) {
  Mode = EmptyMode(Index);
  TAMMediaType* t = nullptr;
  if (GetCamPAMT(Index, t)) {
    FillModeFrom(*t, Mode);
    Mode.Index = Index;
  }
  DeleteMediaType(t);
}

void TZNWebCam::FillCamVideoMode(int32_t DeviceIndex) {
  if (DeviceIndex < 0 || VideoDevices == nullptr || DeviceIndex >= VideoDevices->GetVideoDeviceCount()) return;
  TZNXVideoDevice* device = VideoDevices->GetVideoDeviceList(DeviceIndex);
  // A list that already has modes is reused. The formats come from the current capture filter, so
  // DeviceIndex must be the device that filter is set to.
  if (device->GetVideoModeCount() != 0) return;
  const int32_t count = GetVideoModeCount();
  for (int32_t i = 0; i < count; ++i) {
    TZNCamVideoMode mode;
    GetDeviceVideoMode(i, mode);
    // Each mode keeps its capability index. If capabilities 0 and 2 are VideoInfo and 1 is
    // VideoInfo2, the list holds two modes, with Index 0 and 2, and GetRealVideoModeIndex(1)
    // returns 2.
    if (IsCompatibleMode(mode.formattype)) device->AddVideoMode(mode);
  }
}

int32_t TZNWebCam::GetRealVideoModeIndex(int32_t Index) {
  TZNXVideoDevice* device = SelectedDevice();
  if (device == nullptr || Index < 0 || Index >= device->GetVideoModeCount()) return -1;
  return device->GetVideoModeList(Index).Index;
}

int32_t TZNWebCam::GetCamVideoModeCount() {
  if (!FilterGraph || FilterGraph->GetCaptureGraph() == nullptr || !ValidDevice()) return 0;
  FillCamVideoMode(FVideoDeviceIndex);
  return SelectedDevice()->GetVideoModeCount();
}

bool TZNWebCam::GetCamVideoMode(int32_t Index, TZNCamVideoMode& Mode) {
  if (!FilterGraph || FilterGraph->GetCaptureGraph() == nullptr) return false;
  if (Index < 0 || Index >= GetCamVideoModeCount()) return false;
  Mode = SelectedDevice()->GetVideoModeList(Index);
  return true;
}

bool TZNWebCam::GetCamCurrentVideoMode(TZNCamVideoMode& Mode) {
  TZNXVideoDevice* device = SelectedDevice();
  if (device == nullptr) return false;
  // A stored width of -1 means that nothing usable has been read yet, so the driver is asked
  // again. The method returns true even if that yields no format; Mode then has a width of -1.
  if (device->DeviceCurVideoMode.Width != -1) {
    Mode = device->DeviceCurVideoMode;
    return true;
  }
  TComPtr<IAMStreamConfig> config = StreamConfig();
  if (!config) {
    DoError(9, true);
    return false;
  }
  TAMMediaType* t = nullptr;
  TZNCamVideoMode mode = EmptyMode(-1);
  if (SUCCEEDED(config->GetFormat(t)) && t != nullptr && t->majortype == MEDIATYPE_Video) FillModeFrom(*t, mode);
  DeleteMediaType(t);
  device->DeviceCurVideoMode = mode;
  Mode = mode;
  return true;
}

int32_t TZNWebCam::GetCamVideoModeIndex() {
  TZNCamVideoMode current;
  if (!GetCamCurrentVideoMode(current)) return -1;
  TZNXVideoDevice* device = SelectedDevice();
  for (int32_t i = 0; i < device->GetVideoModeCount(); ++i)
    if (SameVideoMode(device->GetVideoModeList(i), current)) {
      // The return value is the list position, while the cached mode receives the driver's
      // capability index, which GetFormat does not supply.
      device->DeviceCurVideoMode.Index = GetRealVideoModeIndex(i);
      return i;
    }
  return -1;
}

void TZNWebCam::PrepareFormat(TAMMediaType& Type, double Rate) {
  WriteAvgTimePerFrame(Type, AvgTimePerFrameOf(Rate));
  TBitmapInfoHeader h;
  if (!GetBitmapInfoHeader(Type, h)) return;
  // The width is rounded up to a multiple of 4 pixels: 642 x 480 at 24 bits gives 644 * 480 * 24 /
  // 8 = 927360 bytes. The 64-bit arithmetic and the clamp keep a large result from wrapping in the
  // 32-bit size fields.
  const int64_t size = ((static_cast<int64_t>(h.biWidth) + 3) & ~int64_t{3}) * std::abs(static_cast<int64_t>(h.biHeight)) *
                       h.biBitCount / 8;
  const uint32_t clamped = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX));
  Type.lSampleSize = clamped;
  h.biSizeImage = clamped;
  WriteBitmapHeader(Type, h);
}

void TZNWebCam::GiveGrabberTypeOf(const TAMMediaType& Type) {
  ZNUDSGrabber::TZNMediaType* t = SampleGrabber->GetMediaType();
  t->SetMajorType(Type.majortype);
  t->SetSubType(Type.subtype);
  t->SetFormatType(Type.formattype);
  SampleGrabber->UpdateMediaType();
}

bool TZNWebCam::Set_CamVideoMode(int32_t Index) {
  if (!FilterGraph || FilterGraph->GetGraphBuilder() == nullptr || Index < 0) return false;
  TZNSafeLock lock(FCriticalSection);
  // With FAborting set, SampleCB drops samples while the format changes. The former value is
  // restored rather than false, because SetVideoResolution calls this with the flag already set
  // and still needs it.
  const bool aborting = FAborting.exchange(true);
  struct TRestore {
    std::atomic<bool>& Flag;
    bool Value;
    ~TRestore() { Flag = Value; }
  } restore{FAborting, aborting};
  const bool wasRunning = FilterGraph->State() == State_Running;
  if (wasRunning && !FilterGraph->Stop()) DoError(13, true);
  bool result = false;
  try {
    FillCamVideoMode(FVideoDeviceIndex);
    const int32_t c = GetRealVideoModeIndex(Index);
    // Index is a position in the filtered list, c the driver's capability index. This exception is
    // caught below and becomes error 7.
    if (c < 0) throw vcl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
    TComPtr<IAMStreamConfig> config = StreamConfig();
    int32_t count = 0, size = 0;
    TAMMediaType* t = nullptr;
    if (!config) {
      DoErrorSetCode(9, true);
    } else if (FAILED(config->GetNumberOfCapabilities(count, size)) || size != cStreamConfigCapsSize) {
      DoErrorSetCode(10, true);
    } else if (config->GetStreamCaps(c, t, nullptr) != S_OK || t == nullptr) {
      DeleteMediaType(t);
      t = nullptr;
      DoErrorSetCode(11, true);
    } else {
      PrepareFormat(*t, FFramePerSec);
      TZNCamVideoMode mode = EmptyMode(c);
      FillModeFrom(*t, mode);
      mode.Index = c;
      GiveGrabberTypeOf(*t);
      if (SUCCEEDED(config->SetFormat(*t))) {
        SelectedDevice()->DeviceCurVideoMode = mode;
        result = true;
      } else {
        DoErrorSetCode(8, true);
      }
      DeleteMediaType(t);
    }
  } catch (const std::exception&) {
    DoErrorSetCode(7, true);
  }
  if (wasRunning && !FilterGraph->Play()) {
    DoErrorSetCode(12, true);
    DoWhenVideoEnds_Sync();
  }
  return result;
}

bool TZNWebCam::SetCamVideoMode(int32_t Index) {
  if (!ValidDevice()) return false;
  const int32_t previous = GetCamVideoModeIndex();
  if (Index == previous) return true;
  if (Set_CamVideoMode(Index)) return true;
  // Tries to return to the former mode. If previous is -1, meaning no listed mode matched,
  // Set_CamVideoMode returns without doing anything.
  Set_CamVideoMode(previous);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Resolution and rate
// ---------------------------------------------------------------------------------------------

void TZNWebCam::SetVideoResolution(TZNVideoResolution Value) {
  if (Value == FVideoResolution) return;
  if (FVideoDeviceIndex < 0 || !FilterGraph) return;
  // With the graph inactive the choice is just stored; SetVideoDevice later passes it to
  // BuildGraph.
  if (!FilterGraph->GetActive()) {
    FVideoResolution = Value;
    return;
  }
  int32_t w = 0, h = 0;
  GetSizeFromResolution(Value, w, h);
  if (w == 0) {
    FVideoResolution = znDefault;
    return;
  }
  if (!ValidDevice()) return;
  FAborting = true;
  const bool wasRunning = FilterGraph->State() == State_Running;
  if (wasRunning && !FilterGraph->Stop()) DoErrorSetCode(13, true);
  TZNXVideoDevice* device = SelectedDevice();
  FillCamVideoMode(FVideoDeviceIndex);
  const int32_t index = device->FindMostAppropriateVideoMode(w, h);
  // The mode is set with the stream stopped; SetCamVideoMode leaves it stopped.
  bool set = index >= 0 && SetCamVideoMode(index);
  // Mode 0 is the fallback if no suitable mode was found or it could not be set. The test of index
  // avoids trying mode 0 twice.
  if (!set && index != 0 && device->GetVideoModeCount() > 0) set = SetCamVideoMode(0);
  if (wasRunning && !FilterGraph->Play()) {
    DoErrorSetCode(12, true);
    DoWhenVideoEnds_Sync();
  }
  if (set) FVideoResolution = Value;
  FAborting = false;
}

void TZNWebCam::SetVideoResolutionOnStart(TZNVideoResolution Resolution) {
  if (IsSetResolution || !ValidDevice()) return;
  IsSetResolution = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{IsSetResolution};
  const int32_t found = GetIndexByVideoResolutionOnStart(Resolution);
  if (found >= 0 && found != GetCamVideoModeIndex()) Set_CamVideoMode(found);
}

int32_t TZNWebCam::GetIndexByVideoResolutionOnStart(TZNVideoResolution Resolution) {
  TZNXVideoDevice* device = SelectedDevice();
  if (device == nullptr) return -1;
  int32_t w = 0, h = 0;
  GetSizeFromResolution(Resolution, w, h);
  if (w <= 0) return -1;
  int32_t found = -1, fw = 0, fh = 0;
  // Picks a mode that fits inside the wanted size, moving to a later one only if it is larger in
  // both directions. For 640 x 480 and the list 160 x 120, 640 x 480, 640 x 360, 1280 x 720, mode
  // 0 is taken first and then replaced by 1; 640 x 360 is no wider and 1280 x 720 is too large.
  for (int32_t i = 0; i < device->GetVideoModeCount(); ++i) {
    const TZNCamVideoMode m = device->GetVideoModeList(i);
    if (m.Width > w || m.Height > h) continue;
    if (found < 0 || (m.Width > fw && m.Height > fh)) {
      found = i;
      fw = m.Width;
      fh = m.Height;
    }
  }
  return found;
}

TZNVideoResolution TZNWebCam::GetVideoResolutionByIndex(int32_t Index) {
  TZNCamVideoMode m;
  if (!GetCamVideoMode(Index, m)) return znDefault;
  for (TZNVideoResolution r : {zn160_120, zn320_240, zn640_480, zn1024_768, zn1280_720, zn1900_1280}) {
    int32_t w = 0, h = 0;
    GetSizeFromResolution(r, w, h);
    if (w == m.Width && h == m.Height) return r;
  }
  return znDefault;
}

void TZNWebCam::SetFramePerSec(const double& Rate) {
  if (Rate < 0 || std::isnan(Rate)) return;
  if (std::fabs(FFramePerSec - Rate) <= 0.00001) return;
  // A new rate changes the stream format, so an active graph is rebuilt below. Otherwise the rate
  // waits here for the next BuildGraph.
  FFramePerSec = Rate;
  if (FilterGraph && FilterGraph->GetActive()) {
    const bool wasPlaying = IsVideoPlaying();
    SetVideoDevice(FVideoDeviceIndex);
    if (wasPlaying) PlayVideoStream();
  }
}

void TZNWebCam::SetParamFramePerSec(double Rate) {
  if (!FilterGraph || !FilterGraph->GetActive()) return;
  if (ApplyRate(Rate) >= 0) FFramePerSec = Rate;
}

// Reads the current format, changes its rate and size fields and writes it back. S_OK also comes
// back when there is a stream configuration but no video format to change, so success does not
// prove that a rate was set.
HRESULT TZNWebCam::ApplyRate(double Rate) {
  HRESULT result = E_FAIL;
  if (FilterGraph->GetGraphBuilder() == nullptr) return result;
  TAMMediaType* t = nullptr;
  try {
    TComPtr<IAMStreamConfig> config = StreamConfig();
    result = config ? S_OK : E_NOINTERFACE;
    if (config && SUCCEEDED(config->GetFormat(t)) && t != nullptr && t->majortype == MEDIATYPE_Video) {
      TBitmapInfoHeader h;
      if (GetBitmapInfoHeader(*t, h)) {
        PrepareFormat(*t, Rate);
        GiveGrabberTypeOf(*t);
      }
      result = config->SetFormat(*t);
    }
  } catch (const std::exception&) {
    result = E_FAIL;
  }
  DeleteMediaType(t);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------------

void TZNWebCam::PlayVideoStream() {
  auto* owner = dynamic_cast<IZNFrameClockOwner*>(GetZNCamera());
  if (GetZNCamera() != nullptr && FilterGraph && FilterGraph->GetActive() && !FAborting) {
    // The start notice goes out before the graph runs, and a failed start sends the end notice to
    // match it. DoOnStartVideoStream_Sync follows only once Play has succeeded.
    DoWhenVideoStarts_Sync();
    bool ok = false;
    try {
      ok = FilterGraph->Play();
    } catch (const std::exception&) {
      ok = false;
    }
    if (ok) {
      DoOnStartVideoStream_Sync();
    } else {
      DoErrorSetCode(12, true);
      DoWhenVideoEnds_Sync();
    }
  } else if (owner != nullptr) {
    owner->CallClearLastFrame();
  }
}

void TZNWebCam::Stop() {
  if (!FilterGraph || FAborting) return;
  TZNSafeLock lock(FCriticalSection);
  FErrCode = 0;
  // Samples that arrive during the stop are dropped by SampleCB. The end notice goes out for an
  // active graph even if it was not running.
  FAborting = true;
  if (FilterGraph->GetActive()) {
    if (IsVideoPlaying() && !FilterGraph->Stop()) DoErrorSetCode(13, true);
    DoWhenVideoEnds_Sync();
  }
  FAborting = false;
  SetInternalCommand(znwcicNone);
}

bool TZNWebCam::IsVideoPlaying() { return FilterGraph && FilterGraph->State() == State_Running; }

void TZNWebCam::DestroyVideoDevice() {
  if (hInit < 0 || !FilterGraph) return;
  bool wasPlaying;
  {
    TZNSafeLock lock(FCriticalSection);
    wasPlaying = IsVideoPlaying();
    if (wasPlaying && !FilterGraph->Stop()) DoErrorSetCode(13, true);
    // Taking the graph down detaches the grabber's callback: no sample runs after this.
    FilterGraph->SetActive(false);
    FVideoDeviceIndex = -1;
    SampleGrabber->OnSample = nullptr;
    SampleGrabber->OnBuffer = nullptr;
  }
  if (wasPlaying) DoWhenVideoEnds_Sync();
  ZNXWait(100);
  TZNSafeLock lock(FCriticalSection);
  // The filters were given plain pointers to the graph, so they are detached before it is freed.
  // Afterwards the methods that test FilterGraph return early, and a second call of this one does
  // nothing.
  VideoCaptureFilter->SetFilterGraph(nullptr);
  SampleGrabber->SetFilterGraph(nullptr);
  FilterGraph.reset();
  NullRenderer = nullptr;
  SampleGrabber.reset();
  VideoCaptureFilter.reset();
}

// ---------------------------------------------------------------------------------------------
// Samples
// ---------------------------------------------------------------------------------------------

bool TZNWebCam::CriticalResult(int32_t Code, const std::string& Argument) {
  // On true the callers return E_FAIL to the graph; on false a sample that cannot be read is
  // dropped with S_OK and the stream goes on.
  return DoErrorEx(Code, {Argument}, false);
}

HRESULT TZNWebCam::SampleCB(double, IMediaSample* Sample) {
  if (FAborting || Terminated()) return S_OK;
  // This runs on the graph's streaming thread and must not wait for the lock: its holder may be
  // stopping the graph, and that waits for this callback to return.
  if (!FCriticalSection.TryEnter_()) return DoError(17, false) ? E_FAIL : S_OK;
  HRESULT hr;
  try {
    hr = ProcessWebCamSample(Sample);
  } catch (...) {
    // Exceptions must not escape into the graph that calls this, and catching them here also makes
    // sure that the lock is released.
    hr = E_FAIL;
  }
  FCriticalSection.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return hr;
}

namespace {
using TYuvConverter = bool (*)(const uint8_t*, size_t, uint32_t*, int32_t, int32_t, int32_t);
struct TYuvRoute {
  const TGUID* SubType;
  TYuvConverter Convert;
};
// Maps subtypes to converters; those with the same memory layout share a routine, as IYUV and I420
// do. A subtype that is neither here nor handled directly by ProcessWebCamSample leads to error
// 14.
const TYuvRoute kYuvRoutes[] = {
    {&MEDIASUBTYPE_YV12, YV12ToRGB}, {&MEDIASUBTYPE_YUYV, YUY2ToRGB}, {&MEDIASUBTYPE_YUY2, YUY2ToRGB},
    {&MEDIASUBTYPE_YVYU, YVYUToRGB}, {&MEDIASUBTYPE_UYVY, UYVYToRGB}, {&MEDIASUBTYPE_IYUV, I420ToRGB},
    {&MEDIASUBTYPE_I420, I420ToRGB}, {&MEDIASUBTYPE_NV12, NV12ToRGB},
};
}  // namespace

// Turns one camera sample into a bitmap and hands it to the camera component. The connected media
// type is read again for each sample, so a changed mode is picked up without extra state.
HRESULT TZNWebCam::ProcessWebCamSample(IMediaSample* Sample) {
  const int32_t size = Sample->GetActualDataLength();
  if (size <= 0) return S_OK;
  TAMMediaType t;
  // The media type owns a separately allocated format block, which this frees on each of the many
  // returns below.
  struct TFree {
    TAMMediaType& T;
    ~TFree() { FreeMediaTypeFields(T); }
  } freeType{t};
  if (!SampleGrabber || FAILED(SampleGrabber->GetSampleGrabber()->GetConnectedMediaType(t)))
    return CriticalResult(16, DescribeMediaType(t)) ? E_FAIL : S_OK;
  TBitmapInfoHeader h;
  if (!GetBitmapInfoHeader(t, h)) return CriticalResult(18, SubTypeName(t.subtype)) ? E_FAIL : S_OK;
  // A size above INT32_MAX turns negative in the cast. Like the 0 that uncompressed formats may
  // carry, it is replaced by a computed size: 640 x 480 at 24 bits gives 3 * 640 * 480 = 921600.
  // The result is just tested for being positive.
  int64_t imageSize = static_cast<int32_t>(h.biSizeImage);
  if (imageSize <= 0) imageSize = static_cast<int64_t>(h.biBitCount / 8) * h.biWidth * h.biHeight * h.biPlanes;
  if (imageSize <= 0) return CriticalResult(18, SubTypeName(t.subtype)) ? E_FAIL : S_OK;
  uint8_t* data = nullptr;
  if (FAILED(Sample->GetPointer(data)) || data == nullptr) return CriticalResult(19, SubTypeName(t.subtype)) ? E_FAIL : S_OK;

  auto* owner = dynamic_cast<IZNFrameClockOwner*>(GetZNCamera());
  if (owner == nullptr) return S_OK;
  const std::string name = SubTypeName(t.subtype);
  const int32_t width = h.biWidth;
  const int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;  // negative: top-down rows
  // The 64-bit product cannot wrap, and the limit of 268435456 pixels keeps the int32 product
  // width * height further down in range.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > 16384LL * 16384LL)
    return CriticalResult(15, name) ? E_FAIL : S_OK;
  try {
    if (!DevImg) DevImg = std::make_unique<TZNImageWrapper>();
    TZNXBitmap* frame = DevImg->GetBitmap();
    frame->SetSize(width, height);
    frame->ModifiedData = true;
    const TGUID& sub = t.subtype;
    bool converted = true;
    bool known = true;
    if (sub == MEDIASUBTYPE_RGB565 || sub == MEDIASUBTYPE_RGB555 || sub == MEDIASUBTYPE_RGB24 || sub == MEDIASUBTYPE_RGB32) {
      // The header gives 16 bits for RGB555 just as for RGB565, so 15 is passed to tell the two
      // apart.
      const int32_t bits = sub == MEDIASUBTYPE_RGB555 ? 15 : h.biBitCount;
      // A short sample must be caught before AssignFromDIB reads rows from it: 640 x 480 at 24
      // bits needs 1920 * 480 = 921600 bytes.
      const int64_t need = static_cast<int64_t>(GetDIBLineSize(bits, width)) * height;
      converted = size >= need;
      if (converted) frame->AssignFromDIB(bits, width, height, data, h.biHeight > 0, false);
    } else if (sub == MEDIASUBTYPE_MJPG) {
      vcl::TMemoryStream stream;
      stream.WriteBuffer(data, size);
      // Writing leaves the position at the end of the stream, so it is rewound before the loader
      // reads.
      stream.SetPosition(0);
      VclLoadImgFromStream(&stream, frame);
      if (frame->GetWidth() <= 0 || frame->GetHeight() <= 0) converted = false;
    } else {
      known = false;
      for (const TYuvRoute& r : kYuvRoutes)
        if (*r.SubType == sub) {
          known = true;
          converted = r.Convert(data, static_cast<size_t>(size), frame->ScanLine(0), width * height - 1, width, height);
          break;
        }
    }
    if (!known) {
      if (CriticalResult(14, name)) return E_FAIL;
    } else if (!converted) {
      // A sample shorter than its format needs is dropped.
      return CriticalResult(15, name) ? E_FAIL : S_OK;
    }
    owner->CamDrawImage(frame, 0);
  } catch (const std::exception&) {
    return CriticalResult(15, name) ? E_FAIL : S_OK;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------------------------

TZNWebCamPropertyGroup TZNWebCam::GetPropertyGroup(TZNWebCamProperty Prop) {
  // Properties 0 to 6 belong to the camera, 7 to 16 to the image. The boundary 7 is repeated in
  // DeviceNumber and the two group update methods, so these must change together.
  if (Prop < 7) return znwcpgCameraControl;
  if (Prop <= 16) return znwcpgVideoProcAmp;
  return znwcpgUnknown;
}

template <class I>
TComPtr<I> TZNWebCam::FindControl(int32_t MissingError) {
  TComPtr<I> control;
  if (!FilterGraph || FilterGraph->GetCaptureGraph() == nullptr) return control;
  FindInterface(FilterGraph->GetCaptureGraph(), &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                VideoCaptureFilter->GetFilter().Get(), control);
  if (!control) DoError(MissingError, true);
  return control;
}

TComPtr<IAMCameraControl> TZNWebCam::GetIAMCameraControl() { return FindControl<IAMCameraControl>(1); }
TComPtr<IAMVideoProcAmp> TZNWebCam::GetIAMVideoProcAmp() { return FindControl<IAMVideoProcAmp>(2); }

// Both groups are reached through one common interface, so the property methods need no case for
// the group. The result is empty if the camera lacks the interface.
TComPtr<IAMPropertyControl> TZNWebCam::ControlFor(TZNWebCamProperty Prop) {
  switch (GetPropertyGroup(Prop)) {
    case znwcpgCameraControl: return QueryInterface<IAMPropertyControl>(GetIAMCameraControl());
    case znwcpgVideoProcAmp: return QueryInterface<IAMPropertyControl>(GetIAMVideoProcAmp());
    default: return {};
  }
}

namespace {
// DirectShow numbers each group from 0: brightness, 7, becomes 0 and gain, 16, becomes 9, while
// zoom stays 3.
int32_t DeviceNumber(TZNWebCamProperty Prop) { return Prop < 7 ? Prop : Prop - 7; }
}  // namespace

// Reads the ranges of properties First to Last (device numbers from 0) once the group's interface
// answers; a property whose range query succeeds becomes available.
void TZNWebCam::UpdateGroup(IAMPropertyControl* Control, int32_t First, int32_t Last, bool& Initialized) {
  // Cleared first, so that properties of a former device do not survive if the interface is
  // missing. Initialized then stays false and the next call tries again.
  for (int32_t p = First; p <= Last; ++p) FAvailableProperties.Exclude(static_cast<TZNWebCamProperty>(p));
  if (Control == nullptr) return;
  for (int32_t p = First; p <= Last; ++p) {
    TZNWebCamPropInfo& i = FWebCamPropInfos[static_cast<size_t>(p)];
    if (Control->GetRange(p - First, i.MinValue, i.MaxValue, i.Step, i.DefaultValue, i.Flags) == S_OK)
      FAvailableProperties.Include(static_cast<TZNWebCamProperty>(p));
  }
  Initialized = true;
}

void TZNWebCam::UpdateCamControlProperties() {
  if (!FCamControlPropInitialized)
    UpdateGroup(GetIAMCameraControl().Get(), 0, 6, FCamControlPropInitialized);
}

void TZNWebCam::UpdateVideoProcAmpProperties() {
  if (!FVideoProcAmpPropInitialized)
    UpdateGroup(GetIAMVideoProcAmp().Get(), 7, cZNWebCamPropertyCount - 1, FVideoProcAmpPropInitialized);
}

TZNWebCamProperties TZNWebCam::GetAvailableProperties() {
  // The driver is asked until both groups are initialised; later calls return the cached set until
  // SetVideoDevice clears the flags.
  UpdateCamControlProperties();
  UpdateVideoProcAmpProperties();
  return FAvailableProperties;
}

void TZNWebCam::CheckAvailableProperty(TZNWebCamProperty Prop) {
  if (GetPropertyGroup(Prop) == znwcpgUnknown || !GetAvailableProperties().Contains(Prop))
    throw EZNMediaError(LoadResString(_znumsgErrorWebCamDoesNotSupportProperty));
}

void TZNWebCam::CheckPropAccessResult(HRESULT hr) {
  if (hr != S_OK) throw EZNMediaError(LoadResString(_znumsgErrorWebCamPropertyAccessError));
}

// Throws for an unsupported property or a failed read, but returns false with zeros if the control
// interface is missing. GetPropertyValue can therefore return 0 without a read.
bool TZNWebCam::ReadProperty(TZNWebCamProperty Prop, int32_t& Value, int32_t& Flags) {
  CheckAvailableProperty(Prop);
  TComPtr<IAMPropertyControl> control = ControlFor(Prop);
  Value = 0;
  Flags = 0;
  if (!control) return false;
  CheckPropAccessResult(control->Get(DeviceNumber(Prop), Value, Flags));
  return true;
}

int32_t TZNWebCam::GetPropertyValue(TZNWebCamProperty Prop) {
  int32_t value, flags;
  ReadProperty(Prop, value, flags);
  return value;
}

void TZNWebCam::SetPropertyValue(TZNWebCamProperty Prop, int32_t Value) {
  CheckAvailableProperty(Prop);
  TComPtr<IAMPropertyControl> control = ControlFor(Prop);
  if (!control) return;
  // Writing a value switches the property to manual mode; a caller that wants automatic mode has
  // to set it afterwards, as the form's DefaultClick and RestoreInitialValues do.
  CheckPropAccessResult(control->Set(DeviceNumber(Prop), Value, cPropFlagsManual));
}

bool TZNWebCam::GetPropertyAutoMode(TZNWebCamProperty Prop) {
  int32_t value, flags;
  return ReadProperty(Prop, value, flags) && flags == cPropFlagsAuto;
}

void TZNWebCam::SetPropertyAutoMode(TZNWebCamProperty Prop, bool Value) {
  int32_t value, flags;
  // The driver's Set takes value and mode together, so the current value is read first and written
  // back with the new mode.
  if (!ReadProperty(Prop, value, flags)) return;
  TComPtr<IAMPropertyControl> control = ControlFor(Prop);
  CheckPropAccessResult(control->Set(DeviceNumber(Prop), value, Value ? cPropFlagsAuto : cPropFlagsManual));
}

void TZNWebCam::GetPropertyRange(TZNWebCamProperty Prop, int32_t& MinValue, int32_t& MaxValue, int32_t& Step,
                                 int32_t& Flags) {
  CheckAvailableProperty(Prop);
  // The range comes from what UpdateGroup cached; the check above has made sure that the cache is
  // filled.
  const TZNWebCamPropInfo& i = FWebCamPropInfos[Prop];
  MinValue = i.MinValue;
  MaxValue = i.MaxValue;
  Step = i.Step;
  Flags = i.Flags;
}

int32_t TZNWebCam::GetPropertyDefaultValue(TZNWebCamProperty Prop) {
  CheckAvailableProperty(Prop);
  return FWebCamPropInfos[Prop].DefaultValue;
}
