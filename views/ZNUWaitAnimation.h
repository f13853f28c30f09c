#pragma once
// The search animation (classic icons or modern frames, shown while a camera looks for its
// device) and the wait animation (four pulsing dots, shown while a started stream has not yet
// delivered a frame). An animation object holds only its images and is shared by every view; the
// position of each running animation is a counter owned by whoever runs it: Next advances a counter
// by one tick and Draw draws the animation's frame for it. Main thread only.
//
// The images are the library's own artwork, made when the animation is built (see
// ZNAnimationResource).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/ZNUCameraSearchAnimation.h"
#include "platform/vcl/Graphics.h"
#include "views/ZNUCamViewPainter.h"

// The wait animation's counter: Counter is the growing dot's level (0..9), ActiveIndex the dot
// that grows (0..3).
class TZNWaitAnimationCounter : public TZNCustomCameraAnimationCounter {
 public:
  void Reset() override {
    TZNCustomCameraAnimationCounter::Reset();
    ActiveIndex = 0;
  }
  int32_t ActiveIndex = 0;
};

// The images of one animation by index First..Last: image i is the resource Prefix followed by the
// two-digit number i - First + FirstName. Get gives nullptr outside First..Last.
class TZNAnimationImages {
 public:
  TZNAnimationImages(const char* Prefix, int32_t First, int32_t Last, int32_t FirstName);
  vcl::TGraphic* Get(int32_t Index) const;

 private:
  int32_t FFirst, FLast;
  std::vector<std::unique_ptr<vcl::TGraphic>> FImages;
};

// An animation. GetWidth, GetHeight, Draw and Next are abstract here (they raise
// vcl::EAbstractError).
class TZNCustomCameraAnimation {
 public:
  virtual ~TZNCustomCameraAnimation() = default;
  // A new counter suited to this animation (here a TZNCustomCameraAnimationCounter).
  virtual std::unique_ptr<TZNCustomCameraAnimationCounter> CreateCounter();
  virtual int32_t GetWidth();
  virtual int32_t GetHeight();
  // Draws the frame for ACounter with its top-left corner at (X, Y).
  virtual void Draw(vcl::TCanvas* ACanvas, int32_t X, int32_t Y, TZNCustomCameraAnimationCounter* ACounter,
                    TZNCamViewPainter* APainter, TZNCamViewPainterData* APainterData);
  // Advances ACounter by one tick.
  virtual void Next(TZNCustomCameraAnimationCounter* ACounter);
  // Draws Graphic at (X, Y) when it is assigned; a 32-bit bitmap is blended by its alpha.
  static void DrawImage(vcl::TGraphic* Graphic, vcl::TCanvas* Canvas, int32_t X, int32_t Y);
};

// The classic search animation: 16 icons of 52 x 32 ("ZNACAMANI_00" .. "ZNACAMANI_15" at indexes
// 1..16). Next: Counter := ((Counter + 1) mod 16) + 1; Draw: the icon at Counter for 1..16.
class TZNCameraSearchAnimation1 : public TZNCustomCameraAnimation {
 public:
  TZNCameraSearchAnimation1();
  ~TZNCameraSearchAnimation1() override;
  int32_t GetWidth() override { return 52; }
  int32_t GetHeight() override { return 32; }
  void Draw(vcl::TCanvas* ACanvas, int32_t X, int32_t Y, TZNCustomCameraAnimationCounter* ACounter,
            TZNCamViewPainter* APainter, TZNCamViewPainterData* APainterData) override;
  void Next(TZNCustomCameraAnimationCounter* ACounter) override;
  // Index 1..16 (nullptr: not loaded).
  vcl::TGraphic* Image(int32_t Index) const;

 private:
  TZNAnimationImages FImages{"ZNACAMANI_", 1, 16, 0};
};

// The modern search animation: 12 frames of 48 x 48 with alpha ("ZNACAMANI_200" .. "ZNACAMANI_211";
// index 0 is the background). Next: Counter := ((Counter + 1) mod 11) + 1; Draw: for 0..11 the
// background, then the frame at Counter over it.
class TZNCameraSearchAnimation2 : public TZNCustomCameraAnimation {
 public:
  TZNCameraSearchAnimation2();
  ~TZNCameraSearchAnimation2() override;
  int32_t GetWidth() override { return 48; }
  int32_t GetHeight() override { return 48; }
  void Draw(vcl::TCanvas* ACanvas, int32_t X, int32_t Y, TZNCustomCameraAnimationCounter* ACounter,
            TZNCamViewPainter* APainter, TZNCamViewPainterData* APainterData) override;
  void Next(TZNCustomCameraAnimationCounter* ACounter) override;
  vcl::TGraphic* Image(int32_t Index) const;

