// TZNCamMultiView: the full paint, the redraw of one item asked for by its view, the refresh-rate
// timer, the clip regions and the render back end. Main thread, except HookNewVideoFrame.
#include <algorithm>

#include "core/ZNUCore.h"
#include "platform/gdi/Gdi.h"
#include "views/ZNUCamMultiView.h"

namespace {

// Rectangles that merely touch don't overlap: 0..100 and 100..200 share no pixel, so neighbours in
// a grid don't cut each other's region.
bool Overlap(const vcl::TRect& A, const vcl::TRect& B) {
  return A.Left < B.Right && A.Right > B.Left && A.Top < B.Bottom && A.Bottom > B.Top;
}

// An empty rectangle adds nothing. Without these checks, the empty starting value of FDrawnRect
// would pull the union to the origin: joined with 200,100..300,200 it would give 0,0..300,200.
vcl::TRect UnionOf(const vcl::TRect& A, const vcl::TRect& B) {
  if (vcl::IsRectEmpty(A)) return B;
  if (vcl::IsRectEmpty(B)) return A;
  return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom)};
}

}  // namespace

// ---- Full paint ----------------------------------------------------------------------------------

void TZNCamMultiView::PaintWindow(gdi::HDC DC) {
  // FInPaint tells BeginDraw and EndDraw that the canvas draws on the system's DC, so they neither
  // prepare a surface nor present one. The handle is borrowed and taken off the canvas before
  // returning.
  FInPaint = true;
  FCanvas->SetHandle(DC);
  Draw();
  FCanvas->SetHandle(nullptr);
  FInPaint = false;
}

// Reports the background as erased. Draw fills the window itself, and a separate erase would
// flicker.
void TZNCamMultiView::WMEraseBkgnd(win::TMessage& Message) { Message.Result = 1; }

void TZNCamMultiView::Draw() {
  if (!HasParentWindow() || IsUpdateLocked()) return;
  BeginDraw();
  TZNCamViewPainter* painter = GetCurrentPainter();
  // A full-window painter gets the background colour in StartDrawingControl, so the canvas fill is
  // for software drawing only.
  if (!(FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter())) DrawBackground();
  DrawAllViewers();
  DrawButtons();
  EndDraw();
}

void TZNCamMultiView::DrawBackground() {
  FCanvas->Brush()->SetStyle(vcl::bsSolid);
  FCanvas->Brush()->SetColor(ZNUGetSysColor(GetColor(), false));
  FCanvas->FillRect(GetClientArea());
}

void TZNCamMultiView::DrawAllViewers() {
  // Index order is also stacking order: a later item covers an earlier one. GetViewerAt and
  // SetViewerRegion rely on the same order.
  for (int32_t i = 0; i < FViewers->Count(); ++i) {
    TZNCamViewItem* it = FViewers->GetItem(i);
    DrawVideoViewer(it, true, true);
    DrawAudioViewer(it, true);
  }
}

void TZNCamMultiView::BeginDraw() {
  TZNCamViewPainter* painter = GetCurrentPainter();
  if (!FInPaint) {
    // Drawing outside painting goes straight to the form's surface.
    FCanvas->Prepare();
    FDrawnRect = {};
  }
  // EndDraw tests the same condition to choose its closing call, so FPainterData and the current
  // painter must not change between the two.
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter()) {
    painter->InitializeDrawing(FPainterData.get(), FCanvas->Handle(), GetClientWidth(), GetClientHeight(), GetColor());
    painter->StartDrawingControl(GetColor(), FPainterData.get());
  } else {
    FCanvas->Lock();
  }
}

void TZNCamMultiView::EndDraw() {
  TZNCamViewPainter* painter = GetCurrentPainter();
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter())
    painter->FinalizeDrawing(FPainterData.get(), FCanvas->Handle(), GetClientWidth(), GetClientHeight());
  else
    FCanvas->Unlock();
  if (!FInPaint) {
    // Just the part collected in FDrawnRect is shown, which keeps the redraw of one item cheap.
    // During a system paint this step is skipped, as the drawing already went to the paint DC.
    PresentDrawn(FDrawnRect);
    FCanvas->ClearSurface();
  }
}

