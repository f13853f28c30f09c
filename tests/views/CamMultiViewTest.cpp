// The multi view on headless forms: item defaults and their rectangles, the layout (scaling,
// docking, anchors), selection and navigation, removal with re-selection, the update lock, what a
// full paint and the redraw of one item put on the form's pixels (overlapping items), the
// refresh-rate timer, full screen, items added and removed while frames flow, the items' level
// meters fed by a sound source on its own thread, and the pan/tilt control's free notification.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUMessages.h"
#include "platform/vcl/Strings.h"
#include "support/Pump.h"
#include "views/DrainMessages.h"
#include "views/PainterSlot.h"
#include "views/SoundProviders.h"
#include "views/ZNUCamControl.h"
#include "views/ZNUCamMultiView.h"

using namespace vcl;
using viewstest::TSineSource;
using viewstest::TTestReceiver;

namespace {

// A source with no owner and no thread of its own: a test calls Deliver from whichever thread
// should count as the camera's.
class TTestSource : public TZNVideoSource {
 public:
  TTestSource() : TZNVideoSource(nullptr) {}
  void Abort() override { FAbort = true; }
  // As a camera does: views shown elsewhere (full screen) are skipped.
  void Deliver(TZNXBitmap* Bmp) {
    GetCamViews().Deliver<IZNCamViewer>([&](IZNCamViewer* V) {
      if (!V->GetFullScreen()) V->ViewerGetImageBMP(this, Bmp, {}, 0, true);
    });
  }
};

// TColor keeps red in the low byte while the frame's pixels keep blue there, so the channels are
// put in place one by one: clRed, 0x0000FF, becomes 0xFFFF0000 with full alpha.
std::unique_ptr<TZNXBitmap> Solid(int32_t W, int32_t H, TColor Color) {
  auto b = std::make_unique<TZNXBitmap>(W, H);
  const uint32_t p = 0xFF000000u | (uint32_t{GetRValue(Color)} << 16) | (uint32_t{GetGValue(Color)} << 8) |
                     GetBValue(Color);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->ScanLine(y)[x] = p;
  return b;
}

// Returns the last of the values GetLastImageInfo fills in. It is 1 while a frame the view has
// taken waits to be drawn and 0 once it is drawn; a frame that arrives in between is dropped.
int32_t Gate(TZNCamView* V) {
  bool has;
  int32_t count, h, w, gate;
  V->GetLastImageInfo(has, count, h, w, gate);
  return gate;
}

// A shown form holding a multi view of W x H at (0, 0).
struct TMultiForm {
  // Members are destroyed in reverse order, so this must stay above Form to keep its promise.
  TTestSource Sources[4];  // outlive the form
  TForm Form{nullptr};
  TZNCamMultiView* MV;
  explicit TMultiForm(int32_t W = 320, int32_t H = 240) {
    Form.SetBounds(0, 0, W, H);
    MV = new TZNCamMultiView(&Form);
    MV->SetParent(&Form);
    MV->SetBounds(0, 0, W, H);
    Form.Show();
  }
  // Unbinds the items while form, view and sources all still exist, before any member is
  // destroyed.
  ~TMultiForm() { MV->ClearVideoSource(); }
  // The collection owns the new item. A test may delete it directly, and the collection and the
  // selection then adjust.
  TZNCamViewItem* Add(int32_t L, int32_t T, int32_t W, int32_t H) {
    TZNCamViewItem* it = MV->GetViewers()->Add();
    it->SetLeft(L);
    it->SetTop(T);
    it->SetWidth(W);
    it->SetHeight(H);
    return it;
  }
  // Four items in a 2 x 2 grid of 160 x 120, each bound to its own source.
  void Grid() {
    // Column is i % 2 and row is i / 2: item 3 goes to (160, 120), and the four fill the default
    // 320 x 240 exactly.
    for (int i = 0; i < 4; ++i) Add((i % 2) * 160, (i / 2) * 120, 160, 120)->SetVideoSource(&Sources[i]);
  }
  TColor Pixel(int32_t X, int32_t Y) { return Form.GetSurface()->Canvas()->GetPixels(X, Y); }
  void Paint() { Form.PaintPending(); }
  // Delivers Bmp through source I and services the main thread until the item drew it.
  bool Show(int I, TZNXBitmap* Bmp) {
    // The count goes up inside Deliver when the view takes the frame; the drawing comes later on
    // the main thread. A frame dropped because an earlier one still waits thus returns false at
    // once, without a wait for a drawing that will not come.
    TZNCamView* v = MV->GetViewers()->GetItem(I)->GetViewer();
    const int32_t before = v->GetImageCount();
    Sources[I].Deliver(Bmp);
    if (v->GetImageCount() != before + 1) return false;
    return PumpUntil([&] { return Gate(v) == 0; });
  }
};

// ---- Items ------------------------------------------------------------------------------------------

TEST(CamMultiViewItem, NewItemDefaultsAndIndexBelowZero) {
  TMultiForm f;
  TZNCamViewCollection* c = f.MV->GetViewers();
  EXPECT_EQ(c->GetItem(-1), nullptr);  // empty: no item, no out-of-range read
  TZNCamViewItem* a = c->Add();
  TZNCamViewItem* b = c->Add();
  EXPECT_EQ(a->GetTitle(), "Camera1");
  EXPECT_EQ(b->GetTitle(), "Camera2");
  EXPECT_EQ(a->GetBounds(), (TRect{0, 0, 160, 120}));
  EXPECT_EQ(a->GetAnchors(), (TZNXAnchors{znxaLeft, znxaTop}));
  // With items present, -1 gives the first one, not the last.
  EXPECT_EQ(c->GetItem(-1), a);
  EXPECT_EQ(c->FindViewer(b->GetViewer()), 1);
  EXPECT_EQ(c->FindViewer(nullptr), -1);
  ASSERT_NE(a->GetViewer(), nullptr);
  EXPECT_TRUE(a->GetViewer()->IsMultiView);
  EXPECT_EQ(a->GetViewer()->GetBoundsRect(), (TRect{0, 0, 160, 120}));
  EXPECT_FALSE(a->IsFramePerSecStored());
  // A difference of 0.00002 from the default rate is enough to count as changed and be stored.
  a->SetFramePerSec(25.00002);
  EXPECT_TRUE(a->IsFramePerSecStored());
  TStringList titles;
  c->AssignTo(&titles);
  EXPECT_EQ(titles.GetCount(), 2);
  EXPECT_EQ(titles.Get(1), "Camera2");
}

TEST(CamMultiViewItem, SetBoundsWithTheSameRectangleFiresNothing) {
  TMultiForm f;
  TZNCamViewItem* it = f.Add(10, 10, 100, 80);
  int modified = 0;
  // Set after Add, so the calls that placed the item are not counted. The whole rectangle then
  // changes in one call with one notification.
  f.MV->GetViewers()->OnModify = [&](TObject*) { ++modified; };
  it->SetBounds(it->GetBounds());
  EXPECT_EQ(modified, 0);
  it->SetBounds({20, 10, 120, 90});
  EXPECT_EQ(modified, 1);
  EXPECT_EQ(it->GetLeft(), 20);
}

struct TMeterCase {
  TZNAlignAudioViewer Align;
  TRect Video, Audio;
};

TEST(CamMultiViewItem, ViewerRectsForEachMeterSide) {
  TMultiForm f;
  TZNCamViewItem* it = f.Add(0, 0, 160, 120);
  TRect v, a;
  it->GetViewerRects(v, a);
  EXPECT_EQ(v, (TRect{0, 0, 160, 120}));
  EXPECT_EQ(a, (TRect{0, 0, 0, 0}));
  it->SetAudioViewer(true);
  // The meter takes a strip 10 pixels wide from its side and the video keeps the rest, as 160 - 10
  // = 150 for the right side; as client the meter takes the whole item and leaves the video an
  // empty rectangle.
  const TMeterCase cases[] = {
      {znaavRight, {0, 0, 150, 120}, {150, 0, 160, 120}},
      {znaavLeft, {10, 0, 160, 120}, {0, 0, 10, 120}},
      {znaavTop, {0, 10, 160, 120}, {0, 0, 160, 10}},
      {znaavBottom, {0, 0, 160, 110}, {0, 110, 160, 120}},
      {znaavClient, {0, 0, 0, 0}, {0, 0, 160, 120}},
  };
  for (const TMeterCase& c : cases) {
    it->SetAlignAudioViewer(c.Align);
    it->GetViewerRects(v, a);
    EXPECT_EQ(v, c.Video) << int(c.Align);
    EXPECT_EQ(a, c.Audio) << int(c.Align);
    EXPECT_EQ(it->GetViewer()->GetBoundsRect(), c.Video) << int(c.Align);
  }
}

TEST(CamMultiViewItem, DockingSetsTheAnchors) {
  TMultiForm f;
  TZNCamViewItem* it = f.Add(0, 0, 160, 120);
  // The order matters: none comes straight after client, so the four anchors it is expected to
  // keep are the ones client set.
  const std::pair<TZNAlignVideoViewer, TZNXAnchors> cases[] = {
      {znavvTop, {znxaLeft, znxaTop, znxaRight}},
      {znavvBottom, {znxaLeft, znxaRight, znxaBottom}},
      {znavvLeft, {znxaLeft, znxaTop, znxaBottom}},
      {znavvRight, {znxaTop, znxaRight, znxaBottom}},
      {znavvClient, {znxaLeft, znxaTop, znxaRight, znxaBottom}},
      {znavvNone, {znxaLeft, znxaTop, znxaRight, znxaBottom}},  // none keeps them
  };
  for (const auto& [align, anchors] : cases) {
    it->SetAlignVideoViewer(align);
    EXPECT_EQ(it->GetAnchors(), anchors) << int(align);
  }
}

// ---- Layout --------------------------------------------------------------------------------------

TEST(CamMultiViewLayout, ScalingDoublesAndRestoresExactly) {
  // Both sizes are in proportion 1 to 2: the second item's right edge goes from 133 + 101 = 234 to
  // 468 and back. Its odd numbers would show any rounding left over on the way back.
  TMultiForm f(400, 300);
  TZNCamViewItem* a = f.Add(0, 0, 200, 150);
  TZNCamViewItem* b = f.Add(133, 77, 101, 51);
  f.MV->SetBounds(0, 0, 800, 600);
  EXPECT_EQ(a->GetBounds(), (TRect{0, 0, 400, 300}));
  EXPECT_EQ(b->GetBounds(), (TRect{266, 154, 468, 256}));
  f.MV->SetBounds(0, 0, 400, 300);
  EXPECT_EQ(a->GetBounds(), (TRect{0, 0, 200, 150}));
  EXPECT_EQ(b->GetBounds(), (TRect{133, 77, 234, 128}));
}

TEST(CamMultiViewLayout, DockedItemsTakeTheFreeAreaInIndexOrder) {
  TMultiForm f(320, 240);
  f.MV->SetScaleViewers(false);
  TZNCamViewItem* top = f.Add(0, 0, 100, 50);
  TZNCamViewItem* client = f.Add(0, 0, 100, 50);
  TZNCamViewItem* third = f.Add(0, 0, 100, 50);
  top->SetAlignVideoViewer(znavvTop);
  client->SetAlignVideoViewer(znavvClient);
  third->SetAlignVideoViewer(znavvLeft);
  // The top item keeps its height of 50 and takes the full width, the client item takes all that
  // is left, and the third, although docked left, finds no area.
  EXPECT_EQ(top->GetBounds(), (TRect{0, 0, 320, 50}));
  EXPECT_EQ(client->GetBounds(), (TRect{0, 50, 320, 240}));
  EXPECT_TRUE(IsRectEmpty(third->GetBounds()));
}

TEST(CamMultiViewLayout, AnchorsKeepDistancesAndCentres) {
  TMultiForm f(400, 300);
  f.MV->SetScaleViewers(false);
  TZNCamViewItem* centre = f.Add(100, 0, 100, 100);
  centre->SetAnchors({znxaTop});
  TZNCamViewItem* right = f.Add(300, 200, 50, 50);
  right->SetAnchors({znxaRight, znxaBottom});
  TZNCamViewItem* both = f.Add(100, 150, 150, 50);
  both->SetAnchors({znxaLeft, znxaTop, znxaRight});
  f.MV->SetBounds(0, 0, 800, 400);
  // With neither left nor right set the centre keeps its share of the width: 150 of 400 becomes
  // 300 of 800, and the item stays 100 wide. The other two keep their gaps, so the right one's 50
  // to each far edge give 750 and 350.
  EXPECT_EQ(centre->GetBounds(), (TRect{250, 0, 350, 100}));
  EXPECT_EQ(right->GetBounds(), (TRect{700, 300, 750, 350}));
  EXPECT_EQ(both->GetBounds(), (TRect{100, 150, 650, 200}));
  // Narrowed past the left edge: the width stops at 0.
  f.MV->SetBounds(0, 0, 100, 400);
  // The gap of 150 to the right would put that edge at 100 - 150 = -50, left of the item's own
  // left edge.
  EXPECT_EQ(both->GetBounds().Left, 100);
  EXPECT_EQ(both->GetBounds().Width(), 0);
}

// ---- Selection and navigation -------------------------------------------------------------------

TEST(CamMultiViewSelection, IndexIsClampedAndMainViewersAreSkipped) {
  TMultiForm f;
  EXPECT_EQ(f.MV->GetViewerIndex(), -1);
  f.MV->SetViewerIndex(2);
  EXPECT_EQ(f.MV->GetViewerIndex(), -1);  // no items
  for (int i = 0; i < 3; ++i) f.Add(i * 100, 0, 100, 100);
  // Too large goes to the last item, negative to the first. The inner loop also checks that the
  // focus mark sits on exactly one view.
  const std::pair<int, int> cases[] = {{5, 2}, {-3, 0}, {1, 1}};
  for (const auto& [set, expected] : cases) {
    f.MV->SetViewerIndex(set);
    EXPECT_EQ(f.MV->GetViewerIndex(), expected) << set;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(f.MV->GetViewers()->GetItem(i)->GetViewer()->GetIsInFocus(), i == expected) << set << " " << i;
  }
  // Item 2 is now a main viewer and cannot be selected, so asking for it lands on item 1.
  f.MV->GetViewers()->GetItem(2)->SetMainViewer(true);
  f.MV->SetViewerIndex(2);
  EXPECT_EQ(f.MV->GetViewerIndex(), 1);
}

struct TKeyCase {
  int From;
  uint16_t Key;
  TShiftState Shift;
  int Expected;
};

TEST(CamMultiViewSelection, KeysNavigateWithWrapOverSelectableItems) {
  TMultiForm f;
  for (int i = 0; i < 3; ++i) f.Add(i * 100, 0, 100, 100);
  // Leaves items 0 and 2 to choose from, so a step in either direction, or a wrap past an end,
  // lands on the other of the two.
  f.MV->GetViewers()->GetItem(1)->SetMainViewer(true);
  const TKeyCase cases[] = {
      {0, 39, {}, 2},  {2, 39, {}, 0},  {0, 37, {}, 2}, {2, 38, {}, 0},
      {0, 35, {}, 2},  {2, 36, {}, 0},  {0, 40, {}, 2},
      {0, 39, {ssShift}, 0},  // with a modifier the arrow goes to the item view
      {0, 65, {}, 0},
  };
  for (const TKeyCase& c : cases) {
    f.MV->SetViewerIndex(c.From);
    uint16_t key = c.Key;
    f.MV->KeyDown(key, c.Shift);
    EXPECT_EQ(f.MV->GetViewerIndex(), c.Expected) << c.From << " key " << c.Key;
  }
}

TEST(CamMultiViewSelection, ClickSelectsTheTopmostItemUnderThePoint) {
  TMultiForm f;
  f.Add(0, 0, 200, 200);
  f.Add(100, 100, 100, 100);
  int selected = -1;
  f.MV->OnSelectViewer = [&](TObject*, TZNCamView*, int32_t I) { selected = I; };
  // The items overlap from (100, 100) to (200, 200) and the later one lies on top. Left and top
  // edges belong to an item, so (100, 100) hits it and (99, 99) does not.
  const std::pair<TPoint, int> cases[] = {{{50, 50}, 0}, {{150, 150}, 1}, {{100, 100}, 1}, {{99, 99}, 0}};
  for (const auto& [p, expected] : cases) {
    f.MV->MouseDown(mbLeft, {ssLeft}, p.X, p.Y);
    f.MV->MouseUp(mbLeft, {}, p.X, p.Y);
    EXPECT_EQ(f.MV->GetViewerIndex(), expected) << p.X << "," << p.Y;
    EXPECT_EQ(selected, expected);
  }
  f.MV->MouseDown(mbLeft, {ssLeft}, 300, 230);  // outside every item
  EXPECT_EQ(f.MV->GetViewerIndex(), 0);
}

TEST(CamMultiViewSelection, RemovalSelectsThePreviousAndKeepsTheSameItem) {
  TMultiForm f;
  for (int i = 0; i < 4; ++i) f.Add(i * 80, 0, 80, 80);
  TZNCamViewCollection* c = f.MV->GetViewers();
  // Removing an item before the selected one keeps that item selected.
  f.MV->SetViewerIndex(2);
  // Kept as a pointer because the index moves: when item 0 goes, the selected item slides from
  // index 2 to 1.
  TZNCamViewItem* sel = c->GetItem(2);
  delete c->GetItem(0);
  EXPECT_EQ(c->GetItem(f.MV->GetViewerIndex()), sel);
  // Removing the selected item selects the previous one.
  TZNCamViewItem* prev = c->GetItem(0);
  delete sel;
  EXPECT_EQ(c->GetItem(f.MV->GetViewerIndex()), prev);
  // Selected item 0 of two: the previous in navigation order wraps to the last.
  ASSERT_EQ(c->Count(), 2);
  TZNCamViewItem* last = c->GetItem(1);
  delete c->GetItem(0);
  EXPECT_EQ(c->GetItem(f.MV->GetViewerIndex()), last);
  EXPECT_EQ(f.MV->GetViewerIndex(), 0);
  delete c->GetItem(0);
  EXPECT_EQ(f.MV->GetViewerIndex(), -1);
}

TEST(CamMultiViewSelection, MainViewerMirrorsTheSelection) {
  TMultiForm f;
  TZNCamViewItem* a = f.Add(0, 0, 160, 120);
  TZNCamViewItem* main = f.Add(160, 0, 160, 120);
  main->SetMainViewer(true);
  a->SetVideoSource(&f.Sources[0]);
  EXPECT_EQ(main->GetVideoSource(), nullptr);
  f.Paint();
  auto red = Solid(64, 48, clRed);
  // The frame must be shown before the selection changes, so that there is a last picture for the
  // main viewer to take over.
  ASSERT_TRUE(f.Show(0, red.get()));
  f.MV->SetViewerIndex(0);
  EXPECT_EQ(main->GetVideoSource(), &f.Sources[0]);
  EXPECT_TRUE(main->GetViewer()->GetHasImage());  // the selected view's last frame, at once
}

TEST(CamMultiViewSelection, FrameRateFollowsTheSelectionAndMainViewers) {
  TMultiForm f;
  TZNCamViewItem* a = f.Add(0, 0, 100, 100);
  TZNCamViewItem* b = f.Add(100, 0, 100, 100);
  TZNCamViewItem* main = f.Add(200, 0, 100, 100);
  main->SetMainViewer(true);
  main->SetFramePerSec(30);
  a->SetVideoSource(&f.Sources[0]);
  a->SetUseFramePerSec(true);  // the source to 25
  // Neither 25 nor 30, so both checks below can pass only if the selection itself set the rate.
  f.Sources[0].SetFramePerSec(10);
  f.MV->SetViewerIndex(0);
  // Item 0 is now also shown by the main viewer, whose 30 wins over the item's own 25. Selecting
  // item 1, which has no source, ends that and the rate falls back to 25.
  EXPECT_DOUBLE_EQ(f.Sources[0].GetFramePerSec(), 30);
  f.MV->SetViewerIndex(1);
  (void)b;
  EXPECT_DOUBLE_EQ(f.Sources[0].GetFramePerSec(), 25);
}

TEST(CamMultiViewSelection, SharedCameraStreamsAtTheSizeTheLargestItemNeeds) {
  TMultiForm f(1000, 600);
  TZNCamera cam(nullptr);  // no host: the resolution is taken without a request
  TZNCamViewItem* small = f.Add(0, 0, 320, 260);   // frame rectangle 320 x 240 below the caption
  TZNCamViewItem* large = f.Add(320, 0, 640, 500);  // 640 x 480
  small->SetVideoSource(&cam);
  large->SetVideoSource(&cam);
  ASSERT_EQ(small->GetViewer()->GetFrameRect().Width(), 320);
  // The small view starts the stream, yet the resolution must suit the largest item bound to the
  // same camera. The check that 640 x 480 and 320 x 240 lead to different resolutions keeps the
  // first one from passing by accident.
  small->GetViewer()->ViewerBeginVideoStream(&cam);
  EXPECT_EQ(cam.GetVideoResolution(), cam.GetOptimalVideoResolution(640, 480));
  EXPECT_NE(cam.GetOptimalVideoResolution(640, 480), cam.GetOptimalVideoResolution(320, 240));
  // cam is declared after the form and is destroyed before it, so the items let go of it here.
  f.MV->ClearVideoSource();
}

TEST(CamMultiViewLock, ExtraUnlockDoesNotLeaveTheViewLocked) {
  TMultiForm f;
  // An unlock with no lock before it must leave no trace, or the lock that follows might not take
  // effect.
  f.MV->UnlockUpdates(true);
  EXPECT_FALSE(f.MV->IsUpdateLocked());
  f.MV->LockUpdates();
  EXPECT_TRUE(f.MV->IsUpdateLocked());
  f.MV->UnlockUpdates(true);
  EXPECT_FALSE(f.MV->IsUpdateLocked());
}

// ---- Drawing -------------------------------------------------------------------------------------

TEST(CamMultiViewDraw, FourSourcesEachInItsItem) {
  TMultiForm f;
  f.Grid();
  f.Paint();
  const TColor colours[] = {clRed, clLime, clBlue, clYellow};
  std::vector<std::unique_ptr<TZNXBitmap>> frames;
  for (int i = 0; i < 4; ++i) {
    // The sizes run from 64 x 48 to 256 x 192 in the same 4:3 shape, so frames narrower and wider
    // than the 160-pixel items are both covered.
    frames.push_back(Solid(64 * (i + 1), 48 * (i + 1), colours[i]));
    ASSERT_TRUE(f.Show(i, frames.back().get())) << i;
  }
  f.Paint();
  for (int i = 0; i < 4; ++i) {
    const int x = (i % 2) * 160 + 80, y = (i / 2) * 120 + 70;  // below the 20-pixel caption
    EXPECT_EQ(f.Pixel(x, y), colours[i]) << i;
  }
  // A full paint shows the same pictures.
  f.MV->Invalidate();
  f.Paint();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.Pixel((i % 2) * 160 + 80, (i / 2) * 120 + 70), colours[i]) << i;
}

