// The camera's user list hooks and its login prompt.

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUIPCamAPI.h"

namespace {

int32_t ItemIndex(vcl::TObject* Item) {
  auto* item = dynamic_cast<vcl::TCollectionItem*>(Item);
  return item != nullptr ? item->GetIndex() : -1;
}

}  // namespace

void TZNCamera::HookAppendUser(vcl::TObject* Item) { TZNIPCameraAPI::ChangeUsers(this, zncioAdd, ItemIndex(Item)); }

void TZNCamera::HookModifyUser(vcl::TObject* Item) {
  TZNIPCameraAPI::ChangeUsers(this, zncioModify, ItemIndex(Item));
}

void TZNCamera::HookRemoveUser(vcl::TObject* Item) {
  TZNIPCameraAPI::ChangeUsers(this, zncioDelete, ItemIndex(Item));
}

void TZNCamera::DoGetLogin(vcl::TObject* Sender, const std::string& Realm, std::string& AUserName,
                           std::string& APassword, bool& Proceed) {
  if (OnLogin) {
    OnLogin(Sender, Realm, AUserName, APassword, Proceed);
    return;
  }
  Proceed = ShowLoginDialog(Realm, AUserName, APassword);
}

// There is no login dialog to show: the prompt is declined.
bool TZNCamera::ShowLoginDialog(const std::string&, std::string&, std::string&) { return false; }
