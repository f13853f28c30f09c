/*
 * Opens a modal property form for the web camera of a linked camera component, which is not owned
 * and whose free notification clears the pointer.
 */
#include "camera/ZNUWebCamDlg.h"

#include <memory>

#include "devices/ZNUWinWebCamPropFrm.h"
#include "platform/vcl/Forms.h"

void TZNWebCamDialog::SetCamera(TZNCamera* Value) {
  // Setting the same camera again leaves its registration alone.
  if (Value == FCamera) return;
  if (FCamera != nullptr) FCamera->RemoveFreeNotification(this);
  FCamera = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TZNWebCamDialog::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TComponent::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent == FCamera) FCamera = nullptr;
}

bool TZNWebCamDialog::Execute() {
  if (FCamera == nullptr || FCamera->GetDeviceType() != zndtWebCamera || FCamera->GetWebCam() == nullptr) return false;
  const int32_t index = FCamera->GetVideoDeviceIndex();
  // A negative index means no selected device, so the device list is not asked for one.
  if (index < 0) return false;
  std::unique_ptr<TfrmZNWebCamPropertiesWin> form =
      std::make_unique<TfrmZNWebCamPropertiesWin>(vcl::Application);
  form->Init(FCamera->GetWebCam(), FCamera->GetVideoDeviceList(index), FLanguage);
  form->ShowModal();
  return true;
}
