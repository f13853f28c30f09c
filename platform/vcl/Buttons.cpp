/*
 * Makes grouped speed buttons exclude each other: a click toggles through SetDown, which clears
 * the siblings' flags before the inherited click handling runs.
 */
#include "platform/vcl/Buttons.h"

namespace vcl {

void TSpeedButton::SetGroupIndex(int32_t Value) {
  FGroupIndex = Value;
  if (FGroupIndex == 0) FDown = false;
}

void TSpeedButton::SetDown(bool Value) {
  if (FGroupIndex == 0) Value = false;
  if (Value == FDown) return;
  if (FDown && !FAllowAllUp) return;
  FDown = Value;
  if (!FDown || GetParent() == nullptr) return;
  for (int32_t i = 0; i < GetParent()->GetControlCount(); ++i) {
    auto* other = dynamic_cast<TSpeedButton*>(GetParent()->GetControl(i));
    // Written directly, because SetDown(false) would refuse on a sibling without AllowAllUp.
    if (other != nullptr && other != this && other->FGroupIndex == FGroupIndex) other->FDown = false;
  }
}

void TSpeedButton::Click() {
  if (FGroupIndex != 0) SetDown(!FDown);
  TGraphicControl::Click();
}

}  // namespace vcl
