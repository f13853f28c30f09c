// The GStreamer capture engine: each listed source is a pipeline fragment that produces raw video;
// a started device runs "<fragment> ! caps of the format ! appsink" and hands every buffer to the
// sink on GStreamer's streaming thread. RGB24 frames are flipped to bottom-up rows as bitmaps
// store them; MJPG frames are the source's frames through jpegenc. GStreamer is loaded at run
// time, by its own small table of entry points.

#include <dlfcn.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/dshow/Capture.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"

namespace dshow::gst {

namespace {

// Function pointers for the GStreamer and GLib calls used here, each with the exact signature of
// the C function it stands for, because dlsym checks no types. Load fills the table, and nothing
// may be called through it until Load has returned true.
struct TGstTable {
  gboolean (*init_check)(int*, char***, GError**);
  GstElement* (*parse_launch)(const gchar*, GError**);
  GstElement* (*bin_get_by_name)(GstBin*, const gchar*);
  GstStateChangeReturn (*element_set_state)(GstElement*, GstState);
  GstStateChangeReturn (*element_get_state)(GstElement*, GstState*, GstState*, GstClockTime);
  void (*object_unref)(gpointer);
  void (*mini_object_unref)(GstMiniObject*);
  GstBuffer* (*sample_get_buffer)(GstSample*);
  gboolean (*buffer_map)(GstBuffer*, GstMapInfo*, GstMapFlags);
  void (*buffer_unmap)(GstBuffer*, GstMapInfo*);
  void (*app_sink_set_callbacks)(GstAppSink*, GstAppSinkCallbacks*, gpointer, GDestroyNotify);
  GstSample* (*app_sink_pull_sample)(GstAppSink*);
  void (*error_free)(GError*);
};

std::once_flag gLoadOnce;
bool gLoaded = false;
TGstTable G{};

// Looks up one symbol and stores it in Slot, deducing the cast from the slot's own type. False
// means the library lacks the symbol.
template <class F>
bool Bind(void* Lib, const char* Name, F& Slot) {
  Slot = reinterpret_cast<F>(dlsym(Lib, Name));
  return Slot != nullptr;
}

// Runs the whole load once per process, whichever thread asks first, while other callers wait in
// call_once. The outcome is final: after a failure every later call returns false without trying
// again.
bool Load() {
  std::call_once(gLoadOnce, [] {
    void* core = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    void* app = dlopen("libgstapp-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (core == nullptr || app == nullptr || glib == nullptr) return;
    // The && chain stops at the first missing symbol, so a partly filled table never leads to
    // gLoaded being set.
    bool ok = Bind(core, "gst_init_check", G.init_check) && Bind(core, "gst_parse_launch", G.parse_launch) &&
              Bind(core, "gst_bin_get_by_name", G.bin_get_by_name) &&
              Bind(core, "gst_element_set_state", G.element_set_state) &&
              Bind(core, "gst_element_get_state", G.element_get_state) &&
              Bind(core, "gst_object_unref", G.object_unref) &&
              Bind(core, "gst_mini_object_unref", G.mini_object_unref) &&
              Bind(core, "gst_sample_get_buffer", G.sample_get_buffer) && Bind(core, "gst_buffer_map", G.buffer_map) &&
              Bind(core, "gst_buffer_unmap", G.buffer_unmap) &&
              Bind(app, "gst_app_sink_set_callbacks", G.app_sink_set_callbacks) &&
              Bind(app, "gst_app_sink_pull_sample", G.app_sink_pull_sample) && Bind(glib, "g_error_free", G.error_free);
    if (!ok) return;
    GError* err = nullptr;
    // Initialisation comes after all symbols are bound, since it and the error path already call
    // through the table. The error object belongs to the caller and is freed here.
    if (!G.init_check(nullptr, nullptr, &err)) {
      if (err != nullptr) G.error_free(err);
      return;
    }
    gLoaded = true;  // the libraries stay loaded for the life of the process
  });
  return gLoaded;
}

// Guards gSources, which SetSources may replace while another thread enumerates or opens.
std::mutex gLock;
std::vector<TGStreamerSource> gSources;

TCaptureFormat Fmt(const TGUID& SubType, int32_t W, int32_t H) {
  TCaptureFormat f;
  f.SubType = SubType;
  f.Width = W;
  f.Height = H;
  f.BitCount = SubTypeBitCount(SubType);
  // Intervals are in units of 100 ns: 333333 is about 30 frames per second, 166666 about 60 and
  // 2000000 exactly 5.
  f.DefaultInterval = 333333;
  f.MinInterval = 166666;
  f.MaxInterval = 2000000;
  return f;
}

// The order matters because SetFormat selects by index. Sizes vary fastest, so index 0 is YUY2 at
// 640x480, index 1 is YUY2 at 1280x720 and index 7 is RGB24 at 1280x720.
std::vector<TCaptureFormat> DefaultFormats() {
  std::vector<TCaptureFormat> list;
  for (const TGUID* s : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_MJPG})
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) list.push_back(Fmt(*s, w, h));
  return list;
}

// The caps and elements after the source for a format; empty for a subtype it cannot produce.
std::string Tail(const TCaptureFormat& F, int64_t Interval) {
  // The GStreamer name of the raw layout to request. RGB24 and RGB32 store blue first in memory,
  // hence BGR and BGRx; MJPG asks for I420 as the input of the encoder.
  const char* raw = nullptr;
  if (F.SubType == MEDIASUBTYPE_YUY2 || F.SubType == MEDIASUBTYPE_YUYV) raw = "YUY2";
  else if (F.SubType == MEDIASUBTYPE_UYVY) raw = "UYVY";
  else if (F.SubType == MEDIASUBTYPE_YVYU) raw = "YVYU";
  else if (F.SubType == MEDIASUBTYPE_NV12) raw = "NV12";
  else if (F.SubType == MEDIASUBTYPE_I420 || F.SubType == MEDIASUBTYPE_IYUV) raw = "I420";
  else if (F.SubType == MEDIASUBTYPE_YV12) raw = "YV12";
  else if (F.SubType == MEDIASUBTYPE_RGB24) raw = "BGR";
  else if (F.SubType == MEDIASUBTYPE_RGB32) raw = "BGRx";
  else if (F.SubType == MEDIASUBTYPE_MJPG) raw = "I420";
  if (raw == nullptr) return {};
  // Frames per second as a fraction of 10 000 000 / interval.
  const int64_t den = Interval > 0 ? Interval : 333333;
  char caps[160];
  std::snprintf(caps, sizeof caps, "video/x-raw,format=%s,width=%d,height=%d,framerate=10000000/%lld", raw, F.Width,
                F.Height, static_cast<long long>(den));
  std::string tail = std::string(" ! videoconvert ! videoscale ! videorate ! ") + caps;
  // Only the RGB subtypes are flipped. Repeating the format after videoflip keeps caps negotiation
  // from choosing another pixel layout for its output.
  if (F.SubType == MEDIASUBTYPE_RGB24 || F.SubType == MEDIASUBTYPE_RGB32)
    tail += std::string(" ! videoflip video-direction=vert ! video/x-raw,format=") + raw;
  if (F.SubType == MEDIASUBTYPE_MJPG) tail += " ! jpegenc ! image/jpeg";
  // The name must match the one Start looks up. With drop=true and max-buffers=2, a slow consumer
  // loses the oldest waiting frames instead of stalling the pipeline, and sync=true releases
  // frames at their clock time.
  return tail + " ! appsink name=zncapture sync=true max-buffers=2 drop=true";
}

// A non-null FPipeline is what marks the device as started. The pipeline's callbacks hold a plain
// pointer to this object, so the destructor has to stop the pipeline before the members go away.
class TGstCapture final : public ICaptureDevice {
 public:
  explicit TGstCapture(TGStreamerSource Source) : FSource(std::move(Source)) {
    // The list is fixed from here on, so an index accepted by SetFormat stays valid for Start.
    if (FSource.Formats.empty()) FSource.Formats = DefaultFormats();
  }
  ~TGstCapture() override { Stop(); }

