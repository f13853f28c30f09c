/*
 * Draws camera views with fixed-function OpenGL, as textured quads laid over each other in window
 * pixels. A single view owns a GL context: Draw refreshes the caption and panel images, makes the
 * context current, paints the layers through DrawTo and ends the pass. An item of a multi view
 * owns only images and textures and borrows the multi view's context; DrawWithBG paints it at an
 * offset inside a pass that its caller has opened. Textures belong to the context they were set up
 * in, so setting them up and deleting them switches to that context and back.
 */
#include "views/ZNUCamViewOpenGL.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <typeinfo>
#include <utility>

#include "core/ZNUCore.h"
#include "views/ZNUCamView.h"
#include "views/ZNUWaitAnimation.h"

namespace {

// Texture numbers are unique in the process: one counter, never reused.
uint32_t gTextureCounter = 1;

// Counting starts at 1 because 0 is GL's name for no texture, and the loops over the texture names
// below skip 0. The numbers are bound directly; GL creates a texture when its name is first bound.
uint32_t TakeTextureIndex() { return gTextureCounter++; }

const gl::TGLApi& G() { return gl::Api(); }

// Red is in the lowest byte of the colour: 0x00FF8000 gives red 0, green 128 / 255 = 0.5 and blue
// 1. ColorToRGB comes first because system colours are indices, not RGB values.
void SetColor(vcl::TColor Color) {
  const uint32_t c = static_cast<uint32_t>(vcl::ColorToRGB(Color));
  G().Color3f(static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
              static_cast<float>((c >> 16) & 0xFF) / 255.0f);
}

void SetClearColor(vcl::TColor Color) {
  const uint32_t c = static_cast<uint32_t>(vcl::ColorToRGB(Color));
  G().ClearColor(static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                 static_cast<float>((c >> 16) & 0xFF) / 255.0f, 1.0f);
}

void White() { G().Color3f(1.0f, 1.0f, 1.0f); }

vcl::TRect Offset(vcl::TRect R, int32_t X, int32_t Y) {
  R.Left += X;
  R.Right += X;
  R.Top += Y;
  R.Bottom += Y;
  return R;
}

// Uploads the whole image I into texture N and draws it stretched over R.
void TexturedQuad(const TZNXBitmap* I, gl::GLuint N, const vcl::TRect& R) {
  if (I == nullptr || I->IsEmpty()) return;
  gl::BindTexture(gl::GL_TEXTURE_2D, N);
  // The image is uploaded anew for each draw, so it may change in content and size between draws.
  // The source has four bytes per pixel; the 3 keeps red, green and blue and drops alpha.
  G().TexImage2D(gl::GL_TEXTURE_2D, 0, 3, I->GetWidth(), I->GetHeight(), 0, gl::GL_BGRA_EXT, gl::GL_UNSIGNED_BYTE,
                 I->Bytes());
  const auto l = static_cast<float>(R.Left), t = static_cast<float>(R.Top);
  const auto r = static_cast<float>(R.Right), b = static_cast<float>(R.Bottom);
  G().Begin(gl::GL_QUADS);
  G().TexCoord2f(0, 0);
  G().Vertex2f(l, t);
  G().TexCoord2f(1, 0);
  G().Vertex2f(r, t);
  G().TexCoord2f(1, 1);
  G().Vertex2f(r, b);
  G().TexCoord2f(0, 1);
  G().Vertex2f(l, b);
  G().End();
}

// Makes Context current for state calls when another one is current; answers the one it replaced.
gl::TGLContext* Enter(gl::TGLContext* Context) {
  gl::TGLContext* prev = gl::CurrentContext();
  // Nothing is switched when Context is null or already current. Each call is paired with a Leave
  // that gets the result and the same context.
  if (Context != nullptr && prev != Context) gl::MakeCurrent(nullptr, Context);
  return prev;
}

void Leave(gl::TGLContext* Prev, gl::TGLContext* Entered) {
  // The previous context is checked because it may have been deleted in the meantime. If none was
  // current before, the entered one stays current.
  if (Prev != Entered && Prev != nullptr && gl::IsContext(Prev)) gl::MakeCurrent(nullptr, Prev);
}

template <typename T, typename S>
T& Cast(S* P) {
  // A reference cast throws on a wrong type by itself, but a null pointer must not be
  // dereferenced, so it gets the same exception here.
  if (P == nullptr) throw std::bad_cast();
  return dynamic_cast<T&>(*P);
}

}  // namespace

