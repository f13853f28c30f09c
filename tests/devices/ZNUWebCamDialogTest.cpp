// The web camera property form, driven by a scripted user through the form's input entry points:
// headless, and shown on an X server of the test's own (Xvfb). And the dialog component's rules.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "camera/ZNUWebCamDlg.h"
#include "devices/MemoryWebCam.h"
#include "devices/ZNUWebCamFuncs.h"
#include "devices/ZNUWinWebCamPropFrm.h"
#include "devices/ZNUWinWebCamera.h"
#include "platform/dshow/Capture.h"
#include "platform/vcl/WindowSystem.h"
#include "support/Pump.h"
#include "support/Xvfb.h"

namespace {

// A control's origin in its form's client coordinates.
vcl::TPoint FormPoint(vcl::TControl* Control, int32_t X, int32_t Y) {
  for (vcl::TControl* c = Control; c != nullptr && dynamic_cast<vcl::TCustomForm*>(c) == nullptr; c = c->GetParent()) {
    X += c->GetLeft();
    Y += c->GetTop();
  }
  return {X, Y};
}

// The user: clicks and drags on controls, as the window system delivers them.
void Click(vcl::TCustomForm* Form, vcl::TControl* Control) {
  const vcl::TPoint p = FormPoint(Control, Control->GetWidth() / 2, Control->GetHeight() / 2);
  Form->DispatchMouseDown(vcl::mbLeft, {vcl::ssLeft}, p.X, p.Y);
  Form->DispatchMouseUp(vcl::mbLeft, {}, p.X, p.Y);
}

void DragTo(vcl::TCustomForm* Form, vcl::TTrackBar* Track, int32_t Position) {
  // The point of the track under which Position lies.
  int32_t x = 0;
  for (; x < Track->GetWidth(); ++x)
    if (Track->PositionAt(x, Track->GetHeight() / 2) >= Position) break;
  const vcl::TPoint p = FormPoint(Track, x, Track->GetHeight() / 2);
  Form->DispatchMouseDown(vcl::mbLeft, {vcl::ssLeft}, p.X, p.Y);
  Form->DispatchMouseUp(vcl::mbLeft, {}, p.X, p.Y);
}

// A device with image controls (brightness automatic and manual, contrast manual only, gain) and
// pan and tilt, without the other camera controls.
void Fill(TMemoryWebCam& Cam) {
  Cam.Props = {{znwcpBrightness, Range(100, 0, 255, 1, 128, 3)},
               {znwcpContrast, Range(20, 0, 100, 1, 50, 2)},
               {znwcpGain, Range(7, 0, 10, 1, 5, 3)},
               {znwcpPan, Range(10, -100, 100, 1, 0, 3)},
               {znwcpTilt, Range(-5, -100, 100, 1, 0, 2)}};
  Cam.Props.at(znwcpBrightness).Auto = true;
}

// Runs the form modally with User as the scripted user.
vcl::TModalResult RunForm(TMemoryWebCam& Cam, const std::function<void(TfrmZNWebCamPropertiesWin*)>& User) {
  TfrmZNWebCamPropertiesWin form(nullptr);
  form.Init(&Cam, "Virtual camera", znxlEnglish);
  const vcl::TModalHook previous = vcl::SetModalHook([&](vcl::TCustomForm* F) {
    User(static_cast<TfrmZNWebCamPropertiesWin*>(F));
  });
  const vcl::TModalResult r = form.ShowModal();
  vcl::SetModalHook(previous);
  return r;
}

class WebCamDialog : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    Server = std::make_unique<viewstest::TXvfb>();
    if (!Server->Start("1024x768x24")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NE(vcl::UseX11WindowBackend(Server->Name.c_str()), nullptr);
  }
  void TearDown() override {
    if (Server) {
      vcl::SetWindowBackend(nullptr);
      vcl::CloseX11WindowBackend();
      Server.reset();
    }
  }
  std::unique_ptr<viewstest::TXvfb> Server;
};

}  // namespace

