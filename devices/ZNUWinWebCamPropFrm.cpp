/*
 * Lets the user tune a web camera's settings in a modal dialog, sending changes to the device at
 * once. Init must run before ShowModal: it records the device's state, fills the controls and sets
 * the texts. A slider or box event then finds its property through PropertyOf, writes to the
 * worker and reads the result back into the row. FUpdatingUI and FSettingAuto keep updates that
 * come from the device from being written back to it. After the modal loop, ShowModal restores the
 * recorded state unless the OK handler set FItsOK.
 */
#include "devices/ZNUWinWebCamPropFrm.h"

#include <climits>

#include "core/ZNUType.h"
#include "platform/vcl/SysUtils.h"

namespace {

// The new control belongs to Owner, which frees it, while Parent sets what Left and Top are
// measured from.
template <class T>
T* Make(vcl::TComponent* Owner, vcl::TWinControl* Parent, const std::string& Name, int32_t Left, int32_t Top,
        int32_t Width, int32_t Height) {
  auto* control = new T(Owner);
  control->SetName(Name);
  control->SetParent(Parent);
  control->SetBounds(Left, Top, Width, Height);
  return control;
}

// Rows lie 31 pixels apart, so row 8 is at 40 + 8 * 31 = 288. makeRows indexes this by row, so a
// page with more than nine rows needs more entries here.
constexpr int32_t kRowTop[] = {40, 71, 102, 133, 164, 195, 226, 257, 288};

// The rows of each page, in order.
constexpr TZNWebCamProperty kImageRows[] = {znwcpBrightness, znwcpContrast,     znwcpHue,
                                            znwcpSaturation, znwcpSharpness,    znwcpGamma,
                                            znwcpWhiteBalance, znwcpBacklightCompensation, znwcpGain};
constexpr TZNWebCamProperty kCameraRows[] = {znwcpZoom, znwcpFocus, znwcpExposure, znwcpIris,
                                             znwcpPan,  znwcpTilt,  znwcpRoll};

// Indexed by property number, not by row, so the order must match TZNWebCamProperty, from pan at 0
// to gain at 16. These texts stay until Localize replaces them.
const char* const kEnglishCaptions[] = {"&Pan:",       "&Tilt:",      "&Roll:",        "&Zoom:",
                                        "&Exposure:",  "&Aperture (iris):", "&Focus:", "&Brightness:",
                                        "&Contrast:",  "&Hue:",       "&Saturation:",  "Shar&pness:",
                                        "&Gamma:",     "Color &enable", "&White balance:", "&Backlight compensation:",
                                        "&Gain:"};

}  // namespace

