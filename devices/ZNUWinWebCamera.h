#pragma once
// The web camera worker: a capture graph (capture source -> sample grabber -> null renderer) per
// selected device of the system's video input devices. It lists the devices into the process-wide
// device list, reads each device's capture modes, chooses the start-up mode, applies the frame
// rate, starts and stops the graph, converts every captured sample (RGB, YUV or Motion-JPEG) into
// a 32-bit frame on the streaming thread and hands it to the owner camera, and maps the property
// interface onto the device's camera-control and video-processing properties.
//
// Everything but the samples runs on the main thread, under the camera lock; a sample that finds
// the lock taken is dropped with error 17.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUImg.h"
#include "devices/ZNUCustomWebCam.h"
#include "devices/ZNUDSGrabber.h"

// Names of subtypes: "YUY2", "RGB24", "MJPEG" (MJPG), ...; Default for any other.
std::string SubTypeToString(const vcl::TGUID& SubType, const std::string& Default);
// With the default "Other".
std::string ConvertMediaSubTypeToString(const vcl::TGUID& SubType);
// With the GUID's registry text as the default.
std::string SubTypeName(const vcl::TGUID& SubType);
TZNColorModel SubTypeToColorModel(const vcl::TGUID& SubType);
// "VideoInfo", "VideoInfo2" or "Other".
std::string ConvertMediaFormatTypeString(const vcl::TGUID& FormatType);
// "(<format type name or GUID>, <subtype name>)".
std::string DescribeMediaType(const TAMMediaType& MediaType);
// The bitmap header of a video type (VideoInfo with at least 88 format bytes, VideoInfo2 with at
// least 112).
bool GetBitmapInfoHeader(const TAMMediaType& MediaType, dshow::TBitmapInfoHeader& Header);
bool IsCompatibleMode(const vcl::TGUID& FormatType);
// The seven fields that identify a mode (the index is not compared).
bool SameVideoMode(const TZNCamVideoMode& A, const TZNCamVideoMode& B);
// max(Round(10 000 000 / Rate), 1); 1 for a rate that is not above 0.
int64_t AvgTimePerFrameOf(double Rate);

struct TZNWebCamPropInfo {
  int32_t MinValue = 0;
  int32_t MaxValue = 0;
  int32_t Step = 0;
  int32_t DefaultValue = 0;
  int32_t Flags = 0;
};

enum TZNWebCamPropertyGroup : uint8_t { znwcpgUnknown, znwcpgCameraControl, znwcpgVideoProcAmp };

class TZNWebCam : public TZNCustomWebCam {
 public:
  explicit TZNWebCam(vcl::TObject* Owner);
  ~TZNWebCam() override;

  // ---- Devices ----
  void CreateVideoDeviceList() override;
  int32_t GetVideoDeviceCount() override;
  std::string GetVideoDeviceList(int32_t Index) override;
  std::string GetVideoDeviceIdList(int32_t Index) override;
  void FillVideoDeviceList(vcl::TStrings* List) override;
  void SetVideoDeviceIndex(int32_t Index) override;
  void SetVideoDevice(int32_t Index) override;

  // ---- Modes ----
  int32_t GetCamVideoModeCount() override;
  bool GetCamVideoMode(int32_t Index, TZNCamVideoMode& Mode) override;
  bool GetCamCurrentVideoMode(TZNCamVideoMode& Mode) override;
  int32_t GetCamVideoModeIndex() override;
  bool SetCamVideoMode(int32_t Index) override;
  int32_t GetRealVideoModeIndex(int32_t Index);

  // ---- Resolution and rate ----
  void SetVideoResolution(TZNVideoResolution Value) override;
  // A negative rate is refused (the rate stays).
  void SetFramePerSec(const double& Rate) override;
  void SetParamFramePerSec(double Rate);
  void SetVideoResolutionOnStart(TZNVideoResolution Resolution);
  int32_t GetIndexByVideoResolutionOnStart(TZNVideoResolution Resolution);
  TZNVideoResolution GetVideoResolutionByIndex(int32_t Index);

  // ---- Playing ----
  void PlayVideoStream() override;
  void Stop() override;
  bool IsVideoPlaying() override;
  void DestroyVideoDevice() override;

