// Forms, the modal hook and the screen.

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/gdi/Text.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/WindowSystem.h"
#include "platform/win/MainLoop.h"

namespace vcl {

namespace {

// Guards gModalHook, which SetModalHook may replace on one thread while ShowModal or MessageBox
// reads it on another.
std::mutex gModalHookLock;
TModalHook gModalHook;

// Hands out a copy, so the hook runs after the lock is released. A hook that itself calls
// SetModalHook or opens another modal form therefore does not deadlock on gModalHookLock.
TModalHook CurrentModalHook() {
  std::lock_guard<std::mutex> lock(gModalHookLock);
  return gModalHook;
}

// Shared by the forms: OpenWindow and CloseWindow keep its list of shown forms, ShowModal its list
// of modal ones, and the mouse code asks it for cursors.
TScreen gScreen;

}  // namespace

TScreen* Screen = &gScreen;

namespace {

// True when Control is Ancestor or sits inside it.
bool Inside(const TControl* Control, const TControl* Ancestor) {
  // A null Control gives false because the loop does not run. ControlGoing relies on this when it
  // tests its pointers without checking them first.
  for (const TControl* c = Control; c != nullptr; c = c->GetParent())
    if (c == Ancestor) return true;
  return false;
}

// Finds the deepest control under a point given in Parent's client coordinates. The two passes
// mirror the painting order of PaintTree, so the control hit is the one seen on top. With no child
// hit the answer is Parent itself, not null.
TControl* ControlAtIn(TWinControl* Parent, int32_t X, int32_t Y) {
  // Windowed children lie above graphic ones; later ones above earlier ones.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = Parent->GetControlCount() - 1; i >= 0; --i) {
      TControl* c = Parent->GetControl(i);
      const bool windowed = dynamic_cast<TWinControl*>(c) != nullptr;
      // Pass 0 takes windowed children and pass 1 graphic ones. Hidden and disabled children are
      // skipped, so the point falls through to whatever lies beneath them.
      if (windowed != (pass == 0) || !c->GetVisible() || !c->GetEnabled()) continue;
      if (!PtInRect(c->GetBoundsRect(), {X, Y})) continue;
      if (auto* w = dynamic_cast<TWinControl*>(c)) {
        const TPoint o = w->GetClientOrigin();
        // The point moves into the child's client area. With X = 50, a child at Left 20 and a
        // client origin of 2, the child is searched at 28.
        return ControlAtIn(w, X - c->GetLeft() - o.X, Y - c->GetTop() - o.Y);
      }
      return c;
    }
  }
  return Parent;
}

// Gives a plain empty rectangle when the two do not meet. Spans 0..10 and 20..30 would yield Left
// 20 and Right 10, and callers get TRect() instead of that inverted shape.
TRect IntersectRect(const TRect& A, const TRect& B) {
  TRect r{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
  return IsRectEmpty(r) ? TRect() : r;
}

}  // namespace

// The surface is 32-bit from the start, before it has a size; OpenWindow and SetBounds size it to
// the client area later. A new form starts hidden and without a window.
TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  FSurface.SetPixelFormat(pf32bit);
  SetVisible(false);
}

TCustomForm::~TCustomForm() {
  *FAlive = false;
  // Posted paints and deferred deletes capture this form, so they are dropped before its members
  // go. The FAlive flag, cleared just before, makes a call that still gets through return without
  // touching the form.
  win::mainloop::RemovePosted(this);
  CloseWindow();
  // ShowModal lists the form here while it runs. Erasing it keeps the screen from holding a
  // pointer to a destroyed form.
  auto& modal = Screen->FModalForms;
  modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
}

// The visible flag is set before the window opens, because InvalidateFormRect ignores hidden forms
// and the first paint would otherwise be lost.
void TCustomForm::SetVisible(bool Value) {
  TWinControl::SetVisible(Value);
  if (Value) {
    OpenWindow();
    InvalidateFormRect(GetClientRect());
  } else {
    CloseWindow();
  }
}

void TCustomForm::Show() {
  // A form already visible returns early, so OnShow fires once per change from hidden to shown.
  // Code that calls SetVisible directly, as ShowModal does, raises neither OnShow nor OnHide.
  if (GetVisible()) return;
  SetVisible(true);
  if (OnShow) OnShow(this);
}

void TCustomForm::Hide() {
  if (!GetVisible()) return;
  SetVisible(false);
  if (OnHide) OnHide(this);
}