TfrmZNWebCamPropertiesWin::TfrmZNWebCamPropertiesWin(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {
  SetName("frmZNWebCamPropertiesWin");
  SetBorderStyle(vcl::bsDialog);
  SetPosition(vcl::poScreenCenter);
  SetClientWidth(614);
  SetClientHeight(431);
  GetFont()->SetName("Tahoma");
  GetFont()->SetHeight(-11);

  PageControl = Make<vcl::TPageControl>(this, this, "PageControl", 8, 8, 598, 384);
  tsVideoProcAmp = new vcl::TTabSheet(this);
  tsVideoProcAmp->SetName("tsVideoProcAmp");
  tsVideoProcAmp->SetCaption("Video Processing Amplifier");
  tsVideoProcAmp->SetPageControl(PageControl);
  tsCameraControl = new vcl::TTabSheet(this);
  tsCameraControl->SetName("tsCameraControl");
  tsCameraControl->SetCaption("Camera Control");
  tsCameraControl->SetPageControl(PageControl);
  PageControl->SetActivePage(tsVideoProcAmp);

  // The row position comes from i, while the control arrays and names use the property number p.
  // Zoom, for instance, sits at kRowTop[0] but lands in slot 3. Colour enable is in neither row
  // table, so slot 13 stays null and loops over the arrays must test for that.
  const auto makeRows = [this](vcl::TTabSheet* Page, const TZNWebCamProperty* Rows, size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
      const TZNWebCamProperty p = Rows[i];
      const std::string n = std::to_string(static_cast<int>(p));
      FCaptionLabels[p] = Make<vcl::TLabel>(this, Page, "lblCaption" + n, 24, kRowTop[i] + 4, 130, 13);
      FCaptionLabels[p]->SetCaption(kEnglishCaptions[p]);
      FTrackBars[p] = Make<vcl::TTrackBar>(this, Page, "trkValue" + n, 160, kRowTop[i], 313, 25);
      FTrackBars[p]->OnChange = [this](vcl::TObject* Sender) { TrackBarChange(Sender); };
      FCaptionLabels[p]->SetFocusControl(FTrackBars[p]);
      FValueLabels[p] = Make<vcl::TLabel>(this, Page, "lblValue" + n, 479, kRowTop[i] + 4, 40, 13);
      FValueLabels[p]->SetCaption("-9999");
      FAutoCheckBoxes[p] = Make<vcl::TCheckBox>(this, Page, "chkAuto" + n, 528, kRowTop[i] + 4, 17, 17);
      FAutoCheckBoxes[p]->OnClick = [this](vcl::TObject* Sender) { AutoClick(Sender); };
    }
  };
  makeRows(tsVideoProcAmp, kImageRows, std::size(kImageRows));
  makeRows(tsCameraControl, kCameraRows, std::size(kCameraRows));

  lblVideoProcAmpAuto = Make<vcl::TLabel>(this, tsVideoProcAmp, "lblVideoProcAmpAuto", 528, 16, 40, 13);
  lblVideoProcAmpAuto->SetCaption("Auto");
  lblCameraControlAuto = Make<vcl::TLabel>(this, tsCameraControl, "lblCameraControlAuto", 528, 16, 40, 13);
  lblCameraControlAuto->SetCaption("Auto");
  chkColorEnable = Make<vcl::TCheckBox>(this, tsVideoProcAmp, "chkColorEnable", 24, 319, 150, 17);
  chkColorEnable->SetCaption("Color &enable");
  btnVideoProcAmpDefault = Make<vcl::TButton>(this, tsVideoProcAmp, "btnVideoProcAmpDefault", 467, 315, 100, 25);
  btnVideoProcAmpDefault->SetCaption("&Default");
  // The bounds are property numbers, both included: 7 to 16 is brightness to gain, with colour
  // enable at 13 among them.
  btnVideoProcAmpDefault->OnClick = [this](vcl::TObject*) { DefaultClick(7, 16); };
  btnCameraControlDefault = Make<vcl::TButton>(this, tsCameraControl, "btnCameraControlDefault", 467, 315, 100, 25);
  btnCameraControlDefault->SetCaption("&Default");
  btnCameraControlDefault->OnClick = [this](vcl::TObject*) { DefaultClick(0, 6); };

  btnOK = Make<vcl::TButton>(this, this, "btnOK", 400, 398, 100, 25);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(vcl::mrOk);
  btnOK->OnClick = [this](vcl::TObject*) { FItsOK = true; };
  btnCancel = Make<vcl::TButton>(this, this, "btnCancel", 506, 398, 100, 25);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(vcl::mrCancel);

  // The first slider of the first page takes the focus when the form shows (when it can).
  OnShow = [this](vcl::TObject*) {
    vcl::TTrackBar* first = FTrackBars[znwcpBrightness];
    if (first->GetEnabled()) SetActiveControl(first);
  };
}

void TfrmZNWebCamPropertiesWin::Init(TZNCustomWebCam* WebCam, const std::string& Name, TZNXLanguage Language) {
  FWebCam = WebCam;
  // The opening state is read before the user can move a slider. It also sets FInitialRead, which
  // the next two lines depend on. A null WebCam leaves that false, and UpdateUI then disables the
  // rows.
  StoreInitialValues();
  btnVideoProcAmpDefault->SetEnabled(FInitialRead);
  btnCameraControlDefault->SetEnabled(FInitialRead);
  SetCaption(vcl::Format(ZNXGetMessage(Language, znxm_wcd_Caption), {Name}));
  UpdateUI();
  Localize(Language);
}

vcl::TModalResult TfrmZNWebCamPropertiesWin::ShowModal() {
  const vcl::TModalResult result = vcl::TForm::ShowModal();
  if (!FItsOK) RestoreInitialValues();
  return result;
}

