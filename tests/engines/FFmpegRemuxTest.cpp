// The engine's stream-copy (remux) outputs: files checked with ffprobe against the source packet by
// packet, outputs switched and renamed during a play, and network outputs read by the ffmpeg tools
// over loopback.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FFmpegEngineTestSupport.h"
#include "FFmpegTestSupport.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegSW.h"
#include "support/Pump.h"

using fftest::TPlay;
using fftest::TRecorder;

namespace {

// One packet as ffprobe shows it.
struct TProbePacket {
  int64_t Pts = 0, Dts = 0;
  bool HasPts = false;
  int64_t Size = 0;
  bool Key = false;
  bool operator==(const TProbePacket&) const = default;
};

// The packets of one kind of stream ("v" or "a") of a file, in file order.
std::vector<TProbePacket> ProbePackets(const std::string& File, const std::string& Kind) {
  std::string out;
  fftest::Run({"ffprobe", "-v", "error", "-select_streams", Kind, "-show_entries", "packet=pts,dts,size,flags", "-of",
               "csv=p=0", File},
              &out);
  std::vector<TProbePacket> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string v;
    while (std::getline(fields, v, ',')) f.push_back(v);
    if (f.size() < 4) continue;
    TProbePacket p;
    p.HasPts = f[0] != "N/A";
    p.Pts = p.HasPts ? std::stoll(f[0]) : 0;
    p.Dts = f[1] != "N/A" ? std::stoll(f[1]) : 0;
    p.Size = std::stoll(f[2]);
    p.Key = f[3].find('K') != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

// What must be equal between a stream copy and its source: sizes and key flags.
std::vector<std::pair<int64_t, bool>> SizesAndKeys(const std::vector<TProbePacket>& Packets, size_t From = 0,
                                                    size_t Count = SIZE_MAX) {
  std::vector<std::pair<int64_t, bool>> r;
  for (size_t i = From; i < Packets.size() && r.size() < Count; ++i) r.emplace_back(Packets[i].Size, Packets[i].Key);
  return r;
}

// The earliest presentation time (seconds) of one kind of stream of a file.
double EarliestTime(const std::string& File, const std::string& Kind) {
  std::string out;
  fftest::Run({"ffprobe", "-v", "error", "-select_streams", Kind, "-show_entries", "packet=pts_time", "-of", "csv=p=0",
               File},
              &out);
  std::istringstream lines(out);
  double earliest = 1e9;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line != "N/A") earliest = std::min(earliest, std::stod(line));
  return earliest;
}

std::string ProbeText(const std::vector<std::string>& Args) {
  std::string out;
  fftest::Run(Args, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A port that the system has just handed out (free at the moment of the call).
int FreePort(int Type) {
  const int s = ::socket(AF_INET, Type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Whether a socket of this machine is bound to Port: listening (TCP) or bound (UDP), read from the
// kernel's socket tables without touching it.
bool PortInUse(int Port, bool Tcp) {
  std::ifstream table(Tcp ? "/proc/net/tcp" : "/proc/net/udp");
  std::string line;
  std::getline(table, line);
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", Port);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (local.size() >= 5 && local.compare(local.size() - 5, 5, hex) == 0 && (!Tcp || state == "0A")) return true;
  }
  return false;
}

class FFmpegRemux : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(IsSupportedFFmpeg()) << libFFMPEG_dynamic_dll_error; }

  // H.264 at 25 pictures per second with a key frame every 12 pictures; BFrames 0 keeps the
  // packets' pts equal to their dts.
  std::string MakeH264(const std::string& Name, int Frames, int BFrames, bool Sound = false) {
    const std::string file = FFolder.File(Name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25"};
    if (Sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
    args.insert(args.end(), {"-frames:v", std::to_string(Frames), "-c:v", "libx264", "-preset", "ultrafast", "-bf",
                             std::to_string(BFrames), "-g", "12", "-keyint_min", "12", "-sc_threshold", "0",
                             "-pix_fmt", "yuv420p"});
    if (Sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    args.push_back(file);
    EXPECT_TRUE(fftest::FFmpeg(args));
    return file;
  }

  fftest::TTempFolder FFolder;
  vcl::TObject FOwner;
};

}  // namespace

// The container rule: udp:// and srt:// as MPEG-TS, rtmp:// as FLV, rtsp:// through the RTSP
// muxer (without regard to case), file names by their extension, and MPEG program stream for a
// name that names no container.
TEST_F(FFmpegRemux, ContainerFollowsTheName) {
  const struct {
    const char* Name;
    const char* Format;
  } cases[] = {
      {"udp://127.0.0.1:1234", "mpegts"}, {"SRT://127.0.0.1:1234", "mpegts"}, {"rtmp://127.0.0.1/live/x", "flv"},
      {"rtsp://127.0.0.1:8554/x", "rtsp"}, {"copy.mkv", "matroska"},      {"copy.mp4", "mp4"},
      {"copy.ts", "mpegts"},               {"copy.unknownext", "mpeg"},
  };
  for (const auto& c : cases) {
    AVFormatContext* context = AllocOutputContextForURL(c.Name, true);
    ASSERT_NE(context, nullptr) << c.Name;
    EXPECT_STREQ(context->oformat->name, c.Format) << c.Name;
    ZNUFFMpeg::avformat_free_context(context);
  }
}

// An output set up at the play's start copies every packet of the source: the same sizes and key
// flags in the same order, timestamps from 0, a key frame first. With B-frames the start is the
// first packet's dts, so the dts start at 0 and no pts is negative.
TEST_F(FFmpegRemux, FileOutputIsAStreamCopyFromZero) {
  for (const int bframes : {0, 2}) {
    SCOPED_TRACE(bframes);
    const std::string source = MakeH264("source" + std::to_string(bframes) + ".mp4", 30, bframes);
    for (const char* ext : {".mkv", ".mp4"}) {
      const std::string out = FFolder.File("copy" + std::to_string(bframes) + ext);
      TRecorder recorder;
      TZNXFFMPEG engine(&FOwner, false);
      engine.NoDelay = true;
      recorder.Attach(engine);
      engine.SetRemuxing(true, out, 0);
      engine.PlayVideo("file:" + source);
      EXPECT_TRUE(recorder.Errors.empty()) << (recorder.Errors.empty() ? "" : recorder.Errors[0].Text);
      EXPECT_EQ(recorder.Frames(), 30);

      const auto expected = ProbePackets(source, "v");
      const auto copied = ProbePackets(out, "v");
      ASSERT_EQ(expected.size(), 30u);
      EXPECT_EQ(SizesAndKeys(copied), SizesAndKeys(expected)) << ext;
      ASSERT_FALSE(copied.empty());
      EXPECT_TRUE(copied[0].Key);
      if (bframes == 0) {
        EXPECT_EQ(copied[0].Pts, 0) << ext;
      } else {
        for (const auto& p : copied) EXPECT_GE(p.Pts, 0) << ext;
      }
      EXPECT_EQ(ProbeText({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name",
                           "-of", "csv=p=0", out}),
                "h264");
    }
  }
}

// During a play: slot 0 renamed and slot 1 switched on at the fifth picture. The old file goes on
// to the next key frame (packet 12) and is then closed with its trailer; from that key frame both
// new files get the same packets, each starting at 0 with a key frame.
TEST_F(FFmpegRemux, ChangesDuringThePlayTakeEffectAtTheNextKeyFrame) {
  const std::string source = MakeH264("source.mp4", 36, 0);
  const std::string first = FFolder.File("first.mkv"), renamed = FFolder.File("renamed.mkv"),
                    second = FFolder.File("second.mkv");
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  engine.NoDelay = true;
  recorder.Attach(engine);
  auto show = engine.OnNewImage;
  engine.OnNewImage = [&](vcl::TObject* Sender, TZNXBitmap* Img, double Pts) {
    if (recorder.Frames() == 4) {
      engine.ChangeRemuxing(true, renamed, 0);
      engine.ChangeRemuxing(true, second, 1);
    }
    return show(Sender, Img, Pts);
  };
  engine.SetRemuxing(true, first, 0);
  engine.PlayVideo("file:" + source);
  EXPECT_TRUE(recorder.Errors.empty());

  const auto expected = ProbePackets(source, "v");
  ASSERT_EQ(expected.size(), 36u);
  ASSERT_TRUE(expected[12].Key);
  EXPECT_EQ(SizesAndKeys(ProbePackets(first, "v")), SizesAndKeys(expected, 0, 12));
  for (const std::string& file : {renamed, second}) {
    const auto copied = ProbePackets(file, "v");
    EXPECT_EQ(SizesAndKeys(copied), SizesAndKeys(expected, 12)) << file;
    ASSERT_FALSE(copied.empty());
    EXPECT_TRUE(copied[0].Key);
    EXPECT_EQ(copied[0].Pts, 0);
  }
}

// A slot switched off during the play closes its file at the next key frame; one switched on again
// later starts a new file there.
TEST_F(FFmpegRemux, SwitchedOffDuringThePlayEndsAtTheNextKeyFrame) {
  const std::string source = MakeH264("source.mp4", 36, 0);
  const std::string out = FFolder.File("copy.mkv");
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  engine.NoDelay = true;
  recorder.Attach(engine);
  auto show = engine.OnNewImage;
  engine.OnNewImage = [&](vcl::TObject* Sender, TZNXBitmap* Img, double Pts) {
    if (recorder.Frames() == 2) engine.ChangeRemuxing(false, out, 0);
    return show(Sender, Img, Pts);
  };
  engine.SetRemuxing(true, out, 0);
  engine.PlayVideo("file:" + source);
  EXPECT_TRUE(recorder.Errors.empty());
  EXPECT_EQ(recorder.Frames(), 36);
  EXPECT_EQ(SizesAndKeys(ProbePackets(out, "v")), SizesAndKeys(ProbePackets(source, "v"), 0, 12));
}

// Sound is copied when the play decodes and delivers it, keeping its offset to the pictures (the
// source's pictures have B-frames, so they start before the sound); without a sound handler the
// output is video only.
TEST_F(FFmpegRemux, SoundIsCopiedWhenThePlayDeliversIt) {
  const std::string source = MakeH264("source.mp4", 25, 2, true);
  for (const bool sound : {true, false}) {
    SCOPED_TRACE(sound);
    const std::string out = FFolder.File(sound ? "with.mkv" : "without.mkv");
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    engine.NoDelay = true;
    recorder.Attach(engine);
    if (sound)
      engine.OnGetAudio = [](vcl::TObject*, vcl::TMemoryStream*, int32_t&, int32_t, int64_t&, uint32_t&, int32_t&,
                             TZNBitsPerSample&, int32_t) {};
    engine.SetRemuxing(true, out, 0);
    engine.PlayVideo("file:" + source);
    EXPECT_TRUE(recorder.Errors.empty());
    EXPECT_EQ(SizesAndKeys(ProbePackets(out, "v")), SizesAndKeys(ProbePackets(source, "v")));
    const auto audio = ProbePackets(out, "a");
    if (sound) {
      EXPECT_EQ(SizesAndKeys(audio), SizesAndKeys(ProbePackets(source, "a")));
      const double offset = EarliestTime(source, "a") - EarliestTime(source, "v");
      EXPECT_NEAR(EarliestTime(out, "a") - EarliestTime(out, "v"), offset, 0.0015);
      EXPECT_EQ(ProbeText({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name",
                           "-of", "csv=p=0", out}),
                "aac");
    } else {
      EXPECT_TRUE(audio.empty());
    }
  }
}

// An enabled slot with an empty name, or an output that cannot be opened, prevents the play: no
// picture is read. The empty name reports nothing; the output that cannot be opened reports 2016.
TEST_F(FFmpegRemux, ASlotThatCannotBeSetUpPreventsThePlay) {
  const std::string source = MakeH264("source.mp4", 12, 0);
  const struct {
    std::string Name;
    int32_t Slot;
    int32_t Error;
  } cases[] = {
      {"", 0, 0},
      {"", 1, 0},
      {FFolder.File("no/such/folder/copy.mkv"), 1, 2016},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name + " slot " + std::to_string(c.Slot));
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    engine.NoDelay = true;
    recorder.Attach(engine);
    if (c.Slot == 1) engine.SetRemuxing(true, FFolder.File("first.mkv"), 0);
    engine.SetRemuxing(true, c.Name, c.Slot);
    engine.PlayVideo("file:" + source);
    EXPECT_EQ(recorder.Frames(), 0);
    EXPECT_EQ(engine.GetErrCode(), c.Error);
    EXPECT_EQ(recorder.Errors.size(), c.Error != 0 ? 1u : 0u);
    // The first slot's output was opened and is closed again, with its trailer.
    if (c.Slot == 1) {
      EXPECT_TRUE(std::filesystem::exists(FFolder.File("first.mkv")));
      EXPECT_TRUE(ProbePackets(FFolder.File("first.mkv"), "v").empty());
    }
  }
}

// udp:// goes out as MPEG-TS that ffprobe, listening on the port, reads as H.264.
TEST_F(FFmpegRemux, UdpOutputIsReadByFfprobe) {
  const std::string source = MakeH264("source.mp4", 250, 0);
  const int port = FreePort(SOCK_DGRAM);
  std::string probed;
  std::thread probe([&] {
    fftest::Run({"timeout", "30", "ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                 "csv=p=0", "udp://127.0.0.1:" + std::to_string(port) + "?timeout=20000000"},
                &probed);
  });
  ASSERT_TRUE(PumpUntil([&] { return PortInUse(port, false); }, 20000));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  engine.SetRemuxing(true, "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316", 0);
  {
    TPlay play(engine, "file:" + source);  // paced at 25 pictures per second
    probe.join();
  }
  EXPECT_TRUE(recorder.ErrorsCopy().empty());
  EXPECT_NE(probed.find("h264,160,120"), std::string::npos) << probed;
}

// rtsp:// announces the stream to a receiver (the ffmpeg tool in listen mode) and records to it.
TEST_F(FFmpegRemux, RtspOutputReachesAListeningReceiver) {
  const std::string source = MakeH264("source.mp4", 50, 0);
  const int port = FreePort(SOCK_STREAM);
  const std::string received = FFolder.File("received.mkv");
  std::thread receiver([&] {
    fftest::Run({"timeout", "40", "ffmpeg", "-v", "error", "-y", "-rtsp_flags", "listen", "-listen_timeout", "30", "-i",
                 "rtsp://127.0.0.1:" + std::to_string(port) + "/copy", "-c", "copy", received});
  });
  ASSERT_TRUE(PumpUntil([&] { return PortInUse(port, true); }, 20000));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  engine.NoDelay = true;
  recorder.Attach(engine);
  engine.SetRemuxing(true, "rtsp://127.0.0.1:" + std::to_string(port) + "/copy", 0);
  engine.PlayVideo("file:" + source);
  receiver.join();
  EXPECT_TRUE(recorder.Errors.empty()) << (recorder.Errors.empty() ? "" : recorder.Errors[0].Text);
  const auto packets = ProbePackets(received, "v");
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets[0].Key);
  EXPECT_EQ(SizesAndKeys(packets), SizesAndKeys(ProbePackets(source, "v"), 0, packets.size()));
}

// srt:// goes out as MPEG-TS to a receiver in listener mode, when the installed FFmpeg has SRT.
TEST_F(FFmpegRemux, SrtOutputReachesAListener) {
#if defined(__SANITIZE_THREAD__)
  // The SRT library's own threads race in its socket teardown (inside the library, out of reach).
  GTEST_SKIP() << "the SRT library's internal races are not this library's";
#endif
  const std::string protocols = ProbeText({"ffmpeg", "-hide_banner", "-protocols"});
  if (protocols.find("\n  srt") == std::string::npos) GTEST_SKIP() << "the installed FFmpeg has no SRT protocol";
  // A TS source: its packets are already in the form MPEG-TS carries, so the copy keeps their sizes.
  const std::string source = MakeH264("source.ts", 50, 0);
  const int port = FreePort(SOCK_DGRAM);
  const std::string received = FFolder.File("received.ts");
  std::thread receiver([&] {
    fftest::Run({"timeout", "40", "ffmpeg", "-v", "error", "-y", "-i",
                 "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener&timeout=30000000", "-c", "copy",
                 received});
  });
  ASSERT_TRUE(PumpUntil([&] { return PortInUse(port, false); }, 20000));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  engine.SetRemuxing(true, "srt://127.0.0.1:" + std::to_string(port), 0);
  {
    TPlay play(engine, "file:" + source);
    ASSERT_TRUE(play.Wait(30000));
  }
  receiver.join();
  EXPECT_TRUE(recorder.ErrorsCopy().empty());
  const auto packets = ProbePackets(received, "v");
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets[0].Key);
  EXPECT_EQ(SizesAndKeys(packets), SizesAndKeys(ProbePackets(source, "v"), 0, packets.size()));
}
