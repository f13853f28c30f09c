// The engine option objects of the camera against a recording stand-in for the camera and its
// engines: ranges, what a change sets off, copies, and what a new engine object receives.

#include "camera/ZNUCamEngineProperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// The camera as the option objects see it; every call the objects make is logged.
class FakeCamera : public IZNCamEngineOptionsOwner {
 public:
  // The defaults describe a playing RTSP camera with both libraries present and an engine running,
  // so a changed option has its full effect. A test then turns off one condition at a time to see
  // which calls disappear.
  TZNDeviceType DeviceType = zndtRTSP;
  bool FFmpeg = true, Playing = true, GStreamer = true, HasEngine = true, EnginePlaying = true;
  // Tests compare the whole log with an expected list, so a missing call, an extra one or a wrong
  // order fails alike.
  Log Calls;
  TZNGStreamerProperty* Options = nullptr;  // whose values WriteGStreamerEngineOption writes

  // The queries answer from the fields above and are not logged. Only the actions reach Calls, so
  // an empty log means that the option object asked but did nothing.
  TZNDeviceType GetDeviceType() override { return DeviceType; }
  bool IsFFmpegAvailable() override { return FFmpeg; }
  bool IsVideoPlaying() override { return Playing; }
  void Abort() override { Calls.push_back("Abort"); }
  void WaitForVideoStream() override { Calls.push_back("WaitForVideoStream"); }
  void PlayVideoStream() override { Calls.push_back("PlayVideoStream"); }
  void UpdateFilePlayerRemux(int32_t Index) override { Calls.push_back("FilePlayerRemux " + std::to_string(Index)); }
  void UpdateStreamThreadsRemux(int32_t Index) override {
    Calls.push_back("StreamThreadsRemux " + std::to_string(Index));
  }
  bool IsGStreamerAvailable() override { return GStreamer; }
  void DestroyGStreamer() override { Calls.push_back("DestroyGStreamer"); }
  void InitDevice() override { Calls.push_back("InitDevice"); }
  void ClearVideo() override { Calls.push_back("ClearVideo"); }
  bool HasGStreamerEngine() override { return HasEngine; }
  bool IsGStreamerEnginePlaying() override { return EnginePlaying; }
  void StopGStreamerEngineAndWait() override { Calls.push_back("Stop"); }
  void PlayGStreamerEngine() override { Calls.push_back("Play"); }
  // Only the number of the option is logged, not its value. The values an engine receives are
  // checked with FakeGStreamerEngine instead.
  void WriteGStreamerEngineOption(TZNGStreamerOption Option) override {
    Calls.push_back("Write " + std::to_string(static_cast<int>(Option)));
  }
};

// Builds the same text that FakeCamera logs for an option, so the expected lists can name the
// enumerator and do not depend on its number.
std::string Write(TZNGStreamerOption O) { return "Write " + std::to_string(static_cast<int>(O)); }

// A field of a stand-in engine that logs every write into it with its name.
template <typename T>
struct Field {
  // Points to the log of the engine that holds the field. All fields of one engine share that log,
  // which is how the order of writes across fields becomes visible.
  Log* Writes;
  const char* Name;
  // Value-initialised, so a field that nobody wrote reads as zero, false or empty; the log tells
  // whether a write took place.
  T Value{};
  // Logs the write even when the new value equals the old one. Taking a T lets the option object
  // assign with plain =, as it would to an ordinary member, with the usual conversion to the
  // field's type.
  Field& operator=(const T& V) {
    Value = V;
    Writes->push_back(Name);
    return *this;
  }
};

// Stands in for an engine object and carries the field names that the option object writes to. The
// fields keep the address of this object's W, so an engine has to be used where it was created:
// the fields of a copy would go on logging into the original.
struct FakeGStreamerEngine {
  Log W;
  Field<int32_t> FUDPBufferSize{&W, "FUDPBufferSize"}, FLatency{&W, "FLatency"}, FKBitrate{&W, "FKBitrate"},
      FThreads{&W, "FThreads"}, FDropFrameDelayThreshold{&W, "FDropFrameDelayThreshold"};
  Field<bool> FSlicedThreads{&W, "FSlicedThreads"}, FUseVideoScale{&W, "FUseVideoScale"}, FUseQueue{&W, "FUseQueue"},
      FUseZNCameraBuffer{&W, "FUseZNCameraBuffer"}, FAddBorders{&W, "FAddBorders"}, FDither{&W, "FDither"};
  Field<double> FEnvelope{&W, "FEnvelope"}, FSharpen{&W, "FSharpen"}, FSharpness{&W, "FSharpness"};
  Field<TZNGVideoScaleMethod> FMethod{&W, "FMethod"};
  Field<std::string> FLaunchString{&W, "FLaunchString"}, FLaunchStringMiddle{&W, "FLaunchStringMiddle"};
  // One type serves both formats. The names given at construction, such as "Source.FrameWidth" and
  // "Dest.FrameWidth", keep their writes apart in the log.
  struct Format {
    Field<int32_t> FrameWidth, FrameHeight;
  };
  Format SourceVideoFormat{{&W, "Source.FrameWidth"}, {&W, "Source.FrameHeight"}};
  Format DestVideoFormat{{&W, "Dest.FrameWidth"}, {&W, "Dest.FrameHeight"}};
};