uint32_t ZNCamViewOpenGLNextTextureIndex() { return gTextureCounter; }

// ---- The context ---------------------------------------------------------------------------------

TZNCustomCamViewPainterDataOpenGL::~TZNCustomCamViewPainterDataOpenGL() {
  // The context goes before the window it may be drawing on.
  Done();
  ReleaseOwnWindow();
}

// The order matters: the window is asked for first so that DoInit can make the context on it, and
// only then can the code tell whether GL took the window. A failure withdraws the request.
bool TZNCustomCamViewPainterDataOpenGL::Init(vcl::TObject* View, gdi::HDC DC, TZNXFrameScaleQuality) {
  // The control draws on a window of its own where it can have one; the window comes with a
  // visual that GL draws on, since a window system fixes that when the window is made.
  auto* control = dynamic_cast<vcl::TWinControl*>(View);
  if (control != nullptr && gl::WindowGLAvailable()) {
    FWindowControl = control;
    control->SetWantsOwnWindow(true);
  }
  if (!DoInit(DC)) {
    ReleaseOwnWindow();
    return false;
  }
  // A window that GL could not draw on is of no use: the off-screen road draws into the surface,
  // which the form's window shows. Without a window yet (the form shows later) the wish stays.
  if (FWindowControl != nullptr && FWindowControl->GetOwnWindow() != nullptr && !gl::IsWindowContext(hrcGL))
    ReleaseOwnWindow();
  return true;
}

void TZNCustomCamViewPainterDataOpenGL::ReleaseOwnWindow() {
  if (FWindowControl != nullptr) FWindowControl->SetWantsOwnWindow(false);
  FWindowControl = nullptr;
}

bool TZNCustomCamViewPainterDataOpenGL::DoInit(gdi::HDC DC) {
  FInitialized = false;
  // The pixel format has to be set before the context is created, since a context is made for the
  // format of its DC.
  gl::SetDCPixelFormat(DC);
  hrcGL = gl::CreateContext(DC);
  if (hrcGL == nullptr) return false;
  gl::MakeCurrent(DC, hrcGL, FWidth, FHeight);
  FIsAnySize = false;
  // GL answers this only with a current context, hence after MakeCurrent; without an answer
  // FIsAnySize stays false.
  if (const uint8_t* ext = G().GetString(gl::GL_EXTENSIONS)) {
    std::string s(reinterpret_cast<const char*>(ext));
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    FIsAnySize = s.find("gl_arb_texture_rectangle") != std::string::npos;
  }
  FInitialized = true;
  return true;
}

void TZNCustomCamViewPainterDataOpenGL::SetContext(gdi::HDC DC) {
  if (hrcGL != nullptr) gl::MakeCurrent(DC, hrcGL, FWidth, FHeight);
}

void TZNCustomCamViewPainterDataOpenGL::Done() {
  if (!FInitialized) return;
  if (hrcGL != nullptr) {
    // Released first if it is current, so that the thread is not left with a deleted context.
    if (gl::CurrentContext() == hrcGL) gl::MakeCurrent(nullptr, nullptr);
    gl::DeleteContext(hrcGL);
    hrcGL = nullptr;
  }
  FInitialized = false;
}

void TZNCustomCamViewPainterDataOpenGL::DoOnControlResize(int32_t Width, int32_t Height, gdi::HDC DC,
                                                          vcl::TColor Color) {
  FWidth = Width;
  FHeight = Height;
  SetContext(DC);
  G().Viewport(0, 0, Width, Height);
  SetClearColor(Color);
  G().Clear(gl::GL_COLOR_BUFFER_BIT | gl::GL_DEPTH_BUFFER_BIT);
  G().MatrixMode(gl::GL_PROJECTION);
  G().LoadIdentity();
  // One unit is one pixel with the origin at the top left and y growing downwards, as in the
  // control's rectangles: at 640 by 480 the point (640, 480) is the bottom right corner.
  G().Ortho(0, Width, Height, 0, -1, 1);
  G().MatrixMode(gl::GL_MODELVIEW);
  G().LoadIdentity();
  // Layers are told apart by drawing order alone, so a later one must cover an earlier one at the
  // same depth.
  G().Disable(gl::GL_DEPTH_TEST);
  G().Enable(gl::GL_TEXTURE_2D);
  // Texture colours replace the current colour, so what SetColor left behind does not tint the
  // images.
  G().TexEnvf(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, static_cast<float>(gl::GL_REPLACE));
}

