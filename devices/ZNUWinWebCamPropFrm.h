#pragma once
// The web camera property form: two pages ("Video Processing Amplifier" with nine rows and
// "Camera Control" with seven), each row a caption, a slider, the value and an "Auto" box; a
// "Default" button per page; OK keeps the changes, any other close puts back every value and
// automatic mode the device had when the form opened. Changes reach the device while the user
// drags. The form works through the property interface of any web camera worker; device errors
// never leave it.

#include <array>
#include <string>

#include "core/ZNULocalize.h"
#include "devices/ZNUCustomWebCam.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TfrmZNWebCamPropertiesWin : public vcl::TForm {
 public:
  explicit TfrmZNWebCamPropertiesWin(vcl::TComponent* AOwner);

  // Keeps the worker (not owned), reads the opening state (both "Default" buttons disabled when
  // that fails), sets the caption from Name, fills the controls and localises the texts.
  void Init(TZNCustomWebCam* WebCam, const std::string& Name, TZNXLanguage Language);
  void Localize(TZNXLanguage Language);
  // Shows the form modally; closed any other way than by OK, it puts back the opening state.
  vcl::TModalResult ShowModal() override;
  // Fills every row from the device.
  void UpdateUI();

  vcl::TPageControl* PageControl;
  vcl::TTabSheet* tsVideoProcAmp;
  vcl::TTabSheet* tsCameraControl;
  vcl::TButton* btnOK;
  vcl::TButton* btnCancel;
  vcl::TButton* btnVideoProcAmpDefault;
  vcl::TButton* btnCameraControlDefault;
  vcl::TCheckBox* chkColorEnable;
  vcl::TLabel* lblVideoProcAmpAuto;
  vcl::TLabel* lblCameraControlAuto;

  // The row controls of each property (null for colour enable, which has no row).
  vcl::TTrackBar* TrackBar(TZNWebCamProperty P) const { return FTrackBars[P]; }
  vcl::TLabel* CaptionLabel(TZNWebCamProperty P) const { return FCaptionLabels[P]; }
  vcl::TLabel* ValueLabel(TZNWebCamProperty P) const { return FValueLabels[P]; }
  vcl::TCheckBox* AutoCheckBox(TZNWebCamProperty P) const { return FAutoCheckBoxes[P]; }
  bool InitialStateRead() const { return FInitialRead; }

 private:
  void TrackBarChange(vcl::TObject* Sender);
  void AutoClick(vcl::TObject* Sender);
  void DefaultClick(int32_t First, int32_t Last);
  TZNWebCamProperty PropertyOf(vcl::TObject* Control) const;
  void SetAutoBox(TZNWebCamProperty P, bool Checked);
  void StoreInitialValues();
  void RestoreInitialValues();
  void DisableRow(TZNWebCamProperty P);

  bool FUpdatingUI = false;
  bool FSettingAuto = false;
  bool FItsOK = false;
  bool FInitialRead = false;
  TZNCustomWebCam* FWebCam = nullptr;  // not owned
  std::array<vcl::TTrackBar*, cZNWebCamPropertyCount> FTrackBars{};
  std::array<vcl::TLabel*, cZNWebCamPropertyCount> FCaptionLabels{};
  std::array<vcl::TLabel*, cZNWebCamPropertyCount> FValueLabels{};
  std::array<vcl::TCheckBox*, cZNWebCamPropertyCount> FAutoCheckBoxes{};
  std::array<int32_t, cZNWebCamPropertyCount> FInitialValues{};
  std::array<bool, cZNWebCamPropertyCount> FInitialAuto{};
  std::array<bool, cZNWebCamPropertyCount> FInitialKnown{};
};
