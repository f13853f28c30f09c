#include "platform/vcl/Controls.h"

#include <algorithm>

#include "platform/gdi/Gdi.h"
#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

TRect Intersect(const TRect& A, const TRect& B) {
  TRect r{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
  if (IsRectEmpty(r)) return {};
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>()) {
  FFont->OnChange = [this](TObject*) { FontChanged(); };
}

TControl::~TControl() {
  if (FParent != nullptr) {
    Invalidate();
    if (TCustomForm* form = GetParentForm(this)) form->ControlGoing(this);
    FParent->RemoveControl(this);
  }
  FFont->OnChange = nullptr;
}

void TControl::SetParent(TWinControl* Value) {
  if (Value == FParent) return;
  for (TWinControl* p = Value; p != nullptr; p = p->FParent)
    if (p == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent != nullptr) {
    Invalidate();
    if (TCustomForm* form = GetParentForm(this)) form->ControlGoing(this);
    FParent->RemoveControl(this);
  }
  if (Value != nullptr) Value->InsertControl(this);
  ParentFontChanged();
  ParentColorChanged();
  if (Value != nullptr) {
    FAnchorRight = Value->GetClientWidth() - (FLeft + FWidth);
    FAnchorBottom = Value->GetClientHeight() - (FTop + FHeight);
    if (FAlign != alNone) Value->AlignControls(Value->GetClientWidth(), Value->GetClientHeight());
  }
  Invalidate();
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  Invalidate();
  const bool resized = AWidth != FWidth || AHeight != FHeight;
  const int32_t oldW = GetClientWidth(), oldH = GetClientHeight();
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  if (FParent != nullptr) {
    FAnchorRight = FParent->GetClientWidth() - (FLeft + FWidth);
    FAnchorBottom = FParent->GetClientHeight() - (FTop + FHeight);
  }
  Invalidate();
  if (resized) {
    if (auto* w = dynamic_cast<TWinControl*>(this)) {
      w->AlignControls(oldW, oldH);
      const uint32_t size = static_cast<uint32_t>(GetClientWidth() & 0xFFFF) |
                            (static_cast<uint32_t>(GetClientHeight() & 0xFFFF) << 16);
      Perform(WM_SIZE, SIZE_RESTORED, static_cast<win::LPARAM>(size));
    } else {
      Resize();
    }
  }
}

TPoint TControl::ClientToForm(const TPoint& P) const {
  TPoint r = P;
  for (const TControl* c = this; c != nullptr && c->FParent != nullptr; c = c->FParent) {
    const TPoint o = c->GetClientOrigin();
    r.X += c->FLeft + o.X;
    r.Y += c->FTop + o.Y;
  }
  return r;
}

TPoint TControl::ClientToScreen(const TPoint& P) const {
  TPoint r = ClientToForm(P);
  const TControl* top = this;
  while (top->FParent != nullptr) top = top->FParent;
  if (auto* form = dynamic_cast<const TCustomForm*>(top)) {
    const TPoint o = form->GetScreenOrigin();
    r.X += o.X;
    r.Y += o.Y;
  }
  return r;
}

TPoint TControl::ScreenToClient(const TPoint& P) const {
  const TPoint o = ClientToScreen({0, 0});
  return {P.X - o.X, P.Y - o.Y};
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  if (FParent != nullptr) FParent->AlignControls(FParent->GetClientWidth(), FParent->GetClientHeight());
}

void TControl::SetAnchors(TAnchors Value) {
  FAnchors = Value;
  if (FParent != nullptr) {
    FAnchorRight = FParent->GetClientWidth() - (FLeft + FWidth);
    FAnchorBottom = FParent->GetClientHeight() - (FTop + FHeight);
  }
}

void TControl::SetColor(TColor Value) {
  FParentColor = false;
  if (Value == FColor) return;
  FColor = Value;
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool Value) {
  if (Value == FParentColor) return;
  FParentColor = Value;
  ParentColorChanged();
}

void TControl::ParentColorChanged() { Perform(CM_PARENTCOLORCHANGED, 0, 0); }

void TControl::CMParentColorChanged(win::TMessage&) {
  if (!FParentColor || FParent == nullptr) return;
  if (FColor == FParent->GetColor()) return;
  FColor = FParent->GetColor();
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::CMColorChanged(win::TMessage&) {
  Invalidate();
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (TControl* c : w->FControls) c->ParentColorChanged();
}

void TControl::SetCursor(TCursor Value) {
  if (Value == FCursor) return;
  FCursor = Value;
  TCustomForm* form = GetParentForm(this);
  if (form != nullptr && form->GetMouseControl() != nullptr) form->SetMouseControl(form->GetMouseControl());
}

void TControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  if (!Value) Invalidate();
  FVisible = Value;
  if (Value) Invalidate();
  if (!Value)
    if (TCustomForm* form = GetParentForm(this); form != nullptr && form != this) form->ControlGoing(this);
  if (FParent != nullptr && FAlign != alNone) FParent->AlignControls(FParent->GetClientWidth(), FParent->GetClientHeight());
}

void TControl::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  if (!Value)
    if (TCustomForm* form = GetParentForm(this); form != nullptr && form != this) form->ControlGoing(this);
  Invalidate();
}