// ---- The data of a camera view ---------------------------------------------------------------------

TZNCamViewPainterDataOpenGL::TZNCamViewPainterDataOpenGL(bool IsMultiView) : FIsInMultiView(IsMultiView) {
  // Neither step needs a GL context, so the data can be made before one exists; the GL work waits
  // for Init.
  InitBitmaps();
  InitIDGL();
}

TZNCamViewPainterDataOpenGL::~TZNCamViewPainterDataOpenGL() {
  // DoneTextures needs the names that DoneIDGL sets to 0, and needs the context, which the base
  // destructor deletes afterwards.
  DoneTextures();
  DoneIDGL();
  DoneBitmaps();
}

void TZNCamViewPainterDataOpenGL::InitBitmaps() {
  imgSearchCamera = std::make_unique<TZNXBitmap>();
  imgCaption = std::make_unique<TZNXBitmap>();
  imgText = std::make_unique<TZNXBitmap>();
  if (FIsInMultiView) imgAudioViewer = std::make_unique<TZNXBitmap>();
}

void TZNCamViewPainterDataOpenGL::DoneBitmaps() {
  imgSearchCamera.reset();
  imgCaption.reset();
  imgText.reset();
  imgAudioViewer.reset();
}

// A single view takes four numbers and an item five. From a counter of 1, a view gets 1 to 4 and
// an item made next 5 to 9. The Index fields keep the numbers; the IDGL fields are the names in
// use.
void TZNCamViewPainterDataOpenGL::InitIDGL() {
  TexIndex = TakeTextureIndex();
  TextIndex = TakeTextureIndex();
  CapIndex = TakeTextureIndex();
  SCmIndex = TakeTextureIndex();
  TexIDGL = TexIndex;
  TextIDGL = TextIndex;
  CaptionIDGL = CapIndex;
  SearchCameraIDGL = SCmIndex;
  if (FIsInMultiView) {
    AudioViewerIndex = TakeTextureIndex();
    AudioViewerIDGL = AudioViewerIndex;
  }
}

void TZNCamViewPainterDataOpenGL::DoneIDGL() {
  TexIDGL = TextIDGL = CaptionIDGL = SearchCameraIDGL = AudioViewerIDGL = 0;
}

bool TZNCamViewPainterDataOpenGL::Init(vcl::TObject* View, gdi::HDC DC, TZNXFrameScaleQuality Quality) {
  if (!FIsInMultiView && !TZNCustomCamViewPainterDataOpenGL::Init(View, DC, Quality)) return false;
  if (FIsInMultiView && !gl::Available()) return false;
  // An item has no context of its own and takes whichever is current, perhaps none.
  // UpdateWithMultiViewData later moves it to the multi view's context.
  FTextureContext = FIsInMultiView ? gl::CurrentContext() : hrcGL;
  InitTextures(Quality);
  FInitialized = true;
  return true;
}

void TZNCamViewPainterDataOpenGL::InitTextures(TZNXFrameScaleQuality Quality) {
  FQuality = Quality;
  // Without a live context only the quality is kept; UpdateWithMultiViewData uses it when it sets
  // up the textures later.
  if (FTextureContext == nullptr || !gl::IsContext(FTextureContext)) return;
  gl::TGLContext* prev = Enter(FTextureContext);
  const gl::GLint filter = Quality == znxfscNormal ? gl::GL_LINEAR : gl::GL_NEAREST;
  for (gl::GLuint n : {TexIDGL, TextIDGL, CaptionIDGL, SearchCameraIDGL, AudioViewerIDGL}) {
    if (n == 0) continue;
    gl::BindTexture(gl::GL_TEXTURE_2D, n);
    // GL's default minifying filter expects mipmaps. Only level 0 is uploaded here, so without
    // this setting the texture would be incomplete and would not be drawn.
    G().TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER, filter);
    G().TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, filter);
    G().TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_S, gl::GL_REPEAT);
    G().TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_T, gl::GL_REPEAT);
  }
  gl::BindTexture(gl::GL_TEXTURE_2D, 0);
  Leave(prev, FTextureContext);
}

