// The whole chain: the pictures of ffmpeg's Motion-JPEG test stream go through a sender, which
// pushes them to a receiver whose frames a camera view shows, on the headless window system and
// on an X server (Xvfb), over TCP and UDP. And change encodings over a minute: every picture the receiver puts
// out stays as close to the full-frame decode of the same source frame as at the start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUImg.h"
#include "core/ZNUSocket.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSender.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/WindowSystem.h"
#include "support/Pump.h"
#include "views/ZNUCamView.h"
#include "support/Xvfb.h"
// After the network headers: the camera test peers include the system socket headers.
#include "camera/FFmpegMJPEGServer.h"
#include "camera/ZNUCameraComponent.h"

namespace {

const std::string kFrom = "{0000000A-0002-0002-0202-020202020202}";

// Mean absolute difference of the colour bytes; a large value when the sizes differ.
double MeanDiff(const TZNXBitmap& A, const TZNXBitmap& B) {
  if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight() || A.GetWidth() == 0) return 1e9;
  const uint8_t* a = A.Bytes();
  const uint8_t* b = B.Bytes();
  const size_t n = static_cast<size_t>(A.GetWidth()) * static_cast<size_t>(A.GetHeight());
  double sum = 0;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>(a[i * 4 + c]) - static_cast<int>(b[i * 4 + c]));
  return sum / (static_cast<double>(n) * 3);
}

void Listen(TZNCamReceiver& R, TZNProtocol Protocol) {
  R.SetBindAddress(winsock::inet_addr("127.0.0.1"));
  R.SetPort(0);
  R.SetProtocol(Protocol);
  R.SetBufferSize(Protocol == znpUDP ? 65507 : 65536);
  R.SetVideoLatency(0);
}

void Push(TZNCamSender& S, TZNProtocol Protocol, uint16_t Port, TZNEncodingType Encoding) {
  S.SetProtocol(Protocol);
  S.ReceiverHost = "127.0.0.1";
  S.ReceiverPort = Port;
  S.SetGUIDFrom(kFrom);
  S.SetBufferSize(Protocol == znpUDP ? 65507 : 65536);
  S.SetEncoding(Encoding);
}

// The pictures of ffmpeg's moving test source, coded to Motion-JPEG by ffmpeg, decoded.
std::vector<std::unique_ptr<TZNXBitmap>> FFmpegPictures(int Count) {
  std::vector<std::unique_ptr<TZNXBitmap>> out;
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=25";
  command += " -frames:v " + std::to_string(Count) + " -c:v mjpeg -q:v 5 -f image2pipe -";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  pclose(p);
  // The pictures one after another, each from its start marker to its end marker.
  for (size_t at = 0; at + 1 < bytes.size();) {
    if (!(bytes[at] == 0xFF && bytes[at + 1] == 0xD8)) {
      ++at;
      continue;
    }
    size_t end = at + 2;
    while (end + 1 < bytes.size() && !(bytes[end] == 0xFF && bytes[end + 1] == 0xD9)) ++end;
    vcl::TMemoryStream s;
    s.WriteBuffer(bytes.data() + at, static_cast<int64_t>(end + 2 - at));
    s.SetPosition(0);
    TZNImageWrapper w;
    auto b = std::make_unique<TZNXBitmap>();
    if (w.LoadFromStream(&s, 0, b.get())) out.push_back(std::move(b));
    at = end + 2;
  }
  return out;
}

}  // namespace

