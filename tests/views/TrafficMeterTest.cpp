// The traffic meter: bucket timing on a hand-moved clock, the text line's units, ring wrap and
// saturation, layout and the chart by pixel probes, hooks called from many threads at once, the
// timer period held while a meter lives, and the bytes of a playing Motion-JPEG camera counted
// against what a relay between the camera and its host forwarded.
#include <gtest/gtest.h>


#include <atomic>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCameraComponent.h"
// After the library's headers: it takes the system's socket headers.
#include "camera/FFmpegMJPEGServer.h"
#include "views/CountingRelay.h"
#include "core/ZNUMessages.h"
#include "network/ZNUCustomReceiver.h"
#include "platform/vcl/Forms.h"
#include "support/ManualClock.h"
#include "support/Pump.h"
#include "views/DrainMessages.h"
#include "views/ZNUTrafficMeter.h"

using namespace vcl;

namespace {

// A sender that only keeps the hook the meter installs.
class THookSender : public TCustomZNSender {
 public:
  THookSender() : TCustomZNSender(nullptr) {}
  void SenderGetImage(TObject*, TZNImageWrapper*, const TGUID&, uint16_t) override {}
  void SenderGetAudio(TObject*, TMemoryStream*, int32_t, const TGUID&, uint16_t, int64_t, uint32_t, int32_t,
                      TZNBitsPerSample, int32_t) override {}
  int64_t GetTickCountSinceStart() override { return 0; }
  void Send(int64_t Size) { F_DebugDataSend(this, Size, "chunk"); }
};

class THookReceiver : public TCustomZNReceiver {
 public:
  THookReceiver() : TCustomZNReceiver(nullptr) {}
  void Abort() override {}
  void Receive(int64_t Size) { F_DebugDataRead(this, Size, "{guid}"); }
};

struct TMeterForm {
  TForm Form{nullptr};
  TZNTrafficMeter* Meter;
  explicit TMeterForm(int32_t W = 300, int32_t H = 200) {
    Form.SetBounds(0, 0, 400, 400);
    Meter = new TZNTrafficMeter(&Form);
    Meter->SetParent(&Form);
    Meter->SetBounds(0, 0, W, H);
    Form.Show();
  }
  void Drain() { viewstest::DrainMessages(); }
};

// ---- Accounting ---------------------------------------------------------------------------------

TEST(TrafficMeter, ABucketClosesTwoSecondsAfterItOpened) {
  ManualClock clock(100000);
  TZNTrafficMeter meter(nullptr);
  TZNTraficInfo info;
  meter.ProcData(4096, info);  // the first chunk of a new meter closes the empty bucket 0 at once
  EXPECT_EQ(info.ChartSize, 1);
  EXPECT_EQ(info.ChartIndex, 0);
  EXPECT_EQ(info.BPS, 0);
  clock.Advance(1999);
  meter.ProcData(4096, info);  // joins the bucket
  EXPECT_EQ(info.ChartSize, 1);
  EXPECT_EQ(info.DataSize[0], 8192);
  clock.Advance(1);
  meter.ProcData(100, info);  // 2000 ms: closes it
  EXPECT_EQ(info.ChartSize, 2);
  EXPECT_EQ(info.ChartIndex, 1);
  EXPECT_EQ(info.BPS, 4);
  EXPECT_EQ(info.DataSize[1], 100);
  clock.Advance(60000);  // a quiet minute adds no empty buckets
  meter.ProcData(1, info);
  EXPECT_EQ(info.ChartSize, 3);
  EXPECT_EQ(info.TotalSize, 8293);
}

TEST(TrafficMeter, TheRingReusesBucketZeroAfterAThousand) {
  ManualClock clock(100000);
  TZNTrafficMeter meter(nullptr);
  TZNTraficInfo info;
  for (int i = 0; i < 1001; ++i) {
    meter.ProcData(i + 1, info);
    clock.Advance(2000);
  }
  EXPECT_EQ(info.ChartSize, 1000);
  EXPECT_EQ(info.ChartIndex, 1000 % 1000);
  EXPECT_EQ(info.DataSize[0], 1001) << "bucket 0 started from zero";
  EXPECT_EQ(info.DataSize[999], 1000);
  meter.ProcData(5, info);
  EXPECT_EQ(info.ChartIndex, 1);
  EXPECT_EQ(info.ChartSize, 1000);
}

TEST(TrafficMeter, AHugeChunkSaturatesTheBucket) {
  TZNTrafficMeter meter(nullptr);
  TZNTraficInfo info;
  meter.ProcData(int64_t{3} << 31, info);
  meter.ProcData(int64_t{1} << 40, info);
  EXPECT_EQ(info.DataSize[info.ChartIndex], INT32_MAX);
  EXPECT_EQ(info.MaxDataSize, INT32_MAX);
  EXPECT_EQ(info.TotalSize, (int64_t{3} << 31) + (int64_t{1} << 40));
}

TEST(TrafficMeter, TheTextLineSwitchesToMegabytesAboveOneMebibyte) {
  ManualClock clock(100000);
  TMeterForm f;
  THookSender sender;
  f.Meter->SetSender(&sender);
  const TLabel* line = f.Meter->GetSenderInfo().lblTotal;
  const std::pair<int64_t, std::string> cases[] = {
      {1048575, "Sender sent: 0 Kb/sec, total: 1023 Kb"},
      {1, "Sender sent: 0 Kb/sec, total: 1024 Kb"},
      {1, "Sender sent: 0 Kb/sec, total: 1 Mb"},
  };
  for (const auto& [size, text] : cases) {
    sender.Send(size);
    f.Drain();
    EXPECT_EQ(line->GetCaption(), text);
  }
  clock.Advance(2000);
  sender.Send(10);
  f.Drain();
  EXPECT_EQ(line->GetCaption(), "Sender sent: 512 Kb/sec, total: 1 Mb") << "1048577 bytes in the closed bucket";
  f.Meter->SetSender(nullptr);
}

// ---- Hooks on many threads ----------------------------------------------------------------------

TEST(TrafficMeter, HooksFromEightThreadsLoseNoByte) {
  TMeterForm f;
  THookSender sender;
  f.Meter->SetSender(&sender);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  int64_t expected = 0;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 2000; ++i) expected += 1 + (t * 2000 + i) % 1500;
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) sender.Send(1 + (t * 2000 + i) % 1500);
    });
  }
  go = true;
  // The main thread accounts while the hooks run.
  ASSERT_TRUE(PumpUntil([&] { return f.Meter->GetSendTotalSize() == expected; }, 20000))
      << f.Meter->GetSendTotalSize() << " of " << expected;
  for (auto& t : threads) t.join();
  f.Drain();
  EXPECT_EQ(f.Meter->GetSendTotalSize(), expected);
  f.Meter->SetSender(nullptr);
}

