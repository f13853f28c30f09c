// TZNCamView: geometry, the layers it paints, overlays for full-window back ends and the render
// mode. Main thread.
#include <algorithm>
#include <functional>
#include <cmath>

#include "camera/ZNUCamThreads.h"
#include "camera/ZNUCameraComponent.h"
#include "core/ZNUCore.h"
#include "platform/gdi/Raster.h"
#include "platform/vcl/DateUtils.h"
#include "platform/vcl/SysUtils.h"
#include "views/ZNUCamView.h"
#include "views/ZNUWaitAnimation.h"

namespace {

// Rounds in the current floating-point mode, by default to nearest with halves going to the even
// number: 2.5 gives 2 and 3.5 gives 4.
int32_t Nearest(double X) { return static_cast<int32_t>(std::nearbyint(X)); }

vcl::TRect Offset(vcl::TRect R, int32_t X, int32_t Y) {
  R.Left += X;
  R.Right += X;
  R.Top += Y;
  R.Bottom += Y;
  return R;
}

// Shared edges count as inside, so a rectangle of exactly the outer size still fits.
bool Inside(const vcl::TRect& Inner, const vcl::TRect& Outer) {
  return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top && Inner.Right <= Outer.Right &&
         Inner.Bottom <= Outer.Bottom;
}

// Plain bounding box with no special case for empty input: an empty rectangle still stretches the
// result to its corner.
vcl::TRect UnionOf(const vcl::TRect& A, const vcl::TRect& B) {
  return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom)};
}

bool Empty(const vcl::TRect& R) { return R.Right <= R.Left || R.Bottom <= R.Top; }

// Strips spaces only, tabs stay. A string of nothing but spaces comes back empty.
std::string Trim(const std::string& S) {
  const size_t a = S.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return S.substr(a, S.find_last_not_of(' ') - a + 1);
}

// Accepts both separators, so Windows and Unix paths work alike. A path that ends in a separator
// gives an empty name.
std::string BaseName(const std::string& Path) {
  const size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The stored frame's pixels as a surface to copy from.
gdi::TSurface SurfaceOf(TZNXBitmap* Bmp) {
  gdi::TSurface s;
  // A missing or empty bitmap gives a surface without pixels, which callers must test with Valid()
  // before copying.
  if (Bmp == nullptr || Bmp->IsEmpty()) return s;
  // The surface borrows the bitmap's pixels. It can be used only while the bitmap keeps its
  // buffer, which is why the caller holds FLastFrameSection for the whole copy.
  s.Bits = Bmp->Bytes();
  s.Width = Bmp->GetWidth();
  s.Height = Bmp->GetHeight();
  // Rows are packed at four bytes a pixel without padding. The cast comes before the
  // multiplication so that it is done in pointer width.
  s.Stride = static_cast<ptrdiff_t>(Bmp->GetWidth()) * 4;
  s.BitsPerPixel = 32;
  return s;
}

// A canvas drawing into Bmp's pixels.
class TBitmapCanvas {
 public:
  // Takes the pixel address and size once, at construction, so the bitmap must have its final size
  // by then and must outlive this canvas. For an empty bitmap the canvas gets no surface.
  explicit TBitmapCanvas(TZNXBitmap* Bmp) {
    if (!Bmp->IsEmpty()) FCanvas.SetSurface(Bmp->Bytes(), Bmp->GetWidth(), Bmp->GetHeight(), Bmp->GetWidth() * 4);
  }
  vcl::TCanvas* operator->() { return &FCanvas; }
  vcl::TCanvas* get() { return &FCanvas; }

 private:
  vcl::TCanvas FCanvas;
};

}  // namespace

// Gives the rectangle the whole frame is scaled into. It may reach beyond Area in the normal,
// centre and cut modes, so callers must be ready for negative margins.
vcl::TRect ZNCamViewVideoRect(TZNCamViewMode Mode, const vcl::TRect& Area, int32_t W, int32_t H) {
  const int32_t aw = std::max(Area.Right - Area.Left, 0);
  const int32_t ah = std::max(Area.Bottom - Area.Top, 0);
  // Without a frame size or with an empty area the answer is Area itself; this also keeps the
  // divisions below from having a zero divisor.
  if (W <= 0 || H <= 0 || aw == 0 || ah == 0) return Area;
  const double w = W, h = H, a_w = aw, a_h = ah;
  switch (Mode) {
    case vvmNormal:
      return vcl::Bounds(Area.Left, Area.Top, W, H);
    case vvmCenter:
      return vcl::Bounds(Nearest(Area.Left + (a_w - w) / 2), Nearest(Area.Top + (a_h - h) / 2), W, H);
    case vvmCut:
      // Cut fills the area and lets the longer side overhang. A 640x480 frame in a 400x400 area
      // compares 1.2 with 1.6, takes the full height, becomes 533 wide and starts at -66, so both
      // sides are lost equally.
      if (h / a_h >= w / a_w) {
        const int32_t nh = Nearest(h * a_w / w);
        return vcl::Bounds(Area.Left, Nearest(Area.Top + (a_h - nh) / 2), aw, nh);
      } else {
        const int32_t nw = Nearest(w * a_h / h);
        return vcl::Bounds(Nearest(Area.Left + (a_w - nw) / 2), Area.Top, nw, ah);
      }
    case vvmAspect:
      // Aspect shows the whole frame and leaves margins. A 640x480 frame in a 400x400 area
      // compares 1 with 1.33, takes the full width, becomes 300 high and starts at 50.
      if (a_w / a_h >= w / h) {
        const int32_t nw = Nearest(w * a_h / h);
        return vcl::Bounds(Nearest(Area.Left + (a_w - nw) / 2), Area.Top, nw, ah);
      } else {
        const int32_t nh = Nearest(h * a_w / w);
        return vcl::Bounds(Area.Left, Nearest(Area.Top + (a_h - nh) / 2), aw, nh);
      }
    case vvmStretch:
    default:
      return Area;
  }
}

