#pragma once
// The standard controls of dialogs: labels, one-line edits and push buttons.

#include <cstdint>
#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {

// A line of text. Its caption's "&" marks the access key of FocusControl.
class TLabel : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;

  // The control the label names (nullptr: none); cleared when that control goes.
  TWinControl* GetFocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* Value);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TWinControl* FFocusControl = nullptr;
};

// A one-line text field (its text is GetText / SetText).
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* AOwner);

  // The character shown in place of each typed one (0: the text shows).
  char32_t GetPasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char32_t Value) { FPasswordChar = Value; }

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

 private:
  bool FDefault = false;
  bool FCancel = false;
  TModalResult FModalResult = mrNone;
};

}  // namespace vcl