void TControl::SetText(const std::string& Value) {
  if (Value == FText) return;
  FText = Value;
  Invalidate();
}

bool TControl::IsShowing() const {
  for (const TControl* c = this; c != nullptr; c = c->FParent) {
    if (!c->FVisible) return false;
    if (c->FParent == nullptr) return dynamic_cast<const TCustomForm*>(c) != nullptr;
  }
  return false;
}

bool TControl::IsEnabledChain() const {
  for (const TControl* c = this; c != nullptr; c = c->FParent)
    if (!c->FEnabled) return false;
  return true;
}

TRect TControl::FormClipRect() const {
  if (!IsShowing()) return {};
  TPoint o = ClientToForm({0, 0});
  TRect r = Bounds(o.X, o.Y, GetClientWidth(), GetClientHeight());
  for (const TControl* p = FParent; p != nullptr; p = p->FParent) {
    const TPoint po = p->ClientToForm({0, 0});
    r = Intersect(r, Bounds(po.X, po.Y, p->GetClientWidth(), p->GetClientHeight()));
  }
  return r;
}

void TControl::Invalidate() { InvalidateRect(GetClientRect()); }

void TControl::InvalidateRect(const TRect& Rect, bool) {
  TCustomForm* form = GetParentForm(this);
  if (form == nullptr || !IsShowing()) return;
  const TPoint o = ClientToForm({0, 0});
  TRect r = Intersect(Bounds(o.X + Rect.Left, o.Y + Rect.Top, Rect.Width(), Rect.Height()), FormClipRect());
  // A control without a client area of its own (a form's frame) still covers its bounds.
  if (!IsRectEmpty(r)) form->InvalidateFormRect(r);
}