TEST(ReceivedCameraChain, SourcePicturesShowInTheViewWithinJpegTolerance) {
  const auto pictures = FFmpegPictures(60);
  ASSERT_GE(pictures.size(), 50u) << "ffmpeg gave no pictures (scripts/deps installs it)";
  viewstest::TXvfb xvfb;
  const bool haveX = xvfb.Start("640x480x24");
  struct TCase {
    bool X11;
    TZNProtocol Protocol;
  } cases[] = {{false, znpTCP}, {false, znpUDP}, {true, znpTCP}, {true, znpUDP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.X11 ? "Xvfb" : "headless") << " protocol " << static_cast<int>(c.Protocol));
    if (c.X11 && !haveX) GTEST_FAIL() << "Xvfb did not start";
    vcl::TWindowBackend* saved = nullptr;
    if (c.X11) {
      saved = vcl::SetWindowBackend(nullptr);
      ASSERT_NE(vcl::UseX11WindowBackend(xvfb.Name.c_str()), nullptr);
    }
    {
      TZNCamReceiver r(nullptr);
      Listen(r, c.Protocol);
      r.SetActive(true);
      ASSERT_TRUE(PumpUntil([&] { return r.GetState() == znxsConnect && r.GetBoundPort() != 0; }, 10000));
      TZNCamSender s(nullptr);
      Push(s, c.Protocol, r.GetBoundPort(), znetJPEG);
      s.SetActive(true);
      vcl::TForm form(nullptr);
      form.SetBounds(0, 0, 320, 240);
      auto* view = new TZNCamView(&form);
      view->SetBounds(0, 0, 320, 240);
      form.Show();
      view->SetVideoSource(&r);
      // Each picture goes once the view shows the one before it (UDP may lose a datagram: then
      // the next picture goes after a while); every picture shown is within JPEG tolerance of
      // the one sent.
      double worst = 0;
      int shown = 0;
      for (const auto& picture : pictures) {
        TZNImageWrapper w;
        w.GetBitmap()->Assign(picture.get());
        s.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
        double diff = 1e9;
        if (PumpUntil(
                [&] {
                  vcl::TCriticalSectionGuard lock(view->GetFrameLock());
                  diff = MeanDiff(*view->GetLastFrame(), *picture);
                  return diff <= 6;
                },
                2000))
          ++shown;
        worst = std::max(worst, diff);
      }
      EXPECT_GE(shown, static_cast<int>(pictures.size()) - (c.Protocol == znpUDP ? 3 : 0));
      if (c.Protocol == znpTCP) {
        EXPECT_LE(worst, 6.0);
      }
      view->SetVideoSource(nullptr);
      s.SetActive(false);
      r.SetActive(false);
    }
    if (c.X11) {
      vcl::SetWindowBackend(saved);
      vcl::CloseX11WindowBackend();
    }
  }
}

// ---- Change encodings against full frames over a minute -------------------------------------

namespace {

// A gradient with a square moving across it and the frame number in a strip of six squares.
void ChainFrame(TZNXBitmap& B, int Index) {
  B.SetSize(320, 240);
  for (int32_t y = 0; y < 240; ++y)
    for (int32_t x = 0; x < 320; ++x)
      B.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>(x * 255 / 319) << 16 |
                         static_cast<uint32_t>(y * 255 / 239) << 8 | 0x60;
  const int32_t sx = 20 + (Index * 6) % 260, sy = 60 + (Index * 4) % 140;
  for (int32_t y = sy; y < sy + 36; ++y)
    for (int32_t x = sx; x < sx + 36; ++x) B.ScanLine(y)[x] = 0xFF10E030u;
  for (int d = 0; d < 6; ++d) {
    const uint32_t g = static_cast<uint32_t>(64 * ((Index >> (2 * d)) & 3) + 32);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 16 * d; x < 16 * d + 16; ++x) B.ScanLine(y)[x] = 0xFF000000u | g << 16 | g << 8 | g;
  }
}

int ChainIndex(const TZNXBitmap& B) {
  if (B.GetWidth() != 320) return -1;
  int index = 0;
  for (int d = 5; d >= 0; --d) index = index * 4 + std::clamp(static_cast<int>(B.ScanLine(8)[8 + 16 * d] >> 8 & 0xFF) / 64, 0, 3);
  return index;
}

struct TDriftCase {
  const char* Name;
  TZNProtocol Protocol;
  TZNEncodingType Encoding;
  uint16_t DifferenceInterval;
};

}  // namespace

class ChangeEncodingDrift : public ::testing::TestWithParam<TDriftCase> {};

