/*
 * Picks the search animation that callers get: a registered one held in an atomic pointer, else a
 * static built-in that only steps counters. Registered objects are neither copied nor freed here.
 */
#include "camera/ZNUCameraSearchAnimation.h"

#include <atomic>

namespace {

// Steps both styles and draws nothing.
class TBuiltInSearchAnimation final : public IZNCameraSearchAnimation {
 public:
  std::shared_ptr<TZNCustomCameraAnimationCounter> CreateCounter(bool) override {
    return std::make_shared<TZNCustomCameraAnimationCounter>();
  }
  void Next(bool ANewStyle, TZNCustomCameraAnimationCounter* ACounter) override {
    if (ACounter == nullptr) return;
    // From 0 the classic style gives 2, 4 up to 16, then 2 again. The modern style gives 2 to 10,
    // then 1, 3 up to 11, then 2.
    ACounter->Counter = ANewStyle ? ((ACounter->Counter + 1) % 11) + 1 : ((ACounter->Counter + 1) % 16) + 1;
  }
};

TBuiltInSearchAnimation gBuiltIn;
std::atomic<IZNCameraSearchAnimation*> gRegistered{nullptr};

}  // namespace

IZNCameraSearchAnimation* ZNCameraSearchAnimation() {
  IZNCameraSearchAnimation* registered = gRegistered.load();
  return registered != nullptr ? registered : &gBuiltIn;
}

IZNCameraSearchAnimation* ZNRegisterCameraSearchAnimation(IZNCameraSearchAnimation* Animation) {
  return gRegistered.exchange(Animation);
}
