#include "platform/vcl/ComCtrls.h"

#include <algorithm>
#include <utility>

#include "platform/gdi/Gdi.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

namespace {
constexpr int32_t kThumb = 11;   // thumb width along the track
constexpr int32_t kMargin = 8;   // track ends from the control's ends
constexpr int32_t kTabHeight = 22;
}  // namespace

// ---- TTrackBar ----

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  SetBounds(0, 0, 150, 45);
}

void TTrackBar::SetRange(int32_t AMin, int32_t AMax) {
  if (AMin > AMax) throw EInvalidOperation("Track bar minimum above maximum");
  FMin = AMin;
  FMax = AMax;
  Invalidate();
  SetPosition(FPosition);
}

void TTrackBar::SetPosition(int32_t Value) {
  Value = std::clamp(Value, FMin, FMax);
  if (Value == FPosition) return;
  FPosition = Value;
  Invalidate();
  if (OnChange) OnChange(this);
}

void TTrackBar::SetOrientation(TTrackBarOrientation Value) {
  FOrientation = Value;
  Invalidate();
}

int32_t TTrackBar::TrackLength() const {
  const int32_t len = (FOrientation == trHorizontal ? GetClientWidth() : GetClientHeight()) - 2 * kMargin - kThumb;
  return std::max(len, 0);
}

TRect TTrackBar::ThumbRect() const {
  const int64_t range = static_cast<int64_t>(FMax) - FMin;
  const int32_t at = kMargin + (range > 0 ? static_cast<int32_t>(TrackLength() * (static_cast<int64_t>(FPosition) - FMin) / range) : 0);
  if (FOrientation == trHorizontal) return {at, 4, at + kThumb, std::max(4, GetClientHeight() - 12)};
  return {4, at, std::max(4, GetClientWidth() - 12), at + kThumb};
}

int32_t TTrackBar::PositionAt(int32_t X, int32_t Y) const {
  const int32_t v = (FOrientation == trHorizontal ? X : Y) - kMargin - kThumb / 2;
  const int32_t len = TrackLength();
  if (len <= 0) return FMin;
  const int64_t range = static_cast<int64_t>(FMax) - FMin;
  const int64_t p = FMin + (std::clamp(v, 0, len) * range + len / 2) / len;
  return static_cast<int32_t>(p);
}

void TTrackBar::WMGetDlgCode(win::TMessage& Message) { Message.Result = DLGC_WANTARROWS; }

void TTrackBar::KeyDown(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  switch (Key) {
    case VK_LEFT: case VK_UP: SetPosition(FPosition - 1); break;
    case VK_RIGHT: case VK_DOWN: SetPosition(FPosition + 1); break;
    case VK_HOME: SetPosition(FMin); break;
    case VK_END: SetPosition(FMax); break;
    default: break;
  }
}

void TTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TWinControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  FDragging = true;
  SetPosition(PositionAt(X, Y));
}

void TTrackBar::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TWinControl::MouseMove(Shift, X, Y);
  if (FDragging) SetPosition(PositionAt(X, Y));
}

void TTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TWinControl::MouseUp(Button, Shift, X, Y);
  if (Button == mbLeft) FDragging = false;
}

void TTrackBar::PaintControl(TCanvas* Canvas) {
  const TRect r = GetClientRect();
  Canvas->Brush()->SetColor(GetColor());
  Canvas->FillRect(r);
  const TRect thumb = ThumbRect();
  TRect track;
  if (FOrientation == trHorizontal) {
    const int32_t cy = (thumb.Top + thumb.Bottom) / 2;
    track = {kMargin, cy - 2, r.Right - kMargin, cy + 2};
  } else {
    const int32_t cx = (thumb.Left + thumb.Right) / 2;
    track = {cx - 2, kMargin, cx + 2, r.Bottom - kMargin};
  }
  Canvas->Brush()->SetColor(clWindow);
  Canvas->FillRect(track);
  DrawFrame3D(Canvas, track, false);
  Canvas->Brush()->SetColor(Focused() ? clHighlight : clBtnFace);
  Canvas->FillRect(thumb);
  DrawFrame3D(Canvas, thumb, true);
}

// ---- TTabSheet ----

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) { SetVisible(false); }

TTabSheet::~TTabSheet() { SetPageControl(nullptr); }

void TTabSheet::SetPageControl(TPageControl* Value) {
  if (Value == FPageControl) return;
  if (FPageControl != nullptr) FPageControl->RemovePage(this);
  if (Value != nullptr) Value->InsertPage(this);
}

int32_t TTabSheet::GetPageIndex() const {
  if (FPageControl == nullptr) return -1;
  const auto& p = FPageControl->FPages;
  return static_cast<int32_t>(std::find(p.begin(), p.end(), this) - p.begin());
}

void TTabSheet::SetTabVisible(bool Value) {
  FTabVisible = Value;
  if (FPageControl != nullptr) FPageControl->Invalidate();
}

// ---- TPageControl ----

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  SetBounds(0, 0, 289, 193);
}

