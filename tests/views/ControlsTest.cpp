// Controls on a form without a window system: what each control paints where, input injected
// through the form's dispatch (mouse, keys, focus, enter and leave), resizing with anchors and
// WM_SIZE, closing a modal form, painting clipped to the invalid area, and the other controls.
#include <gtest/gtest.h>

#include <memory>

#include "FormFixture.h"
#include "core/ZNUCore.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/WindowSystem.h"
#include "platform/win/MainLoop.h"
#include "support/Pump.h"

using namespace vcl;
using viewstest::TProbeForm;

namespace {

// The headless back end for one test, whatever DISPLAY says.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override { FSaved = SetWindowBackend(HeadlessWindowBackend()); }
  void TearDown() override { SetWindowBackend(FSaved); }
  static TColor Px(TCustomForm& F, int32_t X, int32_t Y) { return F.GetSurface()->Canvas()->GetPixels(X, Y); }
  static void Settle(TCustomForm& F) { ASSERT_TRUE(PumpUntil([&] { return !F.HasPendingPaint(); })); }

 private:
  TWindowBackend* FSaved = nullptr;
};

TEST_F(Headless, EachControlPaintsAtItsPlace) {
  TProbeForm f;
  f.Form.Show();
  ASSERT_NE(f.Form.GetWindow(), nullptr);
  Settle(f.Form);
  EXPECT_GE(f.Form.GetWindow()->Presented, 1u);
  EXPECT_EQ(f.Form.GetSurface()->GetWidth(), 300);
  EXPECT_EQ(Px(f.Form, 2, 2), clWhite);
  EXPECT_EQ(Px(f.Form, 10, 10), clRed);
  EXPECT_EQ(Px(f.Form, 109, 59), clRed);
  EXPECT_EQ(Px(f.Form, 110, 60), clWhite);  // half-open bounds
  EXPECT_EQ(Px(f.Form, 120, 80), clLime);
  EXPECT_EQ(Px(f.Form, 125, 85), clBlue);
  EXPECT_EQ(Px(f.Form, 219, 139), clLime);
  EXPECT_EQ(Px(f.Form, 205, 15), ColorToRGB(clBtnFace));
  // The label's text: dark ink inside its bounds only.
  int ink = 0;
  for (int y = 60; y < 100; ++y)
    for (int x = 0; x < 120; ++x)
      if (GetGValue(static_cast<uint32_t>(Px(f.Form, x, y))) < 0x80) {
        ++ink;
        EXPECT_TRUE(x >= 10 && x < 110 && y >= 70 && y < 90) << x << "," << y;
      }
  EXPECT_GT(ink, 10);
}

TEST_F(Headless, MouseAndKeysReachTheControlUnderThePointerAndTheFocus) {
  TProbeForm f;
  f.Form.Show();
  Settle(f.Form);
  auto& ev = f.Probe->Events;
  f.Form.DispatchMouseMove({}, 130, 90);
  f.Form.DispatchMouseDown(mbLeft, {ssShift}, 130, 90);
  f.Form.DispatchMouseMove({ssLeft}, 400, 400);  // captured: still the probe's
  f.Form.DispatchMouseUp(mbLeft, {}, 131, 91);
  f.Form.DispatchKeyDown(VK_LEFT, {ssShift});
  EXPECT_EQ(ev, (std::vector<std::string>{"enter", "setfocus", "down 0 10,10 left shift", "up 0 11,11",
                                          "key 37 shift"}));
  EXPECT_TRUE(f.Probe->Focused());
  ev.clear();
  // Leaving for the panel, clicking the button: the probe loses the focus, the button clicks.
  f.Form.DispatchMouseMove({}, 20, 20);
  EXPECT_EQ(f.Form.GetMouseControl(), f.Panel);
  f.Form.DispatchMouseDown(mbLeft, {}, 210, 20);
  f.Form.DispatchMouseUp(mbLeft, {}, 210, 20);
  EXPECT_EQ(f.Clicks, 1);
  EXPECT_EQ(ev, (std::vector<std::string>{"leave", "killfocus"}));
  // A release outside the pressed button does not click it.
  f.Form.DispatchMouseDown(mbLeft, {}, 210, 20);
  f.Form.DispatchMouseUp(mbLeft, {}, 5, 190);
  EXPECT_EQ(f.Clicks, 1);
  // Enter presses the default button; a disabled control gets no mouse.
  f.Probe->SetFocus();
  f.Form.DispatchKeyDown(VK_RETURN, {});
  EXPECT_EQ(f.Clicks, 2);
  ev.clear();
  f.Probe->SetEnabled(false);
  f.Form.DispatchMouseDown(mbLeft, {}, 130, 90);
  f.Form.DispatchMouseUp(mbLeft, {}, 130, 90);
  EXPECT_TRUE(ev.empty());
  EXPECT_FALSE(f.Probe->Focused());
}