// ---- Geometry -------------------------------------------------------------------------------------

vcl::TRect TZNCamView::GetCaptionRect() const {
  return {0, 0, GetWidth(), ZNConvertFrom96DPI(std::max(FCaptionHeight, 10), this)};
}

// The part below the caption. In a window shorter than its caption the height comes out negative,
// which is why the width and height getters clamp at zero.
vcl::TRect TZNCamView::GetClientArea() const {
  if (FShowCaption) return {0, GetCaptionRect().Bottom, GetWidth(), GetHeight()};
  return {0, 0, GetWidth(), GetHeight()};
}

int32_t TZNCamView::GetClientAreaWidth() const { return std::max(GetClientArea().Width(), 0); }
int32_t TZNCamView::GetClientAreaHeight() const { return std::max(GetClientArea().Height(), 0); }

vcl::TRect TZNCamView::GetVideoRect(const vcl::TRect& Area, int32_t W, int32_t H) const {
  return ZNCamViewVideoRect(FViewMode, Area, W, H);
}

// Copies the last image size under the lock so that width and height belong together, then
// computes without it. While the size is still zero the result is the whole client area.
vcl::TRect TZNCamView::GetFrameRect() {
  int32_t w, h;
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    w = OldImageWidth;
    h = OldImageHeight;
  }
  return GetVideoRect(GetClientArea(), w, h);
}

// Centres the animation in the client area. The fixed 96 by 24 size stands in when no shared
// animation object exists, so the rectangle is never without a size.
vcl::TRect TZNCamView::GetWaitAnimationRect() const {
  const int32_t w = ZNCameraWaitAnimation != nullptr ? ZNCameraWaitAnimation->GetWidth() : 96;
  const int32_t h = ZNCameraWaitAnimation != nullptr ? ZNCameraWaitAnimation->GetHeight() : 24;
  const vcl::TRect ca = GetClientArea();
  return vcl::Bounds(ca.Left + (ca.Width() - w) / 2, ca.Top + (ca.Height() - h) / 2, w, h);
}

// Starting 40 units from the right edge with a width of 30 leaves a margin of 10, the same as at
// the top. At 96 DPI a client area ending at 640 puts the button at 600 to 630.
vcl::TRect TZNCamView::GetFullScreenButtonRect() const {
  const vcl::TRect ca = GetClientArea();
  return vcl::Bounds(ca.Right - ZNConvertFrom96DPI(40, this), ca.Top + ZNConvertFrom96DPI(10, this),
                     ZNConvertFrom96DPI(30, this), ZNConvertFrom96DPI(30, this));
}

int32_t TZNCamView::GetFullScreenButtonThickness() const { return ZNConvertFrom96DPI(FFSBtnHot ? 5 : 4, this); }
int32_t TZNCamView::GetFullScreenButtonSpace() const { return ZNConvertFrom96DPI(5, this); }

// Focus wins over hover, and hover over the caption colour. A state whose colour is clNone is
// passed over and the next one is tried, so the result is clNone only if the caption colour is.
vcl::TColor TZNCamView::GetFrameColor() const {
  if (FIsInFocus && isCanFocus && FFocusLineColor != vcl::clNone) return FFocusLineColor;
  if (isInMove && isCanFocus && FHoverLineColor != vcl::clNone) return FHoverLineColor;
  return FCaptionColor;
}

vcl::TColor TZNCamView::GetActualSearchPanelColor() const {
  if (FSearchPanelColor != vcl::clNone) return FSearchPanelColor;
  return FIconStyle == znisClassic ? vcl::clInfoBk : static_cast<vcl::TColor>(0xB48145);
}

vcl::TColor TZNCamView::GetActualSearchPanelTextColor() const {
  if (FSearchPanelTextColor != vcl::clNone) return FSearchPanelTextColor;
  return FIconStyle == znisClassic ? vcl::clInfoText : static_cast<vcl::TColor>(0xF9F4EE);
}