void TfrmZNWebCamPropertiesWin::Localize(TZNXLanguage Language) {
  GetFont()->SetCharset(ZNXGetCharset(Language));
  // Message ids are computed as znxm_wcd_Pan + p, so they must follow each other in property
  // order. The null test skips colour enable, whose text goes to its check box below.
  for (int32_t p = 0; p < cZNWebCamPropertyCount; ++p)
    if (FCaptionLabels[p] != nullptr)
      FCaptionLabels[p]->SetCaption(ZNXGetMessage(Language, static_cast<TZNXMessageId>(znxm_wcd_Pan + p)));
  btnOK->SetCaption(ZNXGetMessage(Language, znxm_dlg_OK));
  btnCancel->SetCaption(ZNXGetMessage(Language, znxm_dlg_Cancel));
  btnVideoProcAmpDefault->SetCaption(ZNXGetMessage(Language, znxm_dlg_Default));
  btnCameraControlDefault->SetCaption(ZNXGetMessage(Language, znxm_dlg_Default));
  lblVideoProcAmpAuto->SetCaption(ZNXGetMessage(Language, znxm_wcd_Auto));
  lblCameraControlAuto->SetCaption(ZNXGetMessage(Language, znxm_wcd_Auto));
  chkColorEnable->SetCaption(ZNXGetMessage(Language, znxm_wcd_ColorEnable));
  tsVideoProcAmp->SetCaption(ZNXGetMessage(Language, znxm_wcd_VideoProcAmp));
  tsCameraControl->SetCaption(ZNXGetMessage(Language, znxm_wcd_CameraControl));
}

// Finds the row by comparing pointers; the null tests keep an empty slot from matching a null
// Control. A sender that is neither a slider nor an Auto box raises EZNMediaError.
TZNWebCamProperty TfrmZNWebCamPropertiesWin::PropertyOf(vcl::TObject* Control) const {
  for (int32_t p = 0; p < cZNWebCamPropertyCount; ++p)
    if ((FTrackBars[p] != nullptr && Control == FTrackBars[p]) ||
        (FAutoCheckBoxes[p] != nullptr && Control == FAutoCheckBoxes[p]))
      return static_cast<TZNWebCamProperty>(p);
  throw EZNMediaError("Internal error: control not found");
}

void TfrmZNWebCamPropertiesWin::SetAutoBox(TZNWebCamProperty P, bool Checked) {
  // A box checked from the device's state writes nothing back.
  const bool setting = FSettingAuto;
  // Setting Checked can raise OnClick, and AutoClick returns while this flag is set. The old value
  // is put back afterwards, so a caller that had already set the flag keeps it.
  FSettingAuto = true;
  FAutoCheckBoxes[P]->SetChecked(Checked);
  FSettingAuto = setting;
}

void TfrmZNWebCamPropertiesWin::DisableRow(TZNWebCamProperty P) {
  FTrackBars[P]->SetEnabled(false);
  FAutoCheckBoxes[P]->SetEnabled(false);
  FValueLabels[P]->SetCaption(" ");
}

void TfrmZNWebCamPropertiesWin::UpdateUI() {
  FUpdatingUI = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FUpdatingUI};
  TZNWebCamProperties available;
  try {
    if (FWebCam != nullptr) available = FWebCam->GetAvailableProperties();
  } catch (const std::exception&) {
  }
  for (int32_t i = 0; i < cZNWebCamPropertyCount; ++i) {
    const auto p = static_cast<TZNWebCamProperty>(i);
    if (FTrackBars[p] == nullptr) continue;
    if (!available.Contains(p)) {
      DisableRow(p);
      continue;
    }
    try {
      vcl::TTrackBar* track = FTrackBars[p];
      track->SetEnabled(true);
      track->SetRange(-2147483647, 2147483647);
      int32_t mn, mx, step, flags;
      FWebCam->GetPropertyRange(p, mn, mx, step, flags);
      // The range goes in before the position, because a track bar holds its position within its
      // range: a value of 128 in a range of 0 to 10 would end up as 10.
      track->SetRange(mn, mx);
      const int32_t value = FWebCam->GetPropertyValue(p);
      track->SetPosition(value);
      // Called directly because setting an unchanged position need not raise OnChange. With
      // FUpdatingUI set it writes no value and just refreshes the value label and the Auto box.
      TrackBarChange(track);
      // DirectShow capability flags are 1 for automatic and 2 for manual, so 3 means the property
      // supports both and the box offers a real choice.
      FAutoCheckBoxes[p]->SetEnabled(flags == 3);
      if (flags == 3) SetAutoBox(p, FWebCam->GetPropertyAutoMode(p));
    } catch (const std::exception&) {
      DisableRow(p);
    }
  }
  if (available.Contains(znwcpColorEnable)) {
    try {
      chkColorEnable->SetEnabled(true);
      const bool setting = FSettingAuto;
      FSettingAuto = true;
      chkColorEnable->SetChecked(FWebCam->GetPropertyValue(znwcpColorEnable) != 0);
      FSettingAuto = setting;
    } catch (const std::exception&) {
      chkColorEnable->SetEnabled(false);
    }
  } else {
    chkColorEnable->SetEnabled(false);
  }
}