TEST(TrafficMeter, BindingInstallsAndRemovesTheHook) {
  TMeterForm f;
  THookSender a, b;
  f.Meter->SetSender(&a);
  EXPECT_TRUE(static_cast<bool>(a.GetDebugDataSend()));
  a.Send(5000);
  f.Drain();
  EXPECT_EQ(f.Meter->GetSendTotalSize(), 5000);
  f.Meter->SetSender(&b);
  EXPECT_FALSE(static_cast<bool>(a.GetDebugDataSend()));
  EXPECT_TRUE(static_cast<bool>(b.GetDebugDataSend()));
  EXPECT_EQ(f.Meter->GetSendTotalSize(), 0) << "the chart starts again from empty";
  EXPECT_EQ(f.Meter->GetSenderInfo().ChartSize, 0);
  {
    auto c = std::make_unique<THookSender>();
    f.Meter->SetSender(c.get());
  }
  EXPECT_EQ(f.Meter->GetSender(), nullptr) << "a freed sender unbinds itself";
}

TEST(TrafficMeter, AReceiverCountsWhatItReceivesAndANewOneStartsFromEmpty) {
  TMeterForm f;
  THookReceiver a, b;
  f.Meter->SetReceiver(&a);
  std::thread([&] { a.Receive(70000); }).join();
  f.Drain();
  EXPECT_EQ(f.Meter->GetRecvTotalSize(), 70000);
  EXPECT_EQ(f.Meter->GetReceivedInfo().lblTotal->GetCaption(), "Receiver received: 0 Kb/sec, total: 68 Kb");
  EXPECT_TRUE(f.Meter->GetReceivedInfo().pbGraphic->GetVisible());
  f.Meter->SetReceiver(&b);
  EXPECT_FALSE(static_cast<bool>(a.GetDebugDataRead()));
  EXPECT_TRUE(static_cast<bool>(b.GetDebugDataRead()));
  EXPECT_EQ(f.Meter->GetRecvTotalSize(), 0);
  f.Meter->SetReceiver(nullptr);
  EXPECT_FALSE(static_cast<bool>(b.GetDebugDataRead()));
}

