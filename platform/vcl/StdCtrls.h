#pragma once
// The standard controls of dialogs: labels, one-line edits, push buttons and check boxes.

#include <cstdint>
#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {

// A line of text. Its caption's "&" marks the access key of FocusControl.
class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* AOwner);

  // Transparent (the default): the parent shows behind the text; otherwise Color fills the label.
  bool GetTransparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  TAlignment GetAlignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);

  // The control the label names (nullptr: none); cleared when that control goes.
  TWinControl* GetFocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* Value);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Paint() override;

 private:
  TWinControl* FFocusControl = nullptr;
  bool FTransparent = true;
  TAlignment FAlignment = taLeftJustify;
};

// A one-line text field (its text is GetText / SetText).
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* AOwner);

  // The character shown in place of each typed one (0: the text shows).
  char32_t GetPasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char32_t Value);
  TNotifyEvent OnChange;

  // Typed characters go to the end of the text; Backspace takes the last one away.
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char32_t& Key) override;

 protected:
  void WMGetDlgCode(win::TMessage& Message) override;
  void PaintControl(TCanvas* Canvas) override;

 private:
  char32_t FPasswordChar = 0;
};

// A push button. A click sets the modal result of the form it is on to its ModalResult (when that
// is not mrNone), then runs OnClick.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);

  // Enter presses the default button, Escape the cancel button.
  bool GetDefault() const { return FDefault; }
  void SetDefault(bool Value) { FDefault = Value; }
  bool GetCancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }

  void Click() override;
  // Space clicks the focused button when it is let go.
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  bool GetPressed() const { return FPressed; }

 protected:
  void PaintControl(TCanvas* Canvas) override;

 private:
  bool FPressed = false;
  bool FDefault = false;
  bool FCancel = false;
  TModalResult FModalResult = mrNone;
};

enum TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };

// A box with a caption that a click (or Space) checks and unchecks; OnClick follows each change.
class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* AOwner);
  bool GetChecked() const { return FState == cbChecked; }
  // Changing it runs OnClick, as a click does.
  void SetChecked(bool Value);
  TCheckBoxState GetState() const { return FState; }
  void SetState(TCheckBoxState Value);
  void Click() override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;

 protected:
  void PaintControl(TCanvas* Canvas) override;

 private:
  TCheckBoxState FState = cbUnchecked;
  bool FClicking = false;
};

// The 3-D frame of buttons and panels: light top and left, dark bottom and right (Raised), or the
// other way round.
void DrawFrame3D(TCanvas* Canvas, const TRect& Rect, bool Raised);

}  // namespace vcl