TEST(CamMultiViewDraw, RedrawOfALowerItemLeavesTheUpperOneUntouched) {
  struct TCase {
    const char* Name;
    TRect Lower, Upper;
  };
  const TCase cases[] = {
      {"corner", {0, 0, 200, 160}, {100, 80, 300, 220}},
      {"inside", {0, 0, 300, 220}, {100, 80, 200, 160}},
      {"edge", {0, 0, 160, 120}, {160, 0, 300, 120}},  // touching, not overlapping
  };
  for (const TCase& c : cases) {
    TMultiForm f;
    TZNCamViewItem* lower = f.Add(c.Lower.Left, c.Lower.Top, c.Lower.Width(), c.Lower.Height());
    TZNCamViewItem* upper = f.Add(c.Upper.Left, c.Upper.Top, c.Upper.Width(), c.Upper.Height());
    lower->SetVideoSource(&f.Sources[0]);
    upper->SetVideoSource(&f.Sources[1]);
    lower->SetViewMode(vvmStretch);
    upper->SetViewMode(vvmStretch);
    f.Paint();
    auto blue = Solid(32, 32, clBlue);
    ASSERT_TRUE(f.Show(1, blue.get())) << c.Name;
    auto green = Solid(32, 32, clLime);
    ASSERT_TRUE(f.Show(0, green.get())) << c.Name;
    f.Paint();
    const int64_t draws = f.MV->GetItemDraws();
    auto red = Solid(32, 32, clRed);
    ASSERT_TRUE(f.Show(0, red.get())) << c.Name;
    EXPECT_EQ(f.MV->GetItemDraws(), draws + 1) << c.Name;  // one item, not a full paint
    EXPECT_FALSE(f.Form.HasPendingPaint()) << c.Name;
    const TRect u = upper->GetBounds();
    // In the inside case both probes, (150, 155) and (102, 155), lie within the lower item too, so
    // a redraw that ignored the stacking order would turn them red.
    EXPECT_EQ(f.Pixel((u.Left + u.Right) / 2, u.Bottom - 5), clBlue) << c.Name;
    EXPECT_EQ(f.Pixel(u.Left + 2, u.Bottom - 5), clBlue) << c.Name;
    EXPECT_EQ(f.Pixel(c.Lower.Left + 5, c.Lower.Bottom - 5), clRed) << c.Name;
  }
}