TPageControl::~TPageControl() {
  for (TTabSheet* p : std::vector<TTabSheet*>(FPages)) p->FPageControl = nullptr;
  FPages.clear();
  FActivePage = nullptr;
}

TTabSheet* TPageControl::GetPage(int32_t Index) const {
  if (Index < 0 || Index >= GetPageCount()) TList::Error("List index out of bounds (%d)", Index);
  return FPages[static_cast<size_t>(Index)];
}

void TPageControl::InsertPage(TTabSheet* Page) {
  FPages.push_back(Page);
  Page->FPageControl = this;
  Page->SetParent(this);
  PlacePages();
  if (FActivePage == nullptr) SetActivePage(Page);
  Invalidate();
}

void TPageControl::RemovePage(TTabSheet* Page) {
  const int32_t index = Page->GetPageIndex();
  FPages.erase(std::remove(FPages.begin(), FPages.end(), Page), FPages.end());
  Page->FPageControl = nullptr;
  if (FActivePage == Page) {
    FActivePage = nullptr;
    Page->SetVisible(false);
    if (!FPages.empty()) SetActivePage(FPages[static_cast<size_t>(std::min<int32_t>(index, GetPageCount() - 1))]);
  }
  if (Page->GetParent() == this) Page->SetParent(nullptr);
  Invalidate();
}

void TPageControl::SetActivePage(TTabSheet* Value) {
  if (Value == FActivePage) return;
  if (Value != nullptr && Value->FPageControl != this) return;
  bool allow = true;
  if (OnChanging && FActivePage != nullptr) OnChanging(this, allow);
  if (!allow) return;
  TTabSheet* old = std::exchange(FActivePage, Value);
  if (old != nullptr) old->SetVisible(false);
  if (Value != nullptr) Value->SetVisible(true);
  Invalidate();
  if (OnChange) OnChange(this);
}

int32_t TPageControl::GetActivePageIndex() const { return FActivePage ? FActivePage->GetPageIndex() : -1; }

void TPageControl::SetActivePageIndex(int32_t Value) {
  SetActivePage(Value >= 0 && Value < GetPageCount() ? FPages[static_cast<size_t>(Value)] : nullptr);
}

TRect TPageControl::TabRect(int32_t Index) const {
  int32_t x = 2;
  for (int32_t i = 0; i < GetPageCount(); ++i) {
    TTabSheet* p = FPages[static_cast<size_t>(i)];
    if (!p->FTabVisible) {
      if (i == Index) return {};
      continue;
    }
    const int32_t w = std::max<int32_t>(40, static_cast<int32_t>(p->GetCaption().size()) * 7 + 16);
    if (i == Index) return {x, 2, x + w, kTabHeight};
    x += w;
  }
  return {};
}

TRect TPageControl::DisplayRect() const {
  return {4, kTabHeight + 4, std::max(4, GetClientWidth() - 4), std::max(kTabHeight + 4, GetClientHeight() - 4)};
}

void TPageControl::PlacePages() {
  const TRect r = DisplayRect();
  for (TTabSheet* p : FPages) p->SetBounds(r.Left, r.Top, r.Width(), r.Height());
}

void TPageControl::Resize() {
  PlacePages();
  TWinControl::Resize();
}

void TPageControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TWinControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  for (int32_t i = 0; i < GetPageCount(); ++i)
    if (PtInRect(TabRect(i), {X, Y})) {
      SetActivePageIndex(i);
      return;
    }
}

void TPageControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  if (Key == VK_TAB && Shift.Contains(ssCtrl) && GetPageCount() > 0) {
    const int32_t n = GetPageCount();
    const int32_t at = GetActivePageIndex();
    SetActivePageIndex(Shift.Contains(ssShift) ? (at + n - 1) % n : (at + 1) % n);
  }
}

void TPageControl::PaintControl(TCanvas* Canvas) {
  const TRect r = GetClientRect();
  Canvas->Brush()->SetColor(GetColor());
  Canvas->FillRect(r);
  DrawFrame3D(Canvas, {r.Left, kTabHeight, r.Right, r.Bottom}, true);
  for (int32_t i = 0; i < GetPageCount(); ++i) {
    TRect t = TabRect(i);
    if (IsRectEmpty(t)) continue;
    const bool active = FPages[static_cast<size_t>(i)] == FActivePage;
    if (active) t = {t.Left - 2, t.Top - 2, t.Right + 2, t.Bottom + 1};
    Canvas->Brush()->SetColor(GetColor());
    Canvas->FillRect(t);
    DrawFrame3D(Canvas, {t.Left, t.Top, t.Right, t.Bottom + 2}, true);
    Canvas->Font()->Assign(GetFont());
    Canvas->Brush()->SetStyle(bsClear);
    std::string text = FPages[static_cast<size_t>(i)]->GetCaption();
    gdi::DrawText(Canvas->Handle(), text, t, gdi::DT_SINGLELINE | gdi::DT_CENTER | gdi::DT_VCENTER);
    Canvas->Brush()->SetStyle(bsSolid);
  }
}

}  // namespace vcl