void TZNCamMultiView::PresentDrawn(const vcl::TRect& R) {
  if (vcl::IsRectEmpty(R)) return;
  vcl::TCustomForm* form = vcl::GetParentForm(this);
  if (form == nullptr) return;
  // The form presents in its own coordinates, so the corner is converted while the size stays the
  // same.
  const vcl::TPoint tl = ClientToForm({R.Left, R.Top});
  form->Present(vcl::Bounds(tl.X, tl.Y, R.Width(), R.Height()));
}

// ---- One item ----------------------------------------------------------------------------------------

void TZNCamMultiView::DrawVideoViewer(TZNCamViewItem* Item, bool Whole, bool FullRedraw) {
  if (Destroying() || !HasParentWindow() || IsUpdateLocked() || Item == nullptr || Item->GetViewer() == nullptr) return;
  TZNCamView* v = Item->GetViewer();
  vcl::TRect VR, AR;
  Item->GetViewerRects(VR, AR);
  {
    // The worker that delivers to this view takes the same lock: no frame changes while drawn.
    vcl::TCriticalSectionGuard lock(v->GetFrameLock());
    bool canDraw = false;
    // DrawInit reports through canDraw whether the frame can be drawn. The painter branch needs it
    // to be true, while the software branch still draws the background and the other parts without
    // it.
    v->DrawInit(FCanvas.get(), VR.Left, VR.Top, canDraw);
    TZNCamViewPainter* painter = GetCurrentPainter();
    TZNCamViewPainterData* itemData = v->GetPainterData();
    if (canDraw && FPainterData != nullptr && itemData != nullptr && painter != nullptr &&
        painter->IsFullWindowPainter()) {
      painter->DrawWithBG(VR.Left, VR.Top, VR, Item->GetColor(), v, itemData);
    } else if (Overlap(VR, FCanvas->GetClipRect())) {
      // The caption is redrawn only when needed: in a full redraw, when the video may have painted
      // over it, or when it shows the time and so goes out of date by itself.
      const bool drawCaption =
          Whole || FullRedraw || v->CanVideoCoverCaption() || Item->GetCaptionParts().Contains(znccpTime);
      gdi::HRGN saved = nullptr;
      SetViewerRegion(Item, Whole, saved);
      // Without an image the background takes its place. With an image that can't be drawn now,
      // the picture area is left as it is, and the other parts are still drawn on top.
      if (!v->GetHasImage())
        v->DrawBGToSoftware(FCanvas.get(), VR.Left, VR.Top);
      else if (canDraw)
        v->DrawSoftwareClientArea(FCanvas.get(), VR.Left, VR.Top, canDraw);
      v->DrawSoftwareOtherParts(FCanvas.get(), VR.Left, VR.Top, drawCaption);
      RestoreRegion(saved);
      // The whole item is added, not just the video rectangle, because caption and borders may
      // have changed as well.
      FDrawnRect = UnionOf(FDrawnRect, Item->GetBounds());
      ++FItemDraws;
    }
  }
  // Whether or not it was drawn, the view may take its next frame.
  v->FrameDrawn();
}

void TZNCamMultiView::DrawAudioViewer(TZNCamViewItem* Item, bool Whole) {
  if (Destroying() || !HasParentWindow() || IsUpdateLocked() || Item == nullptr || Item->GetAudioMeter() == nullptr)
    return;
  vcl::TRect VR, AR;
  Item->GetViewerRects(VR, AR);
  TZNCamViewPainter* painter = GetCurrentPainter();
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter()) {
    painter->DrawAudioTo(AR.Left, AR.Top, AR, Item->GetAudioMeter(), nullptr);
    return;
  }
  // A meter outside the clip needs no drawing and adds nothing to FDrawnRect.
  if (!Overlap(AR, FCanvas->GetClipRect())) return;
  gdi::HRGN saved = nullptr;
  SetViewerRegion(Item, Whole, saved);
  Item->GetAudioMeter()->Draw(FCanvas.get(), AR.Left, AR.Top);
  RestoreRegion(saved);
  FDrawnRect = UnionOf(FDrawnRect, AR);
}

