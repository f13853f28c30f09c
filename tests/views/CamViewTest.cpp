// The camera view on headless forms: where the frame goes for each view mode, the one-frame gate
// between a delivering thread and the painting main thread (and its release after an update lock),
// the receiver filter, the watchdog and the wait animation on a hand-moved clock, what the layers
// put on the form's pixels, the caption's text, the render-mode fall-back, full screen, and
// deleting a view or its source while frames flow.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMessages.h"
#include "support/ManualClock.h"
#include "support/Pump.h"
#include "views/PainterSlot.h"
#include "views/ZNUCamView.h"

using namespace vcl;

namespace {

// A video source that tests feed by hand.
class TTestSource : public TZNVideoSource {
 public:
  TTestSource() : TZNVideoSource(nullptr) {}
  void Abort() override { FAbort = true; }
  // One frame to every registered view, on the calling thread.
  void Deliver(TZNXBitmap* Bmp, const TGUID& GUID = {}, uint16_t Index = 0, bool FromCamera = true) {
    GetCamViews().Deliver<IZNCamViewer>(
        [&](IZNCamViewer* V) { V->ViewerGetImageBMP(this, Bmp, GUID, Index, FromCamera); });
  }
};

// Fills R of Bmp with Color (the buffer's pixels are B, G, R, A in memory).
void Fill(TZNXBitmap* Bmp, const TRect& R, TColor Color) {
  const uint32_t p = 0xFF000000u | (uint32_t{GetRValue(Color)} << 16) | (uint32_t{GetGValue(Color)} << 8) |
                     GetBValue(Color);
  for (int32_t y = R.Top; y < R.Bottom; ++y)
    for (int32_t x = R.Left; x < R.Right; ++x) Bmp->ScanLine(y)[x] = p;
}

// Left half red, right half blue.
std::unique_ptr<TZNXBitmap> TwoColours(int32_t W, int32_t H) {
  auto b = std::make_unique<TZNXBitmap>(W, H);
  Fill(b.get(), {0, 0, W / 2, H}, clRed);
  Fill(b.get(), {W / 2, 0, W, H}, clBlue);
  return b;
}

// A shown form with one view of 400 x 320 at (0, 0): caption 20, client area (0, 20, 400, 320).
struct TViewForm {
  TTestSource Source;  // outlives the form and the views on it
  TForm Form{nullptr};
  TZNCamView* View;
  TViewForm() {
    Form.SetBounds(0, 0, 400, 320);
    View = new TZNCamView(&Form);
    View->SetBounds(0, 0, 400, 320);
    Form.Show();
    View->SetVideoSource(&Source);
    Paint();
  }
  ~TViewForm() { View->SetVideoSource(nullptr); }
  void Paint() { Form.PaintPending(); }
  TColor Pixel(int32_t X, int32_t Y) { return Form.GetSurface()->Canvas()->GetPixels(X, Y); }
  // Delivers Bmp and services the main thread until it was painted.
  bool Show(TZNXBitmap* Bmp) {
    const int32_t before = View->GetImageCount();
    Source.Deliver(Bmp);
    if (View->GetImageCount() != before + 1) return false;
    return PumpUntil([&] {
      bool has;
      int32_t count, h, w, gate;
      View->GetLastImageInfo(has, count, h, w, gate);
      return gate == 0;
    });
  }
  int32_t Gate() {
    bool has;
    int32_t count, h, w, gate;
    View->GetLastImageInfo(has, count, h, w, gate);
    return gate;
  }
};

// ---- Geometry ----------------------------------------------------------------------------------

struct TRectCase {
  const char* Name;
  TZNCamViewMode Mode;
  TRect Area;
  int32_t W, H;
  TRect Expected;
};

class CamViewVideoRect : public ::testing::TestWithParam<TRectCase> {};

TEST_P(CamViewVideoRect, PlacesTheFrameInTheAreaForTheMode) {
  const TRectCase& c = GetParam();
  EXPECT_EQ(ZNCamViewVideoRect(c.Mode, c.Area, c.W, c.H), c.Expected);
}

const TRect kArea{0, 20, 400, 320};

INSTANTIATE_TEST_SUITE_P(
    Modes, CamViewVideoRect,
    ::testing::Values(
        TRectCase{"AspectSameRatioFills", vvmAspect, kArea, 640, 480, kArea},
        // 360 * 400 / 640 = 225; 20 + 37.5 rounds to the even 58: margins of 38 and 37.
        TRectCase{"AspectWideHasBands", vvmAspect, kArea, 640, 360, {0, 58, 400, 283}},
        TRectCase{"AspectTallHasSideBands", vvmAspect, kArea, 300, 600, {125, 20, 275, 320}},
        // 4:3 into 16:9: full width, taller than the area, centred (negative top offset).
        TRectCase{"CutFourThreeInWide", vvmCut, {0, 0, 640, 360}, 640, 480, {0, -60, 640, 420}},
        // (400 - 533) / 2 = -66.5 rounds to the even -66.
        TRectCase{"CutWideInFourThree", vvmCut, kArea, 1280, 720, {-66, 20, 467, 320}},
        TRectCase{"CutSameRatioTakesFirstBranch", vvmCut, kArea, 800, 600, kArea},
        TRectCase{"CenterLargerIsCroppedAndCentred", vvmCenter, kArea, 640, 480, {-120, -70, 520, 410}},
        TRectCase{"CenterSmaller", vvmCenter, kArea, 100, 51, {150, 144, 250, 195}},
        TRectCase{"NormalTopLeftNaturalSize", vvmNormal, kArea, 640, 480, {0, 20, 640, 500}},
        TRectCase{"StretchIsTheArea", vvmStretch, kArea, 17, 3, kArea},
        TRectCase{"ZeroFrameGivesTheArea", vvmAspect, kArea, 0, 480, kArea},
        TRectCase{"ZeroWidthAreaGivesTheArea", vvmCenter, {10, 20, 10, 320}, 640, 480, {10, 20, 10, 320}}),
    [](const ::testing::TestParamInfo<TRectCase>& I) { return std::string(I.param.Name); });

TEST(CamViewGeometry, PowerOfTwoRoundsDownBetweenTwoAnd1024) {
  const std::pair<int32_t, int32_t> cases[] = {{-5, 2}, {0, 2}, {1, 2}, {3, 2},     {4, 4},
                                               {7, 4},  {8, 8}, {480, 256}, {640, 512}, {1023, 512},
                                               {1024, 1024}, {3000, 1024}};
  for (auto [x, p] : cases) EXPECT_EQ(ZNCamViewPowerOfTwo(x), p) << x;
}

TEST(CamViewGeometry, CaptionClientAreaAndButtonFollowTheProperties) {
  TZNCamView view(nullptr);
  view.SetBounds(0, 0, 400, 320);
  EXPECT_EQ(view.GetCaptionRect(), (TRect{0, 0, 400, 20}));
  EXPECT_EQ(view.GetClientArea(), kArea);
  view.SetCaptionHeight(5);
  EXPECT_EQ(view.GetCaptionRect(), (TRect{0, 0, 400, 10})) << "at least 10";
  view.SetShowCaption(false);
  EXPECT_EQ(view.GetClientArea(), (TRect{0, 0, 400, 320}));
  EXPECT_EQ(view.GetFullScreenButtonRect(), (TRect{360, 10, 390, 40}));
  EXPECT_EQ(view.GetWaitAnimationRect(), (TRect{152, 148, 248, 172}));
  view.SetViewMode(vvmCenter);
  EXPECT_FALSE(view.CanVideoCoverCaption());
  view.SetShowCaption(true);
  EXPECT_TRUE(view.CanVideoCoverCaption());
}

// ---- The frame gate -------------------------------------------------------------------------------

TEST(CamViewIntake, FramesThatComeBeforeThePaintAreDroppedNotQueued) {
  TViewForm f;
  auto a = TwoColours(64, 48);
  f.Source.Deliver(a.get());
  f.Source.Deliver(a.get());
  f.Source.Deliver(a.get());
  EXPECT_EQ(f.View->GetImageCount(), 1) << "only the first is taken";
  EXPECT_EQ(f.Gate(), 1);
  ASSERT_TRUE(PumpUntil([&] { return f.Gate() == 0; })) << "painting opens the gate";
  f.Source.Deliver(a.get());
  EXPECT_EQ(f.View->GetImageCount(), 2);
}

TEST(CamViewIntake, AFrameTakenUnderTheUpdateLockIsPaintedOnceUnlocked) {
  TViewForm f;
  auto a = TwoColours(64, 48);
  f.View->LockUpdates();
  f.Source.Deliver(a.get());
  EXPECT_EQ(f.Gate(), 1);
  PumpFor(100);
  EXPECT_EQ(f.Gate(), 1) << "no paint while locked";
  f.View->UnlockUpdates(false);
  f.View->UnlockUpdates(false);  // at 0: ignored
  ASSERT_TRUE(PumpUntil([&] { return f.Gate() == 0; })) << "the gate must not stay shut";
  f.Source.Deliver(a.get());
  EXPECT_EQ(f.View->GetImageCount(), 2);
}

TEST(CamViewIntake, RejectsFramesByGuidIndexSearchPanelAbortAndMissingParent) {
  const TGUID g1 = ConvertGUID("{00000001-0002-0003-0405-060708090A0B}");
  const TGUID g2 = ConvertGUID("{00000009-0002-0003-0405-060708090A0B}");
  struct TCase {
    const char* Name;
    bool AllowEmpty;
    TGUID GUID;
    uint16_t Index;
    bool FromCamera;
    bool Taken;
  };
  const TCase cases[] = {
      {"any guid allowed", true, g2, 7, false, true},
      {"matching guid and index", false, g1, 3, false, true},
      {"other guid", false, g2, 3, false, false},
      {"other index", false, g1, 4, false, false},
      {"camera frames pass the filter", false, g2, 9, true, true},
  };
  auto a = TwoColours(32, 32);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TViewForm f;
    f.View->SetAllowEmptyGUID(c.AllowEmpty);
    f.View->SetGUIDFrom(GUIDToStringA(g1));
    f.View->SetIndexFrom(3);
    f.Source.Deliver(a.get(), c.GUID, c.Index, c.FromCamera);
    EXPECT_EQ(f.View->GetImageCount(), c.Taken ? 1 : 0);
  }
  {
    TViewForm f;
    f.Source.Abort();
    f.Source.Deliver(a.get());
    EXPECT_EQ(f.View->GetImageCount(), 0) << "aborting source";
  }
  {
    TTestSource source;
    TZNCamView view(nullptr);
    view.SetVideoSource(&source);
    source.Deliver(a.get());
    EXPECT_EQ(view.GetImageCount(), 0) << "no parent";
    view.SetVideoSource(nullptr);
  }
}

