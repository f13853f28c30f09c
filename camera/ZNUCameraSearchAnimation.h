#pragma once
// The search animation as the camera runs it: the position of each running animation is a
// counter owned by whoever runs it (the camera keeps one per style while it searches), and the
// shared animation advances it one tick at a time. The views draw an animation for a counter; the
// camera only advances its counters and asks its views to redraw.
//
// The views register their shared animation (ZNRegisterCameraSearchAnimation) when they are
// loaded; until then a built-in one steps the counters with the same rules and draws nothing.
// Main thread only.

#include <cstdint>
#include <memory>

// The position of one running animation; 0 when created.
class TZNCustomCameraAnimationCounter {
 public:
  virtual ~TZNCustomCameraAnimationCounter() = default;
  virtual void Reset() { Counter = 0; }
  int32_t Counter = 0;
};

// What a camera uses of the shared search animation. ANewStyle: the modern (True) or the classic
// (False) style; a counter is advanced with the style it was created for.
class IZNCameraSearchAnimation {
 public:
  virtual std::shared_ptr<TZNCustomCameraAnimationCounter> CreateCounter(bool ANewStyle) = 0;
  // One tick; nothing for a null counter. Classic: Counter := ((Counter + 1) mod 16) + 1 (two
  // positions per tick through 1..16); modern: Counter := ((Counter + 1) mod 11) + 1 (through
  // the eleven foreground frames 1..11).
  virtual void Next(bool ANewStyle, TZNCustomCameraAnimationCounter* ACounter) = 0;

 protected:
  ~IZNCameraSearchAnimation() = default;
};

// The shared search animation: the registered one, else the built-in stepping. Never null.
IZNCameraSearchAnimation* ZNCameraSearchAnimation();
// Registers the shared search animation (nullptr: back to the built-in one); returns the one it
// replaces (nullptr for the built-in one).
IZNCameraSearchAnimation* ZNRegisterCameraSearchAnimation(IZNCameraSearchAnimation* Animation);