void TZNCamViewPainterDataOpenGL::ChangeQuality(TZNXFrameScaleQuality Quality) { InitTextures(Quality); }

void TZNCamViewPainterDataOpenGL::UpdateWithMultiViewData(TZNCamViewPainterData* Data) {
  if (Data == nullptr) return;
  FIsAnySize = Data->SupportsAnyBitmapSize();
  // An item view draws in the multi view's context: its textures are set up there, whichever
  // context was current when the item's data was made.
  auto* multi = dynamic_cast<TZNCustomCamViewPainterDataOpenGL*>(Data);
  if (FIsInMultiView && multi != nullptr && multi->Context() != nullptr && multi->Context() != FTextureContext) {
    // FTextureContext still names the old context here, so the textures are deleted where they
    // live. The same numbers are then set up again in the new context.
    DoneTextures();
    FTextureContext = multi->Context();
    InitTextures(FQuality);
  }
}

void TZNCamViewPainterDataOpenGL::DoneTextures() {
  // Textures go in the context that owns them; a context already deleted took its textures along.
  if (FTextureContext == nullptr || !gl::IsContext(FTextureContext)) {
    FTextureContext = nullptr;
    return;
  }
  gl::TGLContext* prev = Enter(FTextureContext);
  for (gl::GLuint n : {TexIDGL, TextIDGL, CaptionIDGL, SearchCameraIDGL, AudioViewerIDGL})
    if (n != 0) gl::DeleteTexture(n);
  Leave(prev, FTextureContext);
  // Makes a second call do nothing. The texture names are kept, so InitTextures can use them
  // again.
  FTextureContext = nullptr;
}

// ---- The painter -------------------------------------------------------------------------------------

TZNCamViewPainterData* TZNCamViewPainterOpenGL::CreateData(bool IsMultiView) {
  return new TZNCamViewPainterDataOpenGL(IsMultiView);
}

// The multi view itself gets only a context; images and textures belong to the data of its items.
TZNCamViewPainterData* TZNCamViewPainterOpenGL::CreateDataMultiView() { return new TZNCustomCamViewPainterDataOpenGL; }

void TZNCamViewPainterOpenGL::InitializeDrawing(TZNCamViewPainterData* Data, gdi::HDC DC, int32_t Width,
                                                int32_t Height, vcl::TColor Color) {
  auto& d = Cast<TZNCustomCamViewPainterDataOpenGL>(Data);
  d.FWidth = Width;
  d.FHeight = Height;
  d.SetContext(DC);
  // Projection and state are kept by the context, so they are set up on the first pass and again
  // only when DoOnControlResize runs.
  if (!d.FIsNonFirstDrawing) {
    d.DoOnControlResize(Width, Height, DC, Color);
    d.FIsNonFirstDrawing = true;
  }
}

void TZNCamViewPainterOpenGL::StartDrawingControl(vcl::TColor Color, TZNCamViewPainterData*) {
  SetClearColor(Color);
  G().Clear(gl::GL_COLOR_BUFFER_BIT | gl::GL_DEPTH_BUFFER_BIT);
}

// glFlush ends the pass (no buffer exchange: a window context is single-buffered); a window
// context is released until the next pass.
void TZNCamViewPainterOpenGL::FinalizeDrawing(TZNCamViewPainterData*, gdi::HDC, int32_t, int32_t) { gl::EndPass(); }

void TZNCamViewPainterOpenGL::Draw(vcl::TObject* View, TZNCamViewPainterData* Data) {
  auto& d = Cast<TZNCamViewPainterDataOpenGL>(Data);
  if (!d.FInitialized) return;
  auto& v = Cast<TZNCamView>(View);
  UpdateBitmaps(&v, &d);
  gdi::HDC dc = v.GetCanvas()->Handle();
  InitializeDrawing(&d, dc, v.GetClientWidth(), v.GetClientHeight(), v.GetColor());
  // The pass is ended on an exception as well, before it travels on, so the context does not stay
  // in a half-finished pass.
  try {
    StartDrawingControl(v.GetColor(), &d);
    DrawTo(0, 0, v.GetClientRect(), &v, &d);
  } catch (...) {
    FinalizeDrawing(&d, dc, v.GetClientWidth(), v.GetClientHeight());
    throw;
  }
  FinalizeDrawing(&d, dc, v.GetClientWidth(), v.GetClientHeight());
}