  // ---- Properties ----
  TZNWebCamProperties GetAvailableProperties() override;
  int32_t GetPropertyValue(TZNWebCamProperty Prop) override;
  void SetPropertyValue(TZNWebCamProperty Prop, int32_t Value) override;
  bool GetPropertyAutoMode(TZNWebCamProperty Prop) override;
  void SetPropertyAutoMode(TZNWebCamProperty Prop, bool Value) override;
  void GetPropertyRange(TZNWebCamProperty Prop, int32_t& MinValue, int32_t& MaxValue, int32_t& Step,
                        int32_t& Flags) override;
  int32_t GetPropertyDefaultValue(TZNWebCamProperty Prop) override;
  static TZNWebCamPropertyGroup GetPropertyGroup(TZNWebCamProperty Prop);

  // ---- Without effect ----
  void SetFlipHorizontally(bool) override {}
  void SetFlipVertically(bool) override {}
  bool GetFlipHorizontally() override { return false; }
  bool GetFlipVertically() override { return false; }
  bool SetFlipHorizontallyFlipVertically(bool, bool) override { return false; }
  void SetQuality(TZNQualityType) override {}
  void SetFocusType(TZNCamFocus) override {}
  void SetVideoMode(TZNVideoMode) override {}
  void GetVideoProperty() override {}

  // The grabber's callbacks, on the streaming thread.
  HRESULT SampleCB(double SampleTime, IMediaSample* Sample);
  void BufferCB(double, void*, int32_t) {}
  // The conversion step of SampleCB: the sample into the frame and on to the camera. The caller
  // holds the camera lock (SampleCB does) or is the only thread using the worker.
  HRESULT ProcessWebCamSample(IMediaSample* Sample);

  // The graph's parts, for inspection.
  TZNFilterGraph* GetFilterGraph() const { return FilterGraph.get(); }
  std::string GetAlias() const { return FAlias; }

 protected:
  void Execute() override;

 private:
  bool ValidDevice() const;
  TZNXVideoDevice* SelectedDevice() const;
  void BuildGraph(int32_t DeviceIndex, TZNVideoResolution Resolution);
  TComPtr<dshow::IAMStreamConfig> StreamConfig();
  int32_t GetVideoModeCount();
  bool GetCamPAMT(int32_t Index, TAMMediaType*& MediaType);
  void GetDeviceVideoMode(int32_t Index, TZNCamVideoMode& Mode);
  void FillCamVideoMode(int32_t DeviceIndex);
  bool Set_CamVideoMode(int32_t Index);
  HRESULT ApplyRate(double Rate);
  // Sets AvgTimePerFrame for the stored rate and the sample sizes from the bitmap header.
  void PrepareFormat(TAMMediaType& Type, double Rate);
  void GiveGrabberTypeOf(const TAMMediaType& Type);
  bool CriticalResult(int32_t Code, const std::string& Argument);

  TComPtr<dshow::IAMCameraControl> GetIAMCameraControl();
  TComPtr<dshow::IAMVideoProcAmp> GetIAMVideoProcAmp();
  dshow::TComPtr<dshow::IAMPropertyControl> ControlFor(TZNWebCamProperty Prop);
  template <class I>
  TComPtr<I> FindControl(int32_t MissingError);
  void UpdateGroup(dshow::IAMPropertyControl* Control, int32_t First, int32_t Last, bool& Initialized);
  // Checks the property, then reads value and flags from its group's interface; False without one.
  bool ReadProperty(TZNWebCamProperty Prop, int32_t& Value, int32_t& Flags);
  void UpdateCamControlProperties();
  void UpdateVideoProcAmpProperties();
  void CheckAvailableProperty(TZNWebCamProperty Prop);
  static void CheckPropAccessResult(HRESULT hr);

  TZNWebCamProperties FAvailableProperties;
  std::array<TZNWebCamPropInfo, cZNWebCamPropertyCount> FWebCamPropInfos{};
  bool FCamControlPropInitialized = false;
  bool FVideoProcAmpPropInitialized = false;
  TZNCriticalSection FCriticalSection;  // the camera lock
  std::vector<TComPtr<dshow::IMoniker>> MArray;
  TComPtr<IBaseFilter> NullRenderer;
  std::unique_ptr<TZNFilterGraph> FilterGraph;
  std::unique_ptr<TZNFilter> VideoCaptureFilter;
  std::unique_ptr<TZNSampleGrabber> SampleGrabber;
  bool IsSetResolution = false;
  HRESULT hInit = dshow::E_FAIL;
  std::unique_ptr<TZNImageWrapper> DevImg;  // streaming thread, under the camera lock
};
