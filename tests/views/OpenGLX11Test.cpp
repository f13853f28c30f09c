// The OpenGL painter on the screen of an X server of the test's own (Xvfb, Mesa's GLX): a view in
// OpenGL mode gets a window of its own with a GL visual and draws on it through a window context;
// what the screen shows (XGetImage of the root) matches what the software painter shows, layer
// by layer, for a camera view and a 2 x 2 multi view. Skipped without Xvfb or the GL library.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/GL.h"
#include "platform/vcl/ExtCtrls.h"
#include "support/Pump.h"
#include "views/ZNUCamMultiView.h"
#include "views/ZNUCamView.h"
#include "GLPictures.h"
#include "support/XvfbFixture.h"

using namespace vcl;
using viewstest::Differing;
using viewstest::Gate;
using viewstest::Picture;
using viewstest::TPictureSource;
using viewstest::WithoutRectangleTextures;

namespace {

constexpr int kLeft = 20, kTop = 30;

class OpenGLX11 : public viewstest::TXvfbTest<800, 600> {
 protected:
  void SetUp() override {
    viewstest::TXvfbTest<800, 600>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!gl::WindowGLAvailable()) GTEST_SKIP() << "no GLX library";
    FContexts = gl::LiveContexts();
    FWindowContexts = gl::LiveWindowContexts();
    FTextures = gl::LiveTextures();
    FLeaked = gl::LeakedTextures();
  }
  // Nothing of GL is left behind.
  void ExpectNothingLeft() {
    EXPECT_EQ(gl::LiveContexts(), FContexts);
    EXPECT_EQ(gl::LiveWindowContexts(), FWindowContexts);
    EXPECT_EQ(gl::LiveTextures(), FTextures);
    EXPECT_EQ(gl::LeakedTextures(), FLeaked);
  }
  bool Mapped(TCustomForm& F) {
    return PumpUntil([&] {
      if (F.GetWindow() == nullptr) return false;
      XWindowAttributes a{};
      return XGetWindowAttributes(Dpy, static_cast<Window>(F.GetWindow()->Native), &a) != 0 &&
             a.map_state == IsViewable;
    }, 10000);
  }
  // Pumps until the screen's R (client coordinates of a form at kLeft, kTop) is within Share of
  // Expected (pixels off by more than 24 per channel), and answers the last screenshot.
  std::vector<uint32_t> ShowsLike(const std::vector<uint32_t>& Expected, const TRect& R, size_t Share,
                                  int32_t& Off) {
    std::vector<uint32_t> shot;
    PumpUntil([&] {
      shot = Grab(kLeft + R.Left, kTop + R.Top, R.Width(), R.Height());
      Off = Differing(Expected, shot, 24);
      return Off <= static_cast<int32_t>(Expected.size() / Share);
    }, 10000);
    return shot;
  }
  // The screen settled: two screenshots a moment apart are the same.
  std::vector<uint32_t> Settled(const TRect& R) {
    std::vector<uint32_t> last = Grab(kLeft + R.Left, kTop + R.Top, R.Width(), R.Height());
    PumpUntil([&] {
      PumpFor(50);
      std::vector<uint32_t> now = Grab(kLeft + R.Left, kTop + R.Top, R.Width(), R.Height());
      const bool same = now == last;
      last = std::move(now);
      return same;
    }, 10000);
    return last;
  }

  int32_t FContexts = 0, FWindowContexts = 0, FTextures = 0, FLeaked = 0;
};

// Frames kept at power-of-two sizes are resampled once more on the way: edges soften a little.
size_t Share() { return WithoutRectangleTextures() ? 25 : 100; }

struct TViewForm {
  TPictureSource Source;
  TForm Form{nullptr};
  TZNCamView* View;
  TViewForm() {
    Form.SetPosition(poDesigned);
    Form.SetBounds(kLeft, kTop, 400, 320);
    View = new TZNCamView(&Form);
    View->SetBounds(0, 0, 400, 320);
    View->SetTitle("Gate 7");
    View->SetVideoSource(&Source);
  }
  ~TViewForm() { View->SetVideoSource(nullptr); }
  // Delivers Bmp and paints the whole view once more.
  bool Show(TZNXBitmap* Bmp) {
    Source.Deliver(Bmp);
    if (!PumpUntil([&] { return Gate(View) == 0; })) return false;
    // Whatever reaches the screen from the surface shows magenta.
    viewstest::Wipe(Form);
    View->Invalidate();
    Form.PaintPending();
    return true;
  }
};

using viewstest::TLayerCase;

class OpenGLX11View : public OpenGLX11, public testing::WithParamInterface<TLayerCase> {};