// Lays out the search panel as button, animation and text in a row. It works from a zero origin,
// centres the result and finally shifts it to the client area. Sizes are measured on the control's
// own canvas, so a panel painted into an image gets the same layout. It also sets that canvas's
// font and updates FAbortButtonRect.
TZNCamView::TSearchLayout TZNCamView::GetRectCameraSearch(const std::string& Text, bool ShowAbort) {
  TSearchLayout L;
  L.Button = FAbortButtonRect;
  vcl::TCanvas* c = GetCanvas();
  c->SetFont(GetFont());
  const int32_t g20 = ZNConvertFrom96DPI(20, this), g16 = ZNConvertFrom96DPI(16, this),
                g5 = ZNConvertFrom96DPI(5, this);
  const vcl::TSize ts = c->TextExtent(Text);
  const std::string abort = ZNXGetMessage(FLanguage, znxmAbort);
  const vcl::TSize as = c->TextExtent(abort);
  const int32_t tw = ts.cx, th = ts.cy, bw = as.cx + g20, bh = as.cy + g20;
  const vcl::TRect ca = GetClientArea();
  const int32_t cw = GetClientAreaWidth(), ch = GetClientAreaHeight();
  L.Text = {0, 0, tw, th};
  L.Ani = FIconStyle == znisModern ? vcl::TRect{0, 0, 48, 48} : vcl::TRect{0, 0, 52, 32};
  const vcl::TRect avail{0, 0, cw - g16, ch - g16};
  // The button shrinks in steps: full width with its text, then a blank stub as wide as the
  // padding, then zero width. Zero width makes the panel empty, which skips the rest of the
  // layout, and DrawCameraSearch then paints nothing.
  L.ShowAbortText = Inside({0, 0, bw, bh}, avail);
  vcl::TRect r;
  if (L.ShowAbortText)
    r = {0, 0, bw, bh};
  else if (Inside({0, 0, g20, bh}, avail))
    r = {0, 0, g20, bh};
  else
    r = {0, 0, 0, bh};
  L.Panel = r;
  L.Button = r;
  const auto centre = [&](vcl::TRect& P) {
    const int32_t w = P.Width(), h = P.Height();
    P = vcl::Bounds((cw - w) / 2, (ch - h) / 2, w, h);
  };
  // Without a button the panel holds the text alone, twice as wide as the text but no wider than
  // the client area. Its height still comes from the button, so the panel does not change height
  // when the button goes.
  if (!ShowAbort) {
    L.ShowText = true;
    L.Panel = {0, 0, std::min(2 * tw, cw), bh + 2 * g5};
    centre(L.Panel);
    L.Text = Offset(L.Text, (L.Panel.Left + L.Panel.Right - tw) / 2, (L.Panel.Top + L.Panel.Bottom - th) / 2);
  } else if (!Empty(L.Panel)) {
    L.Ani = Offset(L.Ani, L.Panel.Right + g5, 0);
    // The animation joins the panel only if it fits whole. Otherwise the panel still ends at the
    // button, and the text moves into the place the animation would have had.
    if (Inside(UnionOf(L.Panel, L.Ani), avail)) {
      L.ShowAnimation = true;
      L.Panel = UnionOf(L.Panel, L.Ani);
    }
    L.Text = Offset(L.Text, L.Panel.Right + g5, 0);
    // Cuts the text at the available width. That width is 16 units less than the client area,
    // enough for the two paddings of 5 added below, so the panel stays inside the view. Text left
    // without width is hidden.
    L.Text.Right = std::min(L.Text.Right, avail.Right);
    L.Text.Bottom = std::min(L.Text.Bottom, avail.Bottom);
    L.Panel.Right = L.Text.Right;
    L.ShowText = L.Text.Left < L.Text.Right;
    L.Panel.Right += 2 * g5;
    L.Panel.Bottom += 2 * g5;
    centre(L.Panel);
    const int32_t m = L.Panel.Top + L.Panel.Bottom;
    // Moves each part in by the left padding and centres it vertically. At 96 DPI a 222x43 panel
    // in a 640x480 area sits at 209, 218, so m is 479: a 33 high button lands at 223 and a 13 high
    // text at 233.
    for (vcl::TRect* x : {&L.Button, &L.Ani, &L.Text}) *x = Offset(*x, L.Panel.Left + g5, (m - x->Bottom) / 2 - x->Top);
  }
  for (vcl::TRect* x : {&L.Panel, &L.Text, &L.Ani, &L.Button}) *x = Offset(*x, ca.Left, ca.Top);
  // Kept in control coordinates, including the caption's height, so it matches the button as drawn
  // at offset zero.
  FAbortButtonRect = L.Button;
  return L;
}

// Picks text and button by the same test as DrawCameraSearch. The two must stay alike, or the
// image sized from this rectangle would not match what is drawn into it.
vcl::TRect TZNCamView::GetSearchPanelRect() {
  TZNVideoSource* src = GetVideoSource();
  const bool aborting = src != nullptr && src->FAborting.load();
  const std::string text = aborting ? ZNXGetMessage(FLanguage, znxmAborting) : txtCameraSearch;
  return GetRectCameraSearch(text, !aborting).Panel;
}