// ---- GStreamer options -------------------------------------------------------------------------

TEST(ZNUCamEngineProperty, GStreamerDefaultsAndRanges) {
  FakeCamera cam;
  // With GStreamer unavailable the setters below stop after storing, which the empty log at the
  // end of the test confirms.
  cam.GStreamer = false;
  TZNGStreamerProperty p(&cam);
  EXPECT_TRUE(p.GetUseGStreamer());
  EXPECT_EQ(p.GetBufferSize(), 524288);
  EXPECT_EQ(p.GetLatency(), 2000);
  EXPECT_EQ(p.GetKBitrate(), 2048);
  EXPECT_EQ(p.GetThreads(), 0);
  EXPECT_EQ(p.GetEnvelope(), 200);
  EXPECT_EQ(p.GetSharpen(), 0);
  EXPECT_EQ(p.GetSharpness(), 100);
  EXPECT_EQ(p.GetMethod(), zngvfBilinear);
  // A launch string that still has its default counts as not stored; setting one turns this to
  // true, as the launch string test shows.
  EXPECT_FALSE(p.IsLaunchStringStored());
  EXPECT_FALSE(p.IsLaunchStringMiddleStored());

  // Each row names a setter, its getter, the value passed in and the value expected back. The rows
  // go just past or well past a limit: 501 for the envelope comes back as 500, and 50 comes back
  // as 100. Latency and buffer size have no such limit here, so -7 and 1 come back as given.
  struct Case {
    void (TZNGStreamerProperty::*Set)(int32_t);
    int32_t (TZNGStreamerProperty::*Get)() const;
    int32_t Value, Stored;
  } cases[] = {
      {&TZNGStreamerProperty::SetKBitrate, &TZNGStreamerProperty::GetKBitrate, 200000, 102400},
      {&TZNGStreamerProperty::SetKBitrate, &TZNGStreamerProperty::GetKBitrate, -5, 0},
      {&TZNGStreamerProperty::SetThreads, &TZNGStreamerProperty::GetThreads, 9, 4},
      {&TZNGStreamerProperty::SetThreads, &TZNGStreamerProperty::GetThreads, -1, 0},
      {&TZNGStreamerProperty::SetEnvelope, &TZNGStreamerProperty::GetEnvelope, 50, 100},
      {&TZNGStreamerProperty::SetEnvelope, &TZNGStreamerProperty::GetEnvelope, 501, 500},
      {&TZNGStreamerProperty::SetSharpness, &TZNGStreamerProperty::GetSharpness, 10, 50},
      {&TZNGStreamerProperty::SetSharpness, &TZNGStreamerProperty::GetSharpness, 151, 150},
      {&TZNGStreamerProperty::SetSharpen, &TZNGStreamerProperty::GetSharpen, -3, 0},
      {&TZNGStreamerProperty::SetSharpen, &TZNGStreamerProperty::GetSharpen, 101, 100},
      {&TZNGStreamerProperty::SetLatency, &TZNGStreamerProperty::GetLatency, -7, -7},
      {&TZNGStreamerProperty::SetBufferSize, &TZNGStreamerProperty::GetBufferSize, 1, 1},
  };
  // The rows share one object and run in order, so each starts from what the row before left.
  // Threads go from 0 to 4 for the input 9, then back to 0 for -1.
  for (const Case& c : cases) {
    (p.*c.Set)(c.Value);
    // The input value is added to the failure message, because the line number is the same for
    // every row.
    EXPECT_EQ((p.*c.Get)(), c.Stored) << c.Value;
  }
  // Without GStreamer the values are only stored.
  EXPECT_TRUE(cam.Calls.empty());
}

TEST(ZNUCamEngineProperty, GStreamerOptionRestartsAPlayingEngine) {
  FakeCamera cam;
  TZNGStreamerProperty p(&cam);
  p.SetLatency(500);
  // The engine has to stop before the write, and the old picture is cleared before play starts
  // again. The extra parentheses around the Log are needed because the macro would otherwise split
  // its arguments at the commas inside the braces.
  EXPECT_EQ(cam.Calls, (Log{"Stop", Write(TZNGStreamerOption::Latency), "ClearVideo", "Play"}));

  // An engine that does not play is written to and the picture cleared; nothing is started.
  cam.Calls.clear();
  cam.EnginePlaying = false;
  p.SetDither(true);
  EXPECT_EQ(cam.Calls, (Log{Write(TZNGStreamerOption::Dither), "ClearVideo"}));

  // A value the range brings back to the stored one changes nothing.
  cam.Calls.clear();
  // Moves the threads from the default 0 to the upper limit, and the calls this causes are thrown
  // away. The 40 that follows is cut to 4, equals the stored value and so must cause no call.
  p.SetThreads(4);
  cam.Calls.clear();
  p.SetThreads(40);
  EXPECT_TRUE(cam.Calls.empty());
  // The latency is still 500 from the start of the test, so this is no change either.
  p.SetLatency(500);
  EXPECT_TRUE(cam.Calls.empty());

  // No engine object, or no GStreamer: stored only.
  cam.HasEngine = false;
  p.SetVideoWidth(320);
  cam.HasEngine = true;
  cam.GStreamer = false;
  p.SetVideoHeight(240);
  EXPECT_TRUE(cam.Calls.empty());
  // Both sizes were kept although no engine was told about them, so an engine created later can
  // still receive them.
  EXPECT_EQ(p.GetVideoWidth(), 320);
  EXPECT_EQ(p.GetVideoHeight(), 240);
}