TEST(CamViewIntake, AutoSizeResizesOnTheMainThreadOnlyWhenTheFrameSizeChanges) {
  TViewForm f;
  f.View->SetAutoSize(true);
  auto a = TwoColours(160, 120);
  std::thread worker([&] { f.Source.Deliver(a.get()); });
  worker.join();
  EXPECT_EQ(f.View->GetWidth(), 400) << "not from the worker";
  ASSERT_TRUE(PumpUntil([&] { return f.View->GetWidth() == 160 && f.View->GetHeight() == 120; }));
  ASSERT_TRUE(PumpUntil([&] { return f.Gate() == 0; }));
  f.View->SetBounds(0, 0, 300, 200);
  ASSERT_TRUE(f.Show(a.get()));
  PumpFor(50);
  EXPECT_EQ(f.View->GetWidth(), 300) << "the same size again does nothing";
}

TEST(CamViewIntake, SourceBindingFollowsTheSourcesLife) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  auto* view = new TZNCamView(&form);
  auto* source = new TTestSource;
  view->SetVideoSource(source);
  EXPECT_TRUE(source->GetCamViews().Contains(view));
  view->SetVideoSource(source);
  EXPECT_EQ(source->GetCamViews().Count(), 1) << "the same source again does nothing";
  delete source;
  EXPECT_EQ(view->GetVideoSource(), nullptr);
}