// Builds the caption from the title and the chosen parts. With title Door, address, date and time
// it reads: Door [host:8080] - date time. A view with neither camera nor source shows the title
// alone.
std::string TZNCamView::GetCaptionText() const {
  std::string text = FTitle;
  TZNVideoSource* src = GetVideoSource();
  TZNCamera* cam = GetCamera();
  const std::string date = vcl::DateToStr(vcl::Now());
  const std::string time = vcl::TimeToStr(vcl::Now());
  if (cam != nullptr) {
    const bool mjpegFile = cam->IsFilePlaying();
    const std::string url = cam->GetURL();
    if (FCaptionParts.Contains(znccpAddress)) {
      switch (cam->GetDeviceType()) {
        case zndtIPCamera:
          // The first known origin wins: the file being played, then the URL, then host and port,
          // where port 0 is left out. File names and URLs pass through ZNMaskCredentials, so keep
          // that call on every path that shows them.
          if (mjpegFile && !cam->GetFilename().empty()) {
            text += " [" + ZNMaskCredentials(cam->GetFilename()) + "]";
          } else if (!url.empty()) {
            text += " [" + ZNMaskCredentials(url) + "]";
          } else if (!cam->GetCameraHost().empty()) {
            text += " [" + cam->GetCameraHost();
            if (cam->GetCameraPort() != 0) text += ":" + std::to_string(cam->GetCameraPort());
            text += "]";
          }
          break;
        case zndtWebCamera: text += " [" + ZNXGetMessage(FLanguage, znxmWebCamera) + "]"; break;
        case zndtDesktop: text += " [" + ZNXGetMessage(FLanguage, znxmDesktop) + "]"; break;
        case zndtFile: text += " [" + BaseName(cam->GetSourceFileName()) + "]"; break;
        case zndtRTSP:
        case zndtHTTP: text += " [" + ZNMaskCredentials(url) + "]"; break;
        default: break;
      }
      // Each part is added with a leading space, so an empty title would leave the caption
      // starting with a blank.
      text = Trim(text);
    }
    if (FCaptionParts.Contains(znccpAlias) && !mjpegFile) {
      TZNCameraParameters* p = cam->GetParameters();
      if (p != nullptr && !p->GetAlias().empty()) text = Trim(text + " <" + p->GetAlias() + ">");
    }
    // Decided by which parts are switched on, not by what was actually added to the text. The
    // alias counts only where there is neither a file nor a URL.
    const bool dash = FCaptionParts.Contains(znccpAddress) ||
                      (FCaptionParts.Contains(znccpAlias) && !mjpegFile && url.empty());
    if (FCaptionParts.Contains(znccpDate)) {
      if (dash) text += " - ";
      text += date;
    }
    if (FCaptionParts.Contains(znccpTime)) {
      // After a date a blank is enough; the dash goes only before the first of the two.
      if (FCaptionParts.Contains(znccpDate))
        text += " ";
      else if (dash)
        text += " - ";
      text += time;
    }
  } else if (src != nullptr) {
    const bool withDate = FCaptionParts.Contains(znccpDate);
    if (withDate) {
      if (!text.empty()) text += " - ";
      text += date;
    }
    if (FCaptionParts.Contains(znccpTime)) {
      if (withDate)
        text += " ";
      else if (!text.empty())
        text += " - ";
      text += time;
    }
  }
  return text;
}

// ---- Painting -------------------------------------------------------------------------------------

void TZNCamView::BeginDraw() {
  if (FCurRenderMode == znxrmSoftware) GetCanvas()->Lock();
}

void TZNCamView::EndDraw() {
  if (FCurRenderMode == znxrmSoftware) GetCanvas()->Unlock();
}

void TZNCamView::Paint() {
  if (FLockCounter > 0 || Destroying()) return;
  // DrawControl, DrawInit and GetFrameRect enter this section again on the same thread, so it has
  // to be one that allows nested entry.
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  if (!DoOwnerDraw(true)) DrawControl();
}

// Chooses one of three ways: background and text when there is no image, the full-window painter,
// or the software frame with its margins. A multi view is left out here.
void TZNCamView::DrawControl() {
  if (IsMultiView || FLockCounter > 0) return;
  vcl::TCanvas* canvas = GetCanvas();
  BeginDraw();
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  bool drawOthers = true;
  if (!HasImage) {
    DrawBGToSoftware(canvas, 0, 0);
  } else {
    bool canDrawFrame = false;
    DrawInit(canvas, 0, 0, canDrawFrame);
    TZNCamViewPainter* painter = GetCurrentPainter();
    if (canDrawFrame && FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter()) {
      if (NewFrame || FRememberLastFrame) painter->Draw(this, FPainterData.get());
      // A full-window painter owns the whole window, caption and panels included, so software
      // parts drawn afterwards would paint over its output.
      drawOthers = false;
    } else {
      DrawSoftwareClientArea(canvas, 0, 0, canDrawFrame);
    }
  }
  if (drawOthers) DrawSoftwareOtherParts(canvas, 0, 0, true);
  // Marks the waiting images as shown. DrawInit counts a frame only while this is above zero, so a
  // repaint without a new image does not raise the frame rate.
  isViewerImage = 0;
  EndDraw();
}

