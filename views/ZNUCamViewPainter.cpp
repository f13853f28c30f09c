/*
 * Gives the painter base classes their default behaviour and keeps the table that links a render
 * mode to its painter. Operations that must return a value throw, so a back end that leaves one
 * out is noticed at the first call; the void ones return without effect and may be left out. A
 * back end announces itself through ZNSetCamViewPainter, and GetCamViewPainterFor later turns a
 * view's mode into that pointer, which can be null.
 */
#include "views/ZNUCamViewPainter.h"

#include <utility>

namespace {

// Marked noreturn so that the value-returning bodies below can end without a return statement.
[[noreturn]] void Abstract() { throw vcl::EAbstractError("Abstract Error"); }

// Indexed by the slot's numeric value, so a new enumerator needs a larger array. Constant
// initialisation makes the table ready before dynamic initialisers run.
TZNCamViewPainter* gPainters[2] = {nullptr, nullptr};

}  // namespace

bool TZNCamViewPainterData::SupportsAnyBitmapSize() { Abstract(); }
bool TZNCamViewPainterData::Init(vcl::TObject*, gdi::HDC, TZNXFrameScaleQuality) { Abstract(); }
void TZNCamViewPainterData::UpdateWithMultiViewData(TZNCamViewPainterData*) {}
void TZNCamViewPainterData::ChangeQuality(TZNXFrameScaleQuality) {}
void TZNCamViewPainterData::DoOnControlResize(int32_t, int32_t, gdi::HDC, vcl::TColor) {}

bool TZNCamViewPainter::IsFullWindowPainter() { Abstract(); }
TZNCamViewPainterData* TZNCamViewPainter::CreateData(bool) { Abstract(); }
TZNCamViewPainterData* TZNCamViewPainter::CreateDataMultiView() { Abstract(); }
void TZNCamViewPainter::DrawTo(int32_t, int32_t, const vcl::TRect&, vcl::TObject*, TZNCamViewPainterData*) {}
void TZNCamViewPainter::DrawAudioTo(int32_t, int32_t, const vcl::TRect&, vcl::TObject*, TZNCamViewPainterData*) {}
void TZNCamViewPainter::DrawWithBG(int32_t, int32_t, const vcl::TRect&, vcl::TColor, vcl::TObject*,
                                   TZNCamViewPainterData*) {}
void TZNCamViewPainter::Draw(vcl::TObject*, TZNCamViewPainterData*) {}
void TZNCamViewPainter::InitializeDrawing(TZNCamViewPainterData*, gdi::HDC, int32_t, int32_t, vcl::TColor) {}
void TZNCamViewPainter::StartDrawingControl(vcl::TColor, TZNCamViewPainterData*) {}
void TZNCamViewPainter::FinalizeDrawing(TZNCamViewPainterData*, gdi::HDC, int32_t, int32_t) {}
void TZNCamViewPainter::DrawCircle(TZNCamViewPainterData*, vcl::TColor, const vcl::TRect&) {}
void TZNCamViewPainter::DrawFullScreenButton(TZNCamViewPainterData*, const vcl::TRect&, vcl::TColor, int32_t, int32_t,
                                             bool) {}
void TZNCamViewPainter::DrawVideoFrame(gdi::HDC, const vcl::TRect&, vcl::TObject*, TZNCamViewPainterData*) {}

TZNCamViewPainter* ZNCamViewPainter(TZNCamViewPainterSlot Slot) { return gPainters[static_cast<size_t>(Slot)]; }

TZNCamViewPainter* ZNSetCamViewPainter(TZNCamViewPainterSlot Slot, TZNCamViewPainter* Painter) {
  // The old pointer goes back to the caller, which can restore it later; nothing is deleted here.
  return std::exchange(gPainters[static_cast<size_t>(Slot)], Painter);
}

TZNCamViewPainter* GetCamViewPainterFor(TZNXRenderMode Mode) {
  switch (Mode) {
    case znxrmOpenGL: return ZNCamViewPainter(TZNCamViewPainterSlot::OpenGL);
    case znxrmSkia: return ZNCamViewPainter(TZNCamViewPainterSlot::Skia);
    default: return nullptr;
  }
}