TEST(CamMultiViewDraw, SoftwareFallbackForMissingBackEnds) {
  // Declared before the form so that it stays in place until the form and its views are gone.
  viewstest::TEmptyPainterSlot noOpenGL;
  TMultiForm f;
  f.Grid();
  for (TZNXRenderMode m : {znxrmSkia, znxrmOpenGL, znxrmAuto}) {
    f.MV->SetRenderMode(m);
    // The request is remembered as made; the mode in use is reported apart from it and falls back
    // to software, for the items as well.
    EXPECT_EQ(f.MV->GetRenderMode(), m);
    EXPECT_EQ(f.MV->GetCurRenderMode(), znxrmSoftware);
    EXPECT_TRUE(f.MV->GetDoubleBuffered());
    EXPECT_EQ(f.MV->GetViewers()->GetItem(0)->GetViewer()->GetCurRenderMode(), znxrmSoftware);
  }
}

// ---- Refresh-rate timer ---------------------------------------------------------------------------

TEST(CamMultiViewRefresh, IntervalAndEnabling) {
  TMultiForm f;
  TZNCamViewItem* it = f.Add(0, 0, 160, 120);
  // The interval is 1000 / rate in whole milliseconds: 3 gives 333. At 2000 the division gives 0,
  // and the interval is held at 1.
  const std::pair<int, uint32_t> cases[] = {{10, 100}, {3, 333}, {1000, 1}, {2000, 1}};
  for (const auto& [rate, interval] : cases) {
    f.MV->SetRefreshRate(rate);
    ASSERT_NE(f.MV->GetRedrawingTimer(), nullptr);
    EXPECT_EQ(f.MV->GetRedrawingTimer()->GetInterval(), interval) << rate;
    EXPECT_FALSE(f.MV->GetRedrawingTimer()->GetEnabled());  // no item bound to a source
  }
  it->SetVideoSource(&f.Sources[0]);
  EXPECT_TRUE(f.MV->GetRedrawingTimer()->GetEnabled());
  f.MV->SetRefreshRate(0);
  EXPECT_EQ(f.MV->GetRedrawingTimer(), nullptr);
}

