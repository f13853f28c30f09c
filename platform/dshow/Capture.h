#pragma once
// The capture engines behind the graph layer's capture sources: one table per engine, listed in
// one place (Capture.cpp). Each engine enumerates its devices (friendly name and device path),
// opens one, lists its formats, configures one, reads and writes its controls and delivers
// samples on a streaming thread of its own.
//
//   V4L2       the system's /dev/video* devices (through a replaceable system-call table)
//   GStreamer  the sources the application lists (a pipeline fragment each, e.g. videotestsrc)
//   Virtual    devices that tests describe and drive

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/DShow.h"

namespace dshow {

struct TCaptureDeviceInfo {
  std::string FriendlyName;
  std::string DevicePath;
};

// One capture format: a subtype at one size with its frame intervals (100-ns units).
struct TCaptureFormat {
  TGUID SubType{};
  TGUID FormatType = FORMAT_VideoInfo;
  int32_t Width = 0;
  int32_t Height = 0;  // positive; RGB rows arrive bottom-up as bitmaps store them
  uint16_t BitCount = 0;
  int64_t DefaultInterval = 333333;
  int64_t MinInterval = 333333;
  int64_t MaxInterval = 10000000;
};

// The four-character code a bitmap header carries for a subtype (0 for the RGB ones), and the
// bits per pixel of the subtype (0 when unknown).
uint32_t SubTypeCompression(const TGUID& SubType);
uint16_t SubTypeBitCount(const TGUID& SubType);
// The bytes of one frame of the format (0 for compressed subtypes).
uint32_t FrameBytes(const TCaptureFormat& Format);
// The media type of a format at a frame interval (task-allocated format block).
TAMMediaType MakeMediaType(const TCaptureFormat& Format, int64_t Interval);

enum TControlGroup : uint8_t { cgCameraControl, cgVideoProcAmp };

struct TControlRange {
  int32_t Min = 0;
  int32_t Max = 0;
  int32_t Step = 1;
  int32_t Default = 0;
  int32_t Flags = 0;  // 1 automatic, 2 manual
};

// Called on the streaming thread with each sample: its bytes and its time (100-ns units).
using TSampleSink = std::function<void(const uint8_t* Data, size_t Size, int64_t Time)>;
// Called on the streaming thread when the device stops delivering by itself (an error, the end).
using TStreamEndSink = std::function<void(HRESULT Reason)>;

class ICaptureDevice {
 public:
  virtual ~ICaptureDevice() = default;
  virtual std::vector<TCaptureFormat> Formats() = 0;
  // Selects format Index of Formats() at Interval; S_OK or a refusal. Only while stopped.
  virtual HRESULT SetFormat(size_t Index, int64_t Interval) = 0;
  // The group's controls exist at all (the device answers the interface).
  virtual bool HasControls(TControlGroup Group) = 0;
  virtual HRESULT GetRange(TControlGroup Group, int32_t Property, TControlRange& Range) = 0;
  virtual HRESULT Get(TControlGroup Group, int32_t Property, int32_t& Value, int32_t& Flags) = 0;
  virtual HRESULT Set(TControlGroup Group, int32_t Property, int32_t Value, int32_t Flags) = 0;
  // Starts delivering samples of the selected format. Stop returns once no sink call is running
  // and none will follow.
  virtual HRESULT Start(TSampleSink Sink, TStreamEndSink End) = 0;
  virtual HRESULT Stop() = 0;
};

struct TCaptureEngine {
  const char* Name;
  // The device paths of this engine begin with this prefix.
  const char* PathPrefix;
  void (*Enumerate)(std::vector<TCaptureDeviceInfo>& Devices);
  std::unique_ptr<ICaptureDevice> (*Open)(const std::string& DevicePath);
};

// The engines, in enumeration order; null-terminated.
const TCaptureEngine* const* CaptureEngines();
// Every engine's devices in engine order.
std::vector<TCaptureDeviceInfo> EnumerateCaptureDevices();
// The device of that path, opened by its engine; null when no engine has it.
std::unique_ptr<ICaptureDevice> OpenCaptureDevice(const std::string& DevicePath);

// ---- The virtual engine -----------------------------------------------------------------------------

namespace virt {

struct TVirtualControl {
  TControlGroup Group = cgVideoProcAmp;
  int32_t Property = 0;
  TControlRange Range;
  int32_t Value = 0;
  int32_t Flags = cPropFlagsManual;
};

// What a test describes. Frame fills the bytes of frame number N for the format (sized to
// FrameBytes for raw formats; any size for compressed ones); without it frames are mid-grey.
struct TVirtualDevice {
  std::string FriendlyName;
  std::string DevicePath;  // must begin with "virtual:"
  std::vector<TCaptureFormat> Formats;
  std::vector<TVirtualControl> Controls;
  bool CameraControl = true;   // answers the camera-control interface
  bool VideoProcAmp = true;    // answers the video-processing interface
  std::vector<size_t> RefusedFormats;  // SetFormat of these indexes fails
  HRESULT StartResult = S_OK;
  HRESULT StopResult = S_OK;
  // Frames stop after this many (0: no limit); the stream then ends with S_OK.
  uint64_t FrameLimit = 0;
  std::function<void(const TCaptureFormat& Format, uint64_t N, std::vector<uint8_t>& Bytes)> Frame;
};

// What the device went through, for tests to read.
struct TVirtualState {
  int32_t SelectedFormat = -1;
  int64_t Interval = 0;
  bool Streaming = false;
  uint64_t FramesSent = 0;
  int32_t Starts = 0;
  int32_t Stops = 0;
  std::vector<TVirtualControl> Controls;
};

// Adds (or replaces, by path) a device.
void AddDevice(const TVirtualDevice& Device);
void RemoveDevice(const std::string& DevicePath);
void ClearDevices();
// A copy of the device's state; false for an unknown path.
bool GetState(const std::string& DevicePath, TVirtualState& State);

}  // namespace virt

// ---- The GStreamer engine ---------------------------------------------------------------------------

namespace gst {

struct TGStreamerSource {
  std::string FriendlyName;
  // A pipeline fragment that produces raw video, e.g. "videotestsrc pattern=smpte".
  std::string Launch;
  // Empty: YUY2, NV12, I420, RGB24 and MJPG at 640x480 and 1280x720, 30 frames per second.
  std::vector<TCaptureFormat> Formats;
};

// Replaces the listed sources; their paths are "gst:0", "gst:1", ...
void SetSources(const std::vector<TGStreamerSource>& Sources);
// GStreamer could be loaded (libgstreamer-1.0.so.0 and libgstapp-1.0.so.0).
bool Available();

}  // namespace gst

// ---- The V4L2 engine --------------------------------------------------------------------------------

namespace v4l2 {

// The system calls the engine makes; tests replace them to simulate a device.
struct TSystemCalls {
  // The device nodes to look at, e.g. "/dev/video0".
  std::vector<std::string> (*ListNodes)();
  int (*Open)(const char* Path, int Flags);
  int (*Close)(int Fd);
  int (*Ioctl)(int Fd, unsigned long Request, void* Arg);
  void* (*Mmap)(void* Addr, size_t Length, int Prot, int Flags, int Fd, long Offset);
  int (*Munmap)(void* Addr, size_t Length);
  // Waits up to TimeoutMs for a buffer to be ready: > 0 ready, 0 time-out, < 0 error.
  int (*WaitReadable)(int Fd, int TimeoutMs);
};

// Installs the calls (nullptr: the system's); returns the ones they replace.
TSystemCalls SetSystemCalls(const TSystemCalls* Calls);

// The subtype of a V4L2 pixel format; GUID_NULL for one without a subtype.
TGUID SubTypeOfPixelFormat(uint32_t PixelFormat);
// The camera-control or video-processing property a V4L2 control id stands for: true with the
// group and the property number.
bool PropertyOfControl(uint32_t ControlId, TControlGroup& Group, int32_t& Property);

}  // namespace v4l2

}  // namespace dshow