void TZNCamMultiView::HookAudioRepainting(TZNCamViewItem* Item) {
  // While the full-screen copy is shown, this view lies behind it and draws no meters.
  if (FFullScreenMultiView != nullptr || Item->GetAudioMeter() == nullptr) return;
  TZNCamViewPainter* painter = GetCurrentPainter();
  // A full-window painter draws the complete window each time, so a single meter can't be redrawn
  // alone. The same test in the other hooks has the same reason.
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter()) {
    RepaintControl();
    return;
  }
  if (Destroying() || !HasParentWindow() || IsUpdateLocked()) return;
  BeginDraw();
  DrawAudioViewer(Item, false);
  DrawButtons();
  EndDraw();
}

void TZNCamMultiView::DrawSoftwareCameraSearch(TZNCamViewItem* Item) {
  // Draws between the caller's BeginDraw and EndDraw; its part of FDrawnRect is what EndDraw
  // presents.
  if (Destroying() || !HasParentWindow() || IsUpdateLocked() || Item == nullptr || Item->GetViewer() == nullptr) return;
  vcl::TRect VR, AR;
  Item->GetViewerRects(VR, AR);
  gdi::HRGN saved = nullptr;
  SetViewerRegion(Item, false, saved);
  Item->GetViewer()->DrawCameraSearch(FCanvas.get(), VR.Left, VR.Top);
  RestoreRegion(saved);
  FDrawnRect = UnionOf(FDrawnRect, Item->GetBounds());
}

void TZNCamMultiView::DrawButtons() {
  // The button lies over the items, so each partial redraw ends with this call; otherwise a new
  // frame of the item below would wipe it out. Under the mouse it is brighter, 1.3 against 1.2,
  // with a line of 5 instead of 4.
  if (!FFullScreenButtonVisible) return;
  const vcl::TRect r = GetFullScreenButtonRect();
  const vcl::TColor color = ZNXChangeColorLuminance(GetColor(), FFSBtnHot ? 1.3f : 1.2f);
  const int32_t thickness = FFSBtnHot ? 5 : 4;
  TZNCamViewPainter* painter = GetCurrentPainter();
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter())
    painter->DrawFullScreenButton(FPainterData.get(), r, color, thickness, 5, GetIsFullScreenViewer());
  else
    DrawFullScreenButton(FCanvas.get(), r, color, thickness, 5, GetIsFullScreenViewer());
  FDrawnRect = UnionOf(FDrawnRect, r);
}

// ---- Clipping ---------------------------------------------------------------------------------------

gdi::HRGN TZNCamMultiView::StoreRegion() {
  gdi::HRGN r = gdi::CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn returns 1 only if a clip region is set. Null therefore stands for no clipping, and
  // passing it to RestoreRegion removes the clip again. A region that is returned belongs to the
  // caller until RestoreRegion deletes it.
  if (gdi::GetClipRgn(FCanvas->Handle(), r) != 1) {
    gdi::DeleteObject(r);
    return nullptr;
  }
  return r;
}

void TZNCamMultiView::RestoreRegion(gdi::HRGN Region) {
  // The DC takes a copy of the region, so the handle can be deleted right after it is selected.
  gdi::SelectClipRgn(FCanvas->Handle(), Region);
  if (Region != nullptr) gdi::DeleteObject(Region);
}