TEST(CamMultiViewRefresh, TimerDrawsListedItemsOnceEach) {
  TMultiForm f;
  f.Grid();
  f.Paint();
  f.MV->SetRefreshRate(10);
  f.MV->GetRedrawingTimer()->SetEnabled(false);  // the test ticks by hand
  TZNCamView* v0 = f.MV->GetViewers()->GetItem(0)->GetViewer();
  auto red = Solid(32, 32, clRed);
  f.Sources[0].Deliver(red.get());
  f.Sources[0].Deliver(red.get());  // dropped: the first waits for the tick
  EXPECT_EQ(v0->GetImageCount(), 1);
  EXPECT_EQ(f.MV->GetRedrawList().size(), 1u);
  // A wait-animation step of another item joins the list instead of being dropped.
  f.MV->GetViewers()->GetItem(3)->GetViewer()->RepaintClientArea();
  EXPECT_EQ(f.MV->GetRedrawList().size(), 2u);
  const int64_t draws = f.MV->GetItemDraws();
  f.MV->TimerRedrawing();
  EXPECT_EQ(f.MV->GetItemDraws(), draws + 2);
  EXPECT_EQ(Gate(v0), 0);
  EXPECT_EQ(f.Pixel(80, 70), clRed);
  f.MV->TimerRedrawing();  // nothing new: nothing drawn
  EXPECT_EQ(f.MV->GetItemDraws(), draws + 2);
}

