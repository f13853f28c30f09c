#pragma once
// Controls: the pieces a form is made of. A control has an owner (a component, which deletes it)
// and a parent (the windowed control it sits in, which lists it); its bounds are relative to the
// parent's client area. Windowed controls (TWinControl) hold other controls and keep their
// windowed children in a tab order; graphic controls (TGraphicControl) hold nothing.
//
// This is the model without a window system: nothing is drawn and no input arrives from outside;
// code and tests read and change the controls through their properties and act on them through
// Click. Controls are for the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {

// How a modal form was closed: the value its ModalResult had (mrNone: still open).
using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;

class TWinControl;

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
  // Negative sizes become 0.
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);

  // The text the control shows (a form's title, a label's or button's caption, an edit's text).
  const std::string& GetCaption() const { return FText; }
  void SetCaption(const std::string& Value) { SetText(Value); }
  const std::string& GetText() const { return FText; }
  virtual void SetText(const std::string& Value) { FText = Value; }

  bool GetVisible() const { return FVisible; }
  virtual void SetVisible(bool Value) { FVisible = Value; }
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }

  // The control's own font. A change made to it directly turns ParentFont off.
  TFont* GetFont() const { return FFont.get(); }
  void SetFont(TFont* Value);
  // While set, the font follows the parent's font.
  bool GetParentFont() const { return FParentFont; }
  void SetParentFont(bool Value);

  // What a click of the user does: OnClick when set.
  virtual void Click();
  std::function<void(TObject* Sender)> OnClick;

 protected:
  // The parent's font has changed (or the control has a new parent).
  void ParentFontChanged();
  // The control's font has changed.
  virtual void FontChanged();

 private:
  friend class TWinControl;
  TWinControl* FParent = nullptr;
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

// A control that holds nothing and takes no input focus (labels, speed buttons).
class TGraphicControl : public TControl {
 public:
  using TControl::TControl;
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

 protected:
  void FontChanged() override;

 private:
  friend class TControl;
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);

  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
  int32_t FPendingTabOrder = -1;
  bool FTabStop = false;
};

}  // namespace vcl
