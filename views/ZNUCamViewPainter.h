#pragma once
// The contract between the views and a render back end. TZNCamViewPainter is the drawing side of
// one back end (one instance for the whole process, held in the painter slot of its render mode);
// TZNCamViewPainterData is the state a back end keeps for one control, made by the painter and
// freed by the control that asked for it.
//
// The base classes can be instantiated. Their "abstract" operations raise vcl::EAbstractError
// ("Abstract Error") unless a back end overrides them; their other operations do nothing. All
// calls come from the main thread.

#include <cstdint>

#include "core/ZNUType.h"
#include "platform/gdi/Gdi.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Types.h"

class TZNCamViewPainterData : public vcl::TObject {
 public:
  ~TZNCamViewPainterData() override = default;
  // True: the back end draws images of any size; False: the view stores power-of-two frames.
  // Abstract.
  virtual bool SupportsAnyBitmapSize();
  // Prepares the back end for the control View whose device context is DC; False: it cannot serve
  // the control, and the view frees the data and draws in software. Abstract.
  virtual bool Init(vcl::TObject* View, gdi::HDC DC, TZNXFrameScaleQuality Quality);
  // The data of a multi view's item learns of the multi view's own data. Empty.
  virtual void UpdateWithMultiViewData(TZNCamViewPainterData* Data);
  // The view's scaling quality changed. Empty.
  virtual void ChangeQuality(TZNXFrameScaleQuality Quality);
  // The control's client area is now Width x Height with background Color. Empty.
  virtual void DoOnControlResize(int32_t Width, int32_t Height, gdi::HDC DC, vcl::TColor Color);
};

class TZNCamViewPainter : public vcl::TObject {
 public:
  ~TZNCamViewPainter() override = default;
  // True: the back end draws the whole control in each pass. Abstract.
  virtual bool IsFullWindowPainter();
  // New data for a camera view (IsMultiView: an item of a multi view). Abstract.
  virtual TZNCamViewPainterData* CreateData(bool IsMultiView);
  // New data for a multi view. Abstract.
  virtual TZNCamViewPainterData* CreateDataMultiView();
  // The remaining operations are empty in the base class.
  virtual void DrawTo(int32_t X, int32_t Y, const vcl::TRect& Rect, vcl::TObject* View, TZNCamViewPainterData* Data);
  virtual void DrawAudioTo(int32_t X, int32_t Y, const vcl::TRect& Rect, vcl::TObject* View,
                           TZNCamViewPainterData* Data);
  virtual void DrawWithBG(int32_t X, int32_t Y, const vcl::TRect& Rect, vcl::TColor BGColor, vcl::TObject* View,
                          TZNCamViewPainterData* Data);
  virtual void Draw(vcl::TObject* View, TZNCamViewPainterData* Data);
  virtual void InitializeDrawing(TZNCamViewPainterData* Data, gdi::HDC DC, int32_t Width, int32_t Height,
                                 vcl::TColor Color);
  virtual void StartDrawingControl(vcl::TColor Color, TZNCamViewPainterData* Data);
  virtual void FinalizeDrawing(TZNCamViewPainterData* Data, gdi::HDC DC, int32_t Width, int32_t Height);
  virtual void DrawCircle(TZNCamViewPainterData* Data, vcl::TColor Color, const vcl::TRect& Rect);
  virtual void DrawFullScreenButton(TZNCamViewPainterData* Data, const vcl::TRect& Rect, vcl::TColor Color,
                                    int32_t Thickness, int32_t Space, bool IsFullScreen);
  virtual void DrawVideoFrame(gdi::HDC DC, const vcl::TRect& Rect, vcl::TObject* View, TZNCamViewPainterData* Data);
};

// The render modes that a back end can serve.
enum class TZNCamViewPainterSlot : uint8_t { OpenGL, Skia };

// The process-wide painter of a render mode (nullptr: none; the views then draw in software). The
// back end's unit fills its slot at library start and empties it at the end; the Skia slot stays
// empty. Main thread.
TZNCamViewPainter* ZNCamViewPainter(TZNCamViewPainterSlot Slot);
// Puts Painter into Slot (not owned) and returns the one it replaces.
TZNCamViewPainter* ZNSetCamViewPainter(TZNCamViewPainterSlot Slot, TZNCamViewPainter* Painter);
// The painter for a view's render mode: the OpenGL slot for znxrmOpenGL, the Skia slot for
// znxrmSkia, nullptr for every other mode.
TZNCamViewPainter* GetCamViewPainterFor(TZNXRenderMode Mode);