TEST_P(ChangeEncodingDrift, EveryPictureStaysNearTheFullFrameDecodeForAMinute) {
  const TDriftCase c = GetParam();
  constexpr int kSeconds = 60;
  // Full-frame decodes by frame number (the last ones only), and the difference of each shown
  // picture from its own, with the second it came in.
  std::mutex m;
  std::map<int, std::unique_ptr<TZNXBitmap>> reference;
  std::vector<std::pair<int, double>> errors;
  const auto start = std::chrono::steady_clock::now();
  auto second = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  };
  TZNCamReceiver r(nullptr);
  Listen(r, c.Protocol);
  r.SetOnGetImage([&](vcl::TObject*, TZNXBitmap* Image, int32_t, const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    const int index = ChainIndex(*Image);
    std::lock_guard<std::mutex> l(m);
    auto f = reference.find(index);
    errors.emplace_back(second(), f == reference.end() ? 1e9 : MeanDiff(*f->second, *Image));
  });
  r.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return r.GetState() == znxsConnect && r.GetBoundPort() != 0; }, 10000));
  TZNCamSender s(nullptr);
  Push(s, c.Protocol, r.GetBoundPort(), c.Encoding);
  s.FullFrameInterval = 1000000;  // one full frame at the start, then changes only
  s.FrameDifferenceInterval = c.DifferenceInterval;
  s.SetActive(true);
  TZNXBitmap frame;
  TZNImageWrapper coder;
  for (int i = 0; second() < kSeconds; ++i) {
    ChainFrame(frame, i % 4096);
    // The full-frame decode at the sender's quality.
    vcl::TMemoryStream jpg;
    coder.GetBitmap()->Assign(&frame);
    ASSERT_TRUE(coder.SaveToStream(&jpg, nullptr, s.CompressionQuality.load()));
    jpg.SetPosition(0);
    auto decoded = std::make_unique<TZNXBitmap>();
    ASSERT_TRUE(coder.LoadFromStream(&jpg, 0, decoded.get()));
    {
      std::lock_guard<std::mutex> l(m);
      reference[i % 4096] = std::move(decoded);
      if (reference.size() > 40) reference.erase(reference.begin());
    }
    TZNImageWrapper w;
    w.GetBitmap()->Assign(&frame);
    s.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
    PumpFor(80);
  }
  s.SetActive(false);
  r.SetActive(false);
  std::lock_guard<std::mutex> l(m);
  // Pictures came all along; none drifted from its full-frame decode, at the end no more than at
  // the start.
  ASSERT_GE(errors.size(), 100u);
  double first = 0, last = 0, worst = 0;
  for (const auto& [at, e] : errors) {
    worst = std::max(worst, e);
    if (at < 10) first = std::max(first, e);
    if (at >= kSeconds - 10) last = std::max(last, e);
  }
  EXPECT_LE(worst, 4.0);
  EXPECT_LE(last, first + 1.0) << "first ten seconds " << first << ", last ten " << last;
}

INSTANTIATE_TEST_SUITE_P(Encodings, ChangeEncodingDrift,
                         ::testing::Values(TDriftCase{"JpegChangeTcpWithDifferences", znpTCP, znetJPEGChange, 4},
                                           TDriftCase{"JpegChangeUdp", znpUDP, znetJPEGChange, 0},
                                           TDriftCase{"BmpChangeUdp", znpUDP, znetBMPChange, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A camera playing ffmpeg's Motion-JPEG stream is the sender's source: its pictures reach the
// view behind the receiver.
TEST(ReceivedCameraChain, ACamerasPicturesReachTheViewBehindTheReceiver) {
  camtest::TFFmpegMJPEGServer server(25, "320x240");
  TZNCamReceiver r(nullptr);
  Listen(r, znpTCP);
  r.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return r.GetState() == znxsConnect && r.GetBoundPort() != 0; }, 10000));
  TZNCamSender s(nullptr);
  Push(s, znpTCP, r.GetBoundPort(), znetJPEG);
  TZNCamera cam(nullptr);
  cam.SetURL(server.URL());
  s.SetVideoSource(&cam);
  s.SetActive(true);
  vcl::TForm form(nullptr);
  form.SetBounds(0, 0, 320, 240);
  auto* view = new TZNCamView(&form);
  view->SetBounds(0, 0, 320, 240);
  form.Show();
  view->SetVideoSource(&r);
  auto* direct = new TZNCamView(&form);  // the camera shown directly as well
  direct->SetBounds(0, 0, 160, 120);
  direct->SetVideoSource(&cam);
  cam.PlayVideoStream();
  EXPECT_TRUE(PumpUntil([&] { return view->GetImageCount() >= 10 && direct->GetImageCount() >= 10; }, 20000))
      << view->GetImageCount() << " " << direct->GetImageCount() << " fps " << cam.GetFPS();
  direct->SetVideoSource(nullptr);
  cam.Abort();
  PumpFor(200);
  view->SetVideoSource(nullptr);
  s.SetActive(false);
  s.SetVideoSource(nullptr);
  r.SetActive(false);
}