TEST(ZNUCamEngineProperty, UseGStreamerRebuildsOnlyRTSPAndHTTPCameras) {
  // Switching on calls InitDevice only for RTSP and HTTP with GStreamer available. Switching off
  // calls DestroyGStreamer in both rows that try it, even for the IP camera without GStreamer.
  struct Case {
    TZNDeviceType Type;
    bool Available, Value;
    Log Calls;
  } cases[] = {
      {zndtIPCamera, true, true, {}},
      {zndtRTSP, true, true, {"InitDevice"}},
      {zndtHTTP, true, true, {"InitDevice"}},
      {zndtRTSP, false, true, {}},
      {zndtRTSP, true, false, {"DestroyGStreamer"}},
      {zndtIPCamera, false, false, {"DestroyGStreamer"}},
  };
  for (const Case& c : cases) {
    FakeCamera cam;
    cam.DeviceType = c.Type;
    cam.GStreamer = c.Available;
    TZNGStreamerProperty p(&cam);
    // Sets the opposite value first, so that the call under test is a real change whatever the
    // default is. Anything this first call logs is discarded.
    p.SetUseGStreamer(!c.Value);
    cam.Calls.clear();
    p.SetUseGStreamer(c.Value);
    EXPECT_EQ(p.GetUseGStreamer(), c.Value);
    EXPECT_EQ(cam.Calls, c.Calls) << static_cast<int>(c.Type) << " " << c.Available << " " << c.Value;
  }
}

TEST(ZNUCamEngineProperty, LaunchStringStopsAPlayingStreamOnly) {
  FakeCamera cam;
  TZNGStreamerProperty p(&cam);
  p.SetLaunchString("videotestsrc ! appsink");
  // Unlike the latency or dither change above, a launch string change does not clear the picture:
  // the engine is stopped, written to and played again.
  EXPECT_EQ(cam.Calls, (Log{"Stop", Write(TZNGStreamerOption::LaunchString), "Play"}));
  EXPECT_TRUE(p.IsLaunchStringStored());

  cam.Calls.clear();
  p.SetLaunchString("videotestsrc ! appsink");
  EXPECT_TRUE(cam.Calls.empty());

  // EnginePlaying is still true here, so the device type alone makes the difference: the string is
  // written, but the engine is neither stopped nor started.
  cam.DeviceType = zndtIPCamera;
  p.SetLaunchStringMiddle("videoconvert");
  EXPECT_EQ(cam.Calls, (Log{Write(TZNGStreamerOption::LaunchStringMiddle)}));

  cam.Calls.clear();
  // Without an engine object there is nothing to write to. The new string is still taken over,
  // which the stored check below shows.
  cam.HasEngine = false;
  p.SetLaunchStringMiddle("");
  EXPECT_TRUE(cam.Calls.empty());
  EXPECT_FALSE(p.IsLaunchStringMiddleStored());
}

TEST(ZNUCamEngineProperty, GStreamerAssignCopiesEveryOptionWithoutTheEngine) {
  FakeCamera cam;
  // GStreamer is off while the source is filled, so its setters do not write to an engine. It is
  // switched on again before the copy, where a call would then show up.
  cam.GStreamer = false;
  TZNGStreamerProperty a(&cam), b(&cam);
  a.SetUseGStreamer(false);
  // The numbers given to the source differ from one another, so two options swapped in the copy
  // would be noticed. They also lie inside the ranges, for example 300 for the envelope and 70 for
  // the sharpness, so they are stored unchanged.
  a.SetBufferSize(1);
  a.SetLatency(2);
  a.SetKBitrate(3);
  a.SetThreads(4);
  a.SetSlicedThreads(true);
  a.SetUseVideoScale(true);
  a.SetUseQueue(true);
  a.SetDropFrameDelayThreshold(5);
  a.SetUseZNCameraBuffer(true);
  a.SetAddBorders(true);
  a.SetDither(true);
  a.SetEnvelope(300);
  a.SetSharpen(6);
  a.SetSharpness(70);
  a.SetMethod(zngvfLanzos);
  a.SetVideoWidth(8);
  a.SetVideoHeight(9);
  a.SetLaunchString("L");
  a.SetLaunchStringMiddle("M");
  // Switching GStreamer off can log DestroyGStreamer even when it is unavailable, so the log is
  // emptied before the part that counts.
  cam.Calls.clear();
  cam.GStreamer = true;
  // The target shares the camera, which now has GStreamer and a playing engine. Going through the
  // ordinary setters would have stopped and restarted that engine.
  b.Assign(&a);
  EXPECT_TRUE(cam.Calls.empty());
  EXPECT_FALSE(b.GetUseGStreamer());
  EXPECT_EQ(b.GetBufferSize(), 1);
  EXPECT_EQ(b.GetLatency(), 2);
  EXPECT_EQ(b.GetKBitrate(), 3);
  EXPECT_EQ(b.GetThreads(), 4);
  EXPECT_TRUE(b.GetSlicedThreads());
  EXPECT_TRUE(b.GetUseVideoScale());
  EXPECT_TRUE(b.GetUseQueue());
  EXPECT_EQ(b.GetDropFrameDelayThreshold(), 5);
  EXPECT_TRUE(b.GetUseZNCameraBuffer());
  EXPECT_TRUE(b.GetAddBorders());
  EXPECT_TRUE(b.GetDither());
  EXPECT_EQ(b.GetEnvelope(), 300);
  EXPECT_EQ(b.GetSharpen(), 6);
  EXPECT_EQ(b.GetSharpness(), 70);
  EXPECT_EQ(b.GetMethod(), zngvfLanzos);
  EXPECT_EQ(b.GetVideoWidth(), 8);
  EXPECT_EQ(b.GetVideoHeight(), 9);
  EXPECT_EQ(b.GetLaunchString(), "L");
  EXPECT_EQ(b.GetLaunchStringMiddle(), "M");
}