// ---- Timers on a hand-moved clock -------------------------------------------------------------------

TEST(CamViewTimers, WatchdogClearsAStalledSourceOnlyWithoutRememberLastFrame) {
  for (bool remember : {false, true}) {
    SCOPED_TRACE(remember);
    ManualClock clock;
    TViewForm f;
    f.View->SetRememberLastFrame(remember);
    auto a = TwoColours(400, 300);
    ASSERT_TRUE(f.Show(a.get()));
    f.Paint();
    EXPECT_EQ(f.Pixel(50, 150), clRed);
    // The first interval saw the frame; the second none: the view clears.
    for (int i = 0; i < 11; ++i) {
      clock.Advance(1000);
      PumpFor(10);
    }
    // A loaded machine may run the second interval's check a little later.
    if (!remember) PumpUntil([&] { return !f.View->GetHasImage(); }, 5000);
    else PumpFor(200);
    f.Paint();
    EXPECT_EQ(f.View->GetHasImage(), remember);
    EXPECT_EQ(f.Pixel(50, 150), remember ? clRed : ColorToRGB(f.View->GetColor()));
    // The next frame shows again at once.
    auto b = TwoColours(400, 300);
    Fill(b.get(), {0, 0, 400, 300}, clLime);
    ASSERT_TRUE(f.Show(b.get()));
    f.Paint();
    EXPECT_EQ(f.Pixel(50, 150), clLime);
  }
}