TEST_P(OpenGLX11View, TheScreenShowsWhatSoftwareShows) {
  const TRect all{0, 0, 400, 320};
  {
    TViewForm f;
    GetParam().Setup(f.View, f.Form);
    f.Form.Show();
    ASSERT_TRUE(Mapped(f.Form));
    auto pic = Picture(320, 200);
    ASSERT_TRUE(f.Show(pic.get()));
    const std::vector<uint32_t> soft = Settled(all);
    f.View->SetRenderMode(znxrmOpenGL);
    ASSERT_EQ(f.View->GetCurRenderMode(), znxrmOpenGL);
    // The view draws on a window of its own, through a window context.
    ASSERT_NE(f.View->GetOwnWindow(), nullptr);
    EXPECT_EQ(gl::LiveWindowContexts(), FWindowContexts + 1);
    EXPECT_EQ(gl::LiveContexts(), FContexts + 1);
    ASSERT_TRUE(f.Show(pic.get()));
    int32_t off = 0;
    ShowsLike(soft, all, Share(), off);
    EXPECT_LE(off, static_cast<int32_t>(soft.size() / Share())) << GetParam().Name;
    // The picture on the screen is the window's own: GL drew it all.
    EXPECT_FALSE(f.View->GetOwnWindow()->Direct.Empty());
    {
      TCriticalSectionGuard lock(f.View->GetFrameLock());
      EXPECT_EQ(f.View->GetPainterData()->SupportsAnyBitmapSize(), !WithoutRectangleTextures());
    }
  }  // destroyed in OpenGL mode
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Layers, OpenGLX11View, viewstest::LayerCases(), viewstest::LayerCaseName);

// The wait animation's dots over the last frame. Its step moves only while the main thread is
// serviced, so the two pictures are taken without servicing it once the animation plays.
TEST_F(OpenGLX11, TheWaitAnimationShowsLikeSoftware) {
  {
    TViewForm f;
    f.View->SetShowCaption(false);
    f.View->SetWaitAnimationDelay(50);
    f.Form.Show();
    ASSERT_TRUE(Mapped(f.Form));
    auto pic = Picture(320, 200);
    f.Source.BeginStream();
    ASSERT_TRUE(f.Show(pic.get()));
    ASSERT_TRUE(PumpUntil([&] { return f.View->IsWaitAnimationPlaying(); }, 10000));
    const TRect w = f.View->GetWaitAnimationRect();
    // Grabs the screen without servicing the main thread until it holds still.
    auto still = [&](const std::vector<uint32_t>* Like) {
      std::vector<uint32_t> last;
      for (int i = 0; i < 200; ++i) {
        std::vector<uint32_t> now = Grab(kLeft + w.Left, kTop + w.Top, w.Width(), w.Height());
        if (Like != nullptr ? Differing(*Like, now, 24) <= static_cast<int32_t>(now.size() / 10) : now == last)
          return now;
        last = std::move(now);
        XSync(Dpy, False);
      }
      return last;
    };
    viewstest::Wipe(f.Form);
    f.View->Invalidate();
    f.Form.PaintPending();
    const std::vector<uint32_t> soft = still(nullptr);
    f.View->SetRenderMode(znxrmOpenGL);
    ASSERT_NE(gl::LiveWindowContexts(), FWindowContexts);
    f.View->Invalidate();
    f.Form.PaintPending();
    const std::vector<uint32_t> hard = still(&soft);
    // The dots (grey, unlike the picture under them) are there, where software has them.
    auto grey = [](const std::vector<uint32_t>& P) {
      int32_t n = 0;
      for (uint32_t p : P) n += ((p & 0xFF) == ((p >> 8) & 0xFF) && (p & 0xFF) == ((p >> 16) & 0xFF)) ? 1 : 0;
      return n;
    };
    EXPECT_GT(grey(soft), 100);
    // Smoothed points against the dot images: their rims differ a little.
    EXPECT_NEAR(grey(hard), grey(soft), grey(soft) / 3);
    EXPECT_LE(Differing(soft, hard, 24), static_cast<int32_t>(soft.size() / 20));
  }
  ExpectNothingLeft();
}

// ---- The clip on a window -----------------------------------------------------------------------

struct TClipCase {
  const char* Name;
  std::vector<TRect> Clip;  // empty: no clip region
};

class OpenGLX11Clip : public OpenGLX11, public testing::WithParamInterface<TClipCase> {};