void TZNCamMultiView::SetViewerRegion(TZNCamViewItem* Item, bool Whole, gdi::HRGN& Saved) {
  Saved = nullptr;
  if (!HasParentWindow()) return;
  // Each call needs a matching RestoreRegion with the same handle, or the narrowed clip would stay
  // for the next item and the saved region would leak.
  Saved = StoreRegion();
  const vcl::TRect b = Item->GetBounds();
  gdi::HDC dc = FCanvas->Handle();
  if (Whole) {
    // Later items paint over this one in a full paint anyway.
    gdi::IntersectClipRect(dc, b.Left, b.Top, b.Right, b.Bottom);
    return;
  }
  gdi::HRGN own = gdi::CreateRectRgn(b.Left, b.Top, b.Right, b.Bottom);
  gdi::SelectClipRgn(dc, own);
  gdi::DeleteObject(own);
  // A redraw of this item alone never paints over an item that lies above it.
  for (int32_t i = Item->GetIndex() + 1; i < FViewers->Count(); ++i) {
    const vcl::TRect o = FViewers->GetItem(i)->GetBounds();
    if (!Overlap(o, b)) continue;
    // With this item at 0,0..200,200 and a later one at 150,150..300,300, the shared corner
    // 150..200 in both directions is taken out of the clip. The rest of this item is still drawn.
    gdi::HRGN cut = gdi::CreateRectRgn(o.Left, o.Top, o.Right, o.Bottom);
    gdi::ExtSelectClipRgn(dc, cut, gdi::RGN_DIFF);
    gdi::DeleteObject(cut);
  }
}

// ---- Redraws asked for by the item views ----------------------------------------------------------------

void TZNCamMultiView::HookDrawVideoViewer(TZNCamViewItem* Item, bool FullRedraw) {
  if (FFullScreenMultiView != nullptr) return;
  TZNCamViewPainter* painter = GetCurrentPainter();
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter()) {
    RepaintControl();
    return;
  }
  // A full redraw doesn't wait for the timer, since the timer draws with FullRedraw off and could
  // leave the caption as it was.
  if (FTimerMode.load() && !FullRedraw) {
    // The timer draws it, so that what the view asked for (a wait animation step) shows too.
    AddViewerToRedraw(Item);
    return;
  }
  TZNCamView* v = Item->GetViewer();
  if (v == nullptr) return;
  // Video that covers the caption, or a running time in it, makes the caption part of this redraw
  // even if the view asked just for a frame.
  if (v->CanVideoCoverCaption() || Item->GetCaptionParts().Contains(znccpTime)) FullRedraw = true;
  BeginDraw();
  DrawVideoViewer(Item, false, FullRedraw);
  DrawButtons();
  EndDraw();
}

void TZNCamMultiView::HookDrawCameraSearch(TZNCamViewItem* Item) {
  if (FFullScreenMultiView != nullptr) return;
  TZNCamViewPainter* painter = GetCurrentPainter();
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter()) {
    RepaintControl();
    return;
  }
  BeginDraw();
  DrawSoftwareCameraSearch(Item);
  DrawButtons();
  EndDraw();
}

void TZNCamMultiView::HookPaint(TZNCamViewItem* Item, vcl::TBitmap* Frame, vcl::TCanvas* Canvas, bool& CanDrawFrame) {
  // CanDrawFrame is passed by reference, so the handler's answer reaches the view; with no handler
  // it keeps its value.
  if (OnViewerPaint) OnViewerPaint(this, Item->GetViewer(), Item->GetIndex(), Frame, Canvas, CanDrawFrame);
}

// ---- New frames (a source's thread) ------------------------------------------------------------------

void TZNCamMultiView::HookNewVideoFrame(TZNCamViewItem* Item) {
  // Runs on a source's thread and so draws nothing itself: it lists the item for the timer or
  // posts a repaint to the view. FFullScreenShown is atomic, so it can be read here without a
  // lock.
  if (FFullScreenShown.load()) return;
  TZNCamView* v = Item->GetViewer();
  {
    // Timer mode is read under the list's lock: leaving it drains the list under the same lock,
    // so a frame is either listed before the drain or asks for its own repaint.
    vcl::TCriticalSectionGuard lock(FRedrawViewersListCriticalSection);
    if (FTimerMode.load()) {
      // An item is listed once, however many frames arrive before the next tick. Three frames
      // between two ticks lead to one draw.
      if (std::find(FRedrawViewersList.begin(), FRedrawViewersList.end(), Item) == FRedrawViewersList.end())
        FRedrawViewersList.push_back(Item);
      v->PostUpdateTimers();
      return;
    }
  }
  v->PostRepaintFrame(false, true);
}