TEST(CamViewTimers, WaitAnimationStartsAfterTheDelayAndTheFirstFrameStopsIt) {
  for (int32_t delay : {3000, 0}) {
    SCOPED_TRACE(delay);
    ManualClock clock;
    TViewForm f;
    f.View->SetWaitAnimationDelay(delay);
    f.View->ViewerBeginVideoStream(&f.Source);
    clock.Advance(2900);
    PumpFor(30);
    EXPECT_FALSE(f.View->IsWaitAnimationPlaying());
    clock.Advance(200);
    PumpFor(30);
    EXPECT_EQ(f.View->IsWaitAnimationPlaying(), delay != 0);
    auto a = TwoColours(64, 48);
    ASSERT_TRUE(f.Show(a.get()));
    EXPECT_FALSE(f.View->IsWaitAnimationPlaying());
    f.View->ViewerDoneVideoStream(&f.Source, 0);
  }
}

// ---- What is painted -------------------------------------------------------------------------------

TEST(CamViewPaint, LayersLandWhereTheGeometrySays) {
  TViewForm f;
  const TColor bg = ColorToRGB(f.View->GetColor());
  // No frame: background with "No Video" in the middle of the client area, caption band and
  // frame line in the caption colour.
  EXPECT_EQ(f.Pixel(200, 10), f.View->GetCaptionColor());
  EXPECT_EQ(f.Pixel(0, 200), f.View->GetCaptionColor()) << "frame line";
  EXPECT_EQ(f.Pixel(50, 100), bg);
  int ink = 0;
  for (int y = 155; y < 185; ++y)
    for (int x = 160; x < 240; ++x) ink += f.Pixel(x, y) != bg;
  EXPECT_GT(ink, 20) << "the No Video text";
  // A wide frame in aspect mode: bands above and below in the background colour.
  auto a = TwoColours(640, 360);
  ASSERT_TRUE(f.Show(a.get()));
  f.Paint();
  EXPECT_EQ(f.Pixel(100, 40), bg) << "top band (20..57)";
  EXPECT_EQ(f.Pixel(100, 60), clRed);
  EXPECT_EQ(f.Pixel(300, 280), clBlue);
  EXPECT_EQ(f.Pixel(300, 300), bg) << "bottom band (283..319)";
  // Stretch: the whole client area.
  f.View->SetViewMode(vvmStretch);
  f.Paint();
  EXPECT_EQ(f.Pixel(100, 25), clRed);
  EXPECT_EQ(f.Pixel(300, 315), clBlue);
  // Without caption the frame moves up; the frame line goes with the client area.
  f.View->SetShowCaption(false);
  f.View->SetShowFrameRect(false);
  f.Paint();
  EXPECT_EQ(f.Pixel(100, 2), clRed);
  EXPECT_EQ(f.Pixel(0, 100), clRed);
}

TEST(CamViewPaint, FocusAndHoverLinesTakeTheirColours) {
  TViewForm f;
  f.View->SetIsInFocus(true);
  f.View->Invalidate();
  f.Paint();
  EXPECT_EQ(f.Pixel(0, 200), clRed);
  f.View->SetIsInFocus(false);
  f.Form.DispatchMouseMove({}, 200, 200);
  f.Paint();
  EXPECT_EQ(f.Pixel(0, 200), static_cast<TColor>(0xB78E5F));
}

TEST(CamViewPaint, OnPaintCanSuppressTheFrame) {
  TViewForm f;
  int calls = 0;
  f.View->OnPaint = [&](TObject*, TBitmap* Frame, TCanvas*, bool& CanDraw) {
    ++calls;
    EXPECT_EQ(Frame->GetWidth(), 400);
    CanDraw = false;
  };
  auto a = TwoColours(400, 300);
  ASSERT_TRUE(f.Show(a.get()));
  f.Paint();
  EXPECT_GE(calls, 1);
  EXPECT_NE(f.Pixel(50, 150), clRed);
}

