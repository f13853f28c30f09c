// The OpenGL painter against the software painter: the same view, the same frame, drawn both ways
// into the form's surface (off-screen GL renders straight into it), compared pixel by pixel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "platform/gl/GL.h"
#include "support/Pump.h"
#include "views/ZNUCamMultiView.h"
#include "views/ZNUCamView.h"
#include "views/ZNUCamViewOpenGL.h"
#include "GLPictures.h"

using namespace vcl;

namespace {

using TTestSource = viewstest::TPictureSource;
using viewstest::Differing;
using viewstest::Gate;
using viewstest::Picture;
using viewstest::WithoutRectangleTextures;
using viewstest::Wipe;

// The RGB pixels of R on the form's surface.
std::vector<uint32_t> Grab(TForm& Form, const TRect& R) {
  // Pixels go in row by row, so one at (x, y) within R sits at index y * width + x, and two grabs
  // of the same R compare index by index. The mask drops the top byte, which would otherwise count
  // as a difference.
  std::vector<uint32_t> out;
  const gdi::TSurface s = Form.GetSurface()->Surface();
  for (int32_t y = R.Top; y < R.Bottom; ++y)
    for (int32_t x = R.Left; x < R.Right; ++x) out.push_back(reinterpret_cast<const uint32_t*>(s.Row(y))[x] & 0xFFFFFF);
  return out;
}

// Source is declared before Form and so outlives it. The view is created with the form as its
// owner and is not deleted here.
struct TViewForm {
  TTestSource Source;
  TForm Form{nullptr};
  TZNCamView* View;
  TViewForm() {
    Form.SetBounds(0, 0, 400, 320);
    View = new TZNCamView(&Form);
    View->SetBounds(0, 0, 400, 320);
    Form.Show();
    View->SetVideoSource(&Source);
    Form.PaintPending();
  }
  // Runs before the members are destroyed, so the view has let go of Source by the time Form goes
  // down.
  ~TViewForm() { View->SetVideoSource(nullptr); }
  bool Show(TZNXBitmap* Bmp) {
    Source.Deliver(Bmp);
    return PumpUntil([&] { return Gate(View) == 0; });
  }
  // The view drawn completely once more in the mode set.
  std::vector<uint32_t> Picture(TZNXBitmap* Bmp) {
    EXPECT_TRUE(Show(Bmp));
    // Both pictures land on the same surface. Without the wipe, a painter that drew nothing would
    // leave the previous picture standing and still match it.
    Wipe(Form);
    View->Invalidate();
    Form.PaintPending();
    return Grab(Form, {0, 0, 400, 320});
  }
};

using viewstest::TLayerCase;

class OpenGLView : public testing::TestWithParam<TLayerCase> {};

// The same bitmap is painted twice by one view, and only the render mode changes in between, so a
// difference comes from the painter and not from the layer setup or the picture.
TEST_P(OpenGLView, PicturesMatchTheSoftwarePainter) {
  if (!gl::Available()) GTEST_SKIP() << "no off-screen GL library";
  // The counters are global, so the test compares against their values at the start and does not
  // expect zero.
  const int32_t contexts = gl::LiveContexts(), textures = gl::LiveTextures(), leaked = gl::LeakedTextures();
  {
    TViewForm f;
    f.View->SetTitle("Gate 7");
    GetParam().Setup(f.View, f.Form);
    auto pic = Picture(320, 200);
    // Taken before the mode is set: the view's starting mode supplies the reference.
    const std::vector<uint32_t> soft = f.Picture(pic.get());
    f.View->SetRenderMode(znxrmOpenGL);
    ASSERT_EQ(f.View->GetCurRenderMode(), znxrmOpenGL);
    const std::vector<uint32_t> hard = f.Picture(pic.get());
    // Frames kept at power-of-two sizes are resampled once more on the way: edges soften a little.
    const size_t share = WithoutRectangleTextures() ? 25 : 100;
    // 400 x 320 gives 128000 pixels, so 1280 may be off by more than 24 in a channel, or 5120 on
    // the power-of-two path.
    EXPECT_LE(Differing(soft, hard, 24), static_cast<int32_t>(soft.size() / share)) << GetParam().Name;
    EXPECT_EQ(gl::LiveContexts(), contexts + 1);
    {
      // The stored frame is read under the frame lock. The inner braces release it before the form
      // is torn down.
      TCriticalSectionGuard lock(f.View->GetFrameLock());
      EXPECT_EQ(f.View->GetPainterData()->SupportsAnyBitmapSize(), !WithoutRectangleTextures());
      TZNXBitmap* stored = f.View->GetLastFrame();
      if (WithoutRectangleTextures()) {
        // The power-of-two path keeps frames at 2^n sizes.
        EXPECT_EQ(stored->GetWidth() & (stored->GetWidth() - 1), 0) << stored->GetWidth();
        // A power of two shares no bit with the number below it: 256 & 255 is 0, while 200 & 199
        // is 192.
        EXPECT_EQ(stored->GetHeight() & (stored->GetHeight() - 1), 0) << stored->GetHeight();
      } else {
        EXPECT_EQ(stored->GetWidth(), 320);
      }
    }
  }
  // The mode was never set back, so these counts also cover a view destroyed while still in OpenGL
  // mode.
  EXPECT_EQ(gl::LiveContexts(), contexts);
  EXPECT_EQ(gl::LiveTextures(), textures);
  EXPECT_EQ(gl::LeakedTextures(), leaked);
}

INSTANTIATE_TEST_SUITE_P(Layers, OpenGLView, viewstest::LayerCases(), viewstest::LayerCaseName);

TEST(OpenGLViewLife, SwitchingModeWhileFramesFlowLeavesNoContextOrTexture) {
  if (!gl::Available()) GTEST_SKIP() << "no off-screen GL library";
  const int32_t contexts = gl::LiveContexts(), textures = gl::LiveTextures(), leaked = gl::LeakedTextures();
  {
    TViewForm f;
    auto pic = Picture(160, 120);
    // Declared after the form and the picture, so it is destroyed before both, even on an early
    // exit.
    viewstest::TPictureFeeder feeder(f.Source, pic.get());
    for (int i = 0; i < 40; ++i) {
      f.View->SetRenderMode(i % 2 == 0 ? znxrmOpenGL : znxrmSoftware);
      // Checked before any pumping: the context has to be made or dropped within SetRenderMode
      // itself.
      EXPECT_EQ(gl::LiveContexts(), contexts + (i % 2 == 0 ? 1 : 0));
      // Waits for at least i + 1 images, so frames really arrive between switches. The result is
      // not checked; this only sets the pace.
      PumpUntil([&] { return f.View->GetImageCount() > i; });
      f.Form.PaintPending();
    }
    // The last round, i = 39, ended in software mode, so OpenGL is set once more for the teardown.
    f.View->SetRenderMode(znxrmOpenGL);
    feeder.Stop();
    f.Form.PaintPending();
    EXPECT_EQ(gl::LiveContexts(), contexts + 1);
  }  // the view goes in OpenGL mode
  EXPECT_EQ(gl::LiveContexts(), contexts);
  EXPECT_EQ(gl::LiveTextures(), textures);
  EXPECT_EQ(gl::LeakedTextures(), leaked);
}

TEST(OpenGLViewData, TextureNumbersAreTakenInOrderAndDeletedWithTheirData) {
  if (!gl::Available()) GTEST_SKIP() << "no off-screen GL library";
  TZNCamViewPainterOpenGL painter;
  // Read before the multi view's data is created. The stand-alone data still starts at this
  // number, so the multi view's data takes none.
  const uint32_t first = ZNCamViewOpenGLNextTextureIndex();
  std::unique_ptr<TZNCamViewPainterData> multi(painter.CreateDataMultiView());
  ASSERT_TRUE(multi->Init(nullptr, nullptr, znxfscNormal));
  std::unique_ptr<TZNCamViewPainterData> alone(painter.CreateData(false));
  std::unique_ptr<TZNCamViewPainterData> item(painter.CreateData(true));
  auto* a = dynamic_cast<TZNCamViewPainterDataOpenGL*>(alone.get());
  auto* it = dynamic_cast<TZNCamViewPainterDataOpenGL*>(item.get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(it, nullptr);
  // The stand-alone data takes four numbers, first to first + 3, and its audio viewer stays 0. The
  // item's data takes five, first + 4 to first + 8.
  EXPECT_EQ(a->TexIDGL, first);
  EXPECT_EQ(a->SearchCameraIDGL, first + 3);
  EXPECT_EQ(a->AudioViewerIDGL, 0u);
  EXPECT_EQ(it->TexIDGL, first + 4);
  EXPECT_EQ(it->AudioViewerIDGL, first + 8);
  // Counted after the multi view's Init, so its context is already included. That is why the count
  // ends at contexts - 1 once both are gone.
  const int32_t contexts = gl::LiveContexts(), textures = gl::LiveTextures();
  ASSERT_TRUE(alone->Init(nullptr, nullptr, znxfscNormal));
  EXPECT_EQ(gl::LiveContexts(), contexts + 1);
  EXPECT_EQ(gl::LiveTextures(), textures + 4);
  // The item's data makes no context; its textures go into the multi view's context, whichever
  // context is current (the stand-alone one is, now).
  ASSERT_TRUE(item->Init(nullptr, nullptr, znxfscNormal));
  item->UpdateWithMultiViewData(multi.get());
  EXPECT_EQ(gl::LiveContexts(), contexts + 1);
  // Four textures of the stand-alone data plus five of the item's.
  EXPECT_EQ(gl::LiveTextures(), textures + 9);
  EXPECT_EQ(item->SupportsAnyBitmapSize(), multi->SupportsAnyBitmapSize());
  const int32_t leaked = gl::LeakedTextures();
  item.reset();  // deleted in the multi view's context although the stand-alone one is current
  EXPECT_EQ(gl::LiveTextures(), textures + 4);
  alone.reset();
  // Goes after the item, whose textures live in this context.
  multi.reset();
  EXPECT_EQ(gl::LiveContexts(), contexts - 1);
  EXPECT_EQ(gl::LiveTextures(), textures);
  EXPECT_EQ(gl::LeakedTextures(), leaked);
}

// ---- Multi view ----------------------------------------------------------------------------------

struct TMultiForm {
  TTestSource Sources[4];
  TForm Form{nullptr};
  TZNCamMultiView* MV;
  TMultiForm() {
    Form.SetBounds(0, 0, 320, 240);
    MV = new TZNCamMultiView(&Form);
    MV->SetParent(&Form);
    MV->SetBounds(0, 0, 320, 240);
    Form.Show();
    for (int i = 0; i < 4; ++i) {
      TZNCamViewItem* it = MV->GetViewers()->Add();
      // Fills a 2 x 2 grid: item 3 lands at left 160, top 120.
      it->SetLeft((i % 2) * 160);
      it->SetTop((i / 2) * 120);
      it->SetWidth(160);
      it->SetHeight(120);
      it->SetVideoSource(&Sources[i]);
    }
  }
  ~TMultiForm() { MV->ClearVideoSource(); }
  std::vector<uint32_t> Picture(const std::vector<std::unique_ptr<TZNXBitmap>>& Pics) {
    for (int i = 0; i < 4; ++i) {
      TZNCamView* v = MV->GetViewers()->GetItem(i)->GetViewer();
      Sources[i].Deliver(Pics[static_cast<size_t>(i)].get());
      EXPECT_TRUE(PumpUntil([&] { return Gate(v) == 0; }));
    }
    // Wiped once, after the four deliveries, so a single paint has to produce the whole grid.
    Wipe(Form);
    MV->Invalidate();
    Form.PaintPending();
    return Grab(Form, {0, 0, 320, 240});
  }
};

TEST(OpenGLMultiView, GridMatchesTheSoftwarePainterAndLeavesNothingBehind) {
  if (!gl::Available()) GTEST_SKIP() << "no off-screen GL library";
  const int32_t contexts = gl::LiveContexts(), textures = gl::LiveTextures(), leaked = gl::LeakedTextures();
  {
    TMultiForm f;
    std::vector<std::unique_ptr<TZNXBitmap>> pics;
    // Sizes run from 160 x 120 to 280 x 90, so the pictures differ in proportions while the cells
    // stay 160 x 120.
    for (int i = 0; i < 4; ++i) pics.push_back(Picture(160 + 40 * i, 120 - 10 * i));
    const std::vector<uint32_t> soft = f.Picture(pics);
    f.MV->SetRenderMode(znxrmOpenGL);
    ASSERT_EQ(f.MV->GetCurRenderMode(), znxrmOpenGL);
    // One context for the whole view: the items draw in it.
    EXPECT_EQ(gl::LiveContexts(), contexts + 1);
    const std::vector<uint32_t> hard = f.Picture(pics);
    // Of 76800 pixels, 768 may be off, or 3072 on the power-of-two path.
    EXPECT_LE(Differing(soft, hard, 24), static_cast<int32_t>(soft.size() / (WithoutRectangleTextures() ? 25 : 100)));
    // An item appended now draws in the same context.
    TZNCamViewItem* extra = f.MV->GetViewers()->Add();
    extra->SetWidth(80);
    extra->SetHeight(60);
    EXPECT_EQ(extra->GetViewer()->GetCurRenderMode(), znxrmOpenGL);
    EXPECT_EQ(gl::LiveContexts(), contexts + 1);
    // Leaving OpenGL has to free the appended item's textures along with those of the first four.
    f.MV->SetRenderMode(znxrmSoftware);
    EXPECT_EQ(gl::LiveContexts(), contexts);
    EXPECT_EQ(gl::LiveTextures(), textures);
    // Auto picks OpenGL here since the library is available, and the view is then destroyed in
    // that mode.
    f.MV->SetRenderMode(znxrmAuto);
    EXPECT_EQ(f.MV->GetCurRenderMode(), znxrmOpenGL);
  }
  EXPECT_EQ(gl::LiveContexts(), contexts);
  EXPECT_EQ(gl::LiveTextures(), textures);
  EXPECT_EQ(gl::LeakedTextures(), leaked);
}

}  // namespace