// CanDrawFrame starts out True and is handed to OnPaint first and FOnMultiPaint second. If it
// comes back False, the callers leave the frame undrawn.
void TZNCamView::DrawInit(vcl::TCanvas* Canvas, int32_t X, int32_t Y, bool& CanDrawFrame) {
  CanDrawFrame = true;
  if (OnPaint || FOnMultiPaint) {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    vcl::TBitmap* frame = FLastFrame->GetBitmap();
    if (OnPaint) OnPaint(this, frame, Canvas, CanDrawFrame);
    if (FOnMultiPaint) FOnMultiPaint(this, frame, Canvas, X, Y, CanDrawFrame);
  }
  if (isViewerImage.load() > 0) ZNRecalcFPS(1, _FPS);
}

void TZNCamView::DrawSoftwareClientArea(vcl::TCanvas* Canvas, int32_t X, int32_t Y, bool& CanDrawFrame) {
  const vcl::TRect ca = Offset(GetClientArea(), X, Y);
  const vcl::TRect fr = Offset(GetFrameRect(), X, Y);
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    if ((NewFrame || FRememberLastFrame) && CanDrawFrame) {
      TZNCamViewPainter* painter = GetCurrentPainter();
      // Only painters that draw a single frame are used here. With a full-window painter, or none,
      // the stored frame is stretched onto the canvas by GDI.
      if (FPainterData != nullptr && painter != nullptr && !painter->IsFullWindowPainter()) {
        painter->DrawVideoFrame(Canvas->Handle(), fr, this, FPainterData.get());
      } else {
        const gdi::TSurface s = SurfaceOf(FLastFrame.get());
        if (s.Valid()) {
          // COLORONCOLOR simply drops pixels and is fast, while HALFTONE averages them and looks
          // smoother when shrinking. The former mode is put back because the canvas is shared with
          // other drawing.
          const int32_t old =
              Canvas->SetStretchBltMode(FFrameScaleQuality == znxfscLow ? gdi::COLORONCOLOR : gdi::HALFTONE);
          Canvas->CopyFrom(fr, s, s.Bounds(), gdi::SRCCOPY);
          Canvas->SetStretchBltMode(old);
        }
      }
    }
  }
  if (fr == ca) return;
  Canvas->Brush()->SetStyle(vcl::bsSolid);
  Canvas->Brush()->SetColor(ZNUGetSysColor(GetColor(), false));
  // Fills only the strips around the frame, since a full fill at this point would cover it. A
  // 400x300 frame centred in 400x400 leaves strips at 0 to 50 and 350 to 400. Where the frame
  // touches or overhangs an edge, the strip has no positive size and is skipped.
  const vcl::TRect margins[] = {{ca.Left, ca.Top, ca.Right, fr.Top},
                                {ca.Left, fr.Bottom, ca.Right, ca.Bottom},
                                {ca.Left, fr.Top, fr.Left, fr.Bottom},
                                {fr.Right, fr.Top, ca.Right, fr.Bottom}};
  for (const vcl::TRect& m : margins)
    if (!Empty(m)) Canvas->FillRect(m);
}

void TZNCamView::DrawBGToSoftware(vcl::TCanvas* Canvas, int32_t X, int32_t Y) {
  const vcl::TRect ca = Offset(GetClientArea(), X, Y);
  Canvas->Brush()->SetStyle(vcl::bsSolid);
  Canvas->Brush()->SetColor(ZNUGetSysColor(GetColor(), false));
  Canvas->FillRect(ca);
  // The wait animation is centred in the same place as the text, so the two are not shown
  // together.
  if (IsWaitAnimationPlaying()) return;
  const std::string text = ZNXGetMessage(FLanguage, znxmNoVideo);
  Canvas->SetFont(GetFont());
  Canvas->Font()->SetColor(ZNUGetSysColor(GetFontColor(), false));
  Canvas->Font()->SetCharset(ZNXGetCharset(FLanguage));
  const vcl::TSize ts = Canvas->TextExtent(text);
  // A clear brush keeps the text from painting a box behind itself; the solid style is restored
  // for later fills.
  Canvas->Brush()->SetStyle(vcl::bsClear);
  Canvas->TextOut(ca.Left + (ca.Width() - ts.cx) / 2, ca.Top + (ca.Height() - ts.cy) / 2, text);
  Canvas->Brush()->SetStyle(vcl::bsSolid);
}

// The order is the stacking order: the search panel lies lowest and the full-screen button on top.
void TZNCamView::DrawSoftwareOtherParts(vcl::TCanvas* Canvas, int32_t X, int32_t Y, bool ADrawCaption) {
  DrawCameraSearch(Canvas, X, Y);
  DrawWaitAnimation(Canvas, X, Y);
  DrawFrameRect(Canvas, X, Y);
  if (ADrawCaption) DrawCaption(Canvas, X, Y);
  DrawButtons(Canvas, X, Y);
}