TEST(CamViewPaint, SearchPanelShowsTheHostAndItsAbortButtonAborts) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 320);
  auto* view = new TZNCamView(&form);
  view->SetBounds(0, 0, 400, 320);
  form.Show();
  TZNCamera cam(nullptr);
  cam.SetCameraHost("127.0.0.1");
  cam.SetCameraPort(8080);
  view->SetVideoSource(&cam);
  view->ViewerSearchCamera(&cam);
  EXPECT_TRUE(view->GetCameraSearchPanelVisible());
  const TRect panel = view->GetSearchPanelRect();
  EXPECT_FALSE(IsRectEmpty(panel));
  form.PaintPending();
  EXPECT_EQ(form.GetSurface()->Canvas()->GetPixels(panel.Left + 2, panel.Top + 2), ColorToRGB(clInfoBk));
  bool aborted = false;
  view->FOnButtonAbortClick = [&](TObject*) { aborted = true; };
  view->MouseUp(mbLeft, {}, panel.Left + 12, (panel.Top + panel.Bottom) / 2);
  EXPECT_TRUE(aborted) << "mouse-up inside the button aborts even without a press there";
  view->ViewerDoneSearchCamera(&cam, 1);
  EXPECT_FALSE(view->GetCameraSearchPanelVisible());
  view->SetVideoSource(nullptr);
}

TEST(CamViewPaint, ASearchPanelTooSmallForTheButtonTextUsesABareButtonOrNone) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 320);
  auto* view = new TZNCamView(&form);
  form.Show();
  view->SetShowCaption(false);
  view->ViewerSearchCamera(nullptr);
  view->SetBounds(0, 0, 50, 60);
  const TRect small = view->GetSearchPanelRect();
  EXPECT_FALSE(IsRectEmpty(small));
  view->SetBounds(0, 0, 30, 60);
  EXPECT_TRUE(IsRectEmpty(view->GetSearchPanelRect()));
}

// ---- Caption ---------------------------------------------------------------------------------------

TEST(CamViewCaption, ComposesTitleAddressAliasAndHidesCredentials) {
  TZNCamera cam(nullptr);
  TZNCamView view(nullptr);
  view.SetTitle("Door");
  EXPECT_EQ(view.GetCaptionText(), "Door") << "without a source only the title";
  view.SetVideoSource(&cam);
  struct TCase {
    TZNDeviceType Type;
    std::string URL, Host;
    uint16_t Port;
    std::string Expected;
  };
  const TCase cases[] = {
      {zndtIPCamera, "", "10.0.0.7", 81, "Door [10.0.0.7:81]"},
      {zndtIPCamera, "http://admin:s3cret@127.0.0.1/v.mjpg", "", 0, "Door [http://***@127.0.0.1/v.mjpg]"},
      {zndtHTTP, "http://127.0.0.1/v.cgi?user=admin&pwd=s3cret", "", 0, "Door [http://127.0.0.1/v.cgi?user=***&pwd=***]"},
      {zndtRTSP, "rtsp://u:p@127.0.0.1:8554/s", "", 0, "Door [rtsp://***@127.0.0.1:8554/s]"},
      {zndtDesktop, "", "", 0, "Door [Desktop]"},
      {zndtUserData, "", "", 0, "Door"},
  };
  for (const TCase& c : cases) {
    cam.SetDeviceType(c.Type);
    cam.SetURL(c.URL);
    cam.SetCameraHost(c.Host);
    cam.SetCameraPort(c.Port);
    EXPECT_EQ(view.GetCaptionText(), c.Expected);
    EXPECT_EQ(view.GetCaptionText().find("s3cret"), std::string::npos);
  }
  view.SetTitle("");
  cam.SetDeviceType(zndtIPCamera);
  cam.SetURL("");
  cam.SetCameraHost("127.0.0.1");
  cam.SetCameraPort(0);
  EXPECT_EQ(view.GetCaptionText(), "[127.0.0.1]") << "trimmed";
  view.SetCaptionParts({znccpAddress, znccpDate});
  const std::string date = DateToStr(Now());
  EXPECT_EQ(view.GetCaptionText(), "[127.0.0.1] - " + date);
  view.SetCaptionParts({znccpDate});
  EXPECT_EQ(view.GetCaptionText(), date) << "no dash without the address";
  view.SetVideoSource(nullptr);
}