// Creates the backend window for a form that has none; a second call does nothing. The order is
// position, surface size, window, cursor, showing, and then the controls' own windows, which need
// FWindow as their parent.
void TCustomForm::OpenWindow() {
  if (FWindow != nullptr) return;
  TWindowBackend* backend = WindowBackend();
  std::vector<TRect> monitors = backend->Monitors();
  // A backend that reports no monitor is treated as one 1920 by 1080 screen, the same fallback
  // GetMonitorRect uses.
  const TRect screen = monitors.empty() ? TRect(0, 0, 1920, 1080) : monitors.front();
  int32_t left = GetLeft(), top = GetTop();
  if (FPosition == poScreenCenter || FPosition == poDesktopCenter || FPosition == poMainFormCenter ||
      FPosition == poOwnerFormCenter) {
    // On a 1920 by 1080 monitor at 0,0 a form of 400 by 300 lands at 760,390. The base SetBounds
    // suffices here, since the size is unchanged and there is no window to move yet.
    left = screen.Left + (screen.Width() - GetWidth()) / 2;
    top = screen.Top + (screen.Height() - GetHeight()) / 2;
    TWinControl::SetBounds(left, top, GetWidth(), GetHeight());
  }
  if (FSurface.GetWidth() != GetClientWidth() || FSurface.GetHeight() != GetClientHeight())
    FSurface.SetSize(GetClientWidth(), GetClientHeight());
  FWindowBackend = backend;
  FWindow = backend->CreateWindow(this, Bounds(left, top, GetClientWidth(), GetClientHeight()), GetCaption());
  backend->SetWindowCursor(FWindow, Screen->CursorFor(this));
  backend->ShowWindow(FWindow, true);
  Screen->FShownForms.push_back(this);
  // The controls that wish for a window of their own get it now, and hear of it.
  std::vector<TWinControl*> wishing;
  // The walk only gathers controls. Creating windows and telling the controls happen in two later
  // loops, so OwnWindowChanged cannot disturb the walk, and by the time a control hears of its
  // window the others have been tried too.
  std::function<void(TWinControl*)> collect = [&](TWinControl* W) {
    for (int32_t i = 0; i < W->GetControlCount(); ++i)
      if (auto* c = dynamic_cast<TWinControl*>(W->GetControl(i))) {
        if (c->FWantsOwnWindow) wishing.push_back(c);
        collect(c);
      }
  };
  collect(this);
  for (TWinControl* c : wishing) MakeOwnWindow(c);
  for (TWinControl* c : wishing)
    if (c->FOwnWindow != nullptr) c->OwnWindowChanged();
}

// Undoes OpenWindow and may be called when no window exists, as the constructor does through
// SetVisible(false). Even then the form leaves the shown list and forgets its mouse and capture
// controls.
void TCustomForm::CloseWindow() {
  auto& shown = Screen->FShownForms;
  shown.erase(std::remove(shown.begin(), shown.end(), this), shown.end());
  FCaptureControl = nullptr;
  FMouseControl = nullptr;
  if (FWindow == nullptr) return;
  // FWindow becomes null before any control is told, so a handler that comes back here or into
  // MakeOwnWindow finds the form already closed and returns early.
  TWindow* w = std::exchange(FWindow, nullptr);
  // The controls' own windows go first: their controls hear of it while the windows still exist,
  // so that whatever draws on them can let go of them.
  std::vector<TWinControl*> owning = std::move(FOwnWindowControls);
  FOwnWindowControls.clear();
  std::vector<gdi::TNativeWindow*> windows;
  for (TWinControl* c : owning) {
    // Both links are cut before OwnWindowChanged runs, so the control sees that it has no window.
    // The native handles wait in a separate list until each control has let go.
    windows.push_back(std::exchange(c->FOwnWindow, nullptr));
    c->FOwnWindowForm = nullptr;
  }
  for (TWinControl* c : owning) c->OwnWindowChanged();
  for (gdi::TNativeWindow* n : windows) FWindowBackend->DestroyControlWindow(n);
  // The form's window goes after its child windows, and the backend pointer is cleared last
  // because the destroy calls need it.
  FWindowBackend->DestroyWindow(w);
  FWindowBackend = nullptr;
}

// The control's client area in the form's coordinates, which is how the backend places a control's
// window inside the form's window.
static TRect OwnWindowBounds(const TWinControl* Control) {
  const TPoint o = Control->ClientToForm({0, 0});
  return Bounds(o.X, o.Y, Control->GetClientWidth(), Control->GetClientHeight());
}

