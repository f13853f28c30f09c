// The render back-end interface: the abstract operations raise, the empty ones do nothing, and the
// painter slots.
#include <gtest/gtest.h>

#include "views/PainterSlot.h"
#include "views/ZNUCamViewPainter.h"

using namespace vcl;

namespace {

TEST(Painter, AbstractOperationsRaiseAndEmptyOnesDoNothing) {
  TZNCamViewPainterData data;
  EXPECT_THROW(data.SupportsAnyBitmapSize(), EAbstractError);
  EXPECT_THROW(data.Init(nullptr, nullptr, znxfscNormal), EAbstractError);
  // EXPECT_THROW checks only the exception's type, so the call is repeated here to read its
  // message. A call that raised nothing would slip through this block, but the check above already
  // fails then.
  try {
    data.SupportsAnyBitmapSize();
  } catch (const EAbstractError& e) {
    EXPECT_STREQ(e.what(), "Abstract Error");
  }
  // These calls carry no expectation: an exception escaping from one of them would fail the test.
  // The null arguments are part of the check, since an empty body never touches them.
  data.UpdateWithMultiViewData(&data);
  data.ChangeQuality(znxfscLow);
  data.DoOnControlResize(10, 10, nullptr, clBlack);

  TZNCamViewPainter painter;
  EXPECT_THROW(painter.IsFullWindowPainter(), EAbstractError);
  EXPECT_THROW(painter.CreateData(false), EAbstractError);
  EXPECT_THROW(painter.CreateDataMultiView(), EAbstractError);
  const TRect r(0, 0, 4, 4);
  painter.DrawTo(0, 0, r, nullptr, &data);
  painter.DrawAudioTo(0, 0, r, nullptr, &data);
  painter.DrawWithBG(0, 0, r, clRed, nullptr, &data);
  painter.Draw(nullptr, &data);
  painter.InitializeDrawing(&data, nullptr, 4, 4, clRed);
  painter.StartDrawingControl(clRed, &data);
  painter.FinalizeDrawing(&data, nullptr, 4, 4);
  painter.DrawCircle(&data, clRed, r);
  painter.DrawFullScreenButton(&data, r, clRed, 1, 1, true);
  painter.DrawVideoFrame(nullptr, r, nullptr, &data);
}

// A back end that overrides the abstract operations.
class TFakeData : public TZNCamViewPainterData {
 public:
  bool SupportsAnyBitmapSize() override { return true; }
  bool Init(TObject*, gdi::HDC, TZNXFrameScaleQuality) override { return true; }
};
class TFakePainter : public TZNCamViewPainter {
 public:
  bool IsFullWindowPainter() override { return true; }
  // Each call hands out a new object that the caller has to free; the painter keeps no pointer to
  // it.
  TZNCamViewPainterData* CreateData(bool) override { return new TFakeData; }
  TZNCamViewPainterData* CreateDataMultiView() override { return new TFakeData; }
};

TEST(Painter, SlotsHoldOnePainterPerRenderMode) {
  // Stands before the first lookup because the checks below expect null for each mode, which a
  // painter left registered would break.
  viewstest::TEmptyPainterSlot noOpenGL;
  EXPECT_EQ(GetCamViewPainterFor(znxrmSkia), nullptr);
  for (TZNXRenderMode m : {znxrmSoftware, znxrmOpenGL, znxrmSkia, znxrmAuto}) EXPECT_EQ(GetCamViewPainterFor(m), nullptr);
  TFakePainter fake;
  EXPECT_EQ(ZNSetCamViewPainter(TZNCamViewPainterSlot::OpenGL, &fake), nullptr);
  EXPECT_EQ(GetCamViewPainterFor(znxrmOpenGL), &fake);
  // Filling the OpenGL slot changes the answer for that mode alone; the automatic mode does not
  // fall back to it.
  EXPECT_EQ(GetCamViewPainterFor(znxrmAuto), nullptr);
  EXPECT_EQ(GetCamViewPainterFor(znxrmSkia), nullptr);
  std::unique_ptr<TZNCamViewPainterData> d(GetCamViewPainterFor(znxrmOpenGL)->CreateData(false));
  // The same arguments made the base class raise, so a true result shows the call reached the
  // override through the base pointer.
  EXPECT_TRUE(d->Init(nullptr, nullptr, znxfscNormal));
  EXPECT_TRUE(d->SupportsAnyBitmapSize());
  // Setting a slot returns the painter it held before: null at the first call, the fake here. The
  // fake is a local, so it must leave the slot before its scope ends.
  EXPECT_EQ(ZNSetCamViewPainter(TZNCamViewPainterSlot::OpenGL, nullptr), &fake);
}

}  // namespace