TEST_F(Headless, TabMovesTheFocusAlongTheTabOrder) {
  TProbeForm f;
  f.Form.Show();
  f.Form.DispatchKeyDown(VK_TAB, {});
  EXPECT_EQ(f.Form.GetActiveControl(), f.Button);
  f.Form.DispatchKeyDown(VK_TAB, {});
  EXPECT_EQ(f.Form.GetActiveControl(), f.Probe);
  f.Form.DispatchKeyDown(VK_TAB, {ssShift});
  EXPECT_EQ(f.Form.GetActiveControl(), f.Button);
}

TEST_F(Headless, ResizingReachesWmSizeAndRepaints) {
  TProbeForm f;
  f.Form.Show();
  Settle(f.Form);
  const int32_t sizes = f.Probe->Sizes, paints = f.Probe->Paints;
  f.Form.DispatchResize(400, 260);
  Settle(f.Form);
  EXPECT_EQ(f.Probe->GetBoundsRect(), Rect(120, 80, 320, 200));  // anchored on every side
  EXPECT_EQ(f.Probe->Sizes, sizes + 1);
  EXPECT_EQ(f.Probe->LastSize.cx, 200);
  EXPECT_EQ(f.Probe->LastSize.cy, 120);
  EXPECT_GT(f.Probe->Paints, paints);
  EXPECT_EQ(f.Form.GetSurface()->GetWidth(), 400);
  EXPECT_EQ(Px(f.Form, 319, 199), clLime);
  EXPECT_EQ(Px(f.Form, 390, 250), clWhite);
  EXPECT_EQ(f.Form.GetWindow()->Bounds, Rect(20, 30, 420, 290));
}

TEST_F(Headless, WindowRectsAreOnTheScreen) {
  TProbeForm f;
  TRect r(1, 2, 3, 4);
  EXPECT_FALSE(ZNXGetWindowRect(nullptr, r));
  EXPECT_FALSE(ZNXGetWindowRect(f.Probe, r));  // no window yet
  EXPECT_EQ(r, Rect(1, 2, 3, 4));
  f.Form.Show();
  ASSERT_TRUE(ZNXGetWindowRect(&f.Form, r));
  EXPECT_EQ(r, Rect(20, 30, 320, 230));
  ASSERT_TRUE(ZNXGetWindowRect(f.Probe, r));
  EXPECT_EQ(r, Rect(140, 110, 240, 170));
  f.Form.DispatchMove(50, 60);
  ASSERT_TRUE(ZNXGetWindowRect(f.Probe, r));
  EXPECT_EQ(r, Rect(170, 140, 270, 200));
  f.Probe->SetVisible(false);
  EXPECT_FALSE(ZNXGetWindowRect(f.Probe, r));
}

TEST_F(Headless, PaintingIsClippedToTheInvalidArea) {
  TProbeForm f;
  f.Form.Show();
  Settle(f.Form);
  // Paint the surface black behind the form's back, then invalidate a part of the probe.
  f.Form.GetSurface()->Canvas()->Brush()->SetColor(clBlack);
  f.Form.GetSurface()->Canvas()->FillRect(Rect(0, 0, 300, 200));
  f.Probe->InvalidateRect(Rect(50, 20, 60, 30));
  Settle(f.Form);
  EXPECT_EQ(f.Probe->LastClip, Rect(50, 20, 60, 30));
  EXPECT_EQ(Px(f.Form, 170, 100), clLime);
  EXPECT_EQ(Px(f.Form, 179, 109), clLime);
  EXPECT_EQ(Px(f.Form, 180, 110), clBlack);
  EXPECT_EQ(Px(f.Form, 169, 100), clBlack);
  // A parent leaves its windowed children out of its own painting.
  f.Form.Invalidate();
  f.Form.Update();
  EXPECT_EQ(Px(f.Form, 10, 10), clRed);
  EXPECT_EQ(Px(f.Form, 0, 0), clWhite);
}