// X and Y shift the whole panel, so the same code paints on the control with 0, 0 and into an
// image with the panel's negated corner. While the source is aborting, there is only a message and
// no button.
void TZNCamView::DrawCameraSearch(vcl::TCanvas* Canvas, int32_t X, int32_t Y) {
  if (!FCameraSearchPanelVisible || Destroying()) return;
  TZNVideoSource* src = GetVideoSource();
  const bool aborting = src != nullptr && src->FAborting.load();
  const std::string text = aborting ? ZNXGetMessage(FLanguage, znxmAborting) : txtCameraSearch;
  const TSearchLayout L = GetRectCameraSearch(text, !aborting);
  if (Empty(L.Panel)) return;
  Canvas->Pen()->SetWidth(1);
  Canvas->Brush()->SetStyle(vcl::bsSolid);
  Canvas->Brush()->SetColor(ZNUGetSysColor(GetActualSearchPanelColor(), false));
  Canvas->FillRect(Offset(L.Panel, X, Y));
  if (!aborting) {
    // Pressed takes precedence over hovered, as the pointer is normally over the button in both
    // cases.
    const vcl::TColor fill = FbtnAbortClick ? vcl::clBtnShadow : (FbtnAbortHot ? vcl::clBtnHighlight : vcl::clBtnFace);
    const vcl::TRect b = Offset(L.Button, X, Y);
    Canvas->Brush()->SetColor(ZNUGetSysColor(fill, false));
    Canvas->Pen()->SetColor(ZNUGetSysColor(FIconStyle == znisClassic ? vcl::clBtnShadow : fill, false));
    Canvas->Rectangle(b);
    if (L.ShowAbortText) {
      const std::string abort = ZNXGetMessage(FLanguage, znxmAbort);
      Canvas->SetFont(GetFont());
      const vcl::TSize ts = Canvas->TextExtent(abort);
      Canvas->Brush()->SetStyle(vcl::bsClear);
      Canvas->TextOut(X + (L.Button.Left + L.Button.Right - ts.cx) / 2,
                      Y + (L.Button.Top + L.Button.Bottom - ts.cy) / 2, abort);
      Canvas->Brush()->SetStyle(vcl::bsSolid);
    }
  }
  if (L.ShowText) {
    Canvas->SetFont(GetFont());
    Canvas->Font()->SetColor(ZNUGetSysColor(GetActualSearchPanelTextColor(), false));
    ZNXDrawText(Canvas, Offset(L.Text, X, Y), text, true);
  }
  if (L.ShowAnimation && ZNCameraSearchAnimationShared != nullptr) {
    // The animation counters belong to the camera, so for any other source the place reserved in
    // the layout stays blank.
    if (TZNCamera* cam = GetCamera()) {
      const bool modern = FIconStyle == znisModern;
      TZNCustomCameraAnimationCounter* counter = modern ? cam->GetAniSearchCounter2() : cam->GetAniSearchCounter1();
      if (counter != nullptr)
        ZNCameraSearchAnimationShared->Draw(modern, Canvas, X + L.Ani.Left, Y + L.Ani.Top, counter);
    }
  }
}

void TZNCamView::DrawWaitAnimation(vcl::TCanvas* Canvas, int32_t X, int32_t Y) {
  if (!IsWaitAnimationPlaying() || ZNCameraWaitAnimation == nullptr) return;
  const vcl::TRect r = GetWaitAnimationRect();
  ZNCameraWaitAnimation->Draw(Canvas, X + r.Left, Y + r.Top, FAniWaitCounter.get(), nullptr, nullptr);
}

void TZNCamView::DrawFrameRect(vcl::TCanvas* Canvas, int32_t X, int32_t Y) {
  const vcl::TColor color = GetFrameColor();
  if (!FShowFrameRect || color == vcl::clNone) return;
  Canvas->Pen()->SetStyle(vcl::psSolid);
  Canvas->Pen()->SetWidth(1);
  Canvas->Pen()->SetColor(ZNUGetSysColor(color, false));
  ZNXDrawFrame(Canvas, Offset(GetClientArea(), X, Y));
}

void TZNCamView::DrawCaption(vcl::TCanvas* Canvas, int32_t X, int32_t Y) {
  if (!FShowCaption) return;
  const vcl::TRect cr = GetCaptionRect();
  // Saves the work when the area to repaint begins below the caption.
  if (GetCanvas()->GetClipRect().Top >= cr.Bottom) return;
  Canvas->Brush()->SetStyle(vcl::bsSolid);
  Canvas->Brush()->SetColor(ZNUGetSysColor(FCaptionColor, false));
  Canvas->FillRect(vcl::Bounds(X, Y, cr.Width(), cr.Height()));
  const std::string text = GetCaptionText();
  if (text.empty()) return;
  Canvas->SetFont(FCaptionFont.get());
  Canvas->Font()->SetColor(ZNUGetSysColor(FCaptionFont->GetColor(), false));
  Canvas->Font()->SetCharset(ZNXGetCharset(FLanguage));
  ZNXDrawText(Canvas, {X + 10, Y + 4, cr.Right + X, cr.Bottom + Y}, text, true);
}

void TZNCamView::DrawButtons(vcl::TCanvas* Canvas, int32_t X, int32_t Y) {
  if (!FFullScreenButtonVisible) return;
  const vcl::TColor color =
      ZNXChangeColorLuminance(ZNXColorToRGB(GetColor()), static_cast<float>(GetFullScreenButtonColorRatio()));
  DrawFullScreenButton(Canvas, Offset(GetFullScreenButtonRect(), X, Y), color, GetFullScreenButtonThickness(),
                       GetFullScreenButtonSpace(), GetIsFullScreenViewer());
}