TEST(ZNUCamEngineProperty, NewGStreamerEngineTakesTheOptionsInOrder) {
  FakeCamera cam;
  cam.GStreamer = false;
  TZNGStreamerProperty p(&cam);
  p.SetEnvelope(250);
  p.SetSharpen(5);
  p.SetSharpness(120);
  p.SetLaunchString("L");
  // These fields are written whatever the options hold. The launch strings are left out because
  // they come last, and the frame sizes, when they are sent, go between the two groups.
  const Log base = {"FUDPBufferSize", "FLatency",   "FKBitrate", "FThreads",  "FSlicedThreads",
                    "FUseVideoScale", "FUseZNCameraBuffer", "FUseQueue", "FDropFrameDelayThreshold",
                    "FAddBorders",    "FDither",    "FEnvelope", "FSharpen", "FSharpness", "FMethod"};
  {
    FakeGStreamerEngine e;
    p.AssignToGStreamerObject(e);
    Log expected = base;
    expected.insert(expected.end(), {"FLaunchString", "FLaunchStringMiddle"});
    EXPECT_EQ(e.W, expected);
    // The options hold whole percentages and the engine takes fractions: 250 becomes 2.5, 5
    // becomes 0.05 and 120 becomes 1.2.
    EXPECT_DOUBLE_EQ(e.FEnvelope.Value, 2.5);
    EXPECT_DOUBLE_EQ(e.FSharpen.Value, 0.05);
    EXPECT_DOUBLE_EQ(e.FSharpness.Value, 1.2);
    EXPECT_EQ(e.FUDPBufferSize.Value, 524288);
    EXPECT_EQ(e.FLaunchString.Value, "L");
  }
  // The frame sizes go in only with scaling on and both sizes set.
  p.SetUseVideoScale(true);
  p.SetVideoWidth(320);
  {
    FakeGStreamerEngine e;
    p.AssignToGStreamerObject(e);
    // Scaling is on but only the width is set, so no size is written at all, not even the width.
    // The log holds the 15 base fields and the two launch strings, 17 entries.
    EXPECT_EQ(e.W.size(), base.size() + 2);
  }
  p.SetVideoHeight(240);
  {
    FakeGStreamerEngine e;
    p.AssignToGStreamerObject(e);
    Log expected = base;
    // With both sizes set, four more writes appear, the destination format before the source
    // format, and the launch strings still close the list.
    expected.insert(expected.end(), {"Dest.FrameWidth", "Dest.FrameHeight", "Source.FrameWidth",
                                     "Source.FrameHeight", "FLaunchString", "FLaunchStringMiddle"});
    EXPECT_EQ(e.W, expected);
    EXPECT_EQ(e.DestVideoFormat.FrameHeight.Value, 240);
    EXPECT_EQ(e.SourceVideoFormat.FrameWidth.Value, 320);
  }
  // A pushed size writes the source format only.
  FakeGStreamerEngine e;
  // Scaling is on and both sizes are set at this point, yet a single option pushed on its own must
  // leave the destination format alone. The engine is new, so its log shows this call only.
  p.AssignOptionToGStreamerObject(e, TZNGStreamerOption::VideoWidth);
  EXPECT_EQ(e.W, (Log{"Source.FrameWidth"}));
}

// ---- FFmpeg options ----------------------------------------------------------------------------

const Log kRestart = {"Abort", "WaitForVideoStream", "PlayVideoStream"};