TEST_F(Headless, ClosingEndsShowModalWithTheResult) {
  {
    TProbeForm f;
    win::mainloop::Post(nullptr, [&] { f.Form.DispatchClose(); });
    EXPECT_EQ(f.Form.ShowModal(), mrCancel);
    EXPECT_EQ(f.Form.GetWindow(), nullptr);
  }
  {
    TProbeForm f;
    win::mainloop::Post(nullptr, [&] {
      f.Form.DispatchMouseDown(mbLeft, {}, 210, 20);
      f.Form.DispatchMouseUp(mbLeft, {}, 210, 20);
    });
    EXPECT_EQ(f.Form.ShowModal(), mrOk);
  }
  {
    // OnCloseQuery can refuse.
    TProbeForm f;
    int asked = 0;
    f.Form.OnCloseQuery = [&](TObject*, bool& CanClose) { CanClose = ++asked > 1; };
    win::mainloop::Post(nullptr, [&] {
      f.Form.DispatchClose();
      EXPECT_EQ(f.Form.GetModalResult(), mrNone);
      f.Form.DispatchClose();
    });
    EXPECT_EQ(f.Form.ShowModal(), mrCancel);
    EXPECT_EQ(asked, 2);
  }
}

TEST_F(Headless, CursorsAndColoursFollowTheParents) {
  TProbeForm f;
  f.Form.Show();
  f.Panel->SetCursor(crHandPoint);
  auto* inner = new TPanel(&f.Form);
  inner->SetParent(f.Panel);
  inner->SetBounds(5, 5, 20, 20);
  inner->SetParentColor(true);
  EXPECT_EQ(inner->GetColor(), clRed);
  f.Panel->SetColor(clYellow);
  EXPECT_EQ(inner->GetColor(), clYellow);
  f.Form.DispatchMouseMove({}, 20, 20);
  EXPECT_EQ(f.Form.GetMouseControl(), inner);
  EXPECT_EQ(f.Form.GetWindow()->Cursor, crHandPoint);
  Screen->SetCursor(crHourGlass);
  EXPECT_EQ(f.Form.GetWindow()->Cursor, crHourGlass);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(f.Form.GetWindow()->Cursor, crHandPoint);
  // A custom cursor is kept in the screen's table.
  TScreen::TCursorImage img;
  img.Width = img.Height = 2;
  img.Image = {1, 0, 0, 1};
  img.Mask = {1, 1, 1, 1};
  img.HotSpot = {1, 1};
  Screen->SetCursorImage(3982, img);
  ASSERT_NE(Screen->GetCursorImage(3982), nullptr);
  EXPECT_EQ(Screen->GetCursorImage(3982)->HotSpot.X, 1);
  EXPECT_EQ(Screen->GetCursorImage(3983), nullptr);
  img.Mask.pop_back();
  EXPECT_THROW(Screen->SetCursorImage(3983, img), EInvalidOperation);
  EXPECT_EQ(Screen->GetMonitorCount(), 1);
  EXPECT_EQ(Screen->GetMonitorRect(0), Rect(0, 0, 1920, 1080));
  EXPECT_EQ(Screen->GetPixelsPerInch(), 96);
  // Deleting the control under the pointer forgets it.
  delete inner;
  EXPECT_EQ(f.Form.GetMouseControl(), nullptr);
}

TEST_F(Headless, AlignPlacesControlsAlongTheSides) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  auto* top = new TPanel(&form);
  top->SetParent(&form);
  top->SetHeight(20);
  top->SetAlign(alTop);
  auto* left = new TPanel(&form);
  left->SetParent(&form);
  left->SetWidth(30);
  left->SetAlign(alLeft);
  auto* client = new TPanel(&form);
  client->SetParent(&form);
  client->SetAlign(alClient);
  EXPECT_EQ(top->GetBoundsRect(), Rect(0, 0, 200, 20));
  EXPECT_EQ(left->GetBoundsRect(), Rect(0, 20, 30, 100));
  EXPECT_EQ(client->GetBoundsRect(), Rect(30, 20, 200, 100));
  form.SetBounds(0, 0, 300, 150);
  EXPECT_EQ(client->GetBoundsRect(), Rect(30, 20, 300, 150));
  top->SetVisible(false);
  EXPECT_EQ(left->GetBoundsRect(), Rect(0, 0, 30, 150));
}