TEST(CamMultiViewRefresh, LeavingTimerModeReleasesListedFrames) {
  TMultiForm f;
  f.Grid();
  f.Paint();
  f.MV->SetRefreshRate(10);
  f.MV->GetRedrawingTimer()->SetEnabled(false);
  TZNCamView* v0 = f.MV->GetViewers()->GetItem(0)->GetViewer();
  auto red = Solid(32, 32, clRed);
  f.Sources[0].Deliver(red.get());
  EXPECT_EQ(Gate(v0), 1);
  // No tick will come after this, so frames still listed have to be released another way; a view
  // left at 1 would go on dropping what its source delivers.
  f.MV->SetRefreshRate(0);
  EXPECT_TRUE(f.MV->GetRedrawList().empty());
  ASSERT_TRUE(PumpUntil([&] { return Gate(v0) == 0; }));
  ASSERT_TRUE(f.Show(0, red.get()));  // frames flow again
}

// ---- Full screen -----------------------------------------------------------------------------------

TEST(CamMultiViewFullScreen, CopyTakesOverAndHandsBackSelectionAndPictures) {
  TMultiForm f;
  f.Grid();
  f.Paint();
  auto red = Solid(32, 32, clRed);
  // Gives item 0 a picture before the switch, which the copy must then have at once.
  ASSERT_TRUE(f.Show(0, red.get()));
  std::vector<bool> shown;
  f.MV->OnFullScreen = [&](TObject*, bool Show) { shown.push_back(Show); };
  f.MV->SetFullScreen(true);
  TZNCamMultiView* copy = f.MV->GetFullScreenMultiView();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(f.MV->GetFullScreen());
  EXPECT_TRUE(copy->GetIsFullScreenViewer());
  ASSERT_EQ(copy->GetViewers()->Count(), 4);
  EXPECT_EQ(copy->GetViewers()->GetItem(2)->GetVideoSource(), &f.Sources[2]);
  EXPECT_TRUE(copy->GetViewers()->GetItem(0)->GetViewer()->GetHasImage());
  // The original's items take no frames meanwhile.
  const int32_t before = f.MV->GetViewers()->GetItem(1)->GetViewer()->GetImageCount();
  f.Sources[1].Deliver(red.get());
  EXPECT_EQ(f.MV->GetViewers()->GetItem(1)->GetViewer()->GetImageCount(), before);
  copy->SetViewerIndex(3);
  uint16_t esc = 27;
  copy->KeyDown(esc, {});
  // The copy may go after KeyDown has returned, so the test pumps until it is gone.
  ASSERT_TRUE(PumpUntil([&] { return f.MV->GetFullScreenMultiView() == nullptr; }));
  EXPECT_FALSE(f.MV->GetFullScreen());
  EXPECT_EQ(f.MV->GetViewerIndex(), 3);
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  ASSERT_TRUE(f.Show(1, red.get()));
}

