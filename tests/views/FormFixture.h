/*
 * Input and focus messages reach the probe's overrides, which append short strings to one list, so
 * a test can compare the whole sequence in order of arrival. Paints and size changes are kept
 * apart as counts and last values, because their number depends on how the form is driven. The
 * form's constructor sets up the controls but does not show the form; that is left to the test.
 */
#pragma once
// A form with a panel, a label, a button and a custom-painted control that records what reaches
// it; the headless and the X11 tests drive the same form.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace viewstest {

// Paints its client area green with a blue 10 x 10 square at (5, 5) and records its input.
class TProbeControl : public vcl::TCustomControl {
 public:
  // The tab stop lets the probe take part in keyboard focus, which the focus and key events rely
  // on.
  explicit TProbeControl(vcl::TComponent* AOwner) : vcl::TCustomControl(AOwner) { SetTabStop(true); }

  std::vector<std::string> Events;
  int32_t Paints = 0;
  int32_t Sizes = 0;
  vcl::TSize LastSize;
  vcl::TRect LastClip;

  void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) override {
    // A press at (5, 7) with both states set is recorded as "down", the button's number, then "5,7
    // left shift". Coordinates are the ones the handler receives.
    Events.push_back("down " + std::to_string(Button) + " " + std::to_string(X) + "," + std::to_string(Y) +
                     (Shift.Contains(vcl::ssLeft) ? " left" : "") + (Shift.Contains(vcl::ssShift) ? " shift" : ""));
    vcl::TCustomControl::MouseDown(Button, Shift, X, Y);
  }
  void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) override {
    Events.push_back("up " + std::to_string(Button) + " " + std::to_string(X) + "," + std::to_string(Y));
    vcl::TCustomControl::MouseUp(Button, Shift, X, Y);
  }
  void KeyDown(uint16_t& Key, vcl::TShiftState Shift) override {
    // The key is recorded and goes no further: unlike the mouse handlers, this one does not call
    // the base class.
    Events.push_back("key " + std::to_string(Key) + (Shift.Contains(vcl::ssShift) ? " shift" : ""));
  }

 protected:
  void Paint() override {
    ++Paints;
    vcl::TCanvas* c = GetCanvas();
    // Read before any drawing, so it holds the clip that the paint began with.
    LastClip = c->GetClipRect();
    c->Brush()->SetColor(vcl::clLime);
    c->FillRect(GetClientRect());
    c->Brush()->SetColor(vcl::clBlue);
    // Covers the pixels 5 to 14 in both directions, so (4, 4) and (15, 15) stay green.
    c->FillRect(vcl::Bounds(5, 5, 10, 10));
  }
  void WMSize(win::TMessage& Message) override {
    ++Sizes;
    // The width is in the low 16 bits and the height in the next 16: 100 x 60 arrives as
    // 0x003C0064.
    LastSize = {static_cast<int32_t>(Message.LParam & 0xFFFF), static_cast<int32_t>((Message.LParam >> 16) & 0xFFFF)};
    vcl::TCustomControl::WMSize(Message);
  }
  // Asks for the arrow keys, which would otherwise be used to move the focus between controls.
  void WMGetDlgCode(win::TMessage& Message) override { Message.Result = vcl::DLGC_WANTARROWS; }
  void WMSetFocus(win::TMessage& Message) override {
    Events.push_back("setfocus");
    vcl::TCustomControl::WMSetFocus(Message);
  }
  void WMKillFocus(win::TMessage& Message) override {
    Events.push_back("killfocus");
    vcl::TCustomControl::WMKillFocus(Message);
  }
  void CMMouseEnter(win::TMessage& Message) override {
    Events.push_back("enter");
    vcl::TCustomControl::CMMouseEnter(Message);
  }
  void CMMouseLeave(win::TMessage& Message) override {
    Events.push_back("leave");
    vcl::TCustomControl::CMMouseLeave(Message);
  }
};

// The form: 300 x 200, white; a red panel at (10, 10, 100 x 50), a label at (10, 70), an OK
// button at (200, 10) and the probe at (120, 80, 100 x 60) anchored on all sides.
struct TProbeForm {
  // Owner of all the controls below, which is why they are held as plain pointers and not deleted
  // here.
  vcl::TForm Form{nullptr};
  vcl::TPanel* Panel;
  vcl::TLabel* Label;
  vcl::TButton* Button;
  TProbeControl* Probe;
  int32_t Clicks = 0;

  TProbeForm() {
    Form.SetCaption("Probe");
    Form.SetPosition(vcl::poDesigned);
    Form.SetBounds(20, 30, 300, 200);
    Form.SetColor(vcl::clWhite);
    Panel = new vcl::TPanel(&Form);
    Panel->SetParent(&Form);
    Panel->SetBounds(10, 10, 100, 50);
    Panel->SetColor(vcl::clRed);
    // Without a bevel the red reaches the panel's edge pixels.
    Panel->SetBevelOuter(vcl::bvNone);
    Label = new vcl::TLabel(&Form);
    Label->SetParent(&Form);
    Label->SetBounds(10, 70, 100, 20);
    Label->SetCaption("Hello");
    Button = new vcl::TButton(&Form);
    Button->SetParent(&Form);
    Button->SetBounds(200, 10, 80, 30);
    Button->SetCaption("OK");
    Button->SetModalResult(vcl::mrOk);
    Button->SetDefault(true);
    // The handler keeps the address of this struct, so the struct must stay where it was built.
    Button->OnClick = [this](vcl::TObject*) { ++Clicks; };
    Probe = new TProbeControl(&Form);
    Probe->SetParent(&Form);
    Probe->SetBounds(120, 80, 100, 60);
    // With all four sides anchored the probe grows with the form: 50 px more form width makes it
    // 150 px wide.
    Probe->SetAnchors({vcl::akLeft, vcl::akTop, vcl::akRight, vcl::akBottom});
  }
};

}  // namespace viewstest