TEST_P(WebCamDialog, RowsShowTheDeviceAndTheLocalisedTexts) {
  TMemoryWebCam cam;
  Fill(cam);
  RunForm(cam, [&](TfrmZNWebCamPropertiesWin* f) {
    if (GetParam()) {
      EXPECT_NE(f->GetWindow(), nullptr);
    }
    EXPECT_EQ(f->GetCaption(), "Virtual camera Properties");
    EXPECT_EQ(f->PageControl->GetActivePage(), f->tsVideoProcAmp);
    EXPECT_EQ(f->tsVideoProcAmp->GetCaption(), "Video Processing Amplifier");
    EXPECT_EQ(f->CaptionLabel(znwcpBrightness)->GetCaption(), "&Brightness:");
    EXPECT_EQ(f->CaptionLabel(znwcpIris)->GetCaption(), "&Aperture (iris):");
    EXPECT_EQ(f->TrackBar(znwcpColorEnable), nullptr);
    struct TRow {
      TZNWebCamProperty Prop;
      bool Enabled;
      const char* Value;
      bool AutoEnabled, AutoChecked;
    };
    for (const TRow& r : {TRow{znwcpBrightness, true, "100", true, true}, TRow{znwcpContrast, true, "20", false, false},
                          TRow{znwcpGain, true, "7", true, false}, TRow{znwcpHue, false, " ", false, false},
                          TRow{znwcpZoom, false, " ", false, false}, TRow{znwcpTilt, true, "-5", false, false}}) {
      SCOPED_TRACE(r.Prop);
      EXPECT_EQ(f->TrackBar(r.Prop)->GetEnabled(), r.Enabled);
      EXPECT_EQ(f->ValueLabel(r.Prop)->GetCaption(), r.Value);
      EXPECT_EQ(f->AutoCheckBox(r.Prop)->GetEnabled(), r.AutoEnabled);
      EXPECT_EQ(f->AutoCheckBox(r.Prop)->GetChecked(), r.AutoChecked);
    }
    EXPECT_EQ(f->TrackBar(znwcpContrast)->GetMax(), 100);
    EXPECT_FALSE(f->chkColorEnable->GetEnabled());
    EXPECT_TRUE(f->InitialStateRead());
    EXPECT_TRUE(cam.Writes.empty());  // filling the rows writes nothing
  });
}

TEST_P(WebCamDialog, DraggingSwitchesToManualAndCancelRestoresEverything) {
  TMemoryWebCam cam;
  Fill(cam);
  const vcl::TModalResult r = RunForm(cam, [&](TfrmZNWebCamPropertiesWin* f) {
    DragTo(f, f->TrackBar(znwcpBrightness), 200);
    EXPECT_FALSE(cam.Props.at(znwcpBrightness).Auto);
    EXPECT_FALSE(f->AutoCheckBox(znwcpBrightness)->GetChecked());
    EXPECT_EQ(f->ValueLabel(znwcpBrightness)->GetCaption(), std::to_string(cam.Props.at(znwcpBrightness).Value));
    EXPECT_NE(cam.Props.at(znwcpBrightness).Value, 100);
    Click(f, f->AutoCheckBox(znwcpGain));
    EXPECT_TRUE(cam.Props.at(znwcpGain).Auto);
    f->PageControl->SetActivePage(f->tsCameraControl);
    DragTo(f, f->TrackBar(znwcpPan), 50);
    EXPECT_NE(cam.Props.at(znwcpPan).Value, 10);
    Click(f, f->btnCancel);
  });
  EXPECT_EQ(r, vcl::mrCancel);
  EXPECT_EQ(cam.Props.at(znwcpBrightness).Value, 100);
  EXPECT_TRUE(cam.Props.at(znwcpBrightness).Auto);
  EXPECT_FALSE(cam.Props.at(znwcpGain).Auto);
  EXPECT_EQ(cam.Props.at(znwcpGain).Value, 7);
  EXPECT_EQ(cam.Props.at(znwcpPan).Value, 10);
}

