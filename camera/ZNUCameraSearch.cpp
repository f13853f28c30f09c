// The camera's search, preparation and identification threads and its search animation.

#include "camera/ZNUCameraComponent.h"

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