// ---- Render mode ---------------------------------------------------------------------------------

TEST(CamViewRender, MissingBackEndsFallBackToSoftwareSilently) {
  viewstest::TEmptyPainterSlot noOpenGL;
  TViewForm f;
  for (TZNXRenderMode m : {znxrmSkia, znxrmOpenGL, znxrmAuto}) {
    f.View->SetRenderMode(m);
    EXPECT_EQ(f.View->GetRenderMode(), m);
    EXPECT_EQ(f.View->GetCurRenderMode(), znxrmSoftware);
  }
  auto a = TwoColours(400, 300);
  ASSERT_TRUE(f.Show(a.get()));
  f.Paint();
  EXPECT_EQ(f.Pixel(50, 150), clRed);
}

// A back end that needs power-of-two textures and draws nothing itself.
class TPowerOfTwoData : public TZNCamViewPainterData {
 public:
  bool SupportsAnyBitmapSize() override { return false; }
  bool Init(TObject*, gdi::HDC, TZNXFrameScaleQuality) override { return true; }
};
class TPowerOfTwoPainter : public TZNCamViewPainter {
 public:
  bool IsFullWindowPainter() override { return false; }
  TZNCamViewPainterData* CreateData(bool) override { return new TPowerOfTwoData; }
  void DrawVideoFrame(gdi::HDC, const TRect&, TObject*, TZNCamViewPainterData*) override { ++Draws; }
  int Draws = 0;
};

TEST(CamViewRender, APowerOfTwoBackEndGetsFramesScaledToItsSizes) {
  TPowerOfTwoPainter painter;
  TZNCamViewPainter* old = ZNSetCamViewPainter(TZNCamViewPainterSlot::OpenGL, &painter);
  {
    TViewForm f;
    f.View->SetViewMode(vvmStretch);
    f.View->SetBounds(0, 0, 640, 500);  // client area 640 x 480
    f.View->SetRenderMode(znxrmOpenGL);
    EXPECT_EQ(f.View->GetCurRenderMode(), znxrmOpenGL);
    auto a = TwoColours(320, 240);
    ASSERT_TRUE(f.Show(a.get()));
    {
      TCriticalSectionGuard lock(f.View->GetFrameLock());
      EXPECT_EQ(f.View->GetLastFrame()->GetWidth(), 512);
      EXPECT_EQ(f.View->GetLastFrame()->GetHeight(), 256);
    }
    EXPECT_GE(painter.Draws, 1);
    f.View->SetRenderMode(znxrmSoftware);
  }
  ZNSetCamViewPainter(TZNCamViewPainterSlot::OpenGL, old);
}

// ---- Full screen ---------------------------------------------------------------------------------

TEST(CamViewFullScreen, OpensOneCopyAndHandsThePictureBackWhenClosed) {
  TViewForm f;
  auto a = TwoColours(400, 300);
  ASSERT_TRUE(f.Show(a.get()));
  std::vector<bool> events;
  f.View->OnFullScreen = [&](TObject*, bool Show) { events.push_back(Show); };
  f.View->SetFullScreen(true);
  ASSERT_NE(f.View->GetFullScreenView(), nullptr);
  TZNCamView* copy = f.View->GetFullScreenView();
  EXPECT_TRUE(f.View->GetFullScreen()) << "sources skip the original";
  EXPECT_TRUE(copy->GetIsFullScreenViewer());
  EXPECT_EQ(copy->GetVideoSource(), &f.Source);
  EXPECT_TRUE(copy->GetHasImage()) << "the current picture shows at once";
  // Frames now reach the copy only (the camera skips views that are full screen).
  // Closing from the original must close that copy, not open a second one.
  f.View->SetFullScreen(false);
  ASSERT_TRUE(PumpUntil([&] { return f.View->GetFullScreenView() == nullptr; }));
  EXPECT_FALSE(f.View->GetFullScreen());
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.Source.GetCamViews().Count(), 1);
  EXPECT_TRUE(f.View->GetHasImage());
}

TEST(CamViewFullScreen, EscapeWithoutModifiersClosesTheCopy) {
  TViewForm f;
  f.View->SetFullScreen(true);
  TZNCamView* copy = f.View->GetFullScreenView();
  ASSERT_NE(copy, nullptr);
  TForm* form = copy->GetFullScreenForm();
  form->DispatchKeyDown(VK_ESCAPE, TShiftState{ssShift});
  PumpFor(50);
  EXPECT_NE(f.View->GetFullScreenView(), nullptr) << "Shift+Escape does nothing";
  form->DispatchKeyDown(VK_ESCAPE, {});
  ASSERT_TRUE(PumpUntil([&] { return f.View->GetFullScreenView() == nullptr; }));
}