TEST_P(WebCamDialog, OkKeepsAndDefaultResetsThePage) {
  TMemoryWebCam cam;
  Fill(cam);
  const vcl::TModalResult r = RunForm(cam, [&](TfrmZNWebCamPropertiesWin* f) {
    f->PageControl->SetActivePage(f->tsCameraControl);
    Click(f, f->btnCameraControlDefault);
    Click(f, f->btnOK);
  });
  EXPECT_EQ(r, vcl::mrOk);
  EXPECT_EQ(cam.Props.at(znwcpPan).Value, 0);
  EXPECT_TRUE(cam.Props.at(znwcpPan).Auto);  // its Auto box is enabled (flags 3)
  EXPECT_EQ(cam.Props.at(znwcpTilt).Value, 0);
  EXPECT_FALSE(cam.Props.at(znwcpTilt).Auto);  // manual only
  EXPECT_EQ(cam.Props.at(znwcpBrightness).Value, 100);  // the other page is untouched
}

INSTANTIATE_TEST_SUITE_P(Headless, WebCamDialog, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Xvfb, WebCamDialog, ::testing::Values(true));

TEST(WebCamDialogRules, AFailingReadDisablesDefaultsAndRestoresOnlyWhatWasRead) {
  TMemoryWebCam cam;
  Fill(cam);
  cam.Failing = {znwcpContrast};  // read after brightness, before gain
  RunForm(cam, [&](TfrmZNWebCamPropertiesWin* f) {
    EXPECT_FALSE(f->InitialStateRead());
    EXPECT_FALSE(f->btnVideoProcAmpDefault->GetEnabled());
    EXPECT_FALSE(f->btnCameraControlDefault->GetEnabled());
    EXPECT_FALSE(f->TrackBar(znwcpContrast)->GetEnabled());
    EXPECT_EQ(f->ValueLabel(znwcpContrast)->GetCaption(), " ");
    EXPECT_TRUE(f->TrackBar(znwcpGain)->GetEnabled());
    f->TrackBar(znwcpGain)->SetPosition(2);
  });
  // Gain was not read before the pass stopped: Cancel leaves it as the user set it.
  EXPECT_EQ(cam.Props.at(znwcpGain).Value, 2);
  EXPECT_EQ(cam.Props.at(znwcpBrightness).Value, 100);
  EXPECT_TRUE(cam.Props.at(znwcpBrightness).Auto);
}

TEST(WebCamDialogRules, ExecuteNeedsAWebCameraWithASelectedDevice) {
  TZNWebCamDialog dialog(nullptr);
  EXPECT_FALSE(dialog.Execute());
  {
    // Another device type (the application-frames one: the desktop one would open the X display).
    TZNCamera cam(nullptr);
    cam.SetDeviceType(zndtUserData);
    dialog.SetCamera(&cam);
    EXPECT_FALSE(dialog.Execute());
  }
  EXPECT_EQ(dialog.GetCamera(), nullptr);  // forgotten with the camera
  dshow::virt::ClearDevices();
  TZNCamera cam(nullptr);
  cam.SetDeviceType(zndtWebCamera);
  dialog.SetCamera(&cam);
  EXPECT_FALSE(dialog.Execute());  // no device
  cam.SetDeviceType(zndtIPCamera);
}

TEST(WebCamDialogRules, DescribeVideoMode) {
  TZNCamVideoMode m;
  m.Width = 1280;
  m.Height = 720;
  m.subtype = dshow::MEDIASUBTYPE_MJPG;
  EXPECT_EQ(DescribeVideoMode(m), "1280 \u00D7 720 (MJPEG)");
  m.Width = 640;
  m.Height = 480;
  m.subtype = dshow::MEDIASUBTYPE_YUY2;
  EXPECT_EQ(DescribeVideoMode(m), "640 \u00D7 480 (YUY2)");
  m.subtype = vcl::TGUID{1, 2, 3, {4}};
  EXPECT_EQ(DescribeVideoModePixelFormat(m), "Other");
}