TEST(ZNUCamEngineProperty, FFmpegDefaults) {
  // The object has no camera here, so the defaults and the setters below have to work without an
  // owner to ask or call.
  TZNFFMpegProperty p(nullptr);
  EXPECT_TRUE(p.GetUseFFMpeg());
  EXPECT_EQ(p.GetThreads(), 0);
  EXPECT_TRUE(p.GetVideo());
  EXPECT_TRUE(p.GetAudio());
  EXPECT_EQ(p.GetMaxDelay(), 0);
  EXPECT_EQ(p.GetSTimeout(), 0);
  EXPECT_EQ(p.GetRecvBufferSize(), 65535);
  EXPECT_FALSE(p.GetTcpNodelay());
  EXPECT_EQ(p.GetUdpFifoBufferSize(), 1000000);
  EXPECT_EQ(p.GetRTSPFlags(), (TZNRTSPFlags{znfPreferTCP}));
  EXPECT_TRUE(p.GetOverrunNonfatal());
  EXPECT_FALSE(p.GetUseVideoScale());
  EXPECT_EQ(p.GetRTSPTransport(), (TZNProtocolsEx{znpeTCP, znpeUDP}));
  EXPECT_EQ(p.GetTimeOut(), -1);
  EXPECT_EQ(p.GetVideoFilter(), znffBilinear);
  EXPECT_EQ(p.GetProbeSize(), 5000000);
  EXPECT_FALSE(p.GetFrameDrop());
  EXPECT_TRUE(p.GetUseFFMpegProperty());
  EXPECT_FALSE(p.GetNoDelay());
  EXPECT_EQ(p.GetCustomProperties()->GetCount(), 0);
  EXPECT_EQ(p.GetRemuxing()->GetIndex(), 0);
  EXPECT_EQ(p.GetRemuxing2()->GetIndex(), 1);
  // The index form returns the same two objects as the named getters, 0 for the first and 1 for
  // the second. Any code that passes an index from elsewhere must expect null, as 2 and -1 show.
  EXPECT_EQ(p.GetRemuxing(0), p.GetRemuxing());
  EXPECT_EQ(p.GetRemuxing(1), p.GetRemuxing2());
  EXPECT_EQ(p.GetRemuxing(2), nullptr);
  EXPECT_EQ(p.GetRemuxing(-1), nullptr);
  EXPECT_FALSE(p.GetRemuxing()->GetActive());
  EXPECT_EQ(p.GetRemuxing()->GetFileName(), "video.mp4");
  EXPECT_FALSE(p.GetRemuxing()->IsFileNameStored());
  EXPECT_FALSE(p.IsDecodeAudioCodecNameStored());
  // Changes without a camera only store.
  p.SetProbeSize(10);
  // The probe size has a lower limit of 32, so 10 and -100 both end there. The 33 below passes
  // unchanged, which pins the limit exactly.
  EXPECT_EQ(p.GetProbeSize(), 32);
  p.SetProbeSize(-100);
  EXPECT_EQ(p.GetProbeSize(), 32);
  p.SetProbeSize(33);
  EXPECT_EQ(p.GetProbeSize(), 33);
}

TEST(ZNUCamEngineProperty, FFmpegChangeRestartsAPlayingStream) {
  FakeCamera cam;
  TZNFFMpegProperty p(&cam);
  p.SetThreads(2);
  // The running stream is aborted and waited for before the new one is played, so that old and new
  // do not overlap.
  EXPECT_EQ(cam.Calls, kRestart);
  cam.Calls.clear();
  p.SetThreads(2);
  // This is the default, so it counts as no change, just like the repeated thread count above it.
  p.SetProbeSize(5000000);
  EXPECT_TRUE(cam.Calls.empty());
  p.SetDecodeVideoCodecName("h264");
  EXPECT_EQ(cam.Calls, kRestart);
  EXPECT_TRUE(p.IsDecodeVideoCodecNameStored());

  // Not playing, or no FFmpeg: stored only.
  cam.Calls.clear();
  // One condition is switched off at a time while the other stays true, so each is shown to
  // prevent the restart by itself.
  cam.Playing = false;
  p.SetAudio(false);
  cam.Playing = true;
  cam.FFmpeg = false;
  p.SetVideo(false);
  EXPECT_TRUE(cam.Calls.empty());
  EXPECT_FALSE(p.GetAudio());
  EXPECT_FALSE(p.GetVideo());
}

TEST(ZNUCamEngineProperty, TenChangesInAnUpdateRestartOnce) {
  FakeCamera cam;
  TZNFFMpegProperty p(&cam);
  p.BeginUpdate();
  // The lock counts its levels. Two BeginUpdate calls need two EndUpdate calls, so the first
  // EndUpdate below leaves the object locked and the pending changes waiting.
  p.BeginUpdate();
  EXPECT_TRUE(p.IsLocked());
  p.SetThreads(1);
  p.SetMaxDelay(2);
  p.SetSTimeout(3);
  p.SetRecvBufferSize(4);
  p.SetTcpNodelay(true);
  p.SetUdpFifoBufferSize(5);
  p.SetRTSPFlags(TZNRTSPFlags{znfListen});
  p.SetRTSPTransport(TZNProtocolsEx{znpeHTTP});
  p.SetTimeOut(6);
  p.SetVideoFilter(znffSpline);
  p.EndUpdate();
  EXPECT_TRUE(cam.Calls.empty());
  // The count reaches zero here, and the ten changes made meanwhile lead to a single restart.
  p.EndUpdate();
  EXPECT_FALSE(p.IsLocked());
  EXPECT_EQ(cam.Calls, kRestart);
  // An EndUpdate without its BeginUpdate neither restarts nor leaves the object unlockable.
  cam.Calls.clear();
  // The count must not drop below zero. At -1 the next BeginUpdate would only bring it back to 0,
  // and the object would not be locked although an update had begun.
  p.EndUpdate();
  EXPECT_TRUE(cam.Calls.empty());
  p.BeginUpdate();
  EXPECT_TRUE(p.IsLocked());
  p.EndUpdate();
}

