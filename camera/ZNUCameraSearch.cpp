// The camera's search, preparation and identification threads and its search animation.

#include "camera/ZNUCameraComponent.h"

#include <mutex>

void TZNCamera::DoSetIPCameraTypes(TZNCameraTypes Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FIPCameraTypes = Value;
}

void TZNCamera::DoSetURL(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FURL = Value;
}

void TZNCamera::DoSetCameraHost(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FCameraHost = Value;
}

// No identification or search thread is started yet: the fields stay empty, so there is nothing
// to abort or to wait for.
bool TZNCamera::AbortSearchThreads() { return false; }

void TZNCamera::StopSearchThreads() {}

void TZNCamera::DoTimerSearchAnimation(vcl::TObject*) {}

void TZNCamera::FinishAniSearch() {
  ResetAbort();
  if (FTimerSearchAnimation != nullptr) FTimerSearchAnimation->SetEnabled(false);
  FAniSearchCounter1.reset();
  FAniSearchCounter2.reset();
}