void TControl::Update() {
  if (TCustomForm* form = GetParentForm(this)) form->PaintPending();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

win::LRESULT TControl::Perform(uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam) {
  win::TMessage m{Msg, WParam, LParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(win::TMessage& Message) {
  switch (Message.Msg) {
    case CM_MOUSEENTER: CMMouseEnter(Message); break;
    case CM_MOUSELEAVE: CMMouseLeave(Message); break;
    case CM_PARENTCOLORCHANGED: CMParentColorChanged(Message); break;
    case CM_COLORCHANGED: CMColorChanged(Message); break;
    default: DefaultHandler(Message); break;
  }
}

void TControl::CMMouseEnter(win::TMessage&) {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TControl::CMMouseLeave(win::TMessage&) {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::PaintControl(TCanvas*) {}

void TControl::SetFont(TFont* Value) {
  if (Value != nullptr) FFont->Assign(Value);
}

void TControl::SetParentFont(bool Value) {
  if (Value == FParentFont) return;
  FParentFont = Value;
  ParentFontChanged();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::ParentFontChanged() {
  if (!FParentFont || FParent == nullptr) return;
  FTakingParentFont = true;
  try {
    FFont->Assign(FParent->GetFont());
  } catch (...) {
    FTakingParentFont = false;
    throw;
  }
  FTakingParentFont = false;
}

void TControl::FontChanged() {
  if (!FTakingParentFont) FParentFont = false;
  Invalidate();
}

// ---------------------------------------------------------------------------------------------
// TControlCanvas

void TControlCanvas::Prepare() {
  TCustomForm* form = GetParentForm(FControl);
  const TRect clip = FControl->FormClipRect();
  if (form == nullptr || IsRectEmpty(clip) || form->GetSurface()->GetWidth() == 0) {
    ClearSurface();
    return;
  }
  SetSurface(form->GetSurface()->Surface());
  SetOrigin(FControl->ClientToForm({0, 0}));
  SetDeviceLimit(clip);
  SelectClipRegion(nullptr);
  Font()->Assign(FControl->GetFont());
}

gdi::TNativeWindow* TControlCanvas::NativeWindow() const {
  auto* w = dynamic_cast<TWinControl*>(FControl);
  return w != nullptr ? w->GetOwnWindow() : nullptr;
}

void TControlCanvas::PaintOn(gdi::HDC DC, const std::function<void()>& Paint) {
  SetHandle(DC);
  Font()->Assign(FControl->GetFont());
  Lock();
  try {
    Paint();
  } catch (...) {
    Unlock();
    SetHandle(nullptr);
    throw;
  }
  Unlock();
  SetHandle(nullptr);
}

// ---------------------------------------------------------------------------------------------
// TGraphicControl

TGraphicControl::TGraphicControl(TComponent* AOwner)
    : TControl(AOwner), FCanvas(std::make_unique<TControlCanvas>(this)) {}
TGraphicControl::~TGraphicControl() = default;

TCanvas* TGraphicControl::GetCanvas() {
  if (!FCanvas->HandleAllocated()) FCanvas->Prepare();
  return FCanvas.get();
}

void TGraphicControl::PaintControl(TCanvas* Canvas) {
  FCanvas->PaintOn(Canvas, [this] { Paint(); });
}

// ---------------------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  while (!FControls.empty()) delete FControls.back();
  if (FOwnWindowForm != nullptr) FOwnWindowForm->DropOwnWindow(this);
}

void TWinControl::SetWantsOwnWindow(bool Value) {
  FWantsOwnWindow = Value;
  if (Value) {
    if (FOwnWindow != nullptr) return;
    if (TCustomForm* form = GetParentForm(this); form != nullptr && form != this) form->MakeOwnWindow(this);
  } else if (FOwnWindowForm != nullptr) {
    FOwnWindowForm->DropOwnWindow(this);
  }
}

void TWinControl::SetParent(TWinControl* Value) {
  for (TWinControl* p = Value; p != nullptr; p = p->GetParent())
    if (p == this) throw EInvalidOperation("A control cannot have itself as its parent");
  const int32_t order = GetParent() != nullptr ? GetTabOrder() : FPendingTabOrder;
  TControl::SetParent(Value);
  // An own window stays with its form: a control that left the form lets go of it now.
  if (FOwnWindowForm != nullptr && GetParentForm(this) != FOwnWindowForm) FOwnWindowForm->SyncOwnWindows();
  if (Value == nullptr) {
    FPendingTabOrder = order;
  } else if (FPendingTabOrder >= 0) {
    const int32_t pending = FPendingTabOrder;
    FPendingTabOrder = -1;
    SetTabOrder(pending);
  }
}

TControl* TWinControl::GetControl(int32_t Index) const {
  if (Index < 0 || Index >= GetControlCount()) TList::Error("List index out of bounds (%d)", Index);
  return FControls[static_cast<size_t>(Index)];
}

int32_t TWinControl::GetTabOrder() const {
  const TWinControl* parent = GetParent();
  if (parent == nullptr) return FPendingTabOrder;
  const auto& list = parent->FTabList;
  const auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

void TWinControl::SetTabOrder(int32_t Value) {
  TWinControl* parent = GetParent();
  if (parent == nullptr) {
    FPendingTabOrder = Value;
    return;
  }
  auto& list = parent->FTabList;
  const auto it = std::find(list.begin(), list.end(), this);
  if (it == list.end()) return;
  list.erase(it);
  const int32_t count = static_cast<int32_t>(list.size());
  const int32_t place = Value < 0 || Value > count ? count : Value;
  list.insert(list.begin() + place, this);
}

bool TWinControl::CanFocus() const {
  return IsShowing() && IsEnabledChain() && GetParentForm(const_cast<TWinControl*>(this)) != nullptr;
}

bool TWinControl::Focused() const {
  TCustomForm* form = GetParentForm(const_cast<TWinControl*>(this));
  return form != nullptr && form->GetActiveControl() == this;
}

void TWinControl::SetFocus() {
  TCustomForm* form = GetParentForm(this);
  if (form == nullptr || !CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  if (form == this) return;
  form->SetActiveControl(this);
}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(char32_t& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
}

bool TWinControl::HandleAllocated() const {
  TCustomForm* form = GetParentForm(const_cast<TWinControl*>(this));
  return form != nullptr && form->GetSurface()->GetWidth() > 0 && form->GetSurface()->GetHeight() > 0;
}

void TWinControl::AlignControls(int32_t OldWidth, int32_t OldHeight) {
  TRect area = GetClientRect();
  const auto place = [](TControl* c, const TRect& r) {
    const int32_t l = c->FLeft, t = c->FTop, w = c->FWidth, h = c->FHeight;
    c->SetBounds(r.Left, r.Top, r.Width(), r.Height());
    (void)l, (void)t, (void)w, (void)h;
  };
  for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : FControls) {
      if (c->FAlign != kind || !c->FVisible) continue;
      switch (kind) {
        case alTop:
          place(c, {area.Left, area.Top, area.Right, area.Top + c->FHeight});
          area.Top = std::min(area.Bottom, area.Top + c->FHeight);
          break;
        case alBottom:
          place(c, {area.Left, area.Bottom - c->FHeight, area.Right, area.Bottom});
          area.Bottom = std::max(area.Top, area.Bottom - c->FHeight);
          break;
        case alLeft:
          place(c, {area.Left, area.Top, area.Left + c->FWidth, area.Bottom});
          area.Left = std::min(area.Right, area.Left + c->FWidth);
          break;
        case alRight:
          place(c, {area.Right - c->FWidth, area.Top, area.Right, area.Bottom});
          area.Right = std::max(area.Left, area.Right - c->FWidth);
          break;
        case alClient:
          place(c, area);
          break;
        default: break;
      }
    }
  }
  const int32_t w = GetClientWidth(), h = GetClientHeight();
  if (w == OldWidth && h == OldHeight) return;
  for (TControl* c : FControls) {
    if (c->FAlign != alNone) continue;
    const TAnchors a = c->FAnchors;
    // The right and bottom distances as they were against the old client size.
    const int32_t right = OldWidth - (c->FLeft + c->FWidth);
    const int32_t bottom = OldHeight - (c->FTop + c->FHeight);
    int32_t l = c->FLeft, t = c->FTop, cw = c->FWidth, ch = c->FHeight;
    if (a.Contains(akRight)) {
      if (a.Contains(akLeft)) cw = w - right - l;
      else l = w - right - cw;
    } else if (!a.Contains(akLeft)) {
      l = l + (w - OldWidth) / 2;
    }
    if (a.Contains(akBottom)) {
      if (a.Contains(akTop)) ch = h - bottom - t;
      else t = h - bottom - ch;
    } else if (!a.Contains(akTop)) {
      t = t + (h - OldHeight) / 2;
    }
    c->SetBounds(l, t, cw, ch);
  }
}

void TWinControl::WndProc(win::TMessage& Message) {
  switch (Message.Msg) {
    case WM_PAINT: WMPaint(Message); break;
    case WM_ERASEBKGND: WMEraseBkgnd(Message); break;
    case WM_SIZE: WMSize(Message); break;
    case WM_GETDLGCODE: WMGetDlgCode(Message); break;
    case WM_SETFOCUS: WMSetFocus(Message); break;
    case WM_KILLFOCUS: WMKillFocus(Message); break;
    default: TControl::WndProc(Message); break;
  }
}

void TWinControl::WMPaint(win::TMessage& Message) {
  PaintWindow(reinterpret_cast<gdi::HDC>(Message.WParam));
  Message.Result = 0;
}

void TWinControl::WMEraseBkgnd(win::TMessage& Message) {
  TCanvas* dc = TCanvas::FromHandle(reinterpret_cast<gdi::HDC>(Message.WParam));
  if (dc != nullptr) {
    TBrush saved;
    saved.Assign(dc->Brush());
    dc->Brush()->SetColor(GetColor());
    dc->Brush()->SetStyle(bsSolid);
    dc->FillRect(dc->GetClipRect());
    dc->Brush()->Assign(&saved);
  }
  Message.Result = 1;
}

void TWinControl::WMSize(win::TMessage& Message) {
  Resize();
  Message.Result = 0;
}

void TWinControl::WMGetDlgCode(win::TMessage& Message) { Message.Result = 0; }

void TWinControl::WMSetFocus(win::TMessage& Message) {
  DoEnter();
  Invalidate();
  Message.Result = 0;
}

void TWinControl::WMKillFocus(win::TMessage& Message) {
  DoExit();
  Invalidate();
  Message.Result = 0;
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::PaintWindow(gdi::HDC) {}

void TWinControl::PaintControl(TCanvas* Canvas) {
  if (Perform(WM_ERASEBKGND, reinterpret_cast<win::WPARAM>(Canvas->Handle()), 0) == 0) {
    // Not erased by the handler: the paint handler draws over what is there.
  }
  Perform(WM_PAINT, reinterpret_cast<win::WPARAM>(Canvas->Handle()), 0);
}

void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (TControl* c : FControls) c->ParentFontChanged();
}

void TWinControl::InsertControl(TControl* AControl) {
  FControls.push_back(AControl);
  AControl->FParent = this;
  if (auto* w = dynamic_cast<TWinControl*>(AControl)) FTabList.push_back(w);
}

void TWinControl::RemoveControl(TControl* AControl) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
  FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), AControl), FTabList.end());
  AControl->FParent = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TCustomControl

TCustomControl::TCustomControl(TComponent* AOwner)
    : TWinControl(AOwner), FCanvas(std::make_unique<TControlCanvas>(this)) {}
TCustomControl::~TCustomControl() = default;

TCanvas* TCustomControl::GetCanvas() {
  if (!FCanvas->HandleAllocated()) FCanvas->Prepare();
  return FCanvas.get();
}

void TCustomControl::Paint() {}

void TCustomControl::PaintWindow(gdi::HDC DC) {
  FCanvas->PaintOn(DC, [this] { Paint(); });
}

}  // namespace vcl