void TfrmZNWebCamPropertiesWin::TrackBarChange(vcl::TObject* Sender) {
  auto* track = dynamic_cast<vcl::TTrackBar*>(Sender);
  if (track == nullptr || !track->GetEnabled() || FWebCam == nullptr) return;
  const TZNWebCamProperty p = PropertyOf(Sender);
  // The write is skipped during UpdateUI, but the read below runs either way, also after a failed
  // write. The label thus shows what the device reports, not what the slider asked for.
  if (!FUpdatingUI) {
    try {
      FWebCam->SetPropertyValue(p, track->GetPosition());
    } catch (const std::exception&) {
    }
  }
  try {
    FValueLabels[p]->SetCaption(vcl::IntToStr(FWebCam->GetPropertyValue(p)));
    FValueLabels[p]->Repaint();
    // TZNWebCam::SetPropertyValue writes in manual mode, so dragging a slider whose Auto box is
    // checked normally clears the box here.
    SetAutoBox(p, FWebCam->GetPropertyAutoMode(p));
  } catch (const std::exception&) {
  }
}

void TfrmZNWebCamPropertiesWin::AutoClick(vcl::TObject* Sender) {
  auto* box = dynamic_cast<vcl::TCheckBox*>(Sender);
  if (box == nullptr || !box->GetEnabled() || FSettingAuto || FWebCam == nullptr) return;
  const TZNWebCamProperty p = PropertyOf(Sender);
  try {
    FWebCam->SetPropertyAutoMode(p, box->GetChecked());
    FTrackBars[p]->SetPosition(FWebCam->GetPropertyValue(p));
  } catch (const std::exception&) {
  }
}

void TfrmZNWebCamPropertiesWin::DefaultClick(int32_t First, int32_t Last) {
  if (FWebCam == nullptr) return;
  TZNWebCamProperties available;
  try {
    available = FWebCam->GetAvailableProperties();
  } catch (const std::exception&) {
  }
  for (int32_t i = First; i <= Last; ++i) {
    const auto p = static_cast<TZNWebCamProperty>(i);
    if (!available.Contains(p)) continue;
    try {
      // The default value goes first because writing a value selects manual mode; automatic mode
      // set before it would be lost. Colour enable has no Auto box and gets just its value.
      FWebCam->SetPropertyValue(p, FWebCam->GetPropertyDefaultValue(p));
      if (FAutoCheckBoxes[p] != nullptr && FAutoCheckBoxes[p]->GetEnabled()) FWebCam->SetPropertyAutoMode(p, true);
    } catch (const std::exception&) {
    }
  }
  UpdateUI();
}

void TfrmZNWebCamPropertiesWin::StoreInitialValues() {
  FInitialKnown.fill(false);
  FInitialRead = false;
  if (FWebCam == nullptr) return;
  try {
    const TZNWebCamProperties available = FWebCam->GetAvailableProperties();
    for (int32_t i = 0; i < cZNWebCamPropertyCount; ++i) {
      const auto p = static_cast<TZNWebCamProperty>(i);
      if (!available.Contains(p)) continue;
      FInitialValues[p] = FWebCam->GetPropertyValue(p);
      FInitialAuto[p] = FWebCam->GetPropertyAutoMode(p);
      // Marked after both reads have succeeded. If reading property 8 throws, the available ones
      // among 0 to 7 can still be restored, but FInitialRead stays false and Init disables the
      // Default buttons.
      FInitialKnown[p] = true;
    }
    FInitialRead = true;
  } catch (const std::exception&) {
  }
}

// Only the properties whose opening state was read are written back: a property the reading pass
// did not reach keeps what the device has.
void TfrmZNWebCamPropertiesWin::RestoreInitialValues() {
  if (FWebCam == nullptr) return;
  for (int32_t i = 0; i < cZNWebCamPropertyCount; ++i) {
    const auto p = static_cast<TZNWebCamProperty>(i);
    if (!FInitialKnown[p]) continue;
    try {
      // Value before mode, as writing the value switches the property to manual. The try is inside
      // the loop, so one refusal does not keep the rest from being restored.
      FWebCam->SetPropertyValue(p, FInitialValues[p]);
      FWebCam->SetPropertyAutoMode(p, FInitialAuto[p]);
    } catch (const std::exception&) {
    }
  }
}