// A clear and a quad over the whole window reach only what the device context may draw on (by
// scissor for one rectangle, by the stencil buffer for several): only that becomes the window's
// own, and the window shows the surface everywhere else.
TEST_P(OpenGLX11Clip, DrawingStaysInsideTheClipRegion) {
  TForm form(nullptr);
  form.SetPosition(poDesigned);
  form.SetBounds(kLeft, kTop, 200, 150);
  auto* control = new TCustomControl(&form);
  control->SetParent(&form);
  control->SetBounds(0, 0, 64, 48);
  form.Show();
  ASSERT_TRUE(Mapped(form));
  control->SetWantsOwnWindow(true);
  gdi::TNativeWindow* own = control->GetOwnWindow();
  ASSERT_NE(own, nullptr);
  PumpUntil([&] { return !form.HasPendingPaint(); });
  // The surface blue under the control.
  const gdi::TSurface surface = form.GetSurface()->Surface();
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) reinterpret_cast<uint32_t*>(surface.Row(y))[x] = 0xFF0000FFu;

  TCanvas canvas;
  canvas.SetSurface(form.GetSurface()->Surface());
  canvas.SetNativeWindow(own);
  gdi::TRegion clip;
  for (const TRect& r : GetParam().Clip) clip.Union(r);
  if (!GetParam().Clip.empty()) canvas.SelectClipRegion(&clip);
  gl::TGLContext* ctx = gl::CreateContext(canvas.Handle());
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(gl::IsWindowContext(ctx));
  ASSERT_TRUE(gl::MakeCurrent(canvas.Handle(), ctx, 64, 48));
  const gl::TGLApi& g = gl::Api();
  g.Viewport(0, 0, 64, 48);
  g.MatrixMode(gl::GL_PROJECTION);
  g.LoadIdentity();
  g.Ortho(0, 64, 48, 0, -1, 1);
  g.MatrixMode(gl::GL_MODELVIEW);
  g.LoadIdentity();
  g.Disable(gl::GL_TEXTURE_2D);
  g.ClearColor(1, 0, 0, 1);
  gl::Api().Clear(gl::GL_COLOR_BUFFER_BIT);
  gl::Api().Color3f(0, 1, 0);
  gl::Api().Rectf(0, 0, 32, 48);  // the left half green
  gl::EndPass();
  EXPECT_EQ(gl::CurrentContext(), nullptr) << "released after the pass";
  gl::DeleteContext(ctx);
  // The surface shows on the window wherever GL did not draw.
  form.Present({100, 100, 101, 101});
  auto wrong = [&](const std::vector<uint32_t>& Shot) {
    int32_t n = 0;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const bool inside = GetParam().Clip.empty() || clip.Contains(x, y);
        const uint32_t want = !inside ? 0x0000FFu : (x < 32 ? 0x00FF00u : 0xFF0000u);
        if (Shot[static_cast<size_t>(y * 64 + x)] != want) ++n;
      }
    return n;
  };
  std::vector<uint32_t> shot;
  for (int i = 0; i < 100; ++i) {
    shot = Grab(kLeft, kTop, 64, 48);
    if (wrong(shot) == 0) break;
    XSync(Dpy, False);
  }
  EXPECT_EQ(wrong(shot), 0) << GetParam().Name;
  gdi::TRegion direct(TRect{0, 0, 64, 48});
  if (!GetParam().Clip.empty()) direct = clip;
  gdi::TRegion mismatch = own->Direct;
  mismatch.Xor(direct);
  EXPECT_TRUE(mismatch.Empty()) << "the window's own area is what GL drew";
  control->SetWantsOwnWindow(false);
  EXPECT_EQ(control->GetOwnWindow(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Regions, OpenGLX11Clip,
                         testing::Values(TClipCase{"none", {}}, TClipCase{"one", {{10, 5, 50, 40}}},
                                         TClipCase{"several", {{0, 0, 20, 10}, {30, 20, 64, 48}, {5, 30, 15, 40}}}),
                         [](const testing::TestParamInfo<TClipCase>& I) { return std::string(I.param.Name); });

// A windowed child over the middle of the view leaves it a clip of four rectangles: GL draws
// around the child (stencil), and the child's own pixels show through the view's window.
TEST_F(OpenGLX11, AChildOverTheViewShowsThroughItsWindow) {
  const TRect all{0, 0, 400, 320};
  {
    TViewForm f;
    auto* panel = new TPanel(&f.Form);
    panel->SetParent(f.View);
    panel->SetBounds(150, 120, 100, 60);
    panel->SetColor(clLime);
    panel->SetBevelOuter(bvNone);
    f.Form.Show();
    ASSERT_TRUE(Mapped(f.Form));
    auto pic = Picture(320, 200);
    ASSERT_TRUE(f.Show(pic.get()));
    const std::vector<uint32_t> soft = Settled(all);
    f.View->SetRenderMode(znxrmOpenGL);
    ASSERT_EQ(gl::LiveWindowContexts(), FWindowContexts + 1);
    ASSERT_TRUE(f.Show(pic.get()));
    int32_t off = 0;
    const std::vector<uint32_t> hard = ShowsLike(soft, all, Share(), off);
    EXPECT_LE(off, static_cast<int32_t>(soft.size() / Share()));
    // The child's area is the surface's on the view's window, the rest GL's own.
    const TPoint o = panel->ClientToForm({0, 0});
    EXPECT_EQ(hard[static_cast<size_t>((o.Y + 30) * 400 + o.X + 50)], 0x00FF00u);
    const gdi::TNativeWindow* own = f.View->GetOwnWindow();
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->Direct.Contains(o.X + 50, o.Y + 30));
    EXPECT_TRUE(own->Direct.Contains(10, 300));
    delete panel;
  }
  ExpectNothingLeft();
}

