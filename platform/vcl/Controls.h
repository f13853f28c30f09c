#pragma once
// Controls: the pieces a form is made of. A control has an owner (a component, which deletes it)
// and a parent (the windowed control it sits in, which lists it); its bounds are relative to the
// parent's client area. Windowed controls (TWinControl) hold other controls and keep their
// windowed children in a tab order; graphic controls (TGraphicControl) hold nothing.
//
// Only a top-level form owns a surface (a 32-bit bitmap) and a window of the window system (see
// platform/vcl/WindowSystem.h); its controls paint into that surface, each clipped to its own
// area and its parents'. Painting happens on the main thread from the loop: Invalidate marks an
// area of the form to paint, the form paints it at its next servicing (or at once by Update and
// Repaint) and hands the painted area to its window. Input from the window system (or injected by
// tests through the form's Dispatch calls) arrives as the mouse and key virtuals and the messages
// below. Controls are for the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Set.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

namespace vcl {

// How a modal form was closed: the value its ModalResult had (mrNone: still open).
using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;

class TWinControl;
class TCustomForm;

// ---- Messages the controls handle ----
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr uint32_t WM_GETDLGCODE = 0x0087;
inline constexpr uint32_t CM_BASE = 0xB000;
inline constexpr uint32_t CM_FONTCHANGED = CM_BASE + 2;
inline constexpr uint32_t CM_COLORCHANGED = CM_BASE + 3;
inline constexpr uint32_t CM_PARENTCOLORCHANGED = CM_BASE + 9;
inline constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
inline constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;
// WM_SIZE's WParam.
inline constexpr uint32_t SIZE_RESTORED = 0;
// WM_GETDLGCODE answers: which keys the control wants for itself instead of the form.
inline constexpr uint32_t DLGC_WANTARROWS = 0x0001;
inline constexpr uint32_t DLGC_WANTTAB = 0x0002;
inline constexpr uint32_t DLGC_WANTALLKEYS = 0x0004;
inline constexpr uint32_t DLGC_WANTCHARS = 0x0080;

// Virtual key codes the controls use.
inline constexpr uint16_t VK_BACK = 0x08;
inline constexpr uint16_t VK_TAB = 0x09;
inline constexpr uint16_t VK_RETURN = 0x0D;
inline constexpr uint16_t VK_SHIFT = 0x10;
inline constexpr uint16_t VK_CONTROL = 0x11;
inline constexpr uint16_t VK_MENU = 0x12;
inline constexpr uint16_t VK_ESCAPE = 0x1B;
inline constexpr uint16_t VK_SPACE = 0x20;
inline constexpr uint16_t VK_PRIOR = 0x21;
inline constexpr uint16_t VK_NEXT = 0x22;
inline constexpr uint16_t VK_END = 0x23;
inline constexpr uint16_t VK_HOME = 0x24;
inline constexpr uint16_t VK_LEFT = 0x25;
inline constexpr uint16_t VK_UP = 0x26;
inline constexpr uint16_t VK_RIGHT = 0x27;
inline constexpr uint16_t VK_DOWN = 0x28;
inline constexpr uint16_t VK_DELETE = 0x2E;
inline constexpr uint16_t VK_F1 = 0x70;

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum TShiftStateItem : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem, 7>;

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind, 4>;

enum TControlStyleItem : uint8_t { csAcceptsControls, csCaptureMouse, csClickEvents, csOpaque, csDoubleClicks };
using TControlStyle = TSet<TControlStyleItem, 5>;

// Cursors: the standard ones below, and the custom ones an application puts into Screen's table
// (positive ids).
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crHandPoint = -21;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  // Leaves the parent.
  ~TControl() override;

  TWinControl* GetParent() const { return FParent; }
  // Moves the control into Value's list (nullptr: out of any); a windowed control joins the end of
  // the new parent's tab order. With ParentFont the control takes the parent's font.
  virtual void SetParent(TWinControl* Value);