TEST(ZNUCamEngineProperty, RemuxChangesGoToWhatPlays) {
  // A file camera sends remux changes to the file player, the three network types send them to the
  // stream threads, and the remaining types in the table send them nowhere. The number is the
  // index of the remux target that changed.
  struct Case {
    TZNDeviceType Type;
    Log Calls;
  } cases[] = {
      {zndtFile, {"FilePlayerRemux 0", "FilePlayerRemux 1"}},
      {zndtIPCamera, {"StreamThreadsRemux 0", "StreamThreadsRemux 1"}},
      {zndtRTSP, {"StreamThreadsRemux 0", "StreamThreadsRemux 1"}},
      {zndtHTTP, {"StreamThreadsRemux 0", "StreamThreadsRemux 1"}},
      {zndtDesktop, {}},
      {zndtWebCamera, {}},
      {zndtUserData, {}},
  };
  for (const Case& c : cases) {
    FakeCamera cam;
    cam.DeviceType = c.Type;
    TZNFFMpegProperty p(&cam);
    p.GetRemuxing()->SetFileName("out.mkv");
    // Repeating the same value must add nothing to the log, otherwise each index would appear
    // twice in the expected lists.
    p.GetRemuxing()->SetFileName("out.mkv");
    p.GetRemuxing2()->SetActive(true);
    p.GetRemuxing2()->SetActive(true);
    // The camera counts as playing with FFmpeg available, yet Abort and PlayVideoStream are
    // absent: a remux change does not restart the stream as the other options do.
    EXPECT_EQ(cam.Calls, c.Calls) << static_cast<int>(c.Type);
    EXPECT_TRUE(p.GetRemuxing()->IsFileNameStored());
  }
}

TEST(ZNUCamEngineProperty, FFmpegAssignCopiesEverythingWithoutRestart) {
  FakeCamera cam;
  // Nothing plays while the source is filled, so the setters only store. Playing is set to true
  // before Assign, which would then reveal any restart.
  cam.Playing = false;
  TZNFFMpegProperty a(&cam), b(&cam);
  a.SetUseFFMpeg(false);
  a.SetThreads(3);
  a.SetVideo(false);
  a.SetAudio(false);
  a.SetMaxDelay(4);
  a.SetSTimeout(5);
  a.SetRecvBufferSize(6);
  a.SetTcpNodelay(true);
  a.SetUdpFifoBufferSize(7);
  a.SetRTSPFlags(TZNRTSPFlags{znfListen, znfFilterSrc});
  a.SetOverrunNonfatal(false);
  a.SetUseVideoScale(true);
  a.SetRTSPTransport(TZNProtocolsEx{znpeUDPMulticast});
  a.SetTimeOut(8);
  a.SetVideoWidth(9);
  a.SetVideoHeight(10);
  a.SetVideoFilter(znffArea);
  a.SetProbeSize(11000);
  a.SetFrameDrop(true);
  a.SetUseFFMpegProperty(false);
  a.SetDecodeAudioCodecName("aac");
  a.SetDecodeVideoCodecName("hevc");
  a.SetVideoInputFormat("rtsp");
  a.SetNoDelay(true);
  a.GetCustomProperties()->Add("rtsp_flags=prefer_tcp");
  // The first target gets only the active flag and the second only a name, so the checks below can
  // tell whether each was copied into its own place.
  a.GetRemuxing()->SetActive(true);
  a.GetRemuxing2()->SetFileName("rtmp://127.0.0.1/live");
  // The target already has a line of its own. The count of 1 after the copy shows that Assign
  // replaces the list and does not append to it.
  b.GetCustomProperties()->Add("old=1");
  cam.Playing = true;
  cam.Calls.clear();
  b.Assign(&a);
  EXPECT_TRUE(cam.Calls.empty());
  EXPECT_FALSE(b.GetUseFFMpeg());
  EXPECT_EQ(b.GetThreads(), 3);
  EXPECT_FALSE(b.GetVideo());
  EXPECT_FALSE(b.GetAudio());
  EXPECT_EQ(b.GetMaxDelay(), 4);
  EXPECT_EQ(b.GetSTimeout(), 5);
  EXPECT_EQ(b.GetRecvBufferSize(), 6);
  EXPECT_TRUE(b.GetTcpNodelay());
  EXPECT_EQ(b.GetUdpFifoBufferSize(), 7);
  EXPECT_EQ(b.GetRTSPFlags(), (TZNRTSPFlags{znfListen, znfFilterSrc}));
  EXPECT_FALSE(b.GetOverrunNonfatal());
  EXPECT_TRUE(b.GetUseVideoScale());
  EXPECT_EQ(b.GetRTSPTransport(), (TZNProtocolsEx{znpeUDPMulticast}));
  EXPECT_EQ(b.GetTimeOut(), 8);
  EXPECT_EQ(b.GetVideoWidth(), 9);
  EXPECT_EQ(b.GetVideoHeight(), 10);
  EXPECT_EQ(b.GetVideoFilter(), znffArea);
  EXPECT_EQ(b.GetProbeSize(), 11000);
  EXPECT_TRUE(b.GetFrameDrop());
  EXPECT_FALSE(b.GetUseFFMpegProperty());
  EXPECT_EQ(b.GetDecodeAudioCodecName(), "aac");
  EXPECT_EQ(b.GetDecodeVideoCodecName(), "hevc");
  EXPECT_EQ(b.GetVideoInputFormat(), "rtsp");
  EXPECT_TRUE(b.GetNoDelay());
  // ASSERT ends the test here if the count is wrong, so that the next line does not read an entry
  // that is not there.
  ASSERT_EQ(b.GetCustomProperties()->GetCount(), 1);
  EXPECT_EQ(b.GetCustomProperties()->Get(0), "rtsp_flags=prefer_tcp");
  EXPECT_TRUE(b.GetRemuxing()->GetActive());
  EXPECT_EQ(b.GetRemuxing()->GetIndex(), 0);
  EXPECT_EQ(b.GetRemuxing2()->GetFileName(), "rtmp://127.0.0.1/live");
  EXPECT_EQ(b.GetRemuxing2()->GetIndex(), 1);

  // A source that never made its custom list counts as an empty one.
  TZNFFMpegProperty empty(nullptr);
  b.Assign(&empty);
  EXPECT_EQ(b.GetCustomProperties()->GetCount(), 0);
  EXPECT_TRUE(cam.Calls.empty());
}