// ---- Refresh-rate mode ----------------------------------------------------------------------------

void TZNCamMultiView::AddViewerToRedraw(TZNCamViewItem* Item) {
  vcl::TCriticalSectionGuard lock(FRedrawViewersListCriticalSection);
  if (std::find(FRedrawViewersList.begin(), FRedrawViewersList.end(), Item) == FRedrawViewersList.end())
    FRedrawViewersList.push_back(Item);
}

void TZNCamMultiView::DeleteViewerFromRedraw(TZNCamViewItem* Item) {
  // The list holds plain pointers, so an item must be taken out before it is destroyed, or the
  // next tick would use a dead one.
  vcl::TCriticalSectionGuard lock(FRedrawViewersListCriticalSection);
  FRedrawViewersList.erase(std::remove(FRedrawViewersList.begin(), FRedrawViewersList.end(), Item),
                           FRedrawViewersList.end());
}

std::vector<TZNCamViewItem*> TZNCamMultiView::GetRedrawList() {
  // Returns a copy made under the lock, so the caller can walk it while source threads go on
  // adding items.
  vcl::TCriticalSectionGuard lock(FRedrawViewersListCriticalSection);
  return FRedrawViewersList;
}

void TZNCamMultiView::UpdateRedrawingTimer() {
  if (Designing() || IsLoading() || Destroying()) return;
  if (FRefreshRate > 0) {
    if (FRedrawingTimer == nullptr) {
      FRedrawingTimer = std::make_unique<vcl::TTimer>();
      FRedrawingTimer->SetEnabled(false);
      FRedrawingTimer->OnTimer = [this](vcl::TObject*) { TimerRedrawing(); };
    }
    // Above 1000 redraws a second the interval stays 1 ms: a timer of 0 ms would never fire.
    FRedrawingTimer->SetInterval(static_cast<uint32_t>(std::max(1, 1000 / FRefreshRate)));
    FRedrawingTimer->SetEnabled(HasAssignedViewers());
    // Timer mode is switched on last, when the timer already exists, so no frame is listed with
    // nothing there to draw it.
    vcl::TCriticalSectionGuard lock(FRedrawViewersListCriticalSection);
    FTimerMode = true;
    return;
  }
  if (FRedrawingTimer == nullptr) return;
  {
    vcl::TCriticalSectionGuard lock(FRedrawViewersListCriticalSection);
    FTimerMode = false;
    FRedrawViewersList.clear();
  }
  FRedrawingTimer.reset();
  // The frames listed for the timer are drawn by a full paint, which lets every view take frames
  // again.
  RepaintControl();
}

void TZNCamMultiView::TimerRedrawing() {
  if (Destroying()) return;
  TZNCamViewPainter* painter = GetCurrentPainter();
  std::vector<TZNCamViewItem*> items;
  {
    // The list is swapped out so that the lock isn't held while drawing. Frames that arrive
    // meanwhile go to the now empty list and wait for the next tick.
    vcl::TCriticalSectionGuard lock(FRedrawViewersListCriticalSection);
    if (FRedrawViewersList.empty()) return;
    items.swap(FRedrawViewersList);
  }
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter()) {
    RepaintControl();
    // This path doesn't call DrawVideoViewer for the listed items, so their views are told here
    // that they may take the next frame.
    for (TZNCamViewItem* it : items)
      if (it->GetViewer() != nullptr) it->GetViewer()->FrameDrawn();
    return;
  }
  BeginDraw();
  for (TZNCamViewItem* it : items) DrawVideoViewer(it, false, false);
  DrawButtons();
  EndDraw();
}

// ---- Render mode ------------------------------------------------------------------------------------