TEST(TrafficMeter, TheTimerPeriodStaysAtItsMinimumWhileAMeterLives) {
  const int32_t before = win::TimePeriodRequests(1);
  {
    TZNTrafficMeter a(nullptr);
    TZNTrafficMeter b(nullptr);
    EXPECT_EQ(win::TimePeriodRequests(1), before + 2);
    EXPECT_EQ(win::TimeCurrentPeriod(), 1u);
  }
  EXPECT_EQ(win::TimePeriodRequests(1), before);
  win::TIMECAPS caps{};
  EXPECT_EQ(win::timeGetDevCaps(&caps, sizeof caps), win::TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1000000u);
  EXPECT_EQ(win::timeBeginPeriod(0), win::TIMERR_NOCANDO);
  EXPECT_EQ(win::timeEndPeriod(777), win::TIMERR_NOCANDO);
}

// ---- Layout and chart ---------------------------------------------------------------------------

TEST(TrafficMeter, LayoutStacksTheLinesAndSharesTheRest) {
  TMeterForm f(300, 200);
  TZNCamera cam(nullptr);
  THookSender sender;
  f.Meter->SetCamera(&cam);
  const TZNTraficInfo& ci = f.Meter->GetCameraInfo();
  const int32_t line = ci.lblTotal->GetHeight();
  EXPECT_EQ(ci.lblTotal->GetTop(), 3);
  EXPECT_EQ(f.Meter->GetPanel()->GetHeight(), line + 6);
  EXPECT_EQ(ci.pbGraphic->GetBoundsRect(), (TRect{0, line + 6, 300, 200}));
  EXPECT_FALSE(f.Meter->GetSenderInfo().pbGraphic->GetVisible());
  f.Meter->SetSender(&sender);
  const TZNTraficInfo& si = f.Meter->GetSenderInfo();
  const int32_t ph = 3 + 2 * (line + 3);
  EXPECT_EQ(f.Meter->GetPanel()->GetHeight(), ph);
  EXPECT_EQ(si.lblTotal->GetTop(), 3);
  EXPECT_EQ(ci.lblTotal->GetTop(), line + 6);
  EXPECT_EQ(si.pbGraphic->GetBoundsRect(), (TRect{0, ph, 300, ph + (200 - ph) / 2}));
  EXPECT_EQ(ci.pbGraphic->GetBoundsRect(), (TRect{0, ph + (200 - ph) / 2, 300, 200}));
  f.Meter->SetCamera(nullptr);
  f.Meter->SetSender(nullptr);
  EXPECT_EQ(f.Meter->GetPanel()->GetHeight(), 3);
  EXPECT_FALSE(ci.lblTotal->GetVisible());
}