TEST(ZNUCamEngineProperty, CustomPropertiesAreCopiedOrDropped) {
  FakeCamera cam;
  TZNFFMpegProperty p(&cam);
  vcl::TStringList lines;
  lines.Add("fflags=nobuffer");
  lines.Add("analyzeduration=100000");
  p.SetCustomProperties(&lines);
  ASSERT_EQ(p.GetCustomProperties()->GetCount(), 2);
  // The object keeps its own list and the caller keeps ownership of the one passed in. Clearing
  // the caller's list afterwards must therefore leave the two copied lines in place.
  EXPECT_NE(p.GetCustomProperties(), &lines);
  lines.Clear();
  EXPECT_EQ(p.GetCustomProperties()->GetCount(), 2);
  // Passing the object its own list must keep the lines. Clearing the target before copying would
  // empty the source as well, since both are the same list.
  p.SetCustomProperties(p.GetCustomProperties());
  EXPECT_EQ(p.GetCustomProperties()->GetCount(), 2);
  // Null means no custom lines. The list itself remains, so the getter can still be used right
  // afterwards.
  p.SetCustomProperties(nullptr);
  EXPECT_EQ(p.GetCustomProperties()->GetCount(), 0);
  // The camera plays and has FFmpeg, so the empty log shows that new custom lines do not restart
  // the stream on their own.
  EXPECT_TRUE(cam.Calls.empty());

  TZNFFMpegRemuxProperty other(nullptr, 5);
  other.SetFileName("a.ts");
  p.SetRemuxing2(&other);
  EXPECT_EQ(p.GetRemuxing2()->GetFileName(), "a.ts");
  // The name is taken over but not the index. The source has 5, while the target stays 1, because
  // the index says which slot of the camera it belongs to.
  EXPECT_EQ(p.GetRemuxing2()->GetIndex(), 1);
  EXPECT_TRUE(cam.Calls.empty());
}


// The fields and operations an FFmpeg engine object takes its options through.
struct FakeFFmpegEngine {
  bool UseFFMpegProperty = false, IsTcpNodelay = false, IsOverrunNonfatal = false, IsVideo = false, IsAudio = false,
       UseVideoScale = false, FrameDrop = false, NoDelay = false;
  // The test does not set any option to -9, so a number that was not handed over is easy to
  // recognise.
  int32_t CountThreads = -9, TimeOut = -9, MaxDelay = -9, STimeout = -9, RecvBufferSize = -9, UdpFifoBufferSize = -9,
          VideoWidth = -9, VideoHeight = -9;
  TZNProtocolsEx RTSPTransport;
  TZNRTSPFlags RTSPFlags;
  int64_t ProbeSize = -9;
  std::string VideoInputFormatName, VideoCodecName, AudioCodecName;
  TZNFFMpegFilter VideoFilter = znffNone;
  std::vector<std::string> Custom;
  // Copies the lines out at once and keeps no pointer to the list, which remains the property of
  // the option object.
  void SetCustomProperties(const vcl::TStrings* Lines) {
    Custom.clear();
    for (int i = 0; i < Lines->GetCount(); ++i) Custom.push_back(Lines->Get(i));
  }
};

// Adds the two remux operations. The same AssignToFFmpegEngine accepts this type and its base,
// although the base has neither operation, so they are used only where the engine type offers
// them.
struct FakeRemuxEngine : FakeFFmpegEngine {
  Log Remux;
  void SetRemuxing(bool Enabled, const std::string& FileName, int32_t Index) {
    Remux.push_back("Set " + std::to_string(Index) + " " + (Enabled ? "on " : "off ") + FileName);
  }
  void ChangeRemuxing(bool Enabled, const std::string& FileName, int32_t Index) {
    Remux.push_back("Change " + std::to_string(Index) + " " + (Enabled ? "on " : "off ") + FileName);
  }
};

