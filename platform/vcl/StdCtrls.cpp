/*
 * Implements the painting and input of the label, edit, button and check box. Setters store a
 * changed value and call Invalidate, and the paint methods later draw from that state. Captions go
 * through DrawCaption and sunken or raised edges through DrawFrame3D, both of which change the
 * canvas's pen, brush or font. Key handlers call the inherited method first and then act on Key,
 * which is passed by reference, so a change made there counts.
 */
#include "platform/vcl/StdCtrls.h"

#include "platform/gdi/Gdi.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Utf8.h"

namespace vcl {

void DrawFrame3D(TCanvas* Canvas, const TRect& Rect, bool Raised) {
  if (Rect.Width() < 2 || Rect.Height() < 2) return;
  const TColor light = Raised ? clBtnHighlight : clBtnShadow;
  const TColor dark = Raised ? clBtnShadow : clBtnHighlight;
  Canvas->Pen()->SetStyle(psSolid);
  Canvas->Pen()->SetWidth(1);
  Canvas->Pen()->SetColor(light);
  Canvas->MoveTo(Rect.Left, Rect.Bottom - 1);
  Canvas->LineTo(Rect.Left, Rect.Top);
  Canvas->LineTo(Rect.Right - 1, Rect.Top);
  Canvas->Pen()->SetColor(dark);
  Canvas->LineTo(Rect.Right - 1, Rect.Bottom - 1);
  // Line ends are not drawn, as in GDI, so the last line aims one pixel beyond the left edge to
  // cover the corner. A 10 x 10 frame at 0, 0 runs 0,9 to 0,0 to 9,0 to 9,9 to -1,9.
  Canvas->LineTo(Rect.Left - 1, Rect.Bottom - 1);
}

namespace {

void DrawCaption(TCanvas* Canvas, TRect R, const std::string& Text, TFont* Font, uint32_t Format) {
  Canvas->Font()->Assign(Font);
  // A clear brush keeps the text from painting a box behind its letters; it is set back to solid
  // below for later fills.
  Canvas->Brush()->SetStyle(bsClear);
  std::string text = Text;
  gdi::DrawText(Canvas->Handle(), text, R, Format);
  Canvas->Brush()->SetStyle(bsSolid);
}

}  // namespace

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 65, 17);
  SetParentColor(true);
}

void TLabel::SetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Invalidate();
}

void TLabel::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  Invalidate();
}

void TLabel::SetFocusControl(TWinControl* Value) {
  if (Value == FFocusControl) return;
  // The old control is released before the new one is registered. The registration is what brings
  // the opRemove call to Notification when the control is destroyed.
  if (FFocusControl != nullptr) FFocusControl->RemoveFreeNotification(this);
  FFocusControl = Value;
  if (FFocusControl != nullptr) FFocusControl->FreeNotification(this);
}

void TLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  // Without this the label would keep a pointer to a destroyed control.
  if (Operation == opRemove && AComponent == FFocusControl) FFocusControl = nullptr;
}

void TLabel::Paint() {
  TCanvas* c = GetCanvas();
  // When transparent, nothing is filled, and what is already on the canvas shows through.
  if (!FTransparent) {
    c->Brush()->SetColor(GetColor());
    c->FillRect(GetClientRect());
  }
  uint32_t format = gdi::DT_WORDBREAK;
  if (FAlignment == taCenter) format |= gdi::DT_CENTER;
  if (FAlignment == taRightJustify) format |= gdi::DT_RIGHT;
  DrawCaption(c, GetClientRect(), GetCaption(), GetFont(), format);
}

// ---- TEdit ----

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  SetColor(clWindow);
  SetCursor(crIBeam);
}

void TEdit::SetPasswordChar(char32_t Value) {
  if (Value == FPasswordChar) return;
  FPasswordChar = Value;
  Invalidate();
}

// Asks for arrow keys and characters, which dialog navigation would otherwise handle.
void TEdit::WMGetDlgCode(win::TMessage& Message) { Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; }

void TEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  if (Key == VK_BACK && !GetText().empty()) {
    std::string text = GetText();
    // Steps back from the last byte to the start of its character: for "é" (C3 A9), end goes from
    // 1 to 0 and both bytes are erased.
    size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole UTF-8 character
    text.erase(end);
    SetText(text);
    if (OnChange) OnChange(this);
  }
}

void TEdit::KeyPress(char32_t& Key) {
  TWinControl::KeyPress(Key);
  // Control characters are not text; Backspace, which arrives here as 8, has its effect in
  // KeyDown.
  if (Key < 0x20 || Key == 0x7F) return;
  std::string text = GetText();
  AppendUtf8(text, Key);
  SetText(text);
  if (OnChange) OnChange(this);
}