  std::vector<TCaptureFormat> Formats() override { return FSource.Formats; }
  HRESULT SetFormat(size_t Index, int64_t Interval) override {
    if (Index >= FSource.Formats.size()) return E_INVALIDARG;
    if (FPipeline != nullptr) return VFW_E_NOT_STOPPED;
    // Tail is built here only to test the subtype, so that Start can rely on the selected format
    // having a pipeline tail. FSelected and FInterval change only when all checks pass.
    if (Tail(FSource.Formats[Index], Interval).empty()) return VFW_E_INVALID_MEDIA_TYPE;
    FSelected = static_cast<int32_t>(Index);
    FInterval = Interval;
    return S_OK;
  }
  bool HasControls(TControlGroup) override { return false; }
  HRESULT GetRange(TControlGroup, int32_t, TControlRange&) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT Get(TControlGroup, int32_t, int32_t&, int32_t&) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT Set(TControlGroup, int32_t, int32_t, int32_t) override { return E_PROP_ID_UNSUPPORTED; }

  // Needs a successful SetFormat first and refuses a second start until Stop has cleared
  // FPipeline.
  HRESULT Start(TSampleSink Sink, TStreamEndSink End) override {
    if (FPipeline != nullptr) return VFW_E_WRONG_STATE;
    if (!Load()) return REGDB_E_CLASSNOTREG;
    if (FSelected < 0) return VFW_E_NOT_CONNECTED;
    const std::string launch = FSource.Launch + Tail(FSource.Formats[FSelected], FInterval);
    GError* err = nullptr;
    GstElement* pipeline = G.parse_launch(launch.c_str(), &err);
    // gst_parse_launch can return a partly built pipeline together with an error, so both are
    // released and the start fails.
    if (err != nullptr) {
      G.error_free(err);
      if (pipeline != nullptr) G.object_unref(pipeline);
      return E_FAIL;
    }
    if (pipeline == nullptr) return E_FAIL;
    // Returns a new reference, released below once the callbacks are set; the pipeline holds its
    // own reference to the element.
    GstElement* sink = G.bin_get_by_name(reinterpret_cast<GstBin*>(pipeline), "zncapture");
    if (sink == nullptr) {
      G.object_unref(pipeline);
      return E_FAIL;
    }
    // The sinks and callbacks are in place before the state changes, because frames can arrive on
    // the streaming thread as soon as the pipeline starts to run.
    FSink = std::move(Sink);
    FEnd = std::move(End);
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = &TGstCapture::OnEos;
    callbacks.new_sample = &TGstCapture::OnSample;
    G.app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(sink), &callbacks, this, nullptr);
    G.object_unref(sink);
    // Stored before the state change so that Stop can tear the pipeline down if playing fails.
    FPipeline = pipeline;
    if (G.element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      Stop();
      return E_FAIL;
    }
    return S_OK;
  }
  HRESULT Stop() override {
    if (FPipeline == nullptr) return S_OK;
    GstElement* pipeline = FPipeline;
    // Going to NULL joins the streaming threads, which may be handing a frame to code that waits
    // for the main thread: from the main thread, it is done on a helper while the loop is served.
    if (vcl::IsMainThread()) {
      std::atomic<bool> done{false};
      // The helper captures locals by reference, so it must be joined before this block ends. It
      // sets done before waking the main thread, so the condition already holds when the loop
      // tests it again.
      std::thread helper([&] {
        G.element_set_state(pipeline, GST_STATE_NULL);
        done = true;
        vcl::WakeMainThread();
      });
      vcl::ServiceMainThreadUntil([&] { return done.load(); }, UINT32_MAX);
      helper.join();
    } else {
      G.element_set_state(pipeline, GST_STATE_NULL);
    }
    // GStreamer wants an element in the NULL state before its last reference goes, so this follows
    // the state change in both branches.
    G.object_unref(pipeline);
    FPipeline = nullptr;
    return S_OK;
  }

