#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUBitmap.h"
#include "devices/ZNUUserVideoPlayer.h"
#include "support/Pump.h"

namespace {

// What a camera on the application-frames device delivers: the first pixel and the size of each
// frame, in the order OnGetImage sees them.
struct TDelivered {
  std::mutex Lock;
  std::vector<uint32_t> First;
  std::vector<std::pair<int32_t, int32_t>> Sizes;
  std::vector<std::chrono::steady_clock::time_point> Times;
  size_t Count() {
    std::lock_guard<std::mutex> lock(Lock);
    return First.size();
  }
  void Attach(TZNCamera& Cam) {
    Cam.OnGetImage = [this](vcl::TObject*, TZNXBitmap* img) {
      std::lock_guard<std::mutex> lock(Lock);
      First.push_back(img->IsEmpty() ? 0 : img->ScanLine(0)[0]);
      Sizes.emplace_back(img->GetWidth(), img->GetHeight());
      Times.push_back(std::chrono::steady_clock::now());
    };
  }
};

// Fills the frame with one grey pixel value per frame: the counter in the low byte of each channel.
void FillCounter(TZNXBitmap* img, uint32_t n) {
  const uint32_t v = n & 0xFF;
  const uint32_t pixel = 0xFF000000u | (v << 16) | (v << 8) | v;
  for (int32_t y = 0; y < img->GetHeight(); ++y)
    for (int32_t x = 0; x < img->GetWidth(); ++x) img->ScanLine(y)[x] = pixel;
}

}  // namespace

TEST(UserVideoPlayer, OneDeviceAndTheResolutionSetsTheFrameSize) {
  TZNUserVideoPlayer player(true, "", nullptr);
  EXPECT_EQ(player.GetAlias(), "User player");
  EXPECT_EQ(player.GetVideoDeviceCount(), 1);
  for (int32_t i : {-1, 0, 3}) EXPECT_EQ(player.GetVideoDeviceList(i), "User mode");
  player.SetVideoDeviceIndex(3);
  EXPECT_EQ(player.GetVideoDeviceIndex(), 0);
  player.SetVideoDevice(-1);
  EXPECT_EQ(player.GetVideoDeviceIndex(), 0);
  vcl::TStringList list;
  list.Add("stale");
  player.FillVideoDeviceList(&list);
  EXPECT_EQ(list.Count(), 0);  // the name list is not made yet
  player.CreateVideoDeviceList();
  player.FillVideoDeviceList(&list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "User mode");
  EXPECT_EQ(player.GetFrameWidth(), 160);
  EXPECT_EQ(player.GetFrameHeight(), 120);
  player.SetVideoResolution(zn640_480);
  EXPECT_EQ(player.GetFrameWidth(), 640);
  EXPECT_EQ(player.GetFrameHeight(), 480);
  player.SetVideoResolution(zn640_480);
  EXPECT_EQ(player.GetFrameWidth(), 640);
  player.SetVideoResolution(znDefault);
  EXPECT_EQ(player.GetFrameWidth(), 160);
  EXPECT_EQ(player.GetFrameHeight(), 120);
}

// The counter drawn into each frame arrives in order, at the camera's rate, at the camera's
// resolution; the neutral pair 96/4 leaves the drawn pixels as they are.
TEST(UserVideoPlayer, DeliversTheApplicationsFramesInOrderAtTheSetRate) {
  TDelivered got;  // outlives the camera, whose worker delivers into it until it stops
  TZNCamera cam(nullptr);
  got.Attach(cam);
  std::atomic<uint32_t> drawn{0};
  std::atomic<bool> onMainThread{false};
  const auto mainId = std::this_thread::get_id();
  cam.OnNewImage = [&](vcl::TObject* sender, TZNXBitmap* img) {
    if (std::this_thread::get_id() == mainId) onMainThread = true;
    EXPECT_EQ(sender, &cam);
    FillCounter(img, drawn++);
  };
  cam.SetVideoResolution(zn320_240);
  cam.SetFramePerSec(25);
  cam.SetDeviceType(zndtUserData);
  cam.PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return got.Count() >= 1; }, 5000));
  const auto start = std::chrono::steady_clock::now();
  const size_t first = got.Count();
  PumpFor(10000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t frames = got.Count() - first;
  cam.Abort();
  const double rate = static_cast<double>(frames) / seconds;
  EXPECT_NEAR(rate, 25.0, 25.0 * 0.05) << frames << " frames in " << seconds << " s";
  EXPECT_FALSE(onMainThread.load());
  std::lock_guard<std::mutex> lock(got.Lock);
  for (size_t i = 0; i < got.First.size(); ++i) {
    ASSERT_EQ(got.First[i], 0xFF000000u | 0x010101u * (i & 0xFF)) << i;
    ASSERT_EQ(got.Sizes[i], std::make_pair(320, 240)) << i;
  }
}

TEST(UserVideoPlayer, BrightnessAndContrastRunUnlessThePairIs96And4) {
  struct TCase {
    int32_t Brightness, Contrast;
    bool Changed;
  };
  for (const TCase& c : {TCase{96, 4, false}, TCase{128, 4, true}, TCase{96, 128, true}}) {
    SCOPED_TRACE(std::to_string(c.Brightness) + "/" + std::to_string(c.Contrast));
    TDelivered got;  // outlives the camera, whose worker delivers into it until it stops
    TZNCamera cam(nullptr);
    got.Attach(cam);
    cam.OnNewImage = [](vcl::TObject*, TZNXBitmap* img) { FillCounter(img, 0x40); };
    cam.SetFramePerSec(100);
    cam.SetDeviceType(zndtUserData);
    cam.SetBrightness(c.Brightness);
    cam.SetContrast(c.Contrast);
    cam.PlayVideoStream();
    ASSERT_TRUE(PumpUntil([&] { return got.Count() >= 3; }, 5000));
    cam.Abort();
    std::lock_guard<std::mutex> lock(got.Lock);
    EXPECT_EQ(got.First.back() != 0xFF404040u, c.Changed) << std::hex << got.First.back();
  }
}

TEST(UserVideoPlayer, WithoutAHandlerNothingIsDeliveredAndAThrowingHandlerReachesOnError) {
  TDelivered got;  // outlives the camera, whose worker delivers into it until it stops
  TZNCamera cam(nullptr);
  got.Attach(cam);
  std::atomic<int> errors{0};
  std::mutex textLock;
  std::string text;
  cam.OnError = [&](vcl::TObject*, TZNCamErrorSource source, int32_t, const std::string& s, bool&) {
    EXPECT_EQ(source, zncesUserPlayer);
    std::lock_guard<std::mutex> lock(textLock);
    text = s;
    ++errors;
  };
  cam.SetFramePerSec(100);
  cam.SetDeviceType(zndtUserData);
  cam.PlayVideoStream();
  PumpFor(200);
  EXPECT_EQ(got.Count(), 0u);
  cam.Abort();

  // Handlers are set while no worker runs.
  cam.SetDeviceType(zndtIPCamera);
  cam.OnNewImage = [](vcl::TObject*, TZNXBitmap*) { throw std::runtime_error("drawing failed"); };
  cam.SetDeviceType(zndtUserData);
  cam.PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return errors.load() >= 2; }, 5000));
  cam.Abort();
  EXPECT_EQ(got.Count(), 0u);
  std::lock_guard<std::mutex> lock(textLock);
  EXPECT_EQ(text, "drawing failed");
}