TEST_F(OpenGLX11, SwitchingModeWhileFramesFlowAndHidingLeaveNothingBehind) {
  {
    TViewForm f;
    f.Form.Show();
    ASSERT_TRUE(Mapped(f.Form));
    auto pic = Picture(160, 120);
    viewstest::TPictureFeeder feeder(f.Source, pic.get());
    for (int i = 0; i < 20; ++i) {
      f.View->SetRenderMode(i % 2 == 0 ? znxrmOpenGL : znxrmSoftware);
      EXPECT_EQ(gl::LiveWindowContexts(), FWindowContexts + (i % 2 == 0 ? 1 : 0));
      EXPECT_EQ(f.View->GetOwnWindow() != nullptr, i % 2 == 0);
      const int32_t images = f.View->GetImageCount();
      PumpUntil([&] { return f.View->GetImageCount() > images; });
      f.Form.PaintPending();
    }
    f.View->SetRenderMode(znxrmOpenGL);
    PumpFor(50);
    // Hiding the form takes the view's window: the view goes on off-screen, and back on the
    // window when the form shows again.
    f.Form.Hide();
    EXPECT_EQ(f.View->GetOwnWindow(), nullptr);
    EXPECT_EQ(f.View->GetCurRenderMode(), znxrmOpenGL);
    EXPECT_EQ(gl::LiveWindowContexts(), FWindowContexts);
    EXPECT_EQ(gl::LiveContexts(), FContexts + 1);
    f.Form.Show();
    ASSERT_TRUE(Mapped(f.Form));
    EXPECT_NE(f.View->GetOwnWindow(), nullptr);
    EXPECT_EQ(gl::LiveWindowContexts(), FWindowContexts + 1);
    PumpFor(50);
    feeder.Stop();
  }  // destroyed in OpenGL mode
  ExpectNothingLeft();
}

// A view moved to another form lets go of its window on the first and draws on a new one there.
TEST_F(OpenGLX11, AViewMovedToAnotherFormDrawsOnAWindowThere) {
  {
    TForm other(nullptr);  // holds the view at the end: goes after the view's own form
    TViewForm f;
    other.SetPosition(poDesigned);
    other.SetBounds(kLeft + 420, kTop, 400, 320);
    f.Form.Show();
    other.Show();
    ASSERT_TRUE(Mapped(f.Form) && Mapped(other));
    f.View->SetRenderMode(znxrmOpenGL);
    const gdi::TNativeWindow* first = f.View->GetOwnWindow();
    ASSERT_NE(first, nullptr);
    f.View->SetParent(&other);
    const gdi::TNativeWindow* second = f.View->GetOwnWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->Window, 0u);
    EXPECT_EQ(gl::LiveWindowContexts(), FWindowContexts + 1);
    auto pic = Picture(320, 200);
    ASSERT_TRUE(f.Show(pic.get()));
    other.PaintPending();
    PumpUntil([&] { return !f.View->GetOwnWindow()->Direct.Empty(); });
    EXPECT_FALSE(f.View->GetOwnWindow()->Direct.Empty());
  }
  ExpectNothingLeft();
}

// ---- Multi view ----------------------------------------------------------------------------------