 private:
  // Runs on the streaming thread for each new sample. The memory given to the sink is valid only
  // during the call, as the buffer is unmapped and the sample released right afterwards.
  static GstFlowReturn OnSample(GstAppSink* Sink, gpointer Self) {
    auto* self = static_cast<TGstCapture*>(Self);
    GstSample* sample = G.app_sink_pull_sample(Sink);
    if (sample == nullptr) return GST_FLOW_OK;
    // The buffer is borrowed from the sample and takes no unref of its own; the sample has to
    // outlive its use.
    if (GstBuffer* buffer = G.sample_get_buffer(sample)) {
      GstMapInfo map;
      if (G.buffer_map(buffer, &map, GST_MAP_READ)) {
        // GStreamer counts time in nanoseconds and the sink gets units of 100 ns, so a timestamp
        // of 33333333 becomes 333333. A buffer without a timestamp is reported as 0.
        const int64_t time = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 100) : 0;
        self->FSink(map.data, map.size, time);
        G.buffer_unmap(buffer, &map);
      }
    }
    G.mini_object_unref(GST_MINI_OBJECT_CAST(sample));
    return GST_FLOW_OK;
  }
  static void OnEos(GstAppSink*, gpointer Self) {
    auto* self = static_cast<TGstCapture*>(Self);
    if (self->FEnd) self->FEnd(S_OK);
  }

  TGStreamerSource FSource;
  int32_t FSelected = -1;
  int64_t FInterval = 333333;
  GstElement* FPipeline = nullptr;
  TSampleSink FSink;
  TStreamEndSink FEnd;
};

// The device path carries the position in gSources, so it refers to that source only until
// SetSources installs another list.
void Enumerate(std::vector<TCaptureDeviceInfo>& Devices) {
  std::lock_guard<std::mutex> lock(gLock);
  for (size_t i = 0; i < gSources.size(); ++i) Devices.push_back({gSources[i].FriendlyName, "gst:" + std::to_string(i)});
}

std::unique_ptr<ICaptureDevice> Open(const std::string& Path) {
  std::lock_guard<std::mutex> lock(gLock);
  // Drops the four characters of "gst:", so the path must already be known to carry that prefix.
  const std::string index = Path.substr(4);
  // Only one to six decimal digits pass, so std::stoul can neither throw nor overflow: "gst:12"
  // gives 12, while "gst:" and "gst:-1" give null.
  if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos || index.size() > 6) return nullptr;
  const size_t i = std::stoul(index);
  if (i >= gSources.size()) return nullptr;
  // The capture gets its own copy of the source, so a later SetSources does not affect an open
  // device.
  return std::make_unique<TGstCapture>(gSources[i]);
}

}  // namespace

// A const object at namespace scope has internal linkage by default; this declaration makes the
// definition below visible to other source files.
extern const TCaptureEngine kEngine;
const TCaptureEngine kEngine{.Name = "GStreamer", .PathPrefix = "gst:", .Enumerate = Enumerate, .Open = Open};

void SetSources(const std::vector<TGStreamerSource>& Sources) {
  std::lock_guard<std::mutex> lock(gLock);
  gSources = Sources;
}

bool Available() { return Load(); }

}  // namespace dshow::gst