// Does nothing while the form has no window or when the control already has one. If the backend
// returns null the control stays unlisted, so the list holds only controls with a real window.
void TCustomForm::MakeOwnWindow(TWinControl* Control) {
  if (FWindow == nullptr || Control->FOwnWindow != nullptr) return;
  gdi::TNativeWindow* n = FWindowBackend->CreateControlWindow(FWindow, OwnWindowBounds(Control));
  if (n == nullptr) return;
  Control->FOwnWindow = n;
  Control->FOwnWindowForm = this;
  FOwnWindowControls.push_back(Control);
  // The last argument is false when clipping by the parents leaves nothing of the control to see.
  FWindowBackend->SetControlWindowBounds(n, OwnWindowBounds(Control), !IsRectEmpty(Control->FormClipRect()));
}

// Gives up one control's window without calling OwnWindowChanged. Membership in the list decides:
// after CloseWindow or a move to another form the control is no longer in it, and the call does
// nothing.
void TCustomForm::DropOwnWindow(TWinControl* Control) {
  auto it = std::find(FOwnWindowControls.begin(), FOwnWindowControls.end(), Control);
  if (it == FOwnWindowControls.end()) return;
  FOwnWindowControls.erase(it);
  gdi::TNativeWindow* n = std::exchange(Control->FOwnWindow, nullptr);
  Control->FOwnWindowForm = nullptr;
  if (n != nullptr && FWindowBackend != nullptr) FWindowBackend->DestroyControlWindow(n);
}

// Brings the controls' windows in line with the layout. PaintPending and both forms of Present
// call it before showing pixels, so these windows have the right place when the picture arrives.
void TCustomForm::SyncOwnWindows() {
  if (FWindow == nullptr) return;
  // Iterates over a copy, because the body erases controls that have left the form from the real
  // list.
  for (TWinControl* c : std::vector<TWinControl*>(FOwnWindowControls)) {
    if (GetParentForm(c) != this) {
      // Moved to another form: it hears of it while the window still exists (its window on the
      // other form comes with its next wish there).
      FOwnWindowControls.erase(std::find(FOwnWindowControls.begin(), FOwnWindowControls.end(), c));
      gdi::TNativeWindow* n = std::exchange(c->FOwnWindow, nullptr);
      c->FOwnWindowForm = nullptr;
      c->OwnWindowChanged();
      FWindowBackend->DestroyControlWindow(n);
      continue;
    }
    FWindowBackend->SetControlWindowBounds(c->FOwnWindow, OwnWindowBounds(c), !IsRectEmpty(c->FormClipRect()));
  }
}

void TCustomForm::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // Negative sizes are compared as zero, so asking for a width of -5 on a form of width 0 does not
  // count as a resize.
  const bool resized = std::max(AWidth, 0) != GetWidth() || std::max(AHeight, 0) != GetHeight();
  const bool moved = ALeft != GetLeft() || ATop != GetTop();
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (resized) {
    FSurface.SetSize(GetClientWidth(), GetClientHeight());
    // The old invalid region belongs to the former size. It is dropped and the new client area is
    // invalidated whole.
    FInvalid.Clear();
    InvalidateFormRect(GetClientRect());
  }
  // FFromWindow is set while the window itself reports a change. Sending the bounds back to the
  // backend then would echo the change to its source.
  if ((resized || moved) && FWindow != nullptr && !FFromWindow)
    FWindowBackend->SetWindowBounds(FWindow, Bounds(GetLeft(), GetTop(), GetClientWidth(), GetClientHeight()));
}

void TCustomForm::SetText(const std::string& Value) {
  TWinControl::SetText(Value);
  if (FWindow != nullptr) FWindowBackend->SetWindowTitle(FWindow, Value);
}

// Entry point for repainting. The rectangle is in form client coordinates, is cut to the client
// area, and joins the pending region; a hidden form or an empty result queues nothing.
void TCustomForm::InvalidateFormRect(const TRect& Rect) {
  if (!GetVisible()) return;
  const TRect r = IntersectRect(Rect, GetClientRect());
  if (IsRectEmpty(r)) return;
  FInvalid.Union(r);
  SchedulePaint();
}

// Keeps at most one paint in the queue, so many invalidations before the main loop runs end in one
// PaintPending. If posting fails the flag is cleared again, so a later invalidation can retry.
void TCustomForm::SchedulePaint() {
  if (FPaintQueued) return;
  FPaintQueued = true;
  std::weak_ptr<bool> alive = FAlive;
  if (!win::mainloop::Post(this, [this, alive] {
        const auto a = alive.lock();
        if (!a || !*a) return;
        // Cleared before painting, so a control that invalidates itself while being painted can
        // queue the next paint.
        FPaintQueued = false;
        PaintPending();
      }))
    FPaintQueued = false;
}

