#pragma once
// The OpenGL render back end of the views: a full-window painter that draws a camera view, or a
// whole multi view with its items, as textured quads (video frame and overlay images) and plain
// primitives (backgrounds, frame line, wait-animation dots, full-screen icon), with OpenGL 1.x
// immediate-mode calls in a rendering context of the control's window.
//
// At library start one TZNCamViewPainterOpenGL fills the OpenGL painter slot; without a GL library
// Init of its data answers False and the views draw in software. Main thread only.

#include <cstdint>
#include <memory>

#include "core/ZNUBitmap.h"
#include "platform/gl/GL.h"
#include "platform/vcl/Controls.h"
#include "views/ZNUCamViewPainter.h"

class TZNCamView;

// A rendering context for one window (the data of a multi view, and the base of a camera view's).
class TZNCustomCamViewPainterDataOpenGL : public TZNCamViewPainterData {
 public:
  ~TZNCustomCamViewPainterDataOpenGL() override;
  bool SupportsAnyBitmapSize() override { return FIsAnySize; }
  // Asks View (a windowed control) for a window of its own, then DoInit.
  bool Init(vcl::TObject* View, gdi::HDC DC, TZNXFrameScaleQuality Quality) override;
  void DoOnControlResize(int32_t Width, int32_t Height, gdi::HDC DC, vcl::TColor Color) override;

  // Makes a context and reads its extensions; False when no context can be made.
  bool DoInit(gdi::HDC DC);
  // Makes the context current on DC (nothing without a context).
  void SetContext(gdi::HDC DC);
  // Releases the context.
  void Done();

  bool IsInitialized() const { return FInitialized; }
  gl::TGLContext* Context() const { return hrcGL; }

  bool FIsAnySize = false;
  bool FIsNonFirstDrawing = false;

 protected:
  gl::TGLContext* hrcGL = nullptr;
  bool FInitialized = false;
  // The client size the context draws on (the last resize or pass).
  int32_t FWidth = 0, FHeight = 0;

 private:
  // Withdraws the wish for the control's own window.
  void ReleaseOwnWindow();
  // The control that wished for a window for this context (not owned; it owns this data).
  vcl::TWinControl* FWindowControl = nullptr;

  friend class TZNCamViewPainterOpenGL;
};

// The data of one camera view: its texture names and overlay images.
class TZNCamViewPainterDataOpenGL : public TZNCustomCamViewPainterDataOpenGL {
 public:
  explicit TZNCamViewPainterDataOpenGL(bool IsMultiView);
  ~TZNCamViewPainterDataOpenGL() override;
  bool Init(vcl::TObject* View, gdi::HDC DC, TZNXFrameScaleQuality Quality) override;
  void UpdateWithMultiViewData(TZNCamViewPainterData* Data) override;
  void ChangeQuality(TZNXFrameScaleQuality Quality) override;

  // Sets filter and wrap of every texture in the current context.
  void InitTextures(TZNXFrameScaleQuality Quality);

  const bool FIsInMultiView;
  uint32_t TexIndex = 0, TextIndex = 0, CapIndex = 0, SCmIndex = 0, AudioViewerIndex = 0;
  gl::GLuint TexIDGL = 0, TextIDGL = 0, CaptionIDGL = 0, SearchCameraIDGL = 0, AudioViewerIDGL = 0;
  std::unique_ptr<TZNXBitmap> imgSearchCamera, imgCaption, imgText, imgAudioViewer;
  int32_t SearchPanelLeft = 0, SearchPanelTop = 0;

 private:
  void InitBitmaps();
  void DoneBitmaps();
  void DoneTextures();
  void InitIDGL();
  void DoneIDGL();
  // The context the textures were set up in (the multi view's for an item view).
  gl::TGLContext* FTextureContext = nullptr;
  TZNXFrameScaleQuality FQuality = znxfscNormal;
};

class TZNCamViewPainterOpenGL : public TZNCamViewPainter {
 public:
  bool IsFullWindowPainter() override { return true; }
  TZNCamViewPainterData* CreateData(bool IsMultiView) override;
  TZNCamViewPainterData* CreateDataMultiView() override;
  void DrawTo(int32_t X, int32_t Y, const vcl::TRect& Rect, vcl::TObject* View, TZNCamViewPainterData* Data) override;
  void DrawAudioTo(int32_t X, int32_t Y, const vcl::TRect& Rect, vcl::TObject* View,
                   TZNCamViewPainterData* Data) override;
  void DrawWithBG(int32_t X, int32_t Y, const vcl::TRect& Rect, vcl::TColor BGColor, vcl::TObject* View,
                  TZNCamViewPainterData* Data) override;
  void Draw(vcl::TObject* View, TZNCamViewPainterData* Data) override;
  void InitializeDrawing(TZNCamViewPainterData* Data, gdi::HDC DC, int32_t Width, int32_t Height,
                         vcl::TColor Color) override;
  void StartDrawingControl(vcl::TColor Color, TZNCamViewPainterData* Data) override;
  void FinalizeDrawing(TZNCamViewPainterData* Data, gdi::HDC DC, int32_t Width, int32_t Height) override;
  void DrawCircle(TZNCamViewPainterData* Data, vcl::TColor Color, const vcl::TRect& Rect) override;
  void DrawFullScreenButton(TZNCamViewPainterData* Data, const vcl::TRect& Rect, vcl::TColor Color, int32_t Thickness,
                            int32_t Space, bool IsFullScreen) override;
  // Renders the view's overlay images into Data's images.
  void UpdateBitmaps(TZNCamView* View, TZNCamViewPainterDataOpenGL* Data);
};

// The texture number the next view data will take (the process-wide counter).
uint32_t ZNCamViewOpenGLNextTextureIndex();

// Library start and end: fill and empty the OpenGL painter slot.
void ZNUCamViewOpenGLInitialization();
void ZNUCamViewOpenGLFinalization();