void TZNCamViewPainterOpenGL::UpdateBitmaps(TZNCamView* View, TZNCamViewPainterDataOpenGL* Data) {
  if (View->IsMultiView) View->DrawTextImg(Data->imgText.get());
  View->DrawCaptionImg(Data->imgCaption.get());
  // The position fields passed here are the ones DrawTo places the panel by, so this has to run
  // before DrawTo.
  View->DrawSearchCameraPanelImg(Data->imgSearchCamera.get(), Data->SearchPanelLeft, Data->SearchPanelTop);
}

void TZNCamViewPainterOpenGL::DrawTo(int32_t X, int32_t Y, const vcl::TRect&, vcl::TObject* View,
                                     TZNCamViewPainterData* Data) {
  auto& d = Cast<TZNCamViewPainterDataOpenGL>(Data);
  if (!d.FInitialized) return;
  auto& v = Cast<TZNCamView>(View);
  {
    // Held from the test for an image to the end of the upload, so that a new frame cannot replace
    // the bitmap while GL reads it.
    vcl::TCriticalSectionGuard lock(v.GetFrameLock());
    if (!v.GetHasImage()) {
      TexturedQuad(d.imgText.get(), d.TextIDGL, Offset(v.GetClientArea(), X, Y));
    } else if (d.TexIDGL != 0) {
      TexturedQuad(v.GetLastFrame(), d.TexIDGL, Offset(v.GetFrameRect(), X, Y));
    }
  }
  if (v.GetShowCaption()) TexturedQuad(d.imgCaption.get(), d.CaptionIDGL, Offset(v.GetCaptionRect(), X, Y));
  const vcl::TColor frameColor = v.GetFrameColor();
  if (v.GetShowFrameRect() && frameColor != vcl::clNone) {
    const vcl::TRect a = Offset(v.GetClientArea(), X, Y);
    // Texturing stays enabled throughout, so plain shapes need texture 0 bound; otherwise they
    // would take their colour from the last image.
    gl::BindTexture(gl::GL_TEXTURE_2D, 0);
    G().LineWidth(1);
    SetColor(frameColor);
    G().Begin(gl::GL_LINE_LOOP);
    // For an area of 100 by 80 at the origin the corners are (1, 0), (100, 0), (100, 79) and (1,
    // 79).
    G().Vertex2f(static_cast<float>(a.Left + 1), static_cast<float>(a.Top));
    G().Vertex2f(static_cast<float>(a.Right), static_cast<float>(a.Top));
    G().Vertex2f(static_cast<float>(a.Right), static_cast<float>(a.Bottom - 1));
    G().Vertex2f(static_cast<float>(a.Left + 1), static_cast<float>(a.Bottom - 1));
    G().End();
    White();
  }
  if (v.GetCameraSearchPanelVisible() && d.imgSearchCamera != nullptr) {
    const vcl::TRect r{d.SearchPanelLeft + X, d.SearchPanelTop + Y, d.SearchPanelLeft + X + d.imgSearchCamera->GetWidth(),
                       d.SearchPanelTop + Y + d.imgSearchCamera->GetHeight()};
    TexturedQuad(d.imgSearchCamera.get(), d.SearchCameraIDGL, r);
  }
  if (v.IsWaitAnimationPlaying() && ZNCameraWaitAnimation != nullptr) {
    const vcl::TRect w = Offset(v.GetWaitAnimationRect(), X, Y);
    ZNCameraWaitAnimation->Draw(nullptr, w.Left, w.Top, v.GetAniWaitCounter(), this, &d);
  }
  if (!v.IsMultiView && v.GetFullScreenButtonVisible()) {
    const vcl::TColor c =
        ZNXChangeColorLuminance(v.GetColor(), static_cast<float>(v.GetFullScreenButtonColorRatio()));
    DrawFullScreenButton(&d, Offset(v.GetFullScreenButtonRect(), X, Y), c, v.GetFullScreenButtonThickness(),
                         v.GetFullScreenButtonSpace(), v.GetIsFullScreenViewer());
  }
}