// ---- Threads --------------------------------------------------------------------------------------

TEST(CamMultiViewThreads, ItemsComeAndGoWhileFramesFlow) {
  // Rate 0 draws frames as they come, 25 collects them for the timer; items are removed under
  // both.
  for (int rate : {0, 25}) {
    TMultiForm f;
    f.MV->SetRefreshRate(rate);
    f.Grid();
    f.Paint();
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int i = 0; i < 4; ++i)
      producers.emplace_back([&, i] {
        auto frame = Solid(64 + 16 * i, 48, clBlue);
        while (!stop.load()) {
          f.Sources[i].Deliver(frame.get());
          std::this_thread::yield();
        }
      });
    for (int round = 0; round < 30; ++round) {
      TZNCamViewItem* it = f.Add((round % 2) * 160, 0, 160, 120);
      // Binds the new item to a source whose thread is delivering at that moment, so the source's
      // list of views changes during deliveries.
      it->SetVideoSource(&f.Sources[round % 4]);
      PumpFor(2);
      // Round 4 and every fifth after it select the new item itself, so the delete below also
      // removes the selected one.
      f.MV->SetViewerIndex(round % 5);
      delete f.MV->GetViewers()->GetItem(4);
      PumpFor(2);
    }
    // Every item still takes and draws frames.
    for (int i = 0; i < 4; ++i) {
      TZNCamView* v = f.MV->GetViewers()->GetItem(i)->GetViewer();
      const int32_t n = v->GetImageCount();
      // Two more frames are asked for because the second is taken only once the first has been
      // drawn, so taking and drawing are both proven.
      EXPECT_TRUE(PumpUntil([&] { return v->GetImageCount() > n + 1; }, 10000)) << rate << " item " << i;
    }
    // The threads deliver to sources inside f and must have ended before f goes at the end of the
    // loop body.
    stop = true;
    for (std::thread& t : producers) t.join();
  }
}