TEST(ZNUCamEngineProperty, NewFFmpegEngineTakesEveryOption) {
  TZNFFMpegProperty p(nullptr);
  p.SetThreads(2);
  p.SetVideo(false);
  p.SetMaxDelay(500000);
  p.SetSTimeout(7);
  p.SetRecvBufferSize(1 << 20);
  p.SetTcpNodelay(true);
  p.SetUdpFifoBufferSize(3);
  p.SetRTSPFlags(TZNRTSPFlags{znfFilterSrc});
  p.SetOverrunNonfatal(false);
  p.SetUseVideoScale(true);
  p.SetRTSPTransport(TZNProtocolsEx{znpeTCP});
  p.SetTimeOut(4000);
  p.SetVideoWidth(640);
  p.SetVideoHeight(360);
  p.SetVideoFilter(znffBicubic);
  p.SetProbeSize(64);
  p.SetFrameDrop(true);
  p.SetDecodeAudioCodecName("aac");
  p.SetDecodeVideoCodecName("h264");
  p.SetVideoInputFormat("mjpeg");
  p.SetNoDelay(true);
  p.GetCustomProperties()->Add("fflags=nobuffer");
  FakeFFmpegEngine e;
  p.AssignToFFmpegEngine(e);
  EXPECT_TRUE(e.UseFFMpegProperty);
  EXPECT_EQ(e.CountThreads, 2);
  EXPECT_FALSE(e.IsVideo);
  EXPECT_TRUE(e.IsAudio);
  EXPECT_EQ(e.MaxDelay, 500000);
  EXPECT_EQ(e.STimeout, 7);
  EXPECT_EQ(e.RecvBufferSize, 1 << 20);
  EXPECT_TRUE(e.IsTcpNodelay);
  EXPECT_EQ(e.UdpFifoBufferSize, 3);
  EXPECT_EQ(e.RTSPFlags, (TZNRTSPFlags{znfFilterSrc}));
  EXPECT_FALSE(e.IsOverrunNonfatal);
  EXPECT_TRUE(e.UseVideoScale);
  EXPECT_EQ(e.RTSPTransport, (TZNProtocolsEx{znpeTCP}));
  EXPECT_EQ(e.TimeOut, 4000);
  EXPECT_EQ(e.VideoWidth, 640);
  EXPECT_EQ(e.VideoHeight, 360);
  EXPECT_EQ(e.VideoFilter, znffBicubic);
  EXPECT_EQ(e.ProbeSize, 64);
  EXPECT_TRUE(e.FrameDrop);
  EXPECT_EQ(e.AudioCodecName, "aac");
  EXPECT_EQ(e.VideoCodecName, "h264");
  EXPECT_EQ(e.VideoInputFormatName, "mjpeg");
  EXPECT_TRUE(e.NoDelay);
  EXPECT_EQ(e.Custom, (std::vector<std::string>{"fflags=nobuffer"}));

  // Engines with remux slots get both targets before the play, and a change while it plays.
  p.GetRemuxing2()->SetActive(true);
  FakeRemuxEngine r;
  p.AssignToFFmpegEngine(r);
  // Both targets are passed on, including the one that is off, so the engine learns the state of
  // each slot. The inactive first one still carries its default file name.
  EXPECT_EQ(r.Remux, (Log{"Set 0 off video.mp4", "Set 1 on video.mp4"}));
  p.GetRemuxing(1)->ChangeFFmpegEngine(r);
  // Only the last entry is compared, since the two Set entries from the assignment are still in
  // the log.
  EXPECT_EQ(r.Remux.back(), "Change 1 on video.mp4");
}


TEST(ZNUCamEngineProperty, TheLibrarysEngineObjectTakesTheOptions) {
  TZNFFMpegProperty p(nullptr);
  p.SetThreads(3);
  p.SetAudio(false);
  p.SetRTSPTransport(TZNProtocolsEx{znpeHTTP});
  p.SetTimeOut(1500);
  p.SetProbeSize(4096);
  p.SetUseFFMpegProperty(true);
  p.SetDecodeVideoCodecName("mjpeg");
  p.GetCustomProperties()->Add("fflags=nobuffer");
  TZNXFFMPEG engine(nullptr, false);
  p.AssignToFFmpegObject(&engine);
  // A null engine is accepted and ignored, so a caller need not check whether one exists. The
  // values checked below still come from the call before.
  p.AssignToFFmpegObject(nullptr);
  EXPECT_EQ(engine.CountThreads, 3);
  EXPECT_FALSE(engine.IsAudio);
  EXPECT_TRUE(engine.IsVideo);
  EXPECT_EQ(engine.RTSPTransport, (TZNProtocolsEx{znpeHTTP}));
  EXPECT_EQ(engine.TimeOut, 1500);
  EXPECT_EQ(engine.ProbeSize, 4096);
  EXPECT_TRUE(engine.UseFFMpegProperty);
  EXPECT_EQ(engine.VideoCodecName, "mjpeg");
  // The pointer is checked with ASSERT because the following lines dereference it.
  ASSERT_NE(engine.GetCustomProperties(), nullptr);
  ASSERT_EQ(engine.GetCustomProperties()->GetCount(), 1);
  EXPECT_EQ(engine.GetCustomProperties()->Get(0), "fflags=nobuffer");
}

}  // namespace