// Hands the eight strokes of the icon to Bar as end points, independent of any canvas. Space must
// stay below half the side of R, or the stroke lengths turn negative.
void ForEachFullScreenButtonBar(const vcl::TRect& R, int32_t Space, bool IsFullScreenViewer,
                                const std::function<void(int32_t, int32_t, int32_t, int32_t)>& Bar) {
  const int32_t L = R.Left, T = R.Top, Rt = R.Right, B = R.Bottom, S = Space;
  if (!IsFullScreenViewer) {
    // Four corners with a gap of twice Space in the middle of each side. For a rectangle from 600
    // to 630 and a Space of 5, dx is 10: strokes run 600 to 610 and 630 to 620.
    const int32_t dx = Nearest((Rt - L) / 2.0 - S), dy = Nearest((B - T) / 2.0 - S);
    Bar(L, T, L + dx, T);
    Bar(Rt, T, Rt - dx, T);
    Bar(L, B, L + dx, B);
    Bar(Rt, B, Rt - dx, B);
    Bar(L, T, L, T + dy);
    Bar(L, B, L, B - dy);
    Bar(Rt, T, Rt, T + dy);
    Bar(Rt, B, Rt, B - dy);
  } else {
    // The corners are turned inwards: each pair of strokes meets at Space from the centre. With
    // 600 to 630 and a Space of 5 the centre is 615, so the upright strokes stand at 610 and 620.
    const int32_t cx = Nearest((L + Rt) / 2.0), cy = Nearest((T + B) / 2.0);
    Bar(cx - S, T, cx - S, cy - S);
    Bar(cx - S, B, cx - S, cy + S);
    Bar(cx + S, T, cx + S, cy - S);
    Bar(cx + S, B, cx + S, cy + S);
    Bar(L, cy - S, cx - S, cy - S);
    Bar(Rt, cy - S, cx + S, cy - S);
    Bar(L, cy + S, cx - S, cy + S);
    Bar(Rt, cy + S, cx + S, cy + S);
  }
}

void DrawFullScreenButton(vcl::TCanvas* Canvas, const vcl::TRect& R, vcl::TColor Color, int32_t Thickness,
                          int32_t Space, bool IsFullScreenViewer) {
  Canvas->Pen()->SetStyle(vcl::psSolid);
  Canvas->Pen()->SetColor(Color);
  Canvas->Pen()->SetWidth(Thickness);
  ForEachFullScreenButtonBar(R, Space, IsFullScreenViewer, [&](int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    Canvas->MoveTo(X1, Y1);
    Canvas->LineTo(X2, Y2);
  });
}

// ---- Overlay images --------------------------------------------------------------------------------

void TZNCamView::DrawTextImg(TZNXBitmap* Bmp) {
  // Leaves the bitmap untouched while there is a video image, so a caller must not take its
  // content as current in that case.
  if (Bmp == nullptr || GetHasImage()) return;
  const vcl::TRect ca = GetClientArea();
  Bmp->SetSize(std::max(ca.Width(), 0), std::max(ca.Height(), 0));
  TBitmapCanvas c(Bmp);
  // The negated corner cancels the caption's offset: a client area starting at 20 is painted from
  // row 0 of the image.
  DrawBGToSoftware(c.get(), -ca.Left, -ca.Top);
}

void TZNCamView::DrawCaptionImg(TZNXBitmap* Bmp) {
  if (Bmp == nullptr || !FShowCaption) return;
  const vcl::TRect cr = GetCaptionRect();
  Bmp->SetSize(cr.Width(), cr.Height());
  TBitmapCanvas c(Bmp);
  DrawCaption(c.get(), 0, 0);
}

// X and Y receive the panel's corner in the control. They are not written when the panel is
// hidden, so the caller's earlier values remain.
void TZNCamView::DrawSearchCameraPanelImg(TZNXBitmap* Bmp, int32_t& X, int32_t& Y) {
  if (Bmp == nullptr || !FCameraSearchPanelVisible) return;
  const vcl::TRect p = GetSearchPanelRect();
  Bmp->SetSize(std::max(p.Width(), 0), std::max(p.Height(), 0));
  TBitmapCanvas c(Bmp);
  DrawCameraSearch(c.get(), -p.Left, -p.Top);
  X = p.Left;
  Y = p.Top;
}

void TZNCamView::DrawWaitAnimationImg(TZNXBitmap* Bmp) {
  if (Bmp == nullptr || !IsWaitAnimationPlaying()) return;
  const vcl::TRect r = GetWaitAnimationRect();
  Bmp->SetSize(r.Width(), r.Height());
  // This method fills no background of its own, unlike the caption and search images, so the image
  // is reset before each step is drawn.
  Bmp->Reset();
  TBitmapCanvas c(Bmp);
  if (ZNCameraWaitAnimation != nullptr)
    ZNCameraWaitAnimation->Draw(c.get(), 0, 0, FAniWaitCounter.get(), nullptr, nullptr);
}