void TCustomForm::PaintPending() {
  if (FInvalid.Empty() || !GetVisible()) return;
  if (FSurface.GetWidth() != GetClientWidth() || FSurface.GetHeight() != GetClientHeight())
    FSurface.SetSize(GetClientWidth(), GetClientHeight());
  // The region is taken out first. Whatever is invalidated during PaintTree collects in the
  // emptied FInvalid and waits for the next paint.
  gdi::TRegion area = std::move(FInvalid);
  FInvalid.Clear();
  SyncOwnWindows();
  PaintTree(this, area);
  // One rectangle is shown, the box around the painted region. Unpainted parts inside it still
  // hold their earlier pixels on the surface.
  if (FWindow != nullptr) FWindowBackend->Present(FWindow, FSurface.Surface(), area.Box());
}

// Shows the surface as it stands, without painting controls first or touching the pending region.
void TCustomForm::Present() {
  SyncOwnWindows();
  if (FWindow != nullptr) FWindowBackend->Present(FWindow, FSurface.Surface(), GetClientRect());
}

void TCustomForm::Present(const TRect& Rect) {
  SyncOwnWindows();
  const TRect r = IntersectRect(Rect, GetClientRect());
  if (FWindow != nullptr && !IsRectEmpty(r)) FWindowBackend->Present(FWindow, FSurface.Surface(), r);
}

// Paints Control and its children where they meet Area, which is in form coordinates. The control
// comes first, then its graphic children, then its windowed ones, so later painting covers
// earlier.
void TCustomForm::PaintTree(TControl* Control, const gdi::TRegion& Area) {
  if (!Control->GetVisible()) return;
  const TRect clip = Control->FormClipRect();
  if (IsRectEmpty(clip)) return;
  gdi::TRegion own = Area;
  own.Intersect(clip);
  if (own.Empty()) return;
  auto* win = dynamic_cast<TWinControl*>(Control);
  // Two regions are kept: self is what this control may draw on, own is what its children may draw
  // on. Passing self down would leave the windowed children unpainted, since their areas are cut
  // out of it.
  gdi::TRegion self = own;
  if (win != nullptr) {
    // The control's own painting leaves out its windowed children (they paint themselves).
    for (int32_t i = 0; i < win->GetControlCount(); ++i) {
      TControl* c = win->GetControl(i);
      if (c->GetVisible() && dynamic_cast<TWinControl*>(c) != nullptr) self.Subtract(c->FormClipRect());
    }
  }
  if (!self.Empty()) {
    TCanvas canvas;
    canvas.SetSurface(FSurface.Surface());
    if (win != nullptr) canvas.SetNativeWindow(win->GetOwnWindow());
    const TPoint origin = Control->ClientToForm({0, 0});
    canvas.SetOrigin(origin);
    canvas.SetDeviceLimit(clip);
    // The device limit is in form coordinates, but the clip region must be in the control's own.
    // With an origin of 100,40 a form rectangle starting at 110,50 becomes one starting at 10,10.
    gdi::TRegion local = self;
    local.Offset(-origin.X, -origin.Y);
    canvas.SelectClipRegion(&local);
    canvas.Font()->Assign(Control->GetFont());
    Control->PaintControl(&canvas);
  }
  if (win == nullptr) return;
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t i = 0; i < win->GetControlCount(); ++i) {
      TControl* c = win->GetControl(i);
      if ((dynamic_cast<TWinControl*>(c) != nullptr) == (pass == 1)) PaintTree(c, own);
    }
}

// OnCloseQuery may refuse, then OnClose may choose another action or caNone.
void TCustomForm::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  // A modal form is not hidden here. Setting a result ends the loop in ShowModal, which hides it;
  // a result already chosen by a handler is kept, and caFree does not delete the form.
  if (FModal) {
    if (FModalResult == mrNone) FModalResult = mrCancel;
    return;
  }
  Hide();
  if (action == caFree) {
    // Deletion is posted, because Close may be running inside one of this form's own event
    // handlers. The alive flag covers a form destroyed by other means before the call runs.
    std::weak_ptr<bool> alive = FAlive;
    win::mainloop::Post(this, [this, alive] {
      const auto a = alive.lock();
      if (a && *a) delete this;
    });
  }
}

// Moves the focus inside the form; null clears it. A control of another form, or one that cannot
// take focus, raises an exception before anything changes.
void TCustomForm::SetActiveControl(TWinControl* Value) {
  if (Value == FActiveControl) return;
  if (Value != nullptr && (GetParentForm(Value) != this || !Value->CanFocus()))
    throw EInvalidOperation("Cannot focus a disabled or invisible window");
  TWinControl* old = std::exchange(FActiveControl, Value);
  if (old != nullptr) old->Perform(WM_KILLFOCUS, reinterpret_cast<win::WPARAM>(Value), 0);
  // The WM_KILLFOCUS handler may have moved the focus again. The second test keeps WM_SETFOCUS
  // from reaching a control that is no longer active.
  if (Value != nullptr && FActiveControl == Value) Value->Perform(WM_SETFOCUS, reinterpret_cast<win::WPARAM>(old), 0);
}