TEST_F(Headless, CheckBoxTrackBarPageControlAndImage) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* check = new TCheckBox(&form);
  check->SetParent(&form);
  check->SetBounds(10, 10, 100, 20);
  int clicks = 0;
  check->OnClick = [&](TObject*) { ++clicks; };
  auto* track = new TTrackBar(&form);
  track->SetParent(&form);
  track->SetBounds(10, 40, 200, 40);
  track->SetRange(0, 100);
  auto* pages = new TPageControl(&form);
  pages->SetParent(&form);
  pages->SetBounds(10, 100, 300, 150);
  auto* p1 = new TTabSheet(&form);
  p1->SetCaption("One");
  p1->SetPageControl(pages);
  auto* p2 = new TTabSheet(&form);
  p2->SetCaption("Two");
  p2->SetPageControl(pages);
  form.Show();

  form.DispatchMouseDown(mbLeft, {}, 15, 15);
  form.DispatchMouseUp(mbLeft, {}, 15, 15);
  EXPECT_TRUE(check->GetChecked());
  EXPECT_EQ(clicks, 1);
  form.DispatchKeyUp(VK_SPACE, {});
  EXPECT_FALSE(check->GetChecked());
  check->SetChecked(true);
  EXPECT_EQ(clicks, 3);

  track->SetFocus();
  form.DispatchKeyDown(VK_RIGHT, {});  // the track bar wants the arrows
  EXPECT_EQ(track->GetPosition(), 1);
  form.DispatchKeyDown(VK_END, {});
  EXPECT_EQ(track->GetPosition(), 100);
  const TRect thumb = track->ThumbRect();
  EXPECT_EQ(track->PositionAt((thumb.Left + thumb.Right) / 2, 10), 100);
  form.DispatchMouseDown(mbLeft, {}, 10 + 8 + 5, 50);
  form.DispatchMouseUp(mbLeft, {}, 10 + 8 + 5, 50);
  EXPECT_EQ(track->GetPosition(), 0);
  EXPECT_THROW(track->SetRange(5, 4), EInvalidOperation);

  EXPECT_EQ(pages->GetActivePage(), p1);
  EXPECT_TRUE(p1->GetVisible());
  EXPECT_FALSE(p2->GetVisible());
  const TRect tab = pages->TabRect(1);
  form.DispatchMouseDown(mbLeft, {}, 10 + tab.Left + 3, 100 + tab.Top + 3);
  form.DispatchMouseUp(mbLeft, {}, 10 + tab.Left + 3, 100 + tab.Top + 3);
  EXPECT_EQ(pages->GetActivePage(), p2);
  EXPECT_FALSE(p1->GetVisible());
  EXPECT_EQ(p2->GetBoundsRect(), pages->DisplayRect());
  delete p2;
  EXPECT_EQ(pages->GetActivePage(), p1);
  EXPECT_EQ(pages->GetPageCount(), 1);

  auto* image = new TImage(&form);
  image->SetParent(&form);
  image->SetBounds(320, 10, 40, 40);
  auto bmp = std::make_unique<TBitmap>(10, 20);
  bmp->Canvas()->Brush()->SetColor(clFuchsia);
  bmp->Canvas()->FillRect(Rect(0, 0, 10, 20));
  image->SetPicture(std::move(bmp));
  image->SetStretch(true);
  image->SetProportional(true);
  image->SetCenter(true);
  EXPECT_EQ(image->DestRect(), Rect(10, 0, 30, 40));
  Settle(form);
  EXPECT_EQ(Px(form, 330, 10), clFuchsia);
  EXPECT_EQ(Px(form, 329, 10), ColorToRGB(clBtnFace));
}

TEST_F(Headless, MessageBoxIsAModalFormForTheHook) {
  TModalHook saved = SetModalHook([](TCustomForm* F) {
    // Press the second button ("No").
    int seen = 0;
    for (int32_t i = 0; i < F->GetControlCount(); ++i)
      if (auto* b = dynamic_cast<TButton*>(F->GetControl(i)); b != nullptr && ++seen == 2) b->Click();
  });
  EXPECT_EQ(Application->MessageBox("Delete?", "Question", MB_YESNO), IDNO);
  SetModalHook(nullptr);
  // Nobody to answer: the default button's answer.
  EXPECT_EQ(Application->MessageBox("Gone", "Note", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  SetModalHook(std::move(saved));
}

}  // namespace