// ---- Render mode, resizing and messages ----------------------------------------------------------

bool TZNCamView::TryRenderMode(TZNXRenderMode Mode) {
  // Builds painter data for one mode and installs it only once Init has succeeded. On False double
  // buffering may already have been switched, so the caller has to settle the fallback state.
  TZNCamViewPainter* painter = GetCamViewPainterFor(Mode);
  if (painter == nullptr) return false;
  try {
    const bool full = painter->IsFullWindowPainter();
    // Double buffering is for painters that draw through the canvas; one that owns the whole
    // window presents its output itself. It is set before the canvas handle is passed to Init.
    SetDoubleBuffered(!full);
    std::unique_ptr<TZNCamViewPainterData> data(painter->CreateData(IsMultiView));
    if (data == nullptr || !data->Init(this, GetCanvas()->Handle(), FFrameScaleQuality)) return false;
    FPainterData = std::move(data);
    // The new data has not seen a resize yet, so it is given the current size at once. A multi
    // view is not sized here.
    if (!IsMultiView && full)
      FPainterData->DoOnControlResize(GetClientWidth(), GetClientHeight(), GetCanvas()->Handle(), GetColor());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// At design time the value is only stored and no painter data is created.
void TZNCamView::SetRenderMode(TZNXRenderMode Value) {
  if (Value == FRenderMode) return;
  FRenderMode = Value;
  if (Designing()) return;
  ApplyRenderMode();
}

// Drops to software drawing but keeps FRenderMode, so a later ApplyRenderMode can return to the
// wanted mode.
void TZNCamView::ReleasePainterData() {
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  FPainterData.reset();
  SetDoubleBuffered(true);
  FCurRenderMode = znxrmSoftware;
}

void TZNCamView::ApplyRenderMode() {
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    // The old data is freed before new data is made for the same window. The lock covers the whole
    // change, so code holding it does not see data of one mode with the flag of another.
    FPainterData.reset();
    const TZNXRenderMode Value = FRenderMode;
    TZNXRenderMode effective = znxrmSoftware;
    // An explicitly chosen mode that fails falls straight back to software; only the automatic
    // mode tries OpenGL and then Skia.
    if (Value == znxrmOpenGL || Value == znxrmSkia) {
      if (TryRenderMode(Value)) effective = Value;
    } else if (Value == znxrmAuto) {
      if (TryRenderMode(znxrmOpenGL))
        effective = znxrmOpenGL;
      else if (TryRenderMode(znxrmSkia))
        effective = znxrmSkia;
    }
    // Needed after a failed try too: it may have switched double buffering off, and an exception
    // during the first resize leaves its data installed.
    if (effective == znxrmSoftware) {
      FPainterData.reset();
      SetDoubleBuffered(true);
    }
    FCurRenderMode = effective;
  }
  // Repaints after the lock is released.
  RepaintControl();
}

// Painter data is set up on the window's device context, so a changed window needs it rebuilt. The
// test uses the wanted mode, so a view that had fallen back to software tries again.
void TZNCamView::OwnWindowChanged() {
  if (Designing() || Destroying() || IsMultiView || FRenderMode == znxrmSoftware) return;
  ApplyRenderMode();
}

void TZNCamView::Resize() {
  vcl::TCustomControl::Resize();
  UpdateSafeGeometry();
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  TZNCamViewPainter* painter = GetCurrentPainter();
  // The client size and canvas handle need a real window, which a control without a parent cannot
  // have.
  if (GetParent() != nullptr && FPainterData != nullptr && !IsMultiView && painter != nullptr &&
      painter->IsFullWindowPainter())
    FPainterData->DoOnControlResize(GetClientWidth(), GetClientHeight(), GetCanvas()->Handle(), GetColor());
}

void TZNCamView::WMSize(win::TMessage& Message) {
  vcl::TCustomControl::WMSize(Message);
  UpdateSafeGeometry();
  // Assigns the present value again so that the setter runs for the new size.
  SetUseOptimalVideoResolution(FUseOptimalVideoResolution);
  PostRepaintFrame(true, false);
}

// A result of 1 tells Windows the background is done, so it is not erased before Paint covers it,
// which would flicker. For a multi view or a locked view 0 reports that nothing was erased.
void TZNCamView::WMEraseBkgnd(win::TMessage& Message) {
  if (IsMultiView || FLockCounter > 0) {
    Message.Result = 0;
    return;
  }
  Message.Result = 1;
}

void TZNCamView::WMGetDlgCode(win::TMessage& Message) {
  vcl::TCustomControl::WMGetDlgCode(Message);
  // Replaces the inherited answer, so arrow keys reach the view instead of moving the focus in a
  // dialog.
  Message.Result = vcl::DLGC_WANTARROWS;
}

// The margins, the background and the full-screen button take their colours from GetColor, which
// may follow the parent.
void TZNCamView::CMParentColorChanged(win::TMessage& Message) {
  vcl::TCustomControl::CMParentColorChanged(Message);
  RepaintControl();
}