  int32_t GetLeft() const { return FLeft; }
  int32_t GetTop() const { return FTop; }
  int32_t GetWidth() const { return FWidth; }
  int32_t GetHeight() const { return FHeight; }
  void SetLeft(int32_t Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  void SetTop(int32_t Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
  void SetWidth(int32_t Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(int32_t Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  // Negative sizes become 0. A windowed control whose size changed gets WM_SIZE and lays out its
  // children again (Align, Anchors); the old and new areas are repainted.
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  TRect GetBoundsRect() const { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
  void SetBoundsRect(const TRect& R) { SetBounds(R.Left, R.Top, R.Width(), R.Height()); }
  // The client area: (0, 0, ClientWidth, ClientHeight) in the control's own coordinates.
  virtual int32_t GetClientWidth() const { return FWidth; }
  virtual int32_t GetClientHeight() const { return FHeight; }
  void SetClientWidth(int32_t Value) { SetWidth(Value + FWidth - GetClientWidth()); }
  void SetClientHeight(int32_t Value) { SetHeight(Value + FHeight - GetClientHeight()); }
  TRect GetClientRect() const { return {0, 0, GetClientWidth(), GetClientHeight()}; }
  // Where the client area's (0, 0) lies in the control's own bounds (the frame of a form).
  virtual TPoint GetClientOrigin() const { return {0, 0}; }
  // Client coordinates to the screen's and back (the form's window place on the screen).
  TPoint ClientToScreen(const TPoint& P) const;
  TPoint ScreenToClient(const TPoint& P) const;
  // The control's client point in the client coordinates of its top-level form.
  TPoint ClientToForm(const TPoint& P) const;

  TAlign GetAlign() const { return FAlign; }
  void SetAlign(TAlign Value);
  // Sides of the parent the control keeps its distance to when the parent is resized (both
  // opposite sides: it stretches). [akLeft, akTop] by default.
  TAnchors GetAnchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value);

  // The background colour (clBtnFace unless set). While ParentColor is set it follows the parent.
  TColor GetColor() const { return FColor; }
  void SetColor(TColor Value);
  bool GetParentColor() const { return FParentColor; }
  void SetParentColor(bool Value);

  TCursor GetCursor() const { return FCursor; }
  void SetCursor(TCursor Value);
  const std::string& GetHint() const { return FHint; }
  void SetHint(const std::string& Value) { FHint = Value; }
  bool GetShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value; }

  TControlStyle GetControlStyle() const { return FControlStyle; }
  void SetControlStyle(TControlStyle Value) { FControlStyle = Value; }

  // Visible and every parent visible, up to a top-level form.
  bool IsShowing() const;
  // Enabled and every parent enabled.
  bool IsEnabledChain() const;
  // The area of the form (its client coordinates) that the control covers, cut to its parents'
  // client areas; empty when it does not show.
  TRect FormClipRect() const;

  // ---- Painting ----
  // Marks the whole control to be painted at the next servicing of the main thread.
  virtual void Invalidate();
  // Marks Rect (client coordinates) to be painted; Erase: the background is erased first (always,
  // in this model: the erase message decides).
  void InvalidateRect(const TRect& Rect, bool Erase = true);
  // Paints what is marked now.
  virtual void Update();
  // Invalidate, then Update.
  virtual void Repaint();

  // ---- Messages ----
  // Sends a message to the control and returns its result.
  win::LRESULT Perform(uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam);
  // Dispatches a message to the handlers below; unknown ones to DefaultHandler.
  virtual void WndProc(win::TMessage& Message);
  virtual void DefaultHandler(win::TMessage& Message) { Message.Result = 0; }

  // The text the control shows (a form's title, a label's or button's caption, an edit's text).
  const std::string& GetCaption() const { return FText; }
  void SetCaption(const std::string& Value) { SetText(Value); }
  const std::string& GetText() const { return FText; }
  virtual void SetText(const std::string& Value);

  bool GetVisible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  bool GetEnabled() const { return FEnabled; }
  virtual void SetEnabled(bool Value);

  // The control's own font. A change made to it directly turns ParentFont off.
  TFont* GetFont() const { return FFont.get(); }
  void SetFont(TFont* Value);
  // While set, the font follows the parent's font.
  bool GetParentFont() const { return FParentFont; }
  void SetParentFont(bool Value);

  // What a click of the user does: OnClick when set.
  virtual void Click();
  std::function<void(TObject* Sender)> OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnResize;

  // ---- Input (from the form's dispatch; coordinates are the control's client coordinates) ----
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void DblClick();

 protected:
  // Message handlers (each called by WndProc for its message).
  virtual void CMMouseEnter(win::TMessage& Message);
  virtual void CMMouseLeave(win::TMessage& Message);
  virtual void CMParentColorChanged(win::TMessage& Message);
  virtual void CMColorChanged(win::TMessage& Message);
  // The control's size changed (after WM_SIZE for a windowed control): OnResize.
  virtual void Resize();
  // Paints the control on Canvas (a graphic control's Paint, a windowed control's messages);
  // called by the form with Canvas prepared for the control's client area.
  virtual void PaintControl(TCanvas* Canvas);

  // The parent's font has changed (or the control has a new parent).
  void ParentFontChanged();
  // The control's font has changed.
  virtual void FontChanged();

 private:
  friend class TWinControl;
  friend class TCustomForm;
  void ParentColorChanged();
  TWinControl* FParent = nullptr;
  TAlign FAlign = alNone;
  TAnchors FAnchors{akLeft, akTop};
  TColor FColor = clBtnFace;
  bool FParentColor = false;
  TCursor FCursor = crDefault;
  std::string FHint;
  bool FShowHint = false;
  TControlStyle FControlStyle{csCaptureMouse, csClickEvents, csDoubleClicks};
  // Distances kept for the anchors: right and bottom margins within the parent's client area.
  int32_t FAnchorRight = 0;
  int32_t FAnchorBottom = 0;
  int32_t FLeft = 0;
  int32_t FTop = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::string FText;
  bool FVisible = true;
  bool FEnabled = true;
  std::unique_ptr<TFont> FFont;
  bool FParentFont = true;
  bool FTakingParentFont = false;
};

// The canvas of a control: while the control paints it draws on the form's surface in the
// control's client coordinates, clipped to the area being painted. Outside painting it draws on the
// surface too (clipped to the control), and what it drew shows at the form's next presentation.
class TControlCanvas : public TCanvas {
 public:
  explicit TControlCanvas(TControl* Control) : FControl(Control) {}
  TControl* GetControl() const { return FControl; }
  // Points the canvas at the control's area of its form's surface (nothing when the control is not
  // on a form that has one). Painting calls it; drawing code may call it before drawing outside.
  void Prepare();
  // Draws on what DC draws on, locked, for the length of Paint (which runs the control's Paint).
  void PaintOn(gdi::HDC DC, const std::function<void()>& Paint);
  // The control's own window, whenever asked (it may come and go between uses of the canvas).
  gdi::TNativeWindow* NativeWindow() const override;

 private:
  TControl* FControl;
};

// A control that holds nothing and takes no input focus (labels, speed buttons, paint boxes). It
// paints with Paint on its Canvas.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* AOwner);
  ~TGraphicControl() override;
  TCanvas* GetCanvas();

 protected:
  virtual void Paint() {}
  void PaintControl(TCanvas* Canvas) override;

 private:
  std::unique_ptr<TControlCanvas> FCanvas;
};

// A control that holds other controls and can take part in the tab order.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  // Deletes the controls it still holds (whoever owns them), the last added first.
  ~TWinControl() override;

  void SetParent(TWinControl* Value) override;

  // The controls it holds, in the order they joined.
  int32_t GetControlCount() const { return static_cast<int32_t>(FControls.size()); }
  // EListError when out of range.
  TControl* GetControl(int32_t Index) const;

  // The control's place in its parent's tab order (0 first), -1 without a parent. A value set
  // without a parent is taken when the control joins one. Out of range (negative or past the end):
  // the last place.
  int32_t GetTabOrder() const;
  void SetTabOrder(int32_t Value);
  bool GetTabStop() const { return FTabStop; }
  void SetTabStop(bool Value) { FTabStop = Value; }
  // The windowed controls it holds, in tab order.
  std::vector<TWinControl*> GetTabList() const { return FTabList; }

  // ---- Focus ----
  // Showing, enabled, and on a form.
  virtual bool CanFocus() const;
  bool Focused() const;
  // Makes the control the focused one of its form (WM_KILLFOCUS to the one that had it, then
  // WM_SETFOCUS to this one). EInvalidOperation when it cannot take the focus.
  virtual void SetFocus();
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  std::function<void(TObject* Sender, char32_t& Key)> OnKeyPress;

  // ---- Keys (from the form's dispatch to the focused control) ----
  // Key set to 0 by a handler: the key is used up.
  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  virtual void KeyPress(char32_t& Key);

  // ---- Painting ----
  // Kept for code that sets it: every form paints into its own surface and presents it once per
  // pass, so painting never flickers whatever the value.
  bool GetDoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool Value) { FDoubleBuffered = Value; }
  // True while the control sits on a form whose surface exists.
  bool HandleAllocated() const;

