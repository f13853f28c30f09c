// The multi view on an X server of the test's own (Xvfb): a 2 x 2 grid fed by four cameras playing
// ffmpeg's Motion-JPEG source at four sizes shows each camera's picture in its own item, on the
// screen, in the scaled, docked and anchored layouts. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "platform/vcl/WindowSystem.h"
#include "support/Pump.h"
#include "views/ZNUCamMultiView.h"
// After the library's headers: these bring the system's socket macros.
#include "camera/FFmpegMJPEGServer.h"
#include "support/XvfbFixture.h"


using namespace vcl;

namespace {

class MultiViewX11 : public viewstest::TXvfbTest<800, 600> {};

using viewstest::MeanDifference;

TEST_F(MultiViewX11, FourCamerasEachShowInTheirItemInEveryLayout) {
  const char* sizes[] = {"320x240", "176x144", "240x180", "640x480"};
  const int widths[] = {320, 176, 240, 640}, heights[] = {240, 144, 180, 480};
  std::vector<std::unique_ptr<camtest::TFFmpegMJPEGServer>> servers;
  for (const char* s : sizes) servers.push_back(std::make_unique<camtest::TFFmpegMJPEGServer>(25, s));
  TForm form(nullptr);
  form.SetPosition(poDesigned);
  form.SetBounds(10, 10, 320, 240);
  auto* mv = new TZNCamMultiView(&form);
  mv->SetParent(&form);
  mv->SetBounds(0, 0, 320, 240);
  TZNCamera cams[4] = {TZNCamera(nullptr), TZNCamera(nullptr), TZNCamera(nullptr), TZNCamera(nullptr)};
  for (int i = 0; i < 4; ++i) {
    TZNCamViewItem* it = mv->GetViewers()->Add();
    it->SetBounds(Bounds((i % 2) * 160, (i / 2) * 120, 160, 120));
    it->SetViewMode(vvmNormal);  // the picture's top-left at its own size
    it->SetShowCaption(false);
    cams[i].SetURL(servers[i]->URL());
    it->SetVideoSource(&cams[i]);
  }
  form.Show();
  for (TZNCamera& c : cams) c.PlayVideoStream();
  TZNCamViewCollection* items = mv->GetViewers();
  auto allShowing = [&] {
    for (int i = 0; i < 4; ++i)
      if (items->GetItem(i)->GetViewer()->GetImageCount() < 3) return false;
    return true;
  };
  ASSERT_TRUE(PumpUntil(allShowing, 20000));

  // Each item shows on the screen the picture its view holds, and that picture is its camera's.
  // The lock keeps the screen as last drawn; the view may hold one newer frame than the screen
  // shows, which differs by far less than another camera's picture or the background would.
  auto check = [&](const char* Layout) {
    SCOPED_TRACE(Layout);
    // On a busy machine the screen can fall a few frames behind the view: the comparison is made up
    // to five times, and the closest each item came is what counts.
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    for (int attempt = 0; attempt < 5 && *std::max_element(best, best + 4) >= 8.0; ++attempt) {
      PumpFor(300);
      mv->LockUpdates();
      PumpFor(100);
      for (int i = 0; i < 4; ++i) {
        TZNCamView* v = items->GetItem(i)->GetViewer();
        const TRect b = items->GetItem(i)->GetBounds();
        const int w = std::min(b.Width(), widths[i]) - 2, h = std::min(b.Height(), heights[i]) - 2;
        EXPECT_GT(w, 0);
        if (w <= 0) continue;
        std::vector<uint32_t> expected;
        {
          TCriticalSectionGuard lock(v->GetFrameLock());
          TZNXBitmap* f = v->GetLastFrame();
          EXPECT_EQ(f->GetWidth(), widths[i]) << i;
          EXPECT_EQ(f->GetHeight(), heights[i]) << i;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) expected.push_back(f->ScanLine(y)[x] & 0xFFFFFFu);
        }
        const TPoint p = mv->ClientToScreen({b.Left, b.Top});
        best[i] = std::min(best[i], MeanDifference(Grab(p.X, p.Y, w, h), expected));
      }
      mv->UnlockUpdates(true);
    }
    for (int i = 0; i < 4; ++i) EXPECT_LT(best[i], 8.0) << "item " << i;
  };
  check("grid");
  form.SetBounds(10, 10, 640, 480);  // scaled: every item doubles
  mv->SetBounds(0, 0, 640, 480);
  EXPECT_EQ(items->GetItem(3)->GetBounds(), (TRect{320, 240, 640, 480}));
  check("scaled");
  mv->SetScaleViewers(false);
  // Three 160-wide items docked left, the last one takes the rest.
  for (int i = 0; i < 4; ++i) {
    items->GetItem(i)->SetWidth(160);
    items->GetItem(i)->SetAlignVideoViewer(i < 3 ? znavvLeft : znavvClient);
  }
  mv->ResizeViewers(-1);
  EXPECT_EQ(items->GetItem(2)->GetBounds(), (TRect{320, 0, 480, 480}));
  EXPECT_EQ(items->GetItem(3)->GetBounds(), (TRect{480, 0, 640, 480}));
  check("docked");
  for (int i = 0; i < 4; ++i) {
    items->GetItem(i)->SetAlignVideoViewer(znavvNone);
    items->GetItem(i)->SetBounds(Bounds((i % 2) * 300, (i / 2) * 200, 150, 120));
    items->GetItem(i)->SetAnchors({znxaRight, znxaBottom});
  }
  form.SetBounds(10, 10, 700, 520);
  mv->SetBounds(0, 0, 700, 520);
  EXPECT_EQ(items->GetItem(0)->GetBounds(), (TRect{60, 40, 210, 160}));
  check("anchored");
  for (TZNCamera& c : cams) c.Abort();
  for (TZNCamera& c : cams) c.WaitForVideo();
  mv->ClearVideoSource();
}

}  // namespace