bool TZNCamMultiView::TryRenderMode(TZNXRenderMode Mode) {
  TZNCamViewPainter* painter = GetCamViewPainterFor(Mode);
  if (painter == nullptr) return false;
  const bool full = painter->IsFullWindowPainter();
  // A full-window painter puts its own picture on the window, so the form's buffering is switched
  // off before Init. If the attempt fails, ApplyRenderMode switches it on again.
  SetDoubleBuffered(!full);
  std::unique_ptr<TZNCamViewPainterData> data(painter->CreateDataMultiView());
  // On failure the new data is released with the local pointer and FPainterData isn't touched, so
  // the caller can simply try another mode.
  if (data == nullptr || !data->Init(this, FCanvas->Handle(), znxfscNormal)) return false;
  FPainterData = std::move(data);
  FCurRenderMode = Mode;
  // The window already has its size and no resize message need follow, so the painter is told the
  // size now.
  if (full) FPainterData->DoOnControlResize(GetClientWidth(), GetClientHeight(), FCanvas->Handle(), GetColor());
  return true;
}

void TZNCamMultiView::SetRenderMode(TZNXRenderMode Value) {
  if (Value == FRenderMode) return;
  // While designing or being destroyed, the wish is only recorded and drawing stays in software.
  // FRenderMode is the mode asked for, FCurRenderMode the one in effect.
  if (Designing() || Destroying()) {
    FRenderMode = Value;
    FCurRenderMode = znxrmSoftware;
    return;
  }
  FRenderMode = Value;
  ApplyRenderMode();
}

void TZNCamMultiView::OwnWindowChanged() {
  // Painter data is tied to the window it was made for, so a changed window needs a new set.
  // Software mode has none and needs nothing.
  if (Designing() || Destroying() || FRenderMode == znxrmSoftware) return;
  ApplyRenderMode();
}

void TZNCamMultiView::ApplyRenderMode() {
  const TZNXRenderMode Value = FRenderMode;
  // The items' data goes first: their textures live in this view's context.
  ForEachView([](TZNCamViewItem*, TZNCamView* v) { v->ReleasePainterData(); });
  FPainterData.reset();
  FCurRenderMode = znxrmSoftware;
  bool ok = false;
  switch (Value) {
    case znxrmSoftware: break;
    case znxrmOpenGL:
    case znxrmSkia: ok = TryRenderMode(Value); break;
    // The second mode is tried only if the first fails. FRenderMode keeps the automatic choice, so
    // the next OwnWindowChanged starts again with OpenGL.
    case znxrmAuto: ok = TryRenderMode(znxrmOpenGL) || TryRenderMode(znxrmSkia); break;
  }
  // Software mode leaves ok false on purpose and shares this branch with a failed attempt: both
  // draw with double buffering.
  if (!ok) {
    SetDoubleBuffered(true);
    FCurRenderMode = znxrmSoftware;
  }
  DoSetViewerRenderMode();
  RepaintControl();
}

void TZNCamMultiView::DoSetViewerRenderMode() {
  ForEachView([this](TZNCamViewItem*, TZNCamView* v) { BindItemPainter(v); });
}

void TZNCamMultiView::BindItemPainter(TZNCamView* View) {
  // With painter data, the view gets the mode that really started, so an automatic choice arrives
  // as OpenGL or Skia. Without it, the requested mode is passed on.
  const TZNXRenderMode mode = FPainterData != nullptr ? FCurRenderMode : FRenderMode;
  if (View->GetRenderMode() != mode)
    View->SetRenderMode(mode);
  else if (!Designing())
    View->ApplyRenderMode();
  if (FPainterData == nullptr) return;
  // The frame lock keeps the delivering thread away while the view's data is joined to this
  // view's. Without that step, item textures and the window would not share a context.
  vcl::TCriticalSectionGuard lock(View->GetFrameLock());
  if (TZNCamViewPainterData* d = View->GetPainterData()) d->UpdateWithMultiViewData(FPainterData.get());
}