void TEdit::PaintControl(TCanvas* Canvas) {
  Canvas->Brush()->SetColor(GetEnabled() ? GetColor() : clBtnFace);
  Canvas->FillRect(GetClientRect());
  DrawFrame3D(Canvas, GetClientRect(), false);
  std::string shown = GetText();
  if (FPasswordChar != 0) {
    std::string mask;
    size_t count = 0;
    // Counts characters, not bytes, by leaving out UTF-8 continuation bytes: "aé" has 3 bytes and
    // gives 2 mask characters.
    for (unsigned char ch : shown) count += (ch & 0xC0) != 0x80 ? 1 : 0;
    for (size_t i = 0; i < count; ++i) AppendUtf8(mask, FPasswordChar);
    shown = mask;
  }
  TRect r = GetClientRect();
  r.Left += 4;
  r.Right -= 2;
  // DT_NOPREFIX shows "&" as typed; button and check box captions leave it out, so there "&" marks
  // the access key.
  DrawCaption(Canvas, r, shown, GetFont(), gdi::DT_SINGLELINE | gdi::DT_VCENTER | gdi::DT_NOPREFIX);
}

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  SetBounds(0, 0, 75, 25);
}

void TButton::Click() {
  // Set before the inherited Click, so a click handler can still replace the form's result.
  if (FModalResult != mrNone)
    if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(FModalResult);
  TWinControl::Click();
}

void TButton::KeyUp(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyUp(Key, Shift);
  if (Key == VK_SPACE) Click();
}

void TButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    FPressed = true;
    Invalidate();
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The flag limits this to a release that follows a press on this button. It changes the look
  // only; Click is not called here.
  if (Button == mbLeft && FPressed) {
    FPressed = false;
    Invalidate();
  }
  TWinControl::MouseUp(Button, Shift, X, Y);
}

void TButton::PaintControl(TCanvas* Canvas) {
  const TRect r = GetClientRect();
  Canvas->Brush()->SetColor(GetColor());
  Canvas->FillRect(r);
  TRect face = r;
  if (FDefault || Focused()) {
    Canvas->Brush()->SetColor(clWindowFrame);
    Canvas->FrameRect(r);
    // The frame takes one pixel on each side, so the edge moves inwards: 75 x 25 leaves a face
    // from 1, 1 to 74, 24.
    face = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  }
  DrawFrame3D(Canvas, face, !FPressed);
  TRect text = face;
  if (FPressed) {
    text.Left += 1;
    text.Top += 1;
  }
  // Greying is done on a copy, so the control's own font keeps its colour.
  TFont font;
  font.Assign(GetFont());
  if (!IsEnabledChain()) font.SetColor(clGrayText);
  DrawCaption(Canvas, text, GetCaption(), &font, gdi::DT_SINGLELINE | gdi::DT_CENTER | gdi::DT_VCENTER);
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  SetBounds(0, 0, 97, 17);
}

void TCheckBox::SetChecked(bool Value) { SetState(Value ? cbChecked : cbUnchecked); }

void TCheckBox::SetState(TCheckBoxState Value) {
  if (Value == FState) return;
  FState = Value;
  Invalidate();
  // A change made from code also counts as a click. The qualified call avoids TCheckBox::Click,
  // which would toggle the state again; FClicking holds it back while Click itself changes the
  // state.
  if (!FClicking) TWinControl::Click();
}

void TCheckBox::Click() {
  // With the flag set, SetState only stores and repaints, and the single inherited Click comes at
  // the end. The flag is cleared on an exception too, or later changes from code would raise no
  // click.
  FClicking = true;
  try {
    // A grayed box becomes checked; clicking does not lead back to grayed.
    SetState(FState == cbChecked ? cbUnchecked : cbChecked);
  } catch (...) {
    FClicking = false;
    throw;
  }
  FClicking = false;
  TWinControl::Click();
}

void TCheckBox::KeyUp(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyUp(Key, Shift);
  if (Key == VK_SPACE) Click();
}

void TCheckBox::PaintControl(TCanvas* Canvas) {
  const TRect r = GetClientRect();
  Canvas->Brush()->SetColor(GetColor());
  Canvas->FillRect(r);
  const int32_t size = 13;
  // Centres the 13-pixel box: at the default height of 17 it starts at (17 - 13) / 2 = 2.
  const int32_t top = (r.Height() - size) / 2;
  const TRect box = Bounds(0, top, size, size);
  Canvas->Brush()->SetColor(IsEnabledChain() ? clWindow : clBtnFace);
  Canvas->FillRect(box);
  DrawFrame3D(Canvas, box, false);
  if (FState != cbUnchecked) {
    Canvas->Pen()->SetColor(FState == cbGrayed ? clGrayText : clWindowText);
    Canvas->Pen()->SetWidth(2);
    Canvas->MoveTo(box.Left + 3, box.Top + 6);
    Canvas->LineTo(box.Left + 5, box.Top + 9);
    Canvas->LineTo(box.Left + 10, box.Top + 3);
    // The pen belongs to the canvas, so its width is put back for whatever is drawn next.
    Canvas->Pen()->SetWidth(1);
  }
  TRect text = r;
  text.Left = size + 4;
  DrawCaption(Canvas, text, GetCaption(), GetFont(), gdi::DT_SINGLELINE | gdi::DT_VCENTER);
}

}  // namespace vcl