TEST(TrafficMeter, TheChartDrawsTheNewestBucketRightmost) {
  ManualClock clock(100000);
  THookSender sender;
  TMeterForm f(300, 100 + 0);
  f.Meter->SetSender(&sender);
  const TZNTraficInfo& si = f.Meter->GetSenderInfo();
  // Make the chart 100 px high: the panel takes one line.
  const int32_t ph = f.Meter->GetPanel()->GetHeight();
  f.Meter->SetBounds(0, 0, 300, ph + 100);
  ASSERT_EQ(si.pbGraphic->GetHeight(), 100);
  sender.Send(30000);  // bucket 0
  f.Drain();
  clock.Advance(2000);
  sender.Send(60000);  // bucket 1, the newest, at full scale
  f.Drain();
  f.Form.PaintPending();
  TCanvas* c = f.Form.GetSurface()->Canvas();
  const int32_t top = ph;
  const int32_t x = 299;  // the newest column; the pen is 2 px wide, so each bar also covers the column right of it
  // A bucket equal to the scale reaches 2 px below the top.
  EXPECT_EQ(c->GetPixels(x, top + 2), clRed);
  EXPECT_EQ(c->GetPixels(x, top + 1), clBlack);
  // 30000 of 60000 on a scale of 94: from nearest(96 - 47) = 49 down to the bottom - 4.
  EXPECT_EQ(c->GetPixels(x - 1, top + 49), clRed);
  EXPECT_EQ(c->GetPixels(x - 1, top + 95), clRed);
  EXPECT_EQ(c->GetPixels(x - 1, top + 48), clBlack);
  // Nothing further left; the white base line spans the width.
  EXPECT_EQ(c->GetPixels(100, top + 50), clBlack);
  EXPECT_EQ(c->GetPixels(100, top + 97), clWhite);
  f.Meter->SetSender(nullptr);
}

// ---- A playing camera ---------------------------------------------------------------------------

TEST(TrafficMeterCamera, CountsTheBytesAPlayingCameraReceived) {
  camtest::TFFmpegMJPEGServer server(25, "320x240");
  const std::string url = server.URL();
  const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  viewstest::TCountingRelay relay(port);
  TMeterForm f;
  auto cam = std::make_unique<TZNCamera>(nullptr);
  cam->SetURL("http://127.0.0.1:" + std::to_string(relay.Port()) + "/v.mjpg");
  // The camera's own HTTP reader reports what it reads (FFmpeg's reader does not).
  cam->GetFFMpegProperty()->SetUseFFMpeg(false);
  f.Meter->SetCamera(cam.get());
  cam->PlayVideoStream();
  const TZNTraficInfo& ci = f.Meter->GetCameraInfo();
  // The chart changes when a bucket closes: wait for the second one.
  ASSERT_TRUE(PumpUntil([&] { return f.Meter->GetCameraTotalSize() > 200000 && ci.ChartSize >= 3; }, 30000))
      << f.Meter->GetCameraTotalSize() << " counted, " << relay.Forwarded() << " forwarded";
  relay.Hold();
  // Once nothing more comes, the meter holds what the camera read of what was forwarded.
  int64_t last = -1;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const int64_t now = f.Meter->GetCameraTotalSize();
        const bool settled = now == last;
        last = now;
        if (!settled) PumpFor(200);
        return settled;
      },
      20000));
  const int64_t counted = f.Meter->GetCameraTotalSize();
  const int64_t forwarded = relay.Forwarded();
  EXPECT_LE(counted, forwarded);
  EXPECT_GE(counted, forwarded - 1024) << "at most the reply's head is not counted";
  EXPECT_EQ(std::accumulate(ci.DataSize.begin(), ci.DataSize.begin() + ci.ChartSize, int64_t{0}), counted);
  f.Form.PaintPending();
  TCanvas* c = f.Form.GetSurface()->Canvas();
  const TRect chart = ci.pbGraphic->GetBoundsRect();
  // The last closed bucket, one column left of the current one (the pen is 2 px wide).
  EXPECT_EQ(c->GetPixels(chart.Right - 2, chart.Bottom - 5), clBlue);
  EXPECT_EQ(c->GetPixels(chart.Right - 2, chart.Bottom - 2), clWhite) << "the base line";
  cam->Abort();
  cam->WaitForVideo();
  f.Meter->SetCamera(nullptr);
  EXPECT_FALSE(cam->IsDataReadDebug());
}

}  // namespace
