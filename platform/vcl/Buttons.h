#pragma once
// Speed buttons: flat buttons that can stay pressed.

#include <cstdint>

#include "platform/vcl/Controls.h"

namespace vcl {

// A button without the input focus. With a GroupIndex other than 0 it stays down once clicked,
// and the other buttons of its parent with the same GroupIndex go up; with AllowAllUp a click on
// the button that is down lets it up again.
class TSpeedButton : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;

  int32_t GetGroupIndex() const { return FGroupIndex; }
  // 0 lets the button up.
  void SetGroupIndex(int32_t Value);
  bool GetAllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool Value) { FAllowAllUp = Value; }
  bool GetDown() const { return FDown; }
  // Only a button of a group can be down; putting it down lets the others of its group up.
  // Without AllowAllUp a button that is down does not go up by itself (only when another of its
  // group goes down).
  void SetDown(bool Value);

  // The down state changes as a click of the user changes it, then OnClick runs.
  void Click() override;

 private:
  int32_t FGroupIndex = 0;
  bool FAllowAllUp = false;
  bool FDown = false;
};

}  // namespace vcl