void TZNCamViewPainterOpenGL::DrawWithBG(int32_t X, int32_t Y, const vcl::TRect& Rect, vcl::TColor BGColor,
                                         vcl::TObject* View, TZNCamViewPainterData* Data) {
  auto& v = Cast<TZNCamView>(View);
  auto& d = Cast<TZNCamViewPainterDataOpenGL>(Data);
  // Painted before DrawTo so that the picture and the other layers lie on top; clNone leaves what
  // is already there.
  if (BGColor != vcl::clNone) {
    const vcl::TRect a = Offset(v.GetClientArea(), X, Y);
    gl::BindTexture(gl::GL_TEXTURE_2D, 0);
    SetColor(BGColor);
    G().Begin(gl::GL_QUADS);
    G().Vertex2f(static_cast<float>(a.Left), static_cast<float>(a.Top));
    G().Vertex2f(static_cast<float>(a.Right), static_cast<float>(a.Top));
    G().Vertex2f(static_cast<float>(a.Right), static_cast<float>(a.Bottom));
    G().Vertex2f(static_cast<float>(a.Left), static_cast<float>(a.Bottom));
    G().End();
    White();
  }
  UpdateBitmaps(&v, &d);
  DrawTo(X, Y, Rect, &v, &d);
}

void TZNCamViewPainterOpenGL::DrawAudioTo(int32_t, int32_t, const vcl::TRect&, vcl::TObject*,
                                          TZNCamViewPainterData* Data) {
  // The item's level meter draws itself into the data's meter image once the meter exists; until
  // then an item has nothing to show here.
  Cast<TZNCamViewPainterDataOpenGL>(Data);
}

// The circle is a single smoothed point as wide as Rect: from 10 to 20 the size is 10 and the
// centre 15. The height only affects the centre. Smoothing and size are put back afterwards
// because the context keeps them.
void TZNCamViewPainterOpenGL::DrawCircle(TZNCamViewPainterData*, vcl::TColor Color, const vcl::TRect& Rect) {
  gl::BindTexture(gl::GL_TEXTURE_2D, 0);
  G().Enable(gl::GL_POINT_SMOOTH);
  G().Hint(gl::GL_POINT_SMOOTH_HINT, gl::GL_NICEST);
  G().PointSize(static_cast<float>(Rect.Right - Rect.Left));
  SetColor(Color);
  G().Begin(gl::GL_POINTS);
  G().Vertex2f(static_cast<float>((Rect.Left + Rect.Right) / 2), static_cast<float>((Rect.Top + Rect.Bottom) / 2));
  G().End();
  G().Disable(gl::GL_POINT_SMOOTH);
  G().PointSize(1);
  White();
}

void TZNCamViewPainterOpenGL::DrawFullScreenButton(TZNCamViewPainterData*, const vcl::TRect& Rect, vcl::TColor Color,
                                                   int32_t Thickness, int32_t Space, bool IsFullScreen) {
  gl::BindTexture(gl::GL_TEXTURE_2D, 0);
  // Each bar grows by half the thickness on all sides: with 4, a line from (10, 10) to (30, 10)
  // fills 8 to 32 across and 8 to 12 down. The ends are sorted first, as growing a reversed pair
  // would shrink it.
  const float h = static_cast<float>(Thickness) * 0.5f;
  auto bar = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    G().LineWidth(1);
    SetColor(Color);
    G().Rectf(static_cast<float>(x1) - h, static_cast<float>(y1) - h, static_cast<float>(x2) + h,
              static_cast<float>(y2) + h);
  };
  ForEachFullScreenButtonBar(Rect, Space, IsFullScreen, bar);
  White();
}

// ---- Library start and end -----------------------------------------------------------------------------

namespace {
// Owned here; the painter slot only points to it.
TZNCamViewPainterOpenGL* gPainter = nullptr;
}

void ZNUCamViewOpenGLInitialization() {
  if (gPainter != nullptr) return;
  gPainter = new TZNCamViewPainterOpenGL;
  ZNSetCamViewPainter(TZNCamViewPainterSlot::OpenGL, gPainter);
}

void ZNUCamViewOpenGLFinalization() {
  // The slot is emptied before the painter is deleted, so it does not keep a dead pointer, and
  // only if it still holds this painter, so that another one set there stays.
  if (ZNCamViewPainter(TZNCamViewPainterSlot::OpenGL) == gPainter)
    ZNSetCamViewPainter(TZNCamViewPainterSlot::OpenGL, nullptr);
  delete gPainter;
  gPainter = nullptr;
}