  // ---- Own window ----
  // Asks for a window of the window system of the control's own, over its client area, made with
  // the visual OpenGL contexts draw on (False: the control shows through its form's window only).
  // The window exists while the wish holds and the control's form has a window; a wish made
  // while the form has one makes it at once. When the form's window comes or goes the wishing
  // controls hear OwnWindowChanged (the window is there, or already gone, by then).
  void SetWantsOwnWindow(bool Value);
  bool GetWantsOwnWindow() const { return FWantsOwnWindow; }
  gdi::TNativeWindow* GetOwnWindow() const { return FOwnWindow; }

  // Lays the children out again: Align first (top, bottom, left, right, then client), then the
  // anchors of the others against the client size the control had before (OldWidth, OldHeight).
  void AlignControls(int32_t OldWidth, int32_t OldHeight);

 protected:
  void FontChanged() override;
  void WndProc(win::TMessage& Message) override;
  // Message handlers. WM_PAINT: PaintWindow with the DC in WParam. WM_ERASEBKGND: fills the DC's
  // clip with Color and answers 1. WM_SIZE: Resize. WM_GETDLGCODE: 0 (the form keeps the arrows,
  // Tab, Enter and Escape). WM_SETFOCUS / WM_KILLFOCUS: DoEnter / DoExit and a repaint.
  virtual void WMPaint(win::TMessage& Message);
  virtual void WMEraseBkgnd(win::TMessage& Message);
  virtual void WMSize(win::TMessage& Message);
  virtual void WMGetDlgCode(win::TMessage& Message);
  virtual void WMSetFocus(win::TMessage& Message);
  virtual void WMKillFocus(win::TMessage& Message);
  virtual void DoEnter();
  virtual void DoExit();
  // Paints the control's own content on DC (nothing here; a custom control paints with Paint).
  virtual void PaintWindow(gdi::HDC DC);
  void PaintControl(TCanvas* Canvas) override;
  // The control's own window came or went with its form's window (see SetWantsOwnWindow).
  virtual void OwnWindowChanged() {}

 private:
  friend class TControl;
  friend class TCustomForm;
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);
  bool FDoubleBuffered = false;
  bool FWantsOwnWindow = false;
  gdi::TNativeWindow* FOwnWindow = nullptr;  // the form's back end owns it
  TCustomForm* FOwnWindowForm = nullptr;     // the form that made FOwnWindow

  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
  int32_t FPendingTabOrder = -1;
  bool FTabStop = false;
};

// A windowed control that paints itself with Paint on its Canvas (the base of the views).
// PaintWindow(DC) points the canvas at DC, locks it, calls Paint and unlocks it.
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* AOwner);
  ~TCustomControl() override;
  TCanvas* GetCanvas();

 protected:
  virtual void Paint();
  void PaintWindow(gdi::HDC DC) override;

 private:
  std::unique_ptr<TControlCanvas> FCanvas;
};

}  // namespace vcl
