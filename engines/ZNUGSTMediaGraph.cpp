/*
 * Plays one media file at a time through a GStreamer playbin and hands its pictures to a callback
 * as 24-bit BGR. RenderFile builds the pipeline and brings it to PAUSED, which yields the picture
 * size and the number of audio streams; Run, Stop, seeking and the volume calls then act on that
 * pipeline until Release takes it down. Pictures arrive on GStreamer's streaming threads, which
 * share only atomics and the locked callback with the calling thread. The end of the file or an
 * error is noticed by WaitForCompletion, which reads the bus.
 */
#include "engines/ZNUGSTMediaGraph.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/ZNUGStreamer.h"

namespace G = ZNUGStreamer;

namespace {

// At or below this a volume counts as muted and becomes exactly 0.0, where the formula would give
// 0.00001. Above it, 0 gives 1.0 and -2000 gives 0.1.
constexpr int32_t kSilence = -10000;

// Hundredths of a decibel to the playbin's linear volume.
double LinearVolume(int32_t Volume) { return Volume <= kSilence ? 0.0 : std::pow(10.0, Volume / 2000.0); }

// A file:// URI for a file name (made absolute), with every byte but the unreserved ones and '/'
// percent-encoded.
std::string FileURI(const std::string& FileName) {
  // The error-code overload keeps a failure from throwing; the name is then used as given.
  std::error_code ec;
  std::string path = std::filesystem::absolute(FileName, ec).string();
  if (ec) path = FileName;
  static const char* const kHex = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, so that bytes from 128 up give valid indexes into kHex below. A space (0x20) becomes
  // %20.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// The element pointers are used without a lock by the calling side's methods; the streaming
// callbacks never touch them.
class TZNGSTMediaGraph final : public IZNMediaGraph {
 public:
  ~TZNGSTMediaGraph() override { Release(); }

  bool RenderFile(const std::string& FileName) override {
    Release();
    FPipeline = G::gst_element_factory_make("playbin", nullptr);
    FSink = G::gst_element_factory_make("appsink", nullptr);
    FPanorama = G::gst_element_factory_make("audiopanorama", nullptr);
    // The panorama filter is optional: without it the file still plays and SetBalance merely
    // stores its value.
    if (FPipeline == nullptr || FSink == nullptr) {
      for (GstElement* e : {FPipeline, FSink, FPanorama})
        if (e != nullptr) G::gst_object_unref(e);
      FPipeline = FSink = FPanorama = nullptr;
      return false;
    }
    // Makes the playbin convert to BGR, which is what the 24 bits per pixel passed on in NewSample
    // rely on.
    GstCaps* caps = G::gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
    G::gst_app_sink_set_caps(reinterpret_cast<GstAppSink*>(FSink), caps);
    G::gst_caps_unref(GST_MINI_OBJECT_CAST(caps));
    // Pictures are delivered at their time on the pipeline's clock, not as fast as they are
    // decoded.
    G::g_object_set(FSink, "sync", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &TZNGSTMediaGraph::NewPreroll;
    callbacks.new_sample = &TZNGSTMediaGraph::NewSample;
    // Must come before the change to PAUSED, since NewPreroll is what sets FHasVideo. The sink
    // keeps a bare pointer to this object, which Release removes.
    G::gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(FSink), &callbacks, this, nullptr);
    // The playbin takes over the references of the sink and the filter.
    G::g_object_set(FPipeline, "uri", FileURI(FileName).c_str(), "video-sink", FSink, nullptr);
    if (FPanorama != nullptr) G::g_object_set(FPipeline, "audio-filter", FPanorama, nullptr);
    // This is a reference of our own, given back separately in Release.
    FBus = G::gst_element_get_bus(FPipeline);
    // The file is rendered once its streams have been found and decoded up to the first picture.
    if (G::gst_element_set_state(FPipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
        G::gst_element_get_state(FPipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS ||
        !FHasVideo.load()) {
      // Reached when the state change fails, when it is not finished within 10 seconds, or when no
      // picture came, so a file with sound only is refused.
      Release();
      return false;
    }
    // The stream count is known only now that the playbin has found the streams. Each one starts
    // at 0, full volume.
    gint audio = 0;
    G::g_object_get(FPipeline, "n-audio", &audio, nullptr);
    FRendererVolume.assign(static_cast<size_t>(std::max(audio, 0)), 0);
    // Brings in a volume that was set before there was a pipeline.
    ApplyVolume();
    return true;
  }

  void SetCallback(TSampleCallback Callback) override {
    // Waits for a delivery in progress, so the old callback is no longer running on return. The
    // callback itself must not call this: the lock is not recursive.
    std::lock_guard<std::mutex> guard(FCallbackLock);
    FCallback = std::move(Callback);
  }

  bool Run() override {
    if (FPipeline == nullptr) return false;
    FTarget = GST_STATE_PLAYING;
    // Cleared so that WaitForCompletion watches the bus again after an earlier end or error.
    FEnded = false;
    return G::gst_element_set_state(FPipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }

  // A stopped graph keeps its position (a Run goes on from there) until it is released.
  bool Stop() override {
    if (FPipeline == nullptr) return true;
    FTarget = GST_STATE_PAUSED;
    return G::gst_element_set_state(FPipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
  }

  // Answers by the state last asked for, so it stays true at the end of the file until Stop or
  // Release.
  bool IsRunning() override { return FPipeline != nullptr && FTarget.load() == GST_STATE_PLAYING; }

  // Polls the bus about every 10 ms and drops messages other than end and error. With Ms = 0 it
  // makes a single pass.
  TCompletion WaitForCompletion(uint32_t Ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    for (;;) {
      if (!IsRunning() || FEnded.load()) return zngcComplete;
      while (GstMessage* message = G::gst_bus_pop(FBus)) {
        // The type is read before the unref, which may free the message.
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        G::gst_message_unref(GST_MINI_OBJECT_CAST(message));
        if (type == GST_MESSAGE_EOS) {
          FEnded = true;
          return zngcComplete;
        }
        if (type == GST_MESSAGE_ERROR) {
          // Later calls answer zngcComplete at once until the next Run, so the error is reported a
          // single time.
          FEnded = true;
          return zngcError;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return zngcTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool GetDuration(double& Seconds) override {
    gint64 value = 0;
    if (FPipeline == nullptr || G::gst_element_query_duration == nullptr ||
        !G::gst_element_query_duration(FPipeline, GST_FORMAT_TIME, &value) || value < 0)
      return false;
    Seconds = static_cast<double>(value) / GST_SECOND;
    return true;
  }

  bool GetPosition(double& Seconds) override {
    gint64 value = 0;
    if (FPipeline == nullptr || !G::gst_element_query_position(FPipeline, GST_FORMAT_TIME, &value) || value < 0)
      return false;
    Seconds = static_cast<double>(value) / GST_SECOND;
    return true;
  }

  bool SetPosition(double Seconds) override {
    // Written as a negation so that NaN is refused along with negative values.
    if (FPipeline == nullptr || !(Seconds >= 0)) return false;
    // The seek lands on a key frame, so the position afterwards may differ from Seconds.
    return G::gst_element_seek_simple(FPipeline, GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                      static_cast<gint64>(Seconds * GST_SECOND));
  }

  bool GetRate(double& Rate) override {
    if (FPipeline == nullptr) return false;
    Rate = FRate.load();
    return true;
  }

  // GStreamer changes the rate by a seek, so this seeks to the current position, accurately, to
  // avoid a jump to a key frame. Zero, negative and NaN rates are refused.
  bool SetRate(double Rate) override {
    if (FPipeline == nullptr || !(Rate > 0)) return false;
    gint64 position = 0;
    G::gst_element_query_position(FPipeline, GST_FORMAT_TIME, &position);
    if (!G::gst_element_seek(FPipeline, Rate, GST_FORMAT_TIME,
                             static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
                             position, GST_SEEK_TYPE_NONE, -1))
      return false;
    FRate = Rate;
    return true;
  }

  bool GetNativeVideoSize(int32_t& Width, int32_t& Height) override {
    if (!FHasVideo.load()) return false;
    Width = FWidth.load();
    Height = FHeight.load();
    return true;
  }

  bool HasAudio() override {
    std::lock_guard<std::mutex> guard(FAudioLock);
    return !FRendererVolume.empty();
  }
  int32_t GetVolume() override { return FVolume.load(); }
  void SetVolume(int32_t Volume) override {
    FVolume = Volume;
    ApplyVolume();
  }
  int32_t GetBalance() override { return FBalance.load(); }
  void SetBalance(int32_t Balance) override {
    FBalance = Balance;
    // Maps -10000..10000 to the filter's -1.0..1.0; -5000 gives -0.5, halfway to the left.
    if (FPanorama != nullptr) G::g_object_set(FPanorama, "panorama", static_cast<gfloat>(Balance / 10000.0), nullptr);
  }
  int32_t GetAudioRendererCount() override {
    std::lock_guard<std::mutex> guard(FAudioLock);
    return static_cast<int32_t>(FRendererVolume.size());
  }
  int32_t GetRendererVolume(int32_t Index) override {
    std::lock_guard<std::mutex> guard(FAudioLock);
    return Index >= 0 && Index < static_cast<int32_t>(FRendererVolume.size()) ? FRendererVolume[Index] : kSilence;
  }
  void SetRendererVolume(int32_t Index, int32_t Volume) override {
    {
      // The lock ends with this block because ApplyVolume takes the same mutex.
      std::lock_guard<std::mutex> guard(FAudioLock);
      if (Index < 0 || Index >= static_cast<int32_t>(FRendererVolume.size())) return;
      FRendererVolume[Index] = Volume;
    }
    ApplyVolume();
  }

 private:
  // The playbin plays the first audio stream that is not muted, at the overall volume times its
  // own; with every stream muted it is muted.
  void ApplyVolume() {
    if (FPipeline == nullptr) return;
    int32_t current = -1, volume = kSilence;
    {
      // With stream volumes -10000, -600 and 0 the loop picks stream 1 at -600.
      std::lock_guard<std::mutex> guard(FAudioLock);
      for (size_t i = 0; i < FRendererVolume.size(); ++i)
        if (FRendererVolume[i] > kSilence) {
          current = static_cast<int32_t>(i);
          volume = FRendererVolume[i];
          break;
        }
    }
    // Also the case for a file without audio streams.
    if (current < 0) {
      G::g_object_set(FPipeline, "mute", TRUE, nullptr);
      return;
    }
    // Unmuting here undoes an earlier mute. An overall -1400 and a stream's -600 multiply to 0.1,
    // the same as -2000.
    G::g_object_set(FPipeline, "current-audio", static_cast<gint>(current), "mute", FALSE, "volume",
                    LinearVolume(FVolume.load()) * LinearVolume(volume), nullptr);
  }

  void Release() {
    // The callbacks go first, so that no new picture is announced to an object being taken down.
    if (FSink != nullptr) {
      GstAppSinkCallbacks none{};
      G::gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(FSink), &none, nullptr, nullptr);
    }
    // An element has to be in the NULL state before its last reference is dropped; this also ends
    // the streaming threads.
    if (FPipeline != nullptr) G::gst_element_set_state(FPipeline, GST_STATE_NULL);
    if (FBus != nullptr) G::gst_object_unref(FBus);
    if (FPipeline != nullptr) {
      G::gst_object_unref(FPipeline);  // the sink and the filter go with it
    } else {
      if (FSink != nullptr) G::gst_object_unref(FSink);
      if (FPanorama != nullptr) G::gst_object_unref(FPanorama);
    }
    // With the pointers cleared a second Release does nothing harmful, as when the destructor
    // follows a failed RenderFile.
    FPipeline = FSink = FPanorama = nullptr;
    FBus = nullptr;
    FTarget = GST_STATE_NULL;
    // RenderFile tests this flag, so a value left from the previous file would pass for a picture
    // of the next.
    FHasVideo = false;
  }

  // The picture size of a sample's caps.
  bool ReadSize(GstSample* Sample, int32_t& Width, int32_t& Height) {
    // The caps and their structure belong to the sample and are not released here.
    GstCaps* caps = G::gst_sample_get_caps(Sample);
    if (caps == nullptr || G::gst_caps_get_size(caps) == 0) return false;
    const GstStructure* s = G::gst_caps_get_structure(caps, 0);
    gint w = 0, h = 0;
    if (!G::gst_structure_get_int(s, "width", &w) || !G::gst_structure_get_int(s, "height", &h) || w <= 0 || h <= 0)
      return false;
    Width = w;
    Height = h;
    return true;
  }

  // Runs on a streaming thread and takes only the size from the first picture; the callback is not
  // called for it.
  static GstFlowReturn NewPreroll(GstAppSink* Sink, gpointer Data) {
    auto* self = static_cast<TZNGSTMediaGraph*>(Data);
    try {
      if (GstSample* sample = G::gst_app_sink_pull_preroll(Sink)) {
        int32_t w = 0, h = 0;
        if (self->ReadSize(sample, w, h)) {
          self->FWidth = w;
          self->FHeight = h;
          // Set after the size, so that whoever sees the flag also finds the width and height.
          self->FHasVideo = true;
        }
        G::gst_sample_unref(GST_MINI_OBJECT_CAST(sample));
      }
    } catch (...) {
    }
    return GST_FLOW_OK;
  }

  static GstFlowReturn NewSample(GstAppSink* Sink, gpointer Data) {
    auto* self = static_cast<TZNGSTMediaGraph*>(Data);
    GstSample* sample = G::gst_app_sink_pull_sample(Sink);
    if (sample == nullptr) return GST_FLOW_OK;
    int32_t result = 0;
    try {
      int32_t w = 0, h = 0;
      GstBuffer* buffer = G::gst_sample_get_buffer(sample);
      GstMapInfo map{};
      // Mapping comes last in the condition, so a buffer is mapped only when the size is known.
      if (self->ReadSize(sample, w, h) && buffer != nullptr && G::gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        self->FWidth = w;
        self->FHeight = h;
        // A buffer time of 1500000000 ns gives 1.5; one without a time gives 0.0.
        const double time =
            GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND : 0.0;
        // Held during the call, which is what lets SetCallback wait for it. The picture's bytes
        // are valid only until the unmap below, so a callback that keeps them must copy them.
        std::lock_guard<std::mutex> guard(self->FCallbackLock);
        if (self->FCallback)
          result = self->FCallback(time, map.data, static_cast<int64_t>(map.size), w, h, 24, false);

        G::gst_buffer_unmap(buffer, &map);
      }
    } catch (...) {
      // Nothing leaves a streaming thread.
    }
    G::gst_sample_unref(GST_MINI_OBJECT_CAST(sample));
    // A negative answer from the callback ends the flow of data; no callback, or a sample that
    // could not be read, counts as success.
    return result < 0 ? GST_FLOW_ERROR : GST_FLOW_OK;
  }

  GstElement* FPipeline = nullptr;
  GstElement* FSink = nullptr;
  GstElement* FPanorama = nullptr;
  GstBus* FBus = nullptr;
  // The state last requested, not the one the pipeline has reached.
  std::atomic<GstState> FTarget{GST_STATE_NULL};
  std::atomic<bool> FEnded{false};

  std::atomic<bool> FHasVideo{false};
  std::atomic<int32_t> FWidth{0}, FHeight{0};
  std::atomic<double> FRate{1.0};
  std::atomic<int32_t> FVolume{0};
  std::atomic<int32_t> FBalance{0};
  std::mutex FAudioLock;
  // One entry per audio stream, in hundredths of a decibel.
  std::vector<int32_t> FRendererVolume;  // under FAudioLock
  std::mutex FCallbackLock;              // held while a sample is delivered
  TSampleCallback FCallback;             // under FCallbackLock
};

}  // namespace

// The graph starts empty: Run and the position and rate calls answer false until a RenderFile
// succeeds.
std::unique_ptr<IZNMediaGraph> MakeGStreamerMediaGraph() { return std::make_unique<TZNGSTMediaGraph>(); }