void TCustomForm::SelectNext(bool Forward) {
  // Every focusable control of the form in tab order (depth first).
  std::vector<TWinControl*> order;
  std::function<void(TWinControl*)> walk = [&](TWinControl* p) {
    for (TWinControl* c : p->GetTabList()) {
      if (c->GetTabStop() && c->CanFocus()) order.push_back(c);
      walk(c);
    }
  };
  walk(this);
  if (order.empty()) return;
  auto it = std::find(order.begin(), order.end(), FActiveControl);
  size_t next = 0;
  if (it != order.end()) {
    const size_t at = static_cast<size_t>(it - order.begin());
    // Wraps at both ends. Among three controls, going back from index 0 gives (0 + 3 - 1) % 3 = 2;
    // adding the size first keeps the unsigned value from going below zero.
    next = Forward ? (at + 1) % order.size() : (at + order.size() - 1) % order.size();
  } else if (!Forward) {
    next = order.size() - 1;
  }
  SetActiveControl(order[next]);
}

// Takes form client coordinates. Outside the client area the result is null; inside it, a spot
// without a child gives the form itself.
TControl* TCustomForm::ControlAt(int32_t X, int32_t Y) const {
  if (!PtInRect(GetClientRect(), {X, Y})) return nullptr;
  return ControlAtIn(const_cast<TCustomForm*>(this), X, Y);
}

// Sends leave to the old control and enter to the new one, unless the leave handler has changed
// the hovered control meanwhile. The cursor is checked even when the control is the same, which
// TScreen::SetCursor uses to refresh it.
void TCustomForm::SetMouseControl(TControl* Control) {
  if (Control != FMouseControl) {
    TControl* old = std::exchange(FMouseControl, Control);
    if (old != nullptr) old->Perform(CM_MOUSELEAVE, 0, reinterpret_cast<win::LPARAM>(old));
    if (Control != nullptr && FMouseControl == Control) Control->Perform(CM_MOUSEENTER, 0, reinterpret_cast<win::LPARAM>(Control));
  }
  if (FWindow != nullptr) {
    const TCursor cursor = Screen->CursorFor(FMouseControl != nullptr ? FMouseControl : this);
    if (cursor != FWindow->Cursor) FWindowBackend->SetWindowCursor(FWindow, cursor);
  }
}

// Clears each pointer to Control or to anything inside it, since its children go along with it. No
// leave or focus message is sent to the departing control.
void TCustomForm::ControlGoing(TControl* Control) {
  if (Inside(FMouseControl, Control)) FMouseControl = nullptr;
  if (Inside(FCaptureControl, Control)) FCaptureControl = nullptr;
  if (Inside(FDispatchTarget, Control)) FDispatchTarget = nullptr;
  if (Inside(FActiveControl, Control)) FActiveControl = nullptr;
}

TPoint TCustomForm::LocalPoint(const TControl* Control, int32_t X, int32_t Y) const {
  const TPoint o = Control->ClientToForm({0, 0});
  return {X - o.X, Y - o.Y};
}

// A captured control gets the press wherever the pointer is. Hover and focus are settled first, so
// the control's MouseDown already runs with the focus in place.
void TCustomForm::DispatchMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TControl* target = FCaptureControl != nullptr ? FCaptureControl : ControlAt(X, Y);
  if (target == nullptr) return;
  SetMouseControl(target);
  if (auto* w = dynamic_cast<TWinControl*>(target); w != nullptr && w != this && w->GetTabStop() && w->CanFocus())
    SetActiveControl(w);
  // The first button pressed owns the capture. Pressing a second one changes neither the control
  // nor the button whose release ends it.
  if (target->GetControlStyle().Contains(csCaptureMouse) && FCaptureControl == nullptr) {
    FCaptureControl = target;
    FCaptureButton = Button;
  }
  // Indexed by the button's value, so the order must follow TMouseButton. It adds the pressed
  // button to the shift state the control sees.
  static constexpr TShiftStateItem buttons[] = {ssLeft, ssRight, ssMiddle};
  FDispatchTarget = target;
  const TPoint p = LocalPoint(target, X, Y);
  target->MouseDown(Button, Shift + buttons[Button], p.X, p.Y);
  FDispatchTarget = nullptr;
}