 private:
  TZNAnimationImages FImages{"ZNACAMANI_2", 0, 11, 0};
};

// The wait dots: 10 dot images of 24 x 24 with alpha, one per level ("ZNACAMANI_300" ..
// "ZNACAMANI_309"); a frame is four dots side by side (96 x 24).
class TZNCameraWaitAnimation : public TZNCustomCameraAnimation {
 public:
  TZNCameraWaitAnimation();
  ~TZNCameraWaitAnimation() override;
  // A TZNWaitAnimationCounter.
  std::unique_ptr<TZNCustomCameraAnimationCounter> CreateCounter() override;
  int32_t GetWidth() override { return 96; }
  int32_t GetHeight() override { return 24; }
  // Nothing when Counter is outside 0..9 (or the counter is not a wait counter). Without a painter
  // each dot is its level's image; with one, a disc drawn by the painter's DrawCircle.
  void Draw(vcl::TCanvas* ACanvas, int32_t X, int32_t Y, TZNCustomCameraAnimationCounter* ACounter,
            TZNCamViewPainter* APainter, TZNCamViewPainterData* APainterData) override;
  // Counter + 1; at 10 it goes back to 0 and the next dot (ActiveIndex + 1 mod 4) grows.
  void Next(TZNCustomCameraAnimationCounter* ACounter) override;
  vcl::TGraphic* Image(int32_t Level) const;

  // The level (0..9) of dot 0..3 for a counter at C with the growing dot A.
  static int32_t DotLevel(int32_t Dot, int32_t C, int32_t A);
  // A dot's colour and rectangle as the painter draws it, for level L in the cell whose left is X.
  static vcl::TColor DotColor(int32_t L);
  static vcl::TRect DotRect(int32_t L, int32_t X, int32_t Y);

 private:
  TZNAnimationImages FImages{"ZNACAMANI_3", 0, 9, 0};
};

// Both search styles: ANewStyle True selects the modern one, False the classic one. This is the
// shared search animation the cameras advance their counters with.
class TZNCameraSearchAnimation final : public IZNCameraSearchAnimation {
 public:
  TZNCameraSearchAnimation();
  ~TZNCameraSearchAnimation();
  TZNCustomCameraAnimation* GetAnimation(bool ANewStyle);
  int32_t GetWidth(bool ANewStyle) { return GetAnimation(ANewStyle)->GetWidth(); }
  int32_t GetHeight(bool ANewStyle) { return GetAnimation(ANewStyle)->GetHeight(); }
  std::shared_ptr<TZNCustomCameraAnimationCounter> CreateCounter(bool ANewStyle) override;
  void Next(bool ANewStyle, TZNCustomCameraAnimationCounter* ACounter) override;
  void Draw(bool ANewStyle, vcl::TCanvas* ACanvas, int32_t X, int32_t Y, TZNCustomCameraAnimationCounter* ACounter);

 private:
  std::unique_ptr<TZNCameraSearchAnimation1> FAnimation1;
  std::unique_ptr<TZNCameraSearchAnimation2> FAnimation2;
};

// The shared instances: from library start to library end (nullptr outside).
extern TZNCameraSearchAnimation* ZNCameraSearchAnimationShared;
extern TZNCameraWaitAnimation* ZNCameraWaitAnimation;
void ZNUWaitAnimationInitialization();
void ZNUWaitAnimationFinalization();

// The animation artwork by resource name: "ZNACAMANI_00".."ZNACAMANI_15" (52 x 32 icons),
// "ZNACAMANI_200".."ZNACAMANI_211" (48 x 48) and "ZNACAMANI_300".."ZNACAMANI_309" (24 x 24), as
// 32-bit bitmaps with straight alpha; nullptr for any other name.
std::unique_ptr<vcl::TBitmap> ZNAnimationResource(const std::string& Name);
