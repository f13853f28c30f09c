// The camera's user list, its access level and its login prompt.

#include <exception>
#include <memory>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNULogon.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"

namespace {

int32_t ItemIndex(vcl::TObject* Item) {
  auto* item = dynamic_cast<vcl::TCollectionItem*>(Item);
  return item != nullptr ? item->GetIndex() : -1;
}

// Runs Call on the main thread and waits for it; False when the main thread is gone.
template <class F>
bool OnMainThread(F&& Call) {
  if (vcl::IsMainThread()) {
    Call();
    return true;
  }
  try {
    vcl::TThread::Synchronize(nullptr, std::forward<F>(Call));
    return true;
  } catch (const vcl::EThread&) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Users

void TZNCamera::HookAppendUser(vcl::TObject* Item) {
  TZNIPCameraAPI::ChangeUsers(this, zncioAdd, ItemIndex(Item));
  // From now on the camera knows the account by the values it was created with; a later change
  // names it by them.
  if (auto* user = dynamic_cast<TZNCamUser*>(Item)) user->SyncOldValues();
}

void TZNCamera::HookModifyUser(vcl::TObject* Item) {
  TZNIPCameraAPI::ChangeUsers(this, zncioModify, ItemIndex(Item));
}

void TZNCamera::HookRemoveUser(vcl::TObject* Item) {
  TZNIPCameraAPI::ChangeUsers(this, zncioDelete, ItemIndex(Item));
}

void TZNCamera::AddUser(const std::string& UserName, const std::string& Password, TZNUserAccess Access) {
  if (Password.empty()) {
    // The account waits in the list; setting its password tells the camera.
    FUsers->AddUser(UserName, Password, Access);
    return;
  }
  TZNCamUser* user = nullptr;
  FUsers->BeginUpdate();
  try {
    user = FUsers->AddUser(UserName, Password, Access);
  } catch (...) {
    FUsers->EndUpdate();
    throw;
  }
  FUsers->EndUpdate();
  HookAppendUser(user);
}

void TZNCamera::ModifyUser(int32_t Index, const std::string& UserName, const std::string& Password,
                           TZNUserAccess Access) {
  if (Index < 0 || Index >= FUsers->Count()) return;
  TZNCamUser* user = FUsers->GetItems(Index);
  if (user->IsAddPending()) {
    // Unknown to the camera so far: the values are only stored, and the password (when there is
    // one now) announces the account.
    user->SetUserName(UserName);
    user->SetAccess(Access);
    user->SetPassword(Password);
    return;
  }
  user->SetValues(UserName, Password, Access);
  HookModifyUser(user);
  user->SyncOldValues();
}

void TZNCamera::RefreshUsers() { TZNIPCameraAPI::GetFromCamera(this, zncpUsers); }

void TZNCamera::DoSetUserAccess(TZNUserAccess Access) {
  FUserAccess = Access;
  FIsControllableCamera = Access == uaOperator || Access == uaAdmin;
}

// ---------------------------------------------------------------------------------------------
// Login

void TZNCamera::DoGetLogin(vcl::TObject* Sender, const std::string& Realm, std::string& AUserName,
                           std::string& APassword, bool& Proceed) {
  const bool ran = OnMainThread([&] {
    if (OnLogin) {
      OnLogin(Sender, Realm, AUserName, APassword, Proceed);
      return;
    }
    Proceed = ShowLoginDialog(Realm, AUserName, APassword);
  });
  if (!ran) Proceed = false;
}

bool TZNCamera::ShowLoginDialog(const std::string& Caption, std::string& UserName, std::string& Password) {
  bool result = false;
  OnMainThread([&] {
    try {
      std::unique_ptr<TfrmZNLogin> form(new TfrmZNLogin(vcl::Application));
      form->Localize(FLanguage);
      form->SetCaption(ZNMaskCredentials(Caption));
      form->txtUsername->SetText(UserName);
      form->txtPassword->SetText(Password);
      if (form->ShowModal() == vcl::mrOk) {
        UserName = form->txtUsername->GetText();
        Password = form->txtPassword->GetText();
        result = true;
      }
    } catch (...) {
      // A dialog that failed declines; the application hears of the failure.
      result = false;
      if (vcl::Application != nullptr) vcl::Application->HandleException(std::current_exception());
    }
  });
  return result;
}