// ---- Level meters -----------------------------------------------------------------------------------

struct TItemMeterCase {
  TZNAlignAudioViewer Align;
  TZNMicrophoneOrientation Orientation;
  TPoint Bar, Empty;  // a pixel inside the bar of level 192, one of the meter past the bar's end
};

TEST(CamMultiViewMeter, SineBlocksShowABarInTheItemsMeterRectangle) {
  // A 160 x 120 item at (0, 0); level 192 is half the meter's length.
  const TItemMeterCase cases[] = {
      {znaavRight, znmpoVertical, {155, 100}, {155, 20}},    // meter (150, 0) 10 x 120: bar rows 60..119
      {znaavBottom, znmpoHorizontal, {20, 115}, {140, 115}},  // meter (0, 110) 160 x 10: bar columns 0..79
      {znaavLeft, znmpoVertical, {4, 100}, {4, 20}},
  };
  for (const TItemMeterCase& c : cases) {
    TMultiForm f;
    TSineSource sound;
    f.MV->SetAudioSource(&sound);
    f.MV->SetAudioViewerStyle(znmpsSimple);
    TZNCamViewItem* it = f.Add(0, 0, 160, 120);
    it->SetAlignAudioViewer(c.Align);
    it->SetAudioViewerColor(clWhite);
    it->SetAudioViewer(true);
    auto* meter = dynamic_cast<TZNMicrophoneView*>(it->GetAudioMeter());
    ASSERT_NE(meter, nullptr);
    TRect video, audio;
    it->GetViewerRects(video, audio);
    EXPECT_EQ(meter->GetBoundsRect(), audio);
    EXPECT_EQ(meter->GetOrientation(), c.Orientation);
    EXPECT_EQ(meter->GetAudioSource(), &sound);
    EXPECT_EQ(meter->GetStyle(), znmpsSimple);
    EXPECT_TRUE(meter->IsMultiView);
    f.Paint();
    EXPECT_EQ(f.Pixel(c.Bar.X, c.Bar.Y), clWhite);
    // Feeds from another thread and joins it, so the level is settled before the next line. The
    // drawing is left to the main thread and needs the pump.
    std::thread([&] { sound.Feed(16384); }).join();
    EXPECT_EQ(meter->GetLevel(), 192);
    EXPECT_TRUE(PumpUntil([&] { return f.Pixel(c.Bar.X, c.Bar.Y) == clRed; })) << c.Align;
    EXPECT_EQ(f.Pixel(c.Empty.X, c.Empty.Y), clWhite) << c.Align;
    // A full paint draws the same meter.
    f.MV->Invalidate();
    f.Paint();
    EXPECT_EQ(f.Pixel(c.Bar.X, c.Bar.Y), clRed) << c.Align;
    EXPECT_EQ(f.Pixel(c.Empty.X, c.Empty.Y), clWhite) << c.Align;
    // Silence empties the bar.
    std::thread([&] { sound.Feed(0); }).join();
    EXPECT_TRUE(PumpUntil([&] { return f.Pixel(c.Bar.X, c.Bar.Y) == clWhite; })) << c.Align;
    // Switching the meter off frees it and unbinds it from the source.
    it->SetAudioViewer(false);
    EXPECT_EQ(it->GetAudioMeter(), nullptr);
    EXPECT_EQ(sound.GetAudioViewers().Count(), 0);
  }
}