TEST(CamViewFullScreen, TheIconShowsOnMoveOnlyWhenAllowedAndHidesAfterThreeSeconds) {
  ManualClock clock;
  TViewForm f;
  f.Form.DispatchMouseMove({}, 200, 200);
  EXPECT_FALSE(f.View->GetFullScreenButtonVisible());
  f.View->SetAllowFullScreen(true);
  f.Form.DispatchMouseMove({}, 201, 200);
  EXPECT_TRUE(f.View->GetFullScreenButtonVisible());
  clock.Advance(1001);
  PumpFor(20);
  EXPECT_TRUE(f.View->GetFullScreenButtonVisible());
  clock.Advance(2100);
  PumpFor(20);
  clock.Advance(1001);
  PumpFor(20);
  EXPECT_FALSE(f.View->GetFullScreenButtonVisible());
  // A click on the icon opens full screen.
  EXPECT_EQ(f.View->GetFullScreenButtonRect(), (TRect{360, 30, 390, 60}));
  f.Form.DispatchMouseMove({}, 375, 45);
  EXPECT_EQ(f.View->GetFullScreenButtonThickness(), 5) << "hot";
  f.Form.DispatchMouseDown(mbLeft, {ssLeft}, 375, 45);
  f.Form.DispatchMouseUp(mbLeft, {}, 375, 45);
  EXPECT_NE(f.View->GetFullScreenView(), nullptr);
}

TEST(CamViewFullScreen, DeletingTheViewWhileItsFormIsOpenLeavesNothingBehind) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  auto* view = new TZNCamView(&form);
  form.Show();
  TTestSource source;
  view->SetVideoSource(&source);
  view->SetFullScreen(true);
  ASSERT_NE(view->GetFullScreenView(), nullptr);
  EXPECT_EQ(source.GetCamViews().Count(), 2);
  delete view;
  EXPECT_EQ(source.GetCamViews().Count(), 0);
  PumpFor(20);
}

// ---- Threads -----------------------------------------------------------------------------------------

long MaxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(CamViewThreads, AFastSourceAgainstASlowPainterKeepsOneFrameAndFlatMemory) {
  TViewForm f;
  auto big = TwoColours(1920, 1080);
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread worker([&] {
    while (!stop) {
      f.Source.Deliver(big.get());
      ++delivered;
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return delivered.load() > 50; }, 20000));
  const long rss = MaxRssKb();
  const uint64_t handOvers = ZNMessages->GetHandOverCount();
  PumpUntil([&] { return delivered.load() > 2000; }, 3000);
  stop = true;
  worker.join();
  PumpUntil([&] { return f.Gate() == 0; });
  const int32_t taken = f.View->GetImageCount();
  EXPECT_LT(taken, delivered.load()) << "most frames were dropped";
  EXPECT_LE(ZNMessages->GetHandOverCount() - handOvers, static_cast<uint64_t>(taken) + 1);
  EXPECT_LT(MaxRssKb() - rss, 64 * 1024) << "no frame is queued";
}

TEST(CamViewThreads, DeletingTheViewOrTheSourceWhileFramesFlowEndsCleanly) {
  for (bool deleteSource : {false, true}) {
    SCOPED_TRACE(deleteSource);
    TForm form(nullptr);
    form.SetBounds(0, 0, 320, 240);
    auto* view = new TZNCamView(&form);
    view->SetBounds(0, 0, 320, 240);
    form.Show();
    auto* source = new TTestSource;
    view->SetVideoSource(source);
    auto frame = TwoColours(320, 240);
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread worker([&] {
      while (!stop) {
        source->Deliver(frame.get());
        ++delivered;
      }
    });
    PumpUntil([&] { return delivered.load() > 200 && view->GetImageCount() > 3; }, 10000);
    if (deleteSource) {
      stop = true;
      worker.join();
      delete source;
      EXPECT_EQ(view->GetVideoSource(), nullptr);
      PumpFor(20);
      delete view;
    } else {
      delete view;
      PumpFor(20);
      stop = true;
      worker.join();
      delete source;
    }
  }
}

}  // namespace
