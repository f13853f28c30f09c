/*
 * Turns incoming sound levels into a painted bar, splitting the work between a provider's thread
 * and the main thread. GetViewerAudio stores the level and its pixel length in atomics and posts a
 * message; the handler on the main thread repaints, and Draw reads the stored values. The
 * provider's side takes its geometry from the FSafe copies, which SetBounds and SetParent refresh.
 * Draw fills the background and hands over to DrawBar, which holds the four styles for both
 * directions.
 */
#include "views/ZNUMicrophoneViewer.h"

#include <cmath>
#include <cstdlib>

#include "core/ZNUCore.h"
#include "core/ZNUMessages.h"
#include "core/ZNUType.h"
#include "platform/gdi/Gdi.h"
#include "platform/vcl/System.h"

namespace {

// Under the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
int32_t Nearest(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

// Red sits in the lowest byte, so Rgb(255, 0, 0) is 0x0000FF.
vcl::TColor Rgb(uint32_t R, uint32_t G, uint32_t B) {
  return static_cast<vcl::TColor>((R & 0xFF) | ((G & 0xFF) << 8) | ((B & 0xFF) << 16));
}

// Rounds up, so a partly covered step still counts: 7 gives 1, 8 gives 2, 200 gives 29.
int32_t CeilDiv7(int32_t V) { return V <= 0 ? 0 : (V + 6) / 7; }

// Narrows the canvas's clip to R for its lifetime and puts the previous clip back.
class TClipTo {
 public:
  TClipTo(vcl::TCanvas* Canvas, const vcl::TRect& R) : FDC(Canvas->Handle()), FSaved(gdi::CreateRectRgn(0, 0, 0, 0)) {
    // GetClipRgn returns 1 only if the context had a clip region; otherwise the destructor selects
    // null, which removes clipping altogether.
    FHad = gdi::GetClipRgn(FDC, FSaved) == 1;
    gdi::IntersectClipRect(FDC, R.Left, R.Top, R.Right, R.Bottom);
  }
  ~TClipTo() {
    // The context takes a copy of the region, so FSaved can and must still be deleted here.
    gdi::SelectClipRgn(FDC, FHad ? FSaved : nullptr);
    gdi::DeleteObject(FSaved);
  }
  // A copy would restore the clip and delete the same region twice.
  TClipTo(const TClipTo&) = delete;
  TClipTo& operator=(const TClipTo&) = delete;

 private:
  gdi::HDC FDC;
  gdi::HRGN FSaved;
  bool FHad = false;
};

}  // namespace

TZNMicrophoneView::TZNMicrophoneView(vcl::TComponent* AOwner) : TZNAudioViewer(AOwner) {
  LockUpdates();
  SetBounds(GetLeft(), GetTop(), 10, 200);
  SetColor(vcl::clWindow);
  if (!Designing() && ZNMessages != nullptr) {
    ZNMessages->RegisterMessageHandler2(this, ZNM_MICROPHONEPAINT, [this](win::TMessage&) { RepaintControl(); });
    FMessagesRegistered = true;
  }
  UnlockUpdates(false);
}

TZNMicrophoneView::~TZNMicrophoneView() {
  // While updates are locked PostRepaint returns early, so a level arriving before the unbinding
  // is complete posts nothing.
  LockUpdates();
  // No provider may deliver while the view is taken apart: unbind (and wait) first.
  UnbindProviders();
  if (FMessagesRegistered && ZNMessages != nullptr) ZNMessages->UnRegister2(this);
}

void TZNMicrophoneView::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  TZNAudioViewer::SetBounds(ALeft, ATop, AWidth, AHeight);
  // The size is read back from the base class, so the copies hold what the control really has, not
  // what was asked for.
  FSafeWidth = GetWidth();
  FSafeHeight = GetHeight();
}

void TZNMicrophoneView::SetParent(vcl::TWinControl* Value) {
  TZNAudioViewer::SetParent(Value);
  FSafeHasParent = Value != nullptr;
}

void TZNMicrophoneView::GetViewerAudio(vcl::TObject* /*Sender*/, uint16_t ALevel) {
  // Stamped even for an unchanged level, so a steady sound still counts as fresh data.
  FTimeOfLastData = ZNXGetTickCount();
  if (ALevel != FLevel.load()) {
    SetLevel(ALevel);
    PostRepaint();
  }
}

void TZNMicrophoneView::PostRepaint() {
  if (IsUpdateLocked() || BeingDestroyed() || !FMessagesRegistered) return;
  ZNMessages->PostMessage2(this, ZNM_MICROPHONEPAINT, 0, 0);
}

void TZNMicrophoneView::SetLevel(int32_t Value) {
  if (Value == FLevel.load()) return;
  FLevel = Value;
  // On the main thread the window must exist; a provider's thread sees whether there is a parent.
  const bool hasWindow = vcl::IsMainThread() ? GetParent() != nullptr && HandleAllocated() : FSafeHasParent.load();
  if (!hasWindow || BeingDestroyed()) return;
  const int64_t side = GetOrientation() == znmpoVertical ? FSafeHeight.load() : FSafeWidth.load();
  // The 64-bit product cannot overflow. With a side of 200, level 192 gives 64 * 200 >> 7 = 100
  // pixels, and level 255 gives 198.
  FLevelPix = static_cast<int32_t>((std::abs(int64_t{Value} - 128) * side) >> 7);
}