TEST(CamMultiViewMeter, TheMeterFollowsTheMultiViewsSourceAndAReceiverItem) {
  TMultiForm f;
  TSineSource a, b;
  TTestReceiver receiver;
  TZNCamViewItem* it = f.Add(0, 0, 160, 120);
  it->SetAudioViewer(true);
  TZNAudioViewer* meter = it->GetAudioMeter();
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->GetAudioSource(), nullptr);
  f.MV->SetAudioSource(&a);
  EXPECT_EQ(meter->GetAudioSource(), &a);
  f.MV->SetAudioSource(&b);
  EXPECT_EQ(meter->GetAudioSource(), &b);
  EXPECT_EQ(a.GetAudioViewers().Count(), 0);
  // An item that shows a receiver meters that receiver's sound.
  it->SetVideoSource(&receiver);
  EXPECT_EQ(meter->GetReceiverSource(), &receiver);
  // The receiver replaces the multi view's source, it does not add to it; once the item lets go of
  // it the meter returns to b.
  EXPECT_EQ(meter->GetAudioSource(), nullptr);
  it->SetVideoSource(nullptr);
  EXPECT_EQ(meter->GetReceiverSource(), nullptr);
  EXPECT_EQ(meter->GetAudioSource(), &b);
  // A freed source leaves the multi view and the meter unbound.
  {
    auto gone = std::make_unique<TSineSource>();
    // The source goes at the closing brace while still bound, so both references to it have to be
    // cleared by then.
    f.MV->SetAudioSource(gone.get());
  }
  EXPECT_EQ(f.MV->GetAudioSource(), nullptr);
  EXPECT_EQ(meter->GetAudioSource(), nullptr);
}

TEST(CamMultiViewMeter, ItemsWithMetersComeAndGoWhileLevelsFlow) {
  TMultiForm f;
  TSineSource sound;
  f.MV->SetAudioSource(&sound);
  f.Paint();
  std::atomic<bool> stop{false};
  std::atomic<int> fed{0};
  std::thread feeder([&] {
    for (int i = 0; !stop.load(); ++i) {
      // Runs the amplitude from 0 to 63 * 512 = 32256 and starts over, so it changes with each
      // block.
      sound.Feed((i % 64) * 512);
      ++fed;
    }
  });
  for (int round = 0; round < 20; ++round) {
    TZNCamViewItem* it = f.Add((round % 2) * 160, 0, 160, 120);
    it->SetAudioViewer(true);
    const int before = fed.load();
    // More than twenty further blocks show that sound is flowing while the new meter is bound,
    // before it is removed.
    ASSERT_TRUE(PumpUntil([&] { return fed.load() > before + 20; }));
    // Takes turns between deleting one item and clearing the collection, two ways a meter can go
    // along with its item.
    if (round % 2 == 0)
      delete it;  // the meter unbinds (waiting out a level in flight) before it goes
    else
      f.MV->GetViewers()->Clear();
    EXPECT_EQ(sound.GetAudioViewers().Count(), 0);
  }
  stop = true;
  feeder.join();
  // After the join the feeder can post no new messages, so this empties what it left for the main
  // thread.
  viewstest::DrainMessages();
}

// ---- Pan/tilt control -------------------------------------------------------------------------------

TEST(CamMultiViewControl, AFreedControlIsDropped) {
  TMultiForm f;
  f.Grid();
  f.MV->SetViewerIndex(0);
  auto* control = new TZNCamControl(&f.Form);
  f.MV->SetCameraControl(control);
  EXPECT_EQ(f.MV->GetCameraControl(), control);
  delete control;
  EXPECT_EQ(f.MV->GetCameraControl(), nullptr);
  // A replaced control no longer reaches the multi view when it goes.
  auto* first = new TZNCamControl(&f.Form);
  auto* second = new TZNCamControl(&f.Form);
  f.MV->SetCameraControl(first);
  // Takes over from first; the multi view must then stop listening to first, or its deletion would
  // clear the reference to second.
  f.MV->SetCameraControl(second);
  delete first;
  EXPECT_EQ(f.MV->GetCameraControl(), second);
  delete second;
  EXPECT_EQ(f.MV->GetCameraControl(), nullptr);
}

}  // namespace
