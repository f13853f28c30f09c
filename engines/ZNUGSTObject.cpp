/*
 * Runs one GStreamer pipeline at a time on a worker thread and passes its frames to handlers.
 * Requests to play, stop or restart set flags and wake that thread: Execute calls Play, which
 * builds a launch line, starts it and reads the bus until told to stop, then Stop, which releases
 * the pipeline. Frames take another path: GStreamer's streaming threads enter through the app sink
 * callbacks, pass the drop rule and reach DeliverFrame. A refused login ends the play, and Execute
 * plays again with new credentials. Flags must be set before the wake-up that announces them.
 */
#include "engines/ZNUGSTObject.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "core/ZNUURL.h"
#include "engines/ZNUGError.h"
#include "engines/ZNUGStreamer.h"

// GStreamer is reached only through the binding's procedure variables (G::).
namespace G = ZNUGStreamer;

namespace {

// Indexed by the TZNGFormatName ordinal, so both lists must keep the same order. The assertion
// below compares only the count and would not notice two swapped names.
const char* const kFormatNames[] = {
    "",          "I420",      "YV12",      "YUY2",      "UYVY",      "AYUV",   "RGBx",   "BGRx",   "xRGB",
    "xBGR",      "RGBA",      "BGRA",      "ARGB",      "ABGR",      "RGB",    "BGR",    "Y41B",   "Y42B",
    "YVYU",      "Y444",      "v210",      "v216",      "NV12",      "NV21",   "GRAY8",  "GRAY16_BE",
    "GRAY16_LE", "v308",      "RGB16",     "BGR16",     "RGB15",     "BGR15",  "UYVP",   "A420",   "RGB8P",
    "YUV9",      "YVU9",      "IYU1",      "ARGB64",    "AYUV64",    "r210",   "I420_10LE", "I420_10BE",
    "I422_10LE", "I422_10BE"};
static_assert(std::size(kFormatNames) == zngfnI422_10BE + 1, "one name per format");

// A value between double quotes, with a double quote or a backslash inside preceded by a
// backslash, as the launch syntax reads it.
std::string Quoted(const std::string& Value) {
  // For example a"b becomes "a\"b". Unescaped, the inner quote would end the value and the rest
  // would be read as launch syntax.
  std::string out = "\"";
  for (char c : Value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Lower(std::string s) {
  // The parameter is an unsigned char because tolower is undefined for the negative values that
  // bytes above 127 can have as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A double with a point as decimal separator and no needless digits.
std::string FormatDouble(double Value) {
  char buf[64];
  // snprintf takes the decimal separator from the C locale, so 1.25 may come out as "1,25"; the
  // replacement below restores "1.25".
  std::snprintf(buf, sizeof buf, "%.6g", Value);
  std::string s = buf;
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

// Tolerance for settings that went through arithmetic: 2.000001 still counts as 2.0, so the
// property is left out of the launch line.
bool Differs(double A, double B) { return std::fabs(A - B) >= 0.00001; }

// GStreamer's resource error for refused authorisation.
constexpr int kResourceNotAuthorized = 15;

}  // namespace

std::string TZNGFormatNameText(TZNGFormatName Name) {
  // An ordinal beyond the table gives the same empty text as zngfnNone.
  return static_cast<size_t>(Name) < std::size(kFormatNames) ? kFormatNames[Name] : "";
}

// The C callbacks GStreamer calls on its streaming threads. No exception leaves them.
struct TZNXGstreamerCallbacks {
  static GstFlowReturn NewPreroll(GstAppSink* Sink, gpointer Data) {
    (void)Data;
    try {
      // The preroll sample is pulled and released without being shown: GStreamer hands the same
      // buffer out again as a normal sample once the pipeline plays.
      if (GstSample* sample = G::gst_app_sink_pull_preroll(Sink)) G::gst_sample_unref(GST_MINI_OBJECT_CAST(sample));
    } catch (...) {
    }
    return GST_FLOW_OK;
  }

  static GstFlowReturn NewSample(GstAppSink* Sink, gpointer Data) {
    auto* engine = static_cast<TZNXGstreamer*>(Data);
    // Declared outside the try block so that the sample is released at the end even when a handler
    // throws.
    GstSample* sample = nullptr;
    try {
      sample = G::gst_app_sink_pull_sample(Sink);
      // A null sample means end of stream or a stopped sink; there is nothing to show or release.
      if (sample == nullptr) return GST_FLOW_OK;
      GstBuffer* buffer = G::gst_sample_get_buffer(sample);
      if (buffer != nullptr) {
        const uint64_t pts = GST_BUFFER_PTS(buffer);
        if (engine->ShowsFrame(pts)) Show(engine, sample, buffer);
        // Recorded for dropped frames too, and only after ShowsFrame has compared against the
        // previous sample. The next gap is therefore measured from the last sample received, not
        // the last one shown.
        engine->SetLastSample(pts, GST_BUFFER_DURATION(buffer));
      }
    } catch (...) {
    }
    if (sample != nullptr) G::gst_sample_unref(GST_MINI_OBJECT_CAST(sample));
    return GST_FLOW_OK;
  }

  static void Show(TZNXGstreamer* Engine, GstSample* Sample, GstBuffer* Buffer) {
    GstCaps* caps = G::gst_sample_get_caps(Sample);  // the sample's own: not released
    if (caps == nullptr || G::gst_caps_get_size(caps) == 0) return;
    const GstStructure* s = G::gst_caps_get_structure(caps, 0);
    // A field missing from the caps leaves its variable at 0, and DeliverFrame refuses a frame
    // whose size, depth, bpp or colour mask is 0. The capsfilter in BuildLaunchLine names the
    // depth, bpp and masks for this reason.
    gint width = 0, height = 0, depth = 0, bpp = 0, red = 0, green = 0, blue = 0, endianness = 0;
    G::gst_structure_get_int(s, "width", &width);
    G::gst_structure_get_int(s, "height", &height);
    G::gst_structure_get_int(s, "depth", &depth);
    G::gst_structure_get_int(s, "bpp", &bpp);
    if (bpp != 8) {
      G::gst_structure_get_int(s, "endianness", &endianness);
      G::gst_structure_get_int(s, "red_mask", &red);
      G::gst_structure_get_int(s, "green_mask", &green);
      G::gst_structure_get_int(s, "blue_mask", &blue);
    }
    GstMapInfo map;
    if (!G::gst_buffer_map(Buffer, &map, GST_MAP_READ)) return;
    // Caught here rather than in NewSample, so that a throwing handler cannot skip the unmap
    // below.
    try {
      Engine->DeliverFrame(map.data, map.size, width, height, depth, bpp, red, green, blue);
    } catch (...) {
    }
    G::gst_buffer_unmap(Buffer, &map);
  }
};

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------

TZNXGstreamer::TZNXGstreamer(bool CreateSuspended, vcl::TObject* AOwner)
    : TZNBaseThread(CreateSuspended), Owner(AOwner), acapture(std::make_unique<TZNXBitmap>()) {
  // At least 1, so that Play's comparison with FAuthCount always has an end.
  FAuthMaxCount = std::max(glLoginAttemptCount, 1);
  CreateEvent(false, false);
}

TZNXGstreamer::~TZNXGstreamer() {
  // The thread is joined first, while the members it uses still exist; only then may this thread
  // touch the pipeline fields.
  TerminateAndWait();
  if (cur_pipeline != nullptr) Stop();
}

void TZNXGstreamer::Execute() {
  IsState = zntsRun;
  SetName();
  try {
    while (!Terminated()) {
      if (Event == nullptr || Event->WaitFor() != vcl::wrSignaled) break;
      if (Terminated()) break;
      do {
        // Reset before the flags are read: a request that arrives during Play signals the event
        // again and is picked up by the next WaitFor instead of being lost.
        Event->ResetEvent();
        // HandleBusMessage sets this flag when the server refuses the login. Turning it into a
        // play request lets the inner loop try again without a call from the owner.
        if (FReAuthentication.load()) fRun = true;
        if (fRun.load()) Play();
        // Play returns with its pipeline still held after a normal run, so the release happens
        // here, on the same thread. Stop also clears a stop request that found nothing to stop.
        if (fStop.load() || cur_pipeline != nullptr) Stop();
      } while (FReAuthentication.load() && !Terminated());
    }
  } catch (...) {
  }
  if (cur_pipeline != nullptr) Stop();
  FStarting = false;
  IsState = zntsFinish;
}

void TZNXGstreamer::Abort() {
  // Both conditions of the bus loop, fStop and termination, are set before the wake-up, because
  // the loop tests them again when notified.
  fStop = true;
  TZNBaseThread::Abort();
  WakeBusLoop();
}

void TZNXGstreamer::WakeBusLoop() {
  // The lock closes the gap between the bus loop's test of its condition and its going to sleep. A
  // caller that sets fStop first is then either seen by the test or heard as a notification.
  std::lock_guard<std::mutex> lock(FBusWaitLock);
  FBusWait.notify_all();
}

void TZNXGstreamer::PlayVideoStream() {
  // Set before the event, so that a StopAndWaitFor right after this call already sees a start
  // under way and waits for its outcome.
  FStarting = true;
  fRun = true;
  SetWakeEvent();
}

bool TZNXGstreamer::StopAndWaitFor(bool Wait) {
  const auto started = [this] { return !FStarting.load() || IsFinished(); };
  // This wait has a limit, while the one after the stop request repeats until the pipeline is gone
  // or the thread has finished. Both go through WaitUntil so that the main thread can still run
  // Synchronize calls; blocked outright, it would deadlock with an engine thread waiting in one.
  if (Wait) ZNUThreadBase::WaitUntil(20000, started);
  const bool result = IsPlaying();
  fStop = true;
  SetWakeEvent();
  WakeBusLoop();
  if (Wait) {
    const auto stopped = [this] { return !IsPlaying() || IsFinished(); };
    while (!stopped()) ZNUThreadBase::WaitUntil(50, stopped);
  }
  return result;
}

void TZNXGstreamer::Restart() {
  if (!IsPlaying()) return;
  // The stop ends the current bus loop. Stop clears only fStop, so fRun survives it, and the event
  // set below sends Execute round again to play with the new settings.
  fStop = true;
  fRun = true;
  FStarting = true;
  SetWakeEvent();
  WakeBusLoop();
}

void TZNXGstreamer::Pause() {
  // State stays 4, so IsPlaying remains true and the bus loop goes on. The owner hears of the
  // pause when the state message arrives on the bus.
  if (IsPlaying() && cur_pipeline != nullptr) G::gst_element_set_state(cur_pipeline, GST_STATE_PAUSED);
}

// ---------------------------------------------------------------------------------------------
// Play and stop (engine thread)
// ---------------------------------------------------------------------------------------------

bool TZNXGstreamer::Play() {
  // Consumes the request, so several PlayVideoStream calls made before this point lead to one
  // play.
  fRun = false;
  fStop = false;
  State = 1;
  // Stored directly, without notifying the owner. It also makes the next zngsPlaying count as a
  // change, since ChangeState ignores a state equal to the current one.
  FState = zngsStart;
  struct TStartDone {
    std::atomic<bool>& Flag;
    ~TStartDone() { Flag = false; }
  } startDone{FStarting};
  // The guard above clears FStarting on every way out of Play, failures and exceptions included;
  // otherwise StopAndWaitFor would wait for a start that had already failed.
  if (IsPlay.load()) return false;

  // Credentials.
  if (!FReAuthentication.load()) {
    FAuthCount = 0;
  } else {
    FReAuthentication = false;
    ++FAuthCount;
    // The refusal that reaches the maximum is not prompted for. With FAuthMaxCount 3, the first
    // and second refusals (counts 1 and 2) ask for a login and the third reports failure; with 1,
    // the first refusal already fails. Without a login handler the first refusal fails as well.
    if (FAuthCount.load() >= FAuthMaxCount || !FOnLogin) {
      if (FOnLoginFailed) FOnLoginFailed(ZNCameraEventSender, Mask(FSourceName));
      return false;
    }
    // Starts as false, so a login handler that leaves it alone ends the play.
    FLoginResult = false;
    Synchronize([this] {
      if (FOnLogin) FOnLogin(Owner, Mask(FSourceName), UserName, UserPassword, FLoginResult);
    });
    if (!FLoginResult) return false;
  }

  ReleasePipeline();
  // After the release, since the streaming threads write these fields. A zero duration makes
  // ShowsFrame pass the first frame instead of comparing it with the previous stream.
  lastpts = lastduration = 0;
  // Must come before the first use of G:: below, as this call loads the library behind those
  // procedure variables. The release above makes no such call when nothing is held.
  if (!IsSupportedGStreamer()) {
    ShowError(this, 4101);
    return false;
  }
  if (libGst_VER != "1.0") {
    Log("GStreamer " + libGst_VER + " pipelines are not built by this library");
    return false;
  }
  if (!FApplicationName.empty() && G::g_set_application_name != nullptr) G::g_set_application_name(FApplicationName.c_str());

  const std::string line = BuildLaunchLine();
  cur_pipeline = G::gst_parse_launch(line.c_str(), nullptr);
  if (cur_pipeline == nullptr) return false;
  if (FSourceDevice == zngdsMemory) {
    // A launch line has no application source to ask for data.
    ReleasePipeline();
    return false;
  }
  // BuildLaunchLine gives the app sink this name. The lookup returns a reference of its own, which
  // ReleasePipeline gives back.
  sink = G::gst_bin_get_by_name(reinterpret_cast<GstBin*>(cur_pipeline), "mysink");
  if (sink == nullptr) {
    ReleasePipeline();
    return false;
  }
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = &TZNXGstreamerCallbacks::NewPreroll;
  callbacks.new_sample = &TZNXGstreamerCallbacks::NewSample;
  // The engine goes along as a raw pointer, so the callbacks must be detached before it is
  // destroyed; ReleasePipeline does that.
  G::gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(sink), &callbacks, this, nullptr);

  cur_bus = G::gst_pipeline_get_bus(reinterpret_cast<GstPipeline*>(cur_pipeline));
  // Stopped while still building: the pipeline is never set to play, and Execute has Stop release
  // it.
  if (fStop.load()) return true;
  G::gst_element_set_state(cur_pipeline, GST_STATE_PLAYING);
  // State becomes 4 before FStarting is cleared, so a waiting StopAndWaitFor never finds the
  // engine neither starting nor playing.
  State = 4;
  startDone.Flag = false;

  // The bus: one message per 100 ms; a stop request ends the wait at once.
  while (!fStop.load() && !Terminated()) {
    // One message per turn, with the wait below after each: twenty queued messages take about two
    // seconds to read.
    if (GstMessage* message = G::gst_bus_pop(cur_bus)) {
      HandleBusMessage(message);
      G::gst_message_unref(GST_MINI_OBJECT_CAST(message));
    }
    std::unique_lock<std::mutex> lock(FBusWaitLock);
    FBusWait.wait_for(lock, std::chrono::milliseconds(100), [this] { return fStop.load() || Terminated(); });
    // A handler that calls Stop during a message sets State to 1, clears fStop and releases the
    // bus. Without this test the loop would go on with a null bus.
    if (State.load() == 1) break;
  }
  return true;
}

void TZNXGstreamer::ReleasePipeline() {
  if (sink != nullptr) {
    // Empty callbacks replace the real ones, so a sink that outlives this release can no longer
    // call into the engine.
    GstAppSinkCallbacks none{};
    G::gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(sink), &none, nullptr, nullptr);
  }
  if (cur_pipeline != nullptr) G::gst_element_set_state(cur_pipeline, GST_STATE_NULL);
  if (sink != nullptr) G::gst_object_unref(sink);
  if (cur_bus != nullptr) G::gst_object_unref(cur_bus);
  if (cur_pipeline != nullptr) G::gst_object_unref(cur_pipeline);
  sink = nullptr;
  cur_bus = nullptr;
  cur_pipeline = nullptr;
  cur_bus_watch_id = 0;
}

bool TZNXGstreamer::Stop() {
  const bool wasPlaying = IsPlaying();
  // The pipeline goes to NULL first: its streaming threads have ended when the callbacks go.
  if (cur_pipeline != nullptr) G::gst_element_set_state(cur_pipeline, GST_STATE_NULL);
  ReleasePipeline();
  // These flags change only after the release, so a StopAndWaitFor that sees IsPlaying turn false
  // knows the pipeline is gone.
  fStop = false;
  IsPlay = false;
  State = 1;
  return wasPlaying;
}

// ---------------------------------------------------------------------------------------------
// The bus (engine thread)
// ---------------------------------------------------------------------------------------------

void TZNXGstreamer::Log(const std::string& Text) {
  if (FOnLog) FOnLog(this, Mask(Text));
}

void TZNXGstreamer::HandleBusMessage(GstMessage* Message) {
  if (Message == nullptr) return;
  switch (GST_MESSAGE_TYPE(Message)) {
    case GST_MESSAGE_EOS:
      Log("loop quit");
      ChangeState(zngsStopping, 0);
      // Without waiting: this runs on the engine thread, which would otherwise wait for itself.
      // The request ends the bus loop in Play.
      StopAndWaitFor(false);
      break;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      G::gst_message_parse_error(Message, &error, &debug);
      // Reported when GStreamer supplies no error details.
      int32_t code = -1;
      std::string text;
      if (error != nullptr) {
        code = error->code;
        text = error->message != nullptr ? error->message : "";
        // Error codes are unique only within their domain, so both are compared. The handlers
        // below still receive the refusal as an error before Execute plays again.
        FReAuthentication = error->domain == G::gst_resource_error_quark() && error->code == kResourceNotAuthorized;
        G::g_error_free(error);
      }
      if (debug != nullptr) G::g_free(debug);
      text = Mask(text);
      Log(text);
      if (FOnError) FOnError(this, code, text);
      ChangeState(zngsError, code);
      StopAndWaitFor(false);
      break;
    }
    case GST_MESSAGE_STATE_CHANGED: {
      GstState oldState = GST_STATE_NULL, newState = GST_STATE_NULL, pending = GST_STATE_NULL;
      G::gst_message_parse_state_changed(Message, &oldState, &newState, &pending);
      Log(std::string("State: ") + G::gst_element_state_get_name(oldState) + " - " + G::gst_element_state_get_name(newState));
      // Every element posts its own state changes, so the same state arrives several times;
      // ChangeState passes on only a change. A starting pipeline goes through PAUSED, so zngsPause
      // can be reported before zngsPlaying.
      if (newState == GST_STATE_PAUSED) ChangeState(zngsPause, 0);
      if (newState == GST_STATE_PLAYING) ChangeState(zngsPlaying, 0);
      break;
    }
    default: {
      std::string text = G::gst_message_type_get_name(GST_MESSAGE_TYPE(Message));
      if (const GstStructure* s = G::gst_message_get_structure(Message)) {
        text += " - ";
        if (G::gst_structure_to_string != nullptr) {
          // The text is newly allocated and belongs to the caller, unlike the structure, which
          // stays part of the message.
          gchar* str = G::gst_structure_to_string(s);
          if (str != nullptr) text += str;
          G::g_free(str);
        } else {
          text += G::gst_structure_get_name(s);
          const int n = G::gst_structure_n_fields(s);
          for (int i = 0; i < n; ++i) {
            const char* field = G::gst_structure_nth_field_name(s, static_cast<guint>(i));
            text += std::string(i > 0 ? ", " : "") + " " + field + " " + G::g_type_name(G::gst_structure_get_field_type(s, field));
          }
        }
      }
      Log(text);
      break;
    }
  }
}

void TZNXGstreamer::ChangeState(TZNGState NewState, int32_t Code) {
  if (FState.load() == NewState) return;
  FState = NewState;
  if (FOnChangeState) FOnChangeState(this, NewState);
  if (NewState == zngsPlaying && FStartVideoStream)
    Synchronize([this] {
      // Tested again because the handler may have been removed before the main thread got to this
      // call.
      if (FStartVideoStream) FStartVideoStream(ZNCameraEventSender);
    });
  // Reached at end of stream or on an error. A stop requested by the owner does not pass through
  // ChangeState and gives no done notice.
  if ((NewState == zngsStopping || NewState == zngsError) && FDoneVideoStream) {
    FErrorCode = NewState == zngsError ? Code : 0;
    Synchronize([this] {
      if (FDoneVideoStream) FDoneVideoStream(ZNCameraEventSender, FErrorCode);
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Frames (streaming thread)
// ---------------------------------------------------------------------------------------------

bool TZNXGstreamer::ShowsFrame(uint64_t Pts) const {
  // A threshold of 100 or less turns dropping off, as does an unknown previous duration.
  if (lastduration == 0 || FDropFrameDelayThreshold <= 100) return true;
  // With a previous duration of 40,000,000 ns and a threshold of 150 the limit is 60,000,000 ns: a
  // frame 40 ms later is shown, one 80 ms later is not. The subtraction is unsigned, so a Pts
  // before the previous one wraps to a huge gap and is normally dropped.
  return Pts - lastpts < lastduration * static_cast<uint64_t>(FDropFrameDelayThreshold) / 100;
}

bool TZNXGstreamer::DeliverFrame(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height, int32_t Depth,
                                 int32_t BPP, int32_t RedMask, int32_t GreenMask, int32_t BlueMask) {
  if (Width <= 0 || Height <= 0 || RedMask == 0 || GreenMask == 0 || BlueMask == 0 || Depth == 0 || BPP == 0 ||
      !FOnNewImageData)
    return false;
  if (BPP != 8 && BPP != 15 && BPP != 16 && BPP != 24 && BPP != 32) return false;
  // Rows are padded to 4 bytes: the buffer must hold them all.
  const uint64_t stride = (static_cast<uint64_t>(Width) * static_cast<uint64_t>(BPP) / 8 + 3) & ~uint64_t{3};
  if (Data == nullptr || Size < stride * static_cast<uint64_t>(Height) || Width > 16384 || Height > 16384) return false;
  if (FUseZNCameraBuffer) {
    // Data points into the mapped GStreamer buffer, which is unmapped once the call returns; a
    // handler that needs the pixels later must copy them.
    FOnNewImageData(this, Data, static_cast<int32_t>(Size), BPP, Width, Height);
    return true;
  }
  // The one bitmap is reused for every frame, so a handler must not keep the pointer beyond its
  // call.
  acapture->AssignFromDIB(BPP, Width, Height, Data, false, false);
  if (SynchronizeNewImage) {
    Synchronize([this] {
      if (FOnNewImage) FOnNewImage(this, acapture.get());
    });
  } else if (FOnNewImage) {
    FOnNewImage(this, acapture.get());
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The launch line
// ---------------------------------------------------------------------------------------------

std::string TZNXGstreamer::BuildLaunchLine() {
  std::string line;
  if (FLaunchString.empty()) {
    std::string protocol, host, path, user, password, port;
    ParseURL(FSourceName, protocol, host, path, user, password, port);
    // Credentials and port written in the URL win over the separate settings.
    if (user.empty()) user = UserName;
    if (password.empty()) password = UserPassword;
    if (port.empty() && FSourcePort != 0) port = std::to_string(FSourcePort);
    const std::string proto = Lower(protocol);
    // The protocol overrides the configured source kind, and the change is kept in the field, so
    // Play and the setters see it too.
    if (proto == "rtsp://") FSourceDevice = zngdsRTSP;
    else if (proto == "udp://") FSourceDevice = zngdsUDP;
    else if (proto == "http://") FSourceDevice = zngdsHTTP;
    // Rebuilt from its parts without the credentials, which are passed as separate properties
    // below.
    const std::string address = protocol + host + (port.empty() ? "" : ":" + port) + path;
    std::string source;
    if (FSourceDevice == zngdsRTSP) {
      source = "rtspsrc location=" + Quoted(address);
      // Values equal to the element's own default are left out. FLatency starts at 100, not 2000,
      // so latency=100 is normally written.
      if (FUDPBufferSize != 524288) source += " udp-buffer-size=" + std::to_string(FUDPBufferSize);
      if (FLatency != 2000) source += " latency=" + std::to_string(FLatency);
    } else if (FSourceDevice == zngdsUDP) {
      source = "udpsrc ";
      // A URL with only a port, say 5000, gives port=5000; anything with a host or path goes in as
      // a uri.
      if (Lower(address) == "udp://:" + port && !port.empty())
        source += "port=" + port;
      else
        source += "uri=" + Quoted(address);
      // Plain UDP carries no description of its RTP stream, so the caps must name the encoding;
      // everything but JPEG is announced as H264.
      source += std::string(" caps=application/x-rtp,encoding-name=") +
                (SourceVideoFormat.VideoType == zngfJPEG ? "JPEG" : "H264,payload=96");
    } else {
      source = "souphttpsrc location=" + Quoted(address);
    }
    // udpsrc has no login or proxy properties, so none are written for it.
    if (FSourceDevice != zngdsUDP) {
      if (!user.empty()) source += " user-id=" + Quoted(user);
      if (!password.empty()) source += " user-pw=" + Quoted(password);
      if (ProxyMode != znxNoProxy && !ProxyHost.empty()) {
        source += " proxy=" + Quoted(ProxyHost + (ProxyPort != 0 ? ":" + std::to_string(ProxyPort) : ""));
        if (!ProxyUsername.empty()) source += " proxy-id=" + Quoted(ProxyUsername);
        if (!ProxyPassword.empty()) source += " proxy-pw=" + Quoted(ProxyPassword);
      }
    }
    // RTP sources need a depayloader in front of the parser, while JPEG over HTTP arrives as
    // multipart. The AVI and MP4 chains do not depend on this flag.
    const bool rtp = FSourceDevice == zngdsRTSP || FSourceDevice == zngdsUDP;
    std::string decode;
    switch (SourceVideoFormat.VideoType) {
      case zngfJPEG: decode = rtp ? "rtpjpegdepay ! jpegparse ! jpegdec" : "multipartdemux ! jpegparse ! jpegdec"; break;
      case zngfH264: decode = rtp ? "rtph264depay ! h264parse ! avdec_h264" : "h264parse ! avdec_h264"; break;
      case zngfAVI_H264: decode = "avidemux ! h264parse ! avdec_h264"; break;
      case zngfAVI_MPEG: decode = "avidemux ! avdec_mpeg4"; break;
      case zngfMP4_MPEG: decode = "qtdemux ! avdec_mpeg4"; break;
      case zngfMP4_H264: decode = "qtdemux ! h264parse ! avdec_h264"; break;
      // Other types add no decoder, and the source is linked straight to videoconvert.
      default: break;
    }
    line = decode.empty() ? source : source + " ! " + decode;
  } else {
    line = FLaunchString;
  }
  // Joined by a space only, so this text must start with its own "!" unless it continues the
  // properties of the last element.
  if (!FLaunchStringMiddle.empty()) line += (line.empty() ? "" : " ") + FLaunchStringMiddle;
  std::string scale = "videoscale";
  if (FUseVideoScale) {
    if (!FAddBorders) scale += " add-borders=0";
    if (FDither && FMethod == zngvfLanzos) scale += " dither=1";
    if (Differs(FSharpen, 0.0)) scale += " sharpen=" + FormatDouble(FSharpen);
    if (Differs(FSharpness, 1.0)) scale += " sharpness=" + FormatDouble(FSharpness);
    if (FMethod != zngvfBilinear) scale += " method=" + std::to_string(static_cast<int>(FMethod));
    if (Differs(FEnvelope, 2.0)) scale += " envelope=" + FormatDouble(FEnvelope);
  }
  // DeliverFrame depends on this layout. The masks are 0xFF0000, 0xFF00 and 0xFF: blue is the
  // lowest byte and so comes first in memory.
  std::string caps = "capsfilter caps=video/x-raw,format=BGR,depth=24,bpp=24,red_mask=16711680,green_mask=65280,blue_mask=255";
  // The size is fixed only when both sides are given; otherwise the frames keep the source's size.
  if (FUseVideoScale && SourceVideoFormat.FrameWidth > 0 && SourceVideoFormat.FrameHeight > 0)
    caps += ",width=" + std::to_string(SourceVideoFormat.FrameWidth) +
            ",height=" + std::to_string(SourceVideoFormat.FrameHeight);
  // Appended to a given launch string as well, so that string must end in an element that can
  // still be linked, not in a sink of its own.
  line += " ! videoconvert ! " + scale + " ! " + caps + (FUseQueue ? " ! queue2" : "") + " ! appsink name=mysink";
  return line;
}

std::string TZNXGstreamer::Mask(const std::string& Text) const {
  std::string out = Text;
  std::string protocol, host, path, user, password, port;
  ParseURL(FSourceName, protocol, host, path, user, password, port);
  // Longest first, so that a secret inside another is not left half shown.
  std::vector<std::string> secrets{UserName, UserPassword, ProxyUsername, ProxyPassword, user, password};
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    // find matches an empty string at every position, so the loop below would never end.
    if (secret.empty()) continue;
    // Searching resumes after the three inserted asterisks; a secret that is itself "*" would
    // otherwise be found in its own replacement forever.
    for (size_t p = out.find(secret); p != std::string::npos; p = out.find(secret, p + 3)) out.replace(p, secret.size(), "***");
  }
  return out;
}

std::string TZNXGstreamer::MaskedLaunchLine() { return Mask(BuildLaunchLine()); }

// ---------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------

void TZNXGstreamer::SetSourceDevice(TZNGSourceDevice Value) {
  if (Value == FSourceDevice) return;
  FSourceDevice = Value;
  Restart();
}
void TZNXGstreamer::SetDestDevice(TZNGDestDevice Value) {
  if (Value == FDestDevice) return;
  FDestDevice = Value;
  Restart();
}
void TZNXGstreamer::SetDestFile(const std::string& Value) {
  if (Value == FDestFile) return;
  FDestFile = Value;
  Restart();
}
void TZNXGstreamer::SetDestProtocol(TZNGProtocol Value) {
  if (Value == FDestProtocol) return;
  FDestProtocol = Value;
  Restart();
}
void TZNXGstreamer::SetDestHost(const std::string& Value) {
  FDestHost = Value;
  Restart();
}
void TZNXGstreamer::SetDestPort(uint16_t Value) {
  FDestPort = Value;
  Restart();
}
void TZNXGstreamer::SetSourcePort(uint16_t Value) {
  FSourcePort = Value;
  Restart();
}
void TZNXGstreamer::SetSourceName(const std::string& Value) {
  FSourceName = Value;
  // For other source kinds the name is only stored and is used when the next launch line is built.
  if (FSourceDevice == zngdsRTSP || FSourceDevice == zngdsMJPEG || FSourceDevice == zngdsFile ||
      FSourceDevice == zngdsHTTP)
    Restart();
}
void TZNXGstreamer::SetDeviceName(const std::string& Value) {
  FDeviceName = Value;
  if (FSourceDevice == zngdsDeviceName) Restart();
}
void TZNXGstreamer::SetDeviceIndex(uint16_t Value) {
  FDeviceIndex = Value;
  if (FSourceDevice == zngdsWebCam) Restart();
}
void TZNXGstreamer::SetUserAgent(const std::string& Value) {
  FUserAgent = Value;
  if (FSourceDevice == zngdsHTTP) Restart();
}
void TZNXGstreamer::SetFramePerSec(int32_t Value) { SourceVideoFormat.framerate = {Value, 1}; }
// Bit 0 of Flip is horizontal and bit 1 vertical: with both set it is 3, and clearing the vertical
// flip leaves 1.
void TZNXGstreamer::SetFlipHorizontally(bool Value) { Flip = Value ? (Flip | 1) : (Flip & ~1); }
void TZNXGstreamer::SetFlipVertically(bool Value) { Flip = Value ? (Flip | 2) : (Flip & ~2); }
void TZNXGstreamer::SetFlipHorizontallyFlipVertically(bool Horizontally, bool Vertically) {
  Flip = (Horizontally ? 1 : 0) | (Vertically ? 2 : 0);
}