void TCustomForm::DispatchMouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  // During a capture the hovered control is left alone, and the point passed on may lie outside
  // the target, even at negative coordinates.
  TControl* target = FCaptureControl;
  if (target == nullptr) {
    target = ControlAt(X, Y);
    SetMouseControl(target);
  }
  if (target == nullptr) return;
  const TPoint p = LocalPoint(target, X, Y);
  target->MouseMove(Shift, p.X, p.Y);
}

void TCustomForm::DispatchMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TControl* target = FCaptureControl != nullptr ? FCaptureControl : ControlAt(X, Y);
  // Capture ends before MouseUp runs, but target was picked beforehand and still receives this
  // release.
  if (FCaptureControl != nullptr && Button == FCaptureButton) FCaptureControl = nullptr;
  if (target == nullptr) return;
  FDispatchTarget = target;
  const TPoint p = LocalPoint(target, X, Y);
  target->MouseUp(Button, Shift, p.X, p.Y);
  // ControlGoing clears FDispatchTarget when MouseUp removes the control, and then no click
  // follows. Releasing a captured control with the pointer elsewhere gives no click either,
  // because ControlAt finds something else.
  if (FDispatchTarget == target && Button == mbLeft && target->GetControlStyle().Contains(csClickEvents) &&
      ControlAt(X, Y) == target && target != this)
    target->Click();
  FDispatchTarget = nullptr;
  SetMouseControl(ControlAt(X, Y));
}

void TCustomForm::DispatchMouseLeave() {
  if (FCaptureControl == nullptr) SetMouseControl(nullptr);
}

namespace {

// Depth-first search for the first default or cancel button that is showing and enabled along its
// parents. A null result lets the key go on to the focused control.
TButton* FindButton(TWinControl* Parent, bool Default) {
  for (int32_t i = 0; i < Parent->GetControlCount(); ++i) {
    TControl* c = Parent->GetControl(i);
    if (auto* b = dynamic_cast<TButton*>(c)) {
      if ((Default ? b->GetDefault() : b->GetCancel()) && b->IsShowing() && b->IsEnabledChain()) return b;
    } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
      if (TButton* found = FindButton(w, Default)) return found;
    }
  }
  return nullptr;
}

}  // namespace

// The form's own keys are tried before the control's KeyDown. The target's answer to WM_GETDLGCODE
// says which of Tab, Return, Escape and arrows it wants for itself.
void TCustomForm::DispatchKeyDown(uint16_t Key, TShiftState Shift) {
  TWinControl* target = FActiveControl != nullptr ? FActiveControl : this;
  const auto code = static_cast<uint32_t>(target->Perform(WM_GETDLGCODE, 0, 0));
  if (Key == VK_TAB && (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) == 0) {
    SelectNext(!Shift.Contains(ssShift));
    return;
  }
  if ((Key == VK_RETURN || Key == VK_ESCAPE) && (code & DLGC_WANTALLKEYS) == 0) {
    TButton* button = nullptr;
    if (Key == VK_RETURN) {
      // A focused button answers Return itself, ahead of the form's default button.
      button = dynamic_cast<TButton*>(FActiveControl);
      if (button == nullptr) button = FindButton(this, true);
    } else {
      button = FindButton(this, false);
    }
    if (button != nullptr) {
      button->Click();
      return;
    }
  }
  // The key codes run left, up, right, down, so one range test covers the four; right and down go
  // forward. With no active control the arrows reach the form's KeyDown.
  if (Key >= VK_LEFT && Key <= VK_DOWN && (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) == 0 && target != this) {
    SelectNext(Key == VK_RIGHT || Key == VK_DOWN);
    return;
  }
  uint16_t key = Key;
  target->KeyDown(key, Shift);
}

void TCustomForm::DispatchKeyUp(uint16_t Key, TShiftState Shift) {
  TWinControl* target = FActiveControl != nullptr ? FActiveControl : this;
  uint16_t key = Key;
  target->KeyUp(key, Shift);
}

void TCustomForm::DispatchChar(char32_t Key) {
  TWinControl* target = FActiveControl != nullptr ? FActiveControl : this;
  char32_t key = Key;
  target->KeyPress(key);
}

// Called when the window reports a new size. The flag is reset on an exception too, or later
// SetBounds calls would stop reaching the window.
void TCustomForm::DispatchResize(int32_t ClientWidth, int32_t ClientHeight) {
  FFromWindow = true;
  try {
    SetBounds(GetLeft(), GetTop(), ClientWidth, ClientHeight);
  } catch (...) {
    FFromWindow = false;
    throw;
  }
  FFromWindow = false;
  if (FWindow != nullptr) FWindow->Bounds = Bounds(GetLeft(), GetTop(), GetClientWidth(), GetClientHeight());
}

