/*
 * Keeps an audio level viewer bound to at most one provider and decides when it repaints. Binding
 * a source, an output or a receiver first drops the other kinds, then swaps the pointer, the free
 * notification and the registration. While a receiver is bound, a timer checks the age of the last
 * data and drops a stale level to 0. Repaint requests pass one gate, which heeds the update lock,
 * destruction and the multi view flag, and the drawing itself is left to a descendant.
 */
#include "views/ZNUAudioViewer.h"

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUType.h"
#include "devices/ZNUAudioOutput.h"
#include "network/ZNUCustomReceiver.h"
#include "platform/vcl/System.h"

TZNAudioViewer::TZNAudioViewer(vcl::TComponent* AOwner) : vcl::TCustomControl(AOwner) {
  LockUpdates();
  if (!Designing()) {
    FTimer = std::make_unique<vcl::TTimer>(nullptr);
    FTimer->SetEnabled(false);
    FTimer->OnTimer = [this](vcl::TObject*) { DoOnTimer(); };
  }
  UnlockUpdates(false);
}

void TZNAudioViewer::BeforeDestruction() {
  FDestroying = true;
  LockUpdates();
  // While the viewer is still whole: no provider's thread may be inside it when its destructors
  // start.
  UnbindProviders();
  vcl::TCustomControl::BeforeDestruction();
}

TZNAudioViewer::~TZNAudioViewer() {
  FDestroying = true;
  LockUpdates();
  // The providers go first: the watchdog is stopped while it still exists.
  UnbindProviders();
  FTimer.reset();
}

// Goes through the three setters, which return at once when their pointer is already null, so a
// second run from the destructor does nothing more. From BeforeDestruction the calls still reach a
// descendant's overrides; from the destructor they resolve to this class.
void TZNAudioViewer::UnbindProviders() {
  SetAudioSource(nullptr);
  SetAudioOutput(nullptr);
  SetReceiverSource(nullptr);
}

void TZNAudioViewer::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TCustomControl::Notification(AComponent, Operation);
  if (Operation != vcl::opRemove || AComponent == nullptr) return;
  if (AComponent == FAudioSource)
    SetAudioSource(nullptr);
  else if (AComponent == FAudioOutput)
    SetAudioOutput(nullptr);
  else if (AComponent == FReceiverSource)
    SetReceiverSource(nullptr);
}

void TZNAudioViewer::SetGUIDFrom(const std::string& Value) {
  FGUIDFrom = Value;
  nGUID = StringToGUIDA(Value);
}

// Dropping the other kinds calls back into this setter with null. The recursion ends because at
// most one pointer is set: the inner calls compare null with null and return.
void TZNAudioViewer::SetAudioSource(TZNAudioSource* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == FAudioSource) return;
  SetReceiverSource(nullptr);
  SetAudioOutput(nullptr);
  if (FAudioSource != nullptr) {
    TZNAudioSource* old = FAudioSource;
    // Cleared before the old source is told, so a call back into the viewer while it unregisters
    // already finds no source bound.
    FAudioSource = nullptr;
    old->RemoveFreeNotification(this);
    old->UnRegisterAudioViewer(this);  // returns once no level is being delivered to this viewer
  }
  FAudioSource = Value;
  if (Value != nullptr) {
    Value->FreeNotification(this);
    Value->RegisterAudioViewer(this);
  }
}

void TZNAudioViewer::SetAudioOutput(TCustomZNAudioOutput* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == FAudioOutput) return;
  SetReceiverSource(nullptr);
  SetAudioSource(nullptr);
  if (FAudioOutput != nullptr) {
    TCustomZNAudioOutput* old = FAudioOutput;
    FAudioOutput = nullptr;
    old->RemoveFreeNotification(this);
    old->UnRegisterAudioViewer(this);
  }
  FAudioOutput = Value;
  if (Value != nullptr) {
    Value->FreeNotification(this);
    Value->RegisterAudioViewer(this);
  }
}

void TZNAudioViewer::SetReceiverSource(TCustomZNReceiver* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == FReceiverSource) return;
  SetAudioSource(nullptr);
  SetAudioOutput(nullptr);
  StopTimer();
  if (FReceiverSource != nullptr) {
    TCustomZNReceiver* old = FReceiverSource;
    FReceiverSource = nullptr;
    old->RemoveFreeNotification(this);
    old->UnRegisterAudioViewer(this);
  }
  FReceiverSource = Value;
  if (Value != nullptr) {
    Value->FreeNotification(this);
    Value->RegisterAudioViewer(this);
    StartTimer(500);
  }
}

void TZNAudioViewer::StartTimer(uint32_t Interval) {
  if (FTimer == nullptr) return;
  FTimer->SetInterval(Interval);
  FTimer->SetEnabled(true);
}

void TZNAudioViewer::StopTimer() {
  if (FTimer != nullptr) FTimer->SetEnabled(false);
}

int64_t TZNAudioViewer::GetTimeOfLastData() { return ZNXGetTickCount(); }

// With ticks 500 ms apart, a level whose last data came at 10000 survives the tick at 11000, as an
// age of 1000 is not above the limit, and falls to 0 at 11500. A level that is already 0 causes no
// repaint.
void TZNAudioViewer::DoOnTimer() {
  const int64_t age = ZNXGetTickCount() - GetTimeOfLastData();
  if (age > 1000 && GetLevel() != 0) {
    SetLevel(0);
    RepaintControl();
  }
}

void TZNAudioViewer::UnlockUpdates(bool AllowRedraw) {
  if (FLockCounter.load() <= 0) return;
  if (--FLockCounter == 0 && AllowRedraw) RepaintControl();
}

void TZNAudioViewer::RepaintControl() {
  if (IsUpdateLocked() || BeingDestroyed()) return;
  if (OnRepainting) OnRepainting(this);
  if (!IsMultiView) Invalidate();
}

void TZNAudioViewer::SetFullScreen(bool Value) {
  if (Value == FFullScreen.load()) return;
  FFullScreen = Value;
  if (Value) RepaintControl();
}

void TZNAudioViewer::ModifyFullScreen(bool Value) {
  if (Value == FFullScreen.load()) return;
  FFullScreen = Value;
  RepaintControl();
}

void TZNAudioViewer::Paint() {
  vcl::TCustomControl::Paint();
  if (IsMultiView || IsUpdateLocked()) return;
  BeginDraw();
  try {
    if (!CustomDraw(GetCanvas())) Draw(GetCanvas(), 0, 0);
  } catch (...) {
    // Without this the canvas would stay locked after a drawing that throws.
    EndDraw();
    throw;
  }
  EndDraw();
}