void TZNMicrophoneView::SetOrientation(TZNMicrophoneOrientation Value) {
  if (Value == GetOrientation()) return;
  TZNAudioViewer::SetOrientation(Value);
  RepaintControl();
}

void TZNMicrophoneView::SetStyle(TZNMicrophoneStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  RepaintControl();
}

bool TZNMicrophoneView::CustomDraw(vcl::TCanvas* /*Canvas*/) {
  if (!OnPaint) return false;
  OnPaint(this, GetLevel());
  return true;
}

void TZNMicrophoneView::Draw(vcl::TCanvas* ACanvas, int32_t OffX, int32_t OffY) {
  const vcl::TRect r = vcl::Bounds(OffX, OffY, GetClientWidth(), GetClientHeight());
  if (FStyle != znmpsOwnerDraw) {
    ZNXSetBrushColor(ACanvas, GetColor());
    ZNXSetBrushStyle(ACanvas, znxbsSolid);
    ZNXFillRect(ACanvas, r);
  }
  // Level 0 means no data and leaves just the background, although its distance from 128 would
  // give a full bar.
  if (GetLevel() == 0) return;
  const bool horizontal = GetOrientation() == znmpoHorizontal;
  const int32_t len = Designing() ? (horizontal ? GetWidth() : GetHeight()) : FLevelPix.load();
  if (horizontal)
    DrawVolumeH(ACanvas, len, OffX, OffY);
  else
    DrawVolumeV(ACanvas, len, OffX, OffY);
}

void TZNMicrophoneView::DrawVolumeH(vcl::TCanvas* Canvas, int32_t Len, int32_t X, int32_t Y) {
  DrawBar(Canvas, Len, X, Y, true);
}

void TZNMicrophoneView::DrawVolumeV(vcl::TCanvas* Canvas, int32_t Len, int32_t X, int32_t Y) {
  DrawBar(Canvas, Len, X, Y, false);
}

void TZNMicrophoneView::DrawBar(vcl::TCanvas* Canvas, int32_t Len, int32_t X, int32_t Y, bool Horizontal) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  if (FStyle == znmpsOwnerDraw) {
    // The handler receives the level but neither the canvas nor the offset, and runs without the
    // clip set below.
    if (OnPaint) OnPaint(this, GetLevel());
    return;
  }
  // The bar never paints outside the meter (the histogram's last bar can start above it, and an
  // owner may draw the meter into a larger canvas).
  TClipTo clip(Canvas, vcl::Bounds(X, Y, w, h));
  switch (FStyle) {
    case znmpsSimple:
      ZNXSetPenColor(Canvas, vcl::clRed);
      ZNXSetBrushColor(Canvas, vcl::clRed);
      if (Horizontal)
        ZNXDrawRect(Canvas, vcl::Bounds(X, Y, Len, h));
      else
        ZNXFillRect(Canvas, vcl::Bounds(X, Y + h - Len, w, Len));
      break;
    case znmpsHistogram: {
      const int32_t n = CeilDiv7(Horizontal ? w : h);
      const int32_t m = CeilDiv7(Len);
      // For a height of 200 there are 29 steps, so each adds 255 / 29 = 8 to red and takes 8 from
      // blue. The max avoids a division by zero on an empty control.
      const int32_t step = 255 / std::max(n, 1);
      for (int32_t i = 0; i < m; ++i) {
        const vcl::TColor c = Rgb(static_cast<uint32_t>(step * i), 192, static_cast<uint32_t>(255 - step * i));
        ZNXSetPenColor(Canvas, c);
        ZNXSetBrushColor(Canvas, c);
        // Bars repeat every 7 pixels, 5 painted and 2 left as a gap. At height 200 the first
        // vertical bar starts at 193 and the 29th at -3, where the clip cuts it.
        ZNXFillRect(Canvas, Horizontal ? vcl::Bounds(X + 7 * i, Y, 5, h - 1) : vcl::Bounds(X, Y + h - 7 * (i + 1), w, 5));
      }
      break;
    }
    case znmpsGradient: {
      const double along = std::max(Horizontal ? w : h, 1);
      for (int32_t i = 0; i <= Len; ++i) {
        ZNXSetPenColor(Canvas, Rgb(static_cast<uint32_t>(Nearest(i * 255.0 / along)), 0, 0));
        if (Horizontal)
          ZNXDrawLine(Canvas, X + i, Y + h - 1, X + i, Y + h - std::max(Nearest(double(i) * h / along), 2));
        else
          ZNXDrawLine(Canvas, X, Y + h - i, X + std::max(Nearest(double(i) * w / along), 2), Y + h - i);
      }
      break;
    }
    case znmpsOwnerDraw:
      break;
  }
}

void TZNMicrophoneView::DrawAudioViewerImg(TZNXBitmap* Img) {
  Img->SetSize(GetWidth(), GetHeight());
  Draw(Img->GetBitmap()->Canvas(), 0, 0);
  Img->UpdateData();
}
