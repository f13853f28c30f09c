#pragma once
// The palette component that opens the web camera property form for a camera.

#include "camera/ZNUCameraComponent.h"
#include "core/ZNULocalize.h"
#include "platform/vcl/Classes.h"

class TZNWebCamDialog : public vcl::TComponent {
 public:
  explicit TZNWebCamDialog(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}
  ~TZNWebCamDialog() override { SetCamera(nullptr); }

  TZNCamera* GetCamera() const { return FCamera; }
  // Forgotten when the camera goes away.
  void SetCamera(TZNCamera* Value);
  TZNXLanguage GetLanguage() const { return FLanguage; }
  void SetLanguage(TZNXLanguage Value) { FLanguage = Value; }

  // Shows the form modally and returns True when Camera is set, is a web camera and has a selected
  // device; otherwise False without showing anything. The result does not tell OK from Cancel.
  bool Execute();

 protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  TZNCamera* FCamera = nullptr;  // not owned
  TZNXLanguage FLanguage = znxlEnglish;
};