// The base SetBounds is enough, because a move changes neither the surface nor the window that
// reported it.
void TCustomForm::DispatchMove(int32_t ScreenLeft, int32_t ScreenTop) {
  FFromWindow = true;
  TWinControl::SetBounds(ScreenLeft, ScreenTop, GetWidth(), GetHeight());
  FFromWindow = false;
}

void TCustomForm::DispatchActivate(bool Active) {
  FActive = Active;
  if (FActiveControl != nullptr) FActiveControl->Invalidate();
}

// Runs the form until it has a result, then hides it; the object stays alive and belongs to the
// caller. A hook, if set, replaces the loop and must set FModalResult itself, otherwise the result
// is mrCancel.
TModalResult TCustomForm::ShowModal() {
  if (!IsMainThread()) throw EInvalidOperation("A form can be shown modally only from the main thread");
  if (FModal) throw EInvalidOperation("Cannot make a visible window modal");
  FModalResult = mrNone;
  FModal = true;
  SetVisible(true);
  Screen->FModalForms.push_back(this);
  // Shared by the normal end and both exception paths, so the form leaves the modal list and can
  // be shown modally again.
  const auto close = [this] {
    auto& forms = Screen->FModalForms;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    SetVisible(false);
    FModal = false;
  };
  if (TModalHook hook = CurrentModalHook()) {
    try {
      hook(this);
    } catch (...) {
      close();
      throw;
    }
  } else {
    // The modal loop: the main thread is serviced until a handler or a queued call sets the
    // result, or the application ends.
    try {
      ServiceMainThreadUntil(
          [this] { return FModalResult != mrNone || (Application != nullptr && Application->Terminated()); },
          win::INFINITE);
    } catch (...) {
      close();
      throw;
    }
  }
  close();
  // Reached without a result when the application terminates or a hook returns without choosing
  // one.
  if (FModalResult == mrNone) FModalResult = mrCancel;
  return FModalResult;
}

// Returns the former hook, so a caller can put it back later.
TModalHook SetModalHook(TModalHook Hook) {
  std::lock_guard<std::mutex> lock(gModalHookLock);
  return std::exchange(gModalHook, std::move(Hook));
}

// Goes by the topmost ancestor. A form without a parent is its own parent form, and a control
// whose topmost parent is not a form gives null.
TCustomForm* GetParentForm(TControl* Control) {
  if (Control == nullptr) return nullptr;
  TControl* top = Control;
  while (top->GetParent() != nullptr) top = top->GetParent();
  return dynamic_cast<TCustomForm*>(top);
}

TScreen::TScreen() = default;
TScreen::~TScreen() = default;

// Reads the font families on first use; the screen keeps ownership of the list. The exception is
// caught inside the call, so a failed read counts as done and is not repeated.
TStrings* TScreen::GetFonts() {
  std::call_once(FFontsRead, [this] {
    auto fonts = std::make_unique<TStringList>();
    try {
      for (const std::string& family : gdi::FontFamilies()) fonts->Add(family);
    } catch (const std::exception&) {
      // No font configuration: the list stays empty.
    }
    fonts->SetSorted(true);
    FFonts = std::move(fonts);
  });
  return FFonts.get();
}

}  // namespace vcl