struct TMultiForm {
  TPictureSource Sources[4];
  TForm Form{nullptr};
  TZNCamMultiView* MV;
  TMultiForm() {
    Form.SetPosition(poDesigned);
    Form.SetBounds(kLeft, kTop, 320, 240);
    MV = new TZNCamMultiView(&Form);
    MV->SetParent(&Form);
    MV->SetBounds(0, 0, 320, 240);
    for (int i = 0; i < 4; ++i) {
      TZNCamViewItem* it = MV->GetViewers()->Add();
      it->SetBounds(Bounds((i % 2) * 160, (i / 2) * 120, 160, 120));
      it->SetVideoSource(&Sources[i]);
    }
    Form.Show();
  }
  ~TMultiForm() { MV->ClearVideoSource(); }
  TZNCamView* View(int I) const { return MV->GetViewers()->GetItem(I)->GetViewer(); }
  bool Deliver(int I, TZNXBitmap* Bmp) {
    Sources[I].Deliver(Bmp);
    return PumpUntil([&] { return Gate(View(I)) == 0; });
  }
};

TEST_F(OpenGLX11, AMultiViewShowsLikeSoftwareAlsoWhereAHigherItemOverlaps) {
  const TRect all{0, 0, 320, 240};
  {
    TMultiForm f;
    ASSERT_TRUE(Mapped(f.Form));
    std::vector<std::unique_ptr<TZNXBitmap>> pics;
    for (int i = 0; i < 4; ++i) pics.push_back(Picture(160 + 40 * i, 120 - 10 * i));
    auto other = Picture(90, 200);
    // Every item its picture; then item 1 over item 0's right half, and item 0 alone gets a new
    // picture (a redraw of item 0 that must leave item 1 on top).
    auto run = [&](bool Overlap) {
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.Deliver(i, pics[static_cast<size_t>(i)].get()));
      viewstest::Wipe(f.Form);
      f.MV->Invalidate();
      f.Form.PaintPending();
      if (Overlap) {
        EXPECT_TRUE(f.Deliver(0, other.get()));
        PumpUntil([&] { return !f.Form.HasPendingPaint(); });
      }
    };
    run(false);
    const std::vector<uint32_t> grid = Settled(all);
    f.MV->GetViewers()->GetItem(1)->SetBounds(Bounds(80, 20, 160, 120));
    run(true);
    const std::vector<uint32_t> overlap = Settled(all);
    f.MV->GetViewers()->GetItem(1)->SetBounds(Bounds(160, 0, 160, 120));

    f.MV->SetRenderMode(znxrmOpenGL);
    ASSERT_EQ(f.MV->GetCurRenderMode(), znxrmOpenGL);
    // One window context for the whole view: the items draw in it.
    EXPECT_EQ(gl::LiveWindowContexts(), FWindowContexts + 1);
    EXPECT_EQ(gl::LiveContexts(), FContexts + 1);
    int32_t off = 0;
    run(false);
    ShowsLike(grid, all, Share(), off);
    EXPECT_LE(off, static_cast<int32_t>(grid.size() / Share())) << "grid";
    f.MV->GetViewers()->GetItem(1)->SetBounds(Bounds(80, 20, 160, 120));
    run(true);
    ShowsLike(overlap, all, Share(), off);
    EXPECT_LE(off, static_cast<int32_t>(overlap.size() / Share())) << "overlap";
    EXPECT_FALSE(f.MV->GetOwnWindow()->Direct.Empty());

    // An item appended now draws in the same context, with its textures set up there (not white).
    TZNCamViewItem* extra = f.MV->GetViewers()->Add();
    extra->SetBounds(Bounds(200, 150, 80, 60));
    TPictureSource extraSource;
    extra->SetVideoSource(&extraSource);
    EXPECT_EQ(extra->GetViewer()->GetCurRenderMode(), znxrmOpenGL);
    EXPECT_EQ(gl::LiveContexts(), FContexts + 1);
    auto dark = Picture(80, 60);
    extraSource.Deliver(dark.get());
    ASSERT_TRUE(PumpUntil([&] { return Gate(extra->GetViewer()) == 0; }));
    f.MV->Invalidate();
    f.Form.PaintPending();
    const std::vector<uint32_t> shot = Settled({200, 150, 280, 210});
    int32_t white = 0;
    for (uint32_t p : shot) white += p == 0xFFFFFFu ? 1 : 0;
    EXPECT_LT(white, static_cast<int32_t>(shot.size() / 10)) << "the appended item's picture";
    extra->SetVideoSource(nullptr);
    f.MV->SetRenderMode(znxrmSoftware);
    EXPECT_EQ(gl::LiveContexts(), FContexts);
    EXPECT_EQ(f.MV->GetOwnWindow(), nullptr);
    f.MV->SetRenderMode(znxrmOpenGL);
  }  // destroyed in OpenGL mode
  ExpectNothingLeft();
}

}  // namespace
