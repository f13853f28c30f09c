// The V4L2 capture engine: the system's video capture nodes. Enumeration reads each node's
// capabilities (the card name is the friendly name, the node path the device path); a device's
// formats are its pixel formats with a subtype, at each discrete frame size and its frame
// intervals; capture uses memory-mapped streaming buffers on a thread of its own. Controls map
// onto the camera-control and video-processing properties, the automatic mode onto the matching
// *_AUTO controls. Every system call goes through a table that tests replace.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <thread>

#include "platform/dshow/Capture.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"

namespace dshow::v4l2 {

namespace {

// readdir returns names in no set order, so they are sorted to keep the device order stable. The
// sort is by text: /dev/video10 comes before /dev/video2. An unreadable /dev gives an empty list.
std::vector<std::string> SysListNodes() {
  std::vector<std::string> nodes;
  if (DIR* dir = opendir("/dev")) {
    while (dirent* e = readdir(dir))
      if (std::strncmp(e->d_name, "video", 5) == 0) nodes.push_back(std::string("/dev/") + e->d_name);
    closedir(dir);
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}
// O_CLOEXEC keeps child processes from inheriting the open device.
int SysOpen(const char* Path, int Flags) { return ::open(Path, Flags | O_CLOEXEC); }
int SysClose(int Fd) { return ::close(Fd); }
// Repeats a call that a signal interrupted. On failure errno is left from the last attempt, and
// Stream reads it, so a replacement for this call has to set errno as well.
int SysIoctl(int Fd, unsigned long Request, void* Arg) {
  int r;
  do r = ::ioctl(Fd, Request, Arg);
  while (r < 0 && errno == EINTR);
  return r;
}
void* SysMmap(void* Addr, size_t Length, int Prot, int Flags, int Fd, long Offset) {
  return ::mmap(Addr, Length, Prot, Flags, Fd, Offset);
}
int SysMunmap(void* Addr, size_t Length) { return ::munmap(Addr, Length); }
// Returns a positive number when the node is ready, 0 on timeout and a negative number on failure.
// poll also reports device errors as ready, which then surface in the following dequeue.
int SysWaitReadable(int Fd, int TimeoutMs) {
  pollfd p{Fd, POLLIN, 0};
  return ::poll(&p, 1, TimeoutMs);
}

const TSystemCalls kSystem{SysListNodes, SysOpen, SysClose, SysIoctl, SysMmap, SysMunmap, SysWaitReadable};
std::mutex gCallsLock;
TSystemCalls gCalls = kSystem;

// Hands out a copy, so system calls run without the lock and a device keeps the table it was
// opened with, even if SetSystemCalls installs another later.
TSystemCalls Calls() {
  std::lock_guard<std::mutex> lock(gCallsLock);
  return gCalls;
}

struct TPixelFormat {
  uint32_t Fourcc;
  const TGUID* SubType;
};
// Two pixel formats share RGB32, so a subtype does not identify its pixel format. That is why an
// open device also remembers the pixel format of each entry.
const TPixelFormat kPixelFormats[] = {
    {V4L2_PIX_FMT_YUYV, &MEDIASUBTYPE_YUY2},   {V4L2_PIX_FMT_UYVY, &MEDIASUBTYPE_UYVY},
    {V4L2_PIX_FMT_YVYU, &MEDIASUBTYPE_YVYU},   {V4L2_PIX_FMT_NV12, &MEDIASUBTYPE_NV12},
    {V4L2_PIX_FMT_YUV420, &MEDIASUBTYPE_I420}, {V4L2_PIX_FMT_YVU420, &MEDIASUBTYPE_YV12},
    {V4L2_PIX_FMT_MJPEG, &MEDIASUBTYPE_MJPG},  {V4L2_PIX_FMT_BGR24, &MEDIASUBTYPE_RGB24},
    {V4L2_PIX_FMT_BGR32, &MEDIASUBTYPE_RGB32}, {V4L2_PIX_FMT_XBGR32, &MEDIASUBTYPE_RGB32},
    {V4L2_PIX_FMT_RGB565, &MEDIASUBTYPE_RGB565}, {V4L2_PIX_FMT_RGB555, &MEDIASUBTYPE_RGB555},
};

// Ties one property number within a group to the driver control holding its value and, where there
// is one, to the control that switches its automatic mode.
struct TControlMap {
  TControlGroup Group;
  int32_t Property;
  uint32_t Id;
  uint32_t AutoId;  // 0: none
};
// Property numbers without a row, such as 2 in the camera group or 6 in the video group, are
// reported as unsupported.
const TControlMap kControls[] = {
    {cgCameraControl, 0, V4L2_CID_PAN_ABSOLUTE, 0},
    {cgCameraControl, 1, V4L2_CID_TILT_ABSOLUTE, 0},
    {cgCameraControl, 3, V4L2_CID_ZOOM_ABSOLUTE, 0},
    {cgCameraControl, 4, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO},
    {cgCameraControl, 5, V4L2_CID_IRIS_ABSOLUTE, 0},
    {cgCameraControl, 6, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
    {cgVideoProcAmp, 0, V4L2_CID_BRIGHTNESS, 0},
    {cgVideoProcAmp, 1, V4L2_CID_CONTRAST, 0},
    {cgVideoProcAmp, 2, V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {cgVideoProcAmp, 3, V4L2_CID_SATURATION, 0},
    {cgVideoProcAmp, 4, V4L2_CID_SHARPNESS, 0},
    {cgVideoProcAmp, 5, V4L2_CID_GAMMA, 0},
    {cgVideoProcAmp, 7, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {cgVideoProcAmp, 8, V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {cgVideoProcAmp, 9, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
};

const TControlMap* ControlOf(TControlGroup Group, int32_t Property) {
  for (const TControlMap& c : kControls)
    if (c.Group == Group && c.Property == Property) return &c;
  return nullptr;
}

bool IsRgb(const TGUID& SubType) {
  return SubType == MEDIASUBTYPE_RGB24 || SubType == MEDIASUBTYPE_RGB32 || SubType == MEDIASUBTYPE_RGB565 ||
         SubType == MEDIASUBTYPE_RGB555;
}

// Turns seconds per frame into units of 100 ns: 1/30 gives 333333. The numerator is widened first
// so the product cannot overflow 32 bits. A zero denominator gives 0, which AddFormat treats as
// unusable.
int64_t IntervalOf(const v4l2_fract& f) {
  if (f.denominator == 0) return 0;
  return static_cast<int64_t>(f.numerator) * 10000000 / f.denominator;
}

// Owns the file descriptor it is given. A joinable FThread marks the device as started, and stays
// so after the stream has ended by itself, until Stop is called.
class TV4L2Capture final : public ICaptureDevice {
 public:
  TV4L2Capture(TSystemCalls Sys, int Fd) : S(Sys), FFd(Fd) { ReadFormats(); }
  ~TV4L2Capture() override {
    // Stop still issues calls on the descriptor to end streaming and free buffers, so it comes
    // before Close.
    Stop();
    S.Close(FFd);
  }

  std::vector<TCaptureFormat> Formats() override { return FFormats; }

  HRESULT SetFormat(size_t Index, int64_t Interval) override {
    if (Index >= FFormats.size()) return E_INVALIDARG;
    if (FThread.joinable()) return VFW_E_NOT_STOPPED;
    const TCaptureFormat& f = FFormats[Index];
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(f.Width);
    fmt.fmt.pix.height = static_cast<uint32_t>(f.Height);
    fmt.fmt.pix.pixelformat = FFourccs[Index];
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // VIDIOC_S_FMT may succeed with values the driver adjusted, so the result is compared with the
    // request. Asking for 640x480 and getting 640x360 counts as a refusal.
    if (S.Ioctl(FFd, VIDIOC_S_FMT, &fmt) < 0) return E_FAIL;
    if (fmt.fmt.pix.pixelformat != FFourccs[Index] || fmt.fmt.pix.width != static_cast<uint32_t>(f.Width) ||
        fmt.fmt.pix.height != static_cast<uint32_t>(f.Height))
      return VFW_E_INVALID_MEDIA_TYPE;
    // The driver's row length can include padding beyond the visible pixels. Stream uses it to
    // find the rows when flipping.
    FBytesPerLine = fmt.fmt.pix.bytesperline;
    if (Interval > 0) {
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      // Passes the interval as a fraction of a second: 333333 becomes 333333/10000000. The
      // numerator field has 32 bits, hence the clamp.
      parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(std::min<int64_t>(Interval, UINT32_MAX));
      parm.parm.capture.timeperframe.denominator = 10000000;
      S.Ioctl(FFd, VIDIOC_S_PARM, &parm);  // drivers without frame-rate control keep theirs
    }
    FSelected = static_cast<int32_t>(Index);
    return S_OK;
  }

  // One enabled control of the group is enough; the driver is asked about each row until one
  // answers.
  bool HasControls(TControlGroup Group) override {
    for (const TControlMap& c : kControls) {
      v4l2_queryctrl q{};
      q.id = c.Id;
      if (c.Group == Group && S.Ioctl(FFd, VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED)) return true;
    }
    return false;
  }
  HRESULT GetRange(TControlGroup Group, int32_t Property, TControlRange& Range) override {
    const TControlMap* c = ControlOf(Group, Property);
    if (c == nullptr) return E_PROP_ID_UNSUPPORTED;
    v4l2_queryctrl q{};
    q.id = c->Id;
    if (S.Ioctl(FFd, VIDIOC_QUERYCTRL, &q) < 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED)) return E_PROP_ID_UNSUPPORTED;
    Range.Min = q.minimum;
    Range.Max = q.maximum;
    // A step of zero is reported as 1, so callers can divide by it or count with it.
    Range.Step = q.step > 0 ? q.step : 1;
    Range.Default = q.default_value;
    // The automatic flag is offered only if the driver really has the matching control enabled,
    // not merely because the table names one.
    Range.Flags = cPropFlagsManual | (HasAuto(*c) ? cPropFlagsAuto : 0);
    return S_OK;
  }
  // The value is read in automatic mode too. If the mode itself cannot be read, the property is
  // reported as manual.
  HRESULT Get(TControlGroup Group, int32_t Property, int32_t& Value, int32_t& Flags) override {
    const TControlMap* c = ControlOf(Group, Property);
    if (c == nullptr) return E_PROP_ID_UNSUPPORTED;
    v4l2_control ctl{c->Id, 0};
    if (S.Ioctl(FFd, VIDIOC_G_CTRL, &ctl) < 0) return E_FAIL;
    Value = ctl.value;
    Flags = cPropFlagsManual;
    if (HasAuto(*c)) {
      v4l2_control a{c->AutoId, 0};
      if (S.Ioctl(FFd, VIDIOC_G_CTRL, &a) == 0 && IsAutoValue(*c, a.value)) Flags = cPropFlagsAuto;
    }
    return S_OK;
  }
  HRESULT Set(TControlGroup Group, int32_t Property, int32_t Value, int32_t Flags) override {
    const TControlMap* c = ControlOf(Group, Property);
    if (c == nullptr) return E_PROP_ID_UNSUPPORTED;
    const bool automatic = (Flags & cPropFlagsAuto) != 0;
    // The mode is written before the value, because a driver may refuse or override a manual value
    // while its automatic mode is on. A property without an automatic mode rejects the automatic
    // flag.
    if (HasAuto(*c)) {
      v4l2_control a{c->AutoId, AutoValue(*c, automatic)};
      if (S.Ioctl(FFd, VIDIOC_S_CTRL, &a) < 0) return E_FAIL;
    } else if (automatic) {
      return E_INVALIDARG;
    }
    // In automatic mode the driver chooses the value, so the Value argument is ignored.
    if (automatic) return S_OK;
    v4l2_control ctl{c->Id, Value};
    return S.Ioctl(FFd, VIDIOC_S_CTRL, &ctl) == 0 ? S_OK : E_FAIL;
  }

  // Needs a successful SetFormat. The buffers are requested, mapped and queued, then streaming is
  // switched on, and the thread starts last. Each failure after the request goes through
  // ReleaseBuffers, which undoes however many buffers were mapped.
  HRESULT Start(TSampleSink Sink, TStreamEndSink End) override {
    if (FThread.joinable()) return VFW_E_WRONG_STATE;
    if (FSelected < 0) return VFW_E_NOT_CONNECTED;
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant a different number than the four requested and writes it back to
    // req.count, which the loop then uses.
    if (S.Ioctl(FFd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) return E_FAIL;
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (S.Ioctl(FFd, VIDIOC_QUERYBUF, &b) < 0) return ReleaseBuffers(), E_FAIL;
      void* p = S.Mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, b.m.offset);
      if (p == MAP_FAILED) return ReleaseBuffers(), E_FAIL;
      // Recorded before it is queued, so that ReleaseBuffers also unmaps this buffer if queueing
      // fails.
      FBuffers.push_back({p, b.length});
      if (S.Ioctl(FFd, VIDIOC_QBUF, &b) < 0) return ReleaseBuffers(), E_FAIL;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (S.Ioctl(FFd, VIDIOC_STREAMON, &type) < 0) return ReleaseBuffers(), E_FAIL;
    // Both flags are still set from a previous run. Without the reset the new thread would leave
    // its loop at once and Stop would not wait for it properly.
    FStop = false;
    FDone = false;
    FThread = std::thread([this, Sink = std::move(Sink), End = std::move(End)] { Stream(Sink, End); });
    return S_OK;
  }
  // The thread is joined before streaming is switched off and the buffers are unmapped, since it
  // may still be reading a mapped frame. It looks at FStop between frames and after each wait of
  // up to 100 ms.
  HRESULT Stop() override {
    if (!FThread.joinable()) return S_OK;
    FStop = true;
    // The sink may be waiting for the main thread, so a stop from that thread keeps serving it
    // until the stream is done; a bare join could deadlock.
    if (vcl::IsMainThread()) vcl::ServiceMainThreadUntil([this] { return FDone.load(); }, UINT32_MAX);
    FThread.join();
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    S.Ioctl(FFd, VIDIOC_STREAMOFF, &type);
    ReleaseBuffers();
    return S_OK;
  }

 private:
  struct TBuffer {
    void* Data;
    size_t Length;
  };

  static bool HasAutoId(const TControlMap& c) { return c.AutoId != 0; }
  // The table only says which control would switch the mode; the driver is asked whether this
  // device has it enabled.
  bool HasAuto(const TControlMap& c) {
    if (!HasAutoId(c)) return false;
    v4l2_queryctrl q{};
    q.id = c.AutoId;
    return S.Ioctl(FFd, VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
  }
  // Exposure mode is a menu in which 0 is automatic and 1 is manual, so a plain test for nonzero
  // would give the opposite answer. The other automatic controls are switches.
  static bool IsAutoValue(const TControlMap& c, int32_t v) {
    return c.AutoId == V4L2_CID_EXPOSURE_AUTO ? v != V4L2_EXPOSURE_MANUAL : v != 0;
  }
  // The inverse of IsAutoValue: the value written for automatic reads back as automatic, and
  // likewise for manual.
  static int32_t AutoValue(const TControlMap& c, bool Auto) {
    if (c.AutoId == V4L2_CID_EXPOSURE_AUTO) return Auto ? V4L2_EXPOSURE_APERTURE_PRIORITY : V4L2_EXPOSURE_MANUAL;
    return Auto ? 1 : 0;
  }

  // Asks for formats and sizes by rising index until the driver refuses one. The limit of 64 ends
  // the loops even if a driver never does. Pixel formats without a subtype are skipped.
  void ReadFormats() {
    for (uint32_t i = 0; i < 64; ++i) {
      v4l2_fmtdesc d{};
      d.index = i;
      d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (S.Ioctl(FFd, VIDIOC_ENUM_FMT, &d) < 0) break;
      const TGUID sub = SubTypeOfPixelFormat(d.pixelformat);
      if (sub == vcl::GUID_NULL) continue;
      for (uint32_t j = 0; j < 64; ++j) {
        v4l2_frmsizeenum s{};
        s.index = j;
        s.pixel_format = d.pixelformat;
        if (S.Ioctl(FFd, VIDIOC_ENUM_FRAMESIZES, &s) < 0) break;
        if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          AddFormat(sub, d.pixelformat, static_cast<int32_t>(s.discrete.width), static_cast<int32_t>(s.discrete.height));
        } else {
          // A stepwise or continuous range is described by a single entry, so only its largest
          // size is listed and the loop ends.
          AddFormat(sub, d.pixelformat, static_cast<int32_t>(s.stepwise.max_width),
                    static_cast<int32_t>(s.stepwise.max_height));
          break;
        }
      }
    }
  }
  // Ignores sizes outside 1 to 16384. The first usable interval becomes the default: a driver
  // listing 1/30 and then 1/15 gives default 333333, minimum 333333 and maximum 666666. With no
  // usable interval, the fields keep the values TCaptureFormat starts with.
  void AddFormat(const TGUID& Sub, uint32_t Fourcc, int32_t W, int32_t H) {
    if (W <= 0 || H <= 0 || W > 16384 || H > 16384) return;
    TCaptureFormat f;
    f.SubType = Sub;
    f.Width = W;
    f.Height = H;
    f.BitCount = SubTypeBitCount(Sub);
    int64_t min = INT64_MAX, max = 0, first = 0;
    for (uint32_t k = 0; k < 64; ++k) {
      v4l2_frmivalenum iv{};
      iv.index = k;
      iv.pixel_format = Fourcc;
      iv.width = static_cast<uint32_t>(W);
      iv.height = static_cast<uint32_t>(H);
      if (S.Ioctl(FFd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
      const int64_t a = IntervalOf(iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.min);
      const int64_t b = IntervalOf(iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.max);
      if (a <= 0) continue;
      if (first == 0) first = a;
      min = std::min(min, a);
      max = std::max(max, b);
      // A non-discrete entry already covers the whole range.
      if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    }
    if (first != 0) {
      f.DefaultInterval = first;
      f.MinInterval = min;
      f.MaxInterval = max;
    }
    // FFormats and FFourccs run in parallel, and SetFormat uses one index for both, so they must
    // grow together.
    FFormats.push_back(f);
    FFourccs.push_back(Fourcc);
  }

  // Unmaps first, because a driver can refuse to free buffers that are still mapped; the request
  // for zero buffers then frees them. It also works when nothing was mapped yet.
  void ReleaseBuffers() {
    for (TBuffer& b : FBuffers) S.Munmap(b.Data, b.Length);
    FBuffers.clear();
    v4l2_requestbuffers req{};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    S.Ioctl(FFd, VIDIOC_REQBUFS, &req);
  }

  // Body of the capture thread. It can read the selected format and the buffer list without a
  // lock, because SetFormat refuses to run while the thread is joinable and Stop joins it before
  // releasing buffers.
  void Stream(const TSampleSink& Sink, const TStreamEndSink& End) {
    const TCaptureFormat f = FFormats[FSelected];
    const bool flip = IsRgb(f.SubType);
    std::vector<uint8_t> flipped;
    while (!FStop) {
      // The timeout bounds how long a silent device can delay the next look at FStop.
      const int r = S.WaitReadable(FFd, 100);
      if (r == 0) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (r < 0 || S.Ioctl(FFd, VIDIOC_DQBUF, &b) < 0) {
        // The node is opened non-blocking, so a dequeue can find nothing even after a ready
        // report; that is no error. The test of r comes first because after a failed wait errno
        // does not describe a dequeue.
        if (r >= 0 && errno == EAGAIN) continue;
        // End is called only when the device fails. A loop ended by Stop finishes without calling
        // it.
        if (End) End(E_FAIL);
        break;
      }
      if (b.index < FBuffers.size()) {
        const auto* data = static_cast<const uint8_t*>(FBuffers[b.index].Data);
        // Never reads past the mapping, whatever length the driver reports.
        const size_t used = std::min<size_t>(b.bytesused, FBuffers[b.index].Length);
        // Seconds and microseconds become units of 100 ns: 2 s and 500000 µs give 25000000.
        const int64_t time = static_cast<int64_t>(b.timestamp.tv_sec) * 10000000 + b.timestamp.tv_usec * 10;
        if (flip && FBytesPerLine > 0 && f.Height > 0) {
          // Bitmaps keep rows bottom-up.
          const size_t line = FBytesPerLine, rows = std::min<size_t>(static_cast<size_t>(f.Height), used / line);
          flipped.resize(line * rows);
          // With 480 rows, row 0 goes to position 479 and row 479 to position 0. Row padding is
          // copied along.
          for (size_t y = 0; y < rows; ++y) std::memcpy(&flipped[(rows - 1 - y) * line], data + y * line, line);
          Sink(flipped.data(), flipped.size(), time);
        } else {
          Sink(data, used, time);
        }
      }
      // The buffer returns to the driver only after the sink has finished, as the driver may then
      // overwrite it. A sink that needs the data longer has to copy it.
      S.Ioctl(FFd, VIDIOC_QBUF, &b);
    }
    // Set before the wake-up, so that Stop finds the condition true when the main thread tests it
    // again.
    FDone = true;
    vcl::WakeMainThread();
  }

  const TSystemCalls S;
  const int FFd;
  std::vector<TCaptureFormat> FFormats;
  std::vector<uint32_t> FFourccs;
  std::vector<TBuffer> FBuffers;
  uint32_t FBytesPerLine = 0;
  int32_t FSelected = -1;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FDone{false};
};

bool IsCaptureNode(const TSystemCalls& S, int Fd, std::string& Card) {
  v4l2_capability cap{};
  if (S.Ioctl(Fd, VIDIOC_QUERYCAP, &cap) < 0) return false;
  // A driver that fills device_caps describes this very node there, while capabilities covers the
  // whole device. Testing the latter would accept sibling nodes that cannot capture.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
  // The length is bounded by the field, so a name that fills it without a terminating zero is
  // still read correctly.
  Card.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
  return true;
}

// Each node is opened just long enough to query it. Nodes that cannot be opened or cannot stream
// video are left out without an error.
void Enumerate(std::vector<TCaptureDeviceInfo>& Devices) {
  const TSystemCalls s = Calls();
  for (const std::string& node : s.ListNodes()) {
    const int fd = s.Open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    std::string card;
    if (IsCaptureNode(s, fd, card)) Devices.push_back({card, node});
    s.Close(fd);
  }
}

std::unique_ptr<ICaptureDevice> Open(const std::string& Path) {
  const TSystemCalls s = Calls();
  const int fd = s.Open(Path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::string card;
  if (!IsCaptureNode(s, fd, card)) {
    s.Close(fd);
    return nullptr;
  }
  // From here on the capture object owns the descriptor and closes it in its destructor.
  return std::make_unique<TV4L2Capture>(s, fd);
}

}  // namespace

extern const TCaptureEngine kEngine;
const TCaptureEngine kEngine{.Name = "V4L2", .PathPrefix = "/dev/", .Enumerate = Enumerate, .Open = Open};

// Null restores the real system calls. The previous table is returned so that the caller can put
// it back; devices already open keep their own copy.
TSystemCalls SetSystemCalls(const TSystemCalls* NewCalls) {
  std::lock_guard<std::mutex> lock(gCallsLock);
  const TSystemCalls old = gCalls;
  gCalls = NewCalls != nullptr ? *NewCalls : kSystem;
  return old;
}

TGUID SubTypeOfPixelFormat(uint32_t PixelFormat) {
  for (const TPixelFormat& p : kPixelFormats)
    if (p.Fourcc == PixelFormat) return *p.SubType;
  return vcl::GUID_NULL;
}

// Finds a property from the control holding its value. Controls that only switch an automatic mode
// are not matched, and on false the outputs are left untouched.
bool PropertyOfControl(uint32_t ControlId, TControlGroup& Group, int32_t& Property) {
  for (const TControlMap& c : kControls)
    if (c.Id == ControlId) {
      Group = c.Group;
      Property = c.Property;
      return true;
    }
  return false;
}

}  // namespace dshow::v4l2