namespace vcl {

// Reports one monitor when the backend lists none, matching the rectangle GetMonitorRect gives in
// that case.
int32_t TScreen::GetMonitorCount() {
  const auto m = WindowBackend()->Monitors();
  return m.empty() ? 1 : static_cast<int32_t>(m.size());
}

TRect TScreen::GetMonitorRect(int32_t Index) {
  const auto m = WindowBackend()->Monitors();
  if (m.empty()) return {0, 0, 1920, 1080};
  if (Index < 0 || Index >= static_cast<int32_t>(m.size())) TList::Error("List index out of bounds (%d)", Index);
  return m[static_cast<size_t>(Index)];
}

int32_t TScreen::GetPixelsPerInch() const { return ScreenPixelsPerInch(); }
void TScreen::SetPixelsPerInch(int32_t Value) { SetScreenPixelsPerInch(Value); }

void TScreen::SetCursor(TCursor Value) {
  FCursor = Value;
  // Passing each form its present mouse control sends no enter or leave messages and just
  // refreshes the cursor.
  for (TCustomForm* f : FShownForms) f->SetMouseControl(f->GetMouseControl());
}

void TScreen::SetCursorImage(TCursor Id, TCursorImage Image) {
  // The sides are limited to 256 and both arrays must hold Width times Height entries, so 32 by 32
  // needs 1024 in each.
  if (Image.Width <= 0 || Image.Height <= 0 || Image.Width > 256 || Image.Height > 256 ||
      Image.Image.size() != static_cast<size_t>(Image.Width) * static_cast<size_t>(Image.Height) ||
      Image.Mask.size() != Image.Image.size())
    throw EInvalidOperation("Invalid cursor image");
  for (auto& c : FCursors)
    if (c.first == Id) {
      c.second = std::move(Image);
      return;
    }
  FCursors.emplace_back(Id, std::move(Image));
}

// The pointer leads into the screen's own list. It should not be kept across SetCursorImage, which
// may replace that entry.
const TScreen::TCursorImage* TScreen::GetCursorImage(TCursor Id) const {
  for (const auto& c : FCursors)
    if (c.first == Id) return &c.second;
  return nullptr;
}

// A screen cursor other than crDefault wins over the controls. Otherwise the nearest control up
// the parent chain with its own cursor decides.
TCursor TScreen::CursorFor(const TControl* Control) const {
  if (FCursor != crDefault) return FCursor;
  for (const TControl* c = Control; c != nullptr; c = c->GetParent())
    if (c->GetCursor() != crDefault) return c->GetCursor();
  return crDefault;
}

int32_t TApplication::MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) {
  if (!IsMainThread()) throw EInvalidOperation("A message box can be shown only from the main thread");
  struct TChoice {
    const char* Label;
    int32_t Id;
  };
  std::vector<TChoice> choices;
  int32_t cancelId = IDCANCEL;
  // The low four bits choose the button set. cancelId is what a closed box returns: IDNO for
  // Yes/No, which has no Cancel button, and IDOK for a lone OK.
  switch (Flags & 0x0F) {
    case MB_OKCANCEL: choices = {{"OK", IDOK}, {"Cancel", IDCANCEL}}; break;
    case MB_YESNOCANCEL: choices = {{"&Yes", IDYES}, {"&No", IDNO}, {"Cancel", IDCANCEL}}; break;
    case MB_YESNO: choices = {{"&Yes", IDYES}, {"&No", IDNO}}; cancelId = IDNO; break;
    case MB_RETRYCANCEL: choices = {{"&Retry", IDRETRY}, {"Cancel", IDCANCEL}}; break;
    default: choices = {{"OK", IDOK}}; cancelId = IDOK; break;
  }
  size_t def = (Flags & MB_DEFBUTTON3) ? 2 : ((Flags & MB_DEFBUTTON2) ? 1 : 0);
  // Asking for the third button in a two-button box falls back to the first.
  if (def >= choices.size()) def = 0;
  // With no display and no hook nobody could answer, so the text goes to stderr and the default
  // choice is returned at once.
  if (WindowBackend()->Headless() && !CurrentModalHook()) {
    std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
    return choices[def].Id;
  }
  TForm form(nullptr);
  form.SetCaption(Caption);
  form.SetBorderStyle(bsDialog);
  form.SetPosition(poScreenCenter);
  const int32_t buttonW = 80, gap = 8;
  // Three buttons need 3 * 88 + 16 = 280, exactly the minimum. Two buttons start at 280 - 176 =
  // 104 and leave a gap of 8 at the right edge.
  const int32_t width = std::max<int32_t>(280, static_cast<int32_t>(choices.size()) * (buttonW + gap) + 2 * gap);
  form.SetBounds(0, 0, width, 120);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetBounds(16, 16, width - 32, 48);
  label->SetCaption(Text);
  int32_t x = width - static_cast<int32_t>(choices.size()) * (buttonW + gap);
  for (size_t i = 0; i < choices.size(); ++i) {
    auto* b = new TButton(&form);
    b->SetParent(&form);
    b->SetBounds(x, 120 - 36, buttonW, 26);
    b->SetCaption(choices[i].Label);
    // Each button's result is 100 plus its index, mapped back after ShowModal: 101 in a Yes/No box
    // gives IDNO. A result outside that range, such as mrCancel from closing the form, gives
    // cancelId.
    b->SetModalResult(100 + static_cast<int32_t>(i));
    b->SetDefault(i == def);
    b->SetCancel(choices[i].Id == cancelId);
    x += buttonW + gap;
  }
  const TModalResult r = form.ShowModal();
  if (r >= 100 && r < 100 + static_cast<int32_t>(choices.size())) return choices[static_cast<size_t>(r - 100)].Id;
  return cancelId;
}

}  // namespace vcl
