#pragma once
// Empties a painter slot for the length of a test and puts the library's painter back afterwards
// (for tests of views without a back end in that slot).
#include "views/ZNUCamViewPainter.h"

namespace viewstest {

class TEmptyPainterSlot {
 public:
  explicit TEmptyPainterSlot(TZNCamViewPainterSlot Slot = TZNCamViewPainterSlot::OpenGL)
      : FSlot(Slot), FOld(ZNSetCamViewPainter(Slot, nullptr)) {}
  ~TEmptyPainterSlot() { ZNSetCamViewPainter(FSlot, FOld); }
  TEmptyPainterSlot(const TEmptyPainterSlot&) = delete;
  TEmptyPainterSlot& operator=(const TEmptyPainterSlot&) = delete;

 private:
  TZNCamViewPainterSlot FSlot;
  TZNCamViewPainter* FOld;
};

}  // namespace viewstest
