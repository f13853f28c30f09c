// TZNCamView: state, binding, frame intake, repaint messages, timers and properties.
#include "views/ZNUCamView.h"

#include <algorithm>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUCore.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMessages.h"
#include "platform/vcl/System.h"
#include "views/ZNUWaitAnimation.h"

namespace {

// Takes frames from a bound video source, keeps one copy and has the main thread paint it.
// ViewerGetImageBMP stores a frame under FLastFrameSection, sets isViewerImage to 1 and posts
// ZNM_REPAINTFRAME; ZNRepaintFrame then applies a pending size, restarts the timers and
// invalidates. Until isViewerImage is 0 again, further frames are refused. Geometry reaches the
// source's thread through the FSafe copies, so a change to bounds, caption or view mode has to be
// followed by UpdateSafeGeometry. SetVideoSource does the binding and unbinding, and the stream
// and search notices switch the panel, the timers and HasImage.
constexpr uint32_t kWatchdogInterval = 5000;
constexpr uint32_t kWaitAnimationTick = 100;

// Puts both sides into one value, so that a single atomic exchange hands over a matching pair: 640
// x 480 becomes 0x280 in the high half and 0x1E0 in the low half. The unsigned casts keep a
// negative height from spreading its sign bits over the width. For widths that are not negative
// the result is never negative, which leaves -1 free to mean "none".
int64_t PackSize(int32_t W, int32_t H) {
  return (static_cast<int64_t>(static_cast<uint32_t>(W)) << 32) | static_cast<uint32_t>(H);
}

// The timer has no owner component, so the unique_ptr alone frees it. It starts disabled; the
// Enable methods set the interval first and then switch it on.
std::unique_ptr<vcl::TTimer> MakeTimer(std::function<void()> OnTick) {
  auto t = std::make_unique<vcl::TTimer>(nullptr);
  t->SetEnabled(false);
  t->OnTimer = [OnTick = std::move(OnTick)](vcl::TObject*) { OnTick(); };
  return t;
}

}  // namespace

int32_t ScreenBPP = 32;

// Halves X and doubles p in step until X falls below 4. For 640 the halves run 320, 160, 80, 40,
// 20, 10, 5, 2 and p ends at 512; for 1920 the cap holds it at 1024. For 3, 0 or a negative X the
// loop does not run and the result is 2.
int32_t ZNCamViewPowerOfTwo(int32_t X) {
  int32_t p = 2;
  while (X / 2 >= 2) {
    X /= 2;
    p = std::min(p * 2, 1024);
  }
  return p;
}

// ---- Construction and destruction --------------------------------------------------------------

TZNCamView::TZNCamView(vcl::TComponent* AOwner)
    : vcl::TCustomControl(AOwner),
      FCaptionColor(static_cast<vcl::TColor>(0xA77E4F)),
      FSearchPanelColor(vcl::clNone),
      FSearchPanelTextColor(vcl::clNone),
      FFocusLineColor(vcl::clRed),
      FHoverLineColor(static_cast<vcl::TColor>(0xB78E5F)) {
  // Holds back repaints and posted messages while the setters below run on a half-built view; the
  // matching unlock is the last statement.
  LockUpdates();
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    FLastFrame = std::make_unique<TZNXBitmap>();
  }
  vcl::TControlStyle style = GetControlStyle();
  style.Include(vcl::csClickEvents).Include(vcl::csOpaque);
  SetControlStyle(style);
  SetDoubleBuffered(true);
  SetTabStop(true);
  ZNInitFPS(_FPS);
  FCaptionFont = std::make_unique<vcl::TFont>();
  FCaptionFont->SetName("Tahoma");
  SetColor(static_cast<vcl::TColor>(0xE7BE9F));
  // At design time the timers stay null and no message handler is registered, which is why the
  // timer methods test for null before they touch a timer.
  if (!Designing()) {
    FTimerWaitForVideoFrame = MakeTimer([this] { TimerWaitVideoFrame(); });
    FTimerWaitForVideoFrameForAnimation = MakeTimer([this] { TimerWaitVideoFrameForAnimation(); });
    FTimerWaitAnimation = MakeTimer([this] { ViewerWaitAnimationTimer(); });
    FTimerFullScreenIcon = MakeTimer([this] { TimerFullScreenIcon(); });
    if (GetParent() == nullptr)
      if (auto* owner = dynamic_cast<vcl::TWinControl*>(AOwner)) SetParent(owner);
    // The view itself is the key of both handlers, so one UnRegister2(this) in the destructor
    // removes them. FMessagesRegistered remembers whether there is anything to remove.
    if (ZNMessages != nullptr) {
      ZNMessages->RegisterMessageHandler2(this, ZNM_REPAINTFRAME, [this](win::TMessage& M) { ZNRepaintFrame(M); });
      ZNMessages->RegisterMessageHandler2(this, ZNM_UPDATETIMERS,
                                          [this](win::TMessage&) { UpdateTimersOnGetImage(); });
      FMessagesRegistered = true;
    }
  }
  UpdateSafeGeometry();
  UnlockUpdates(false);
}

void TZNCamView::BeforeDestruction() {
  // Set before the base class starts its teardown, so that from here on the intake, the clears and
  // the repaint requests return at once.
  FDestroying = true;
  vcl::TCustomControl::BeforeDestruction();
}

TZNCamView::~TZNCamView() {
  // Set again so that the flag also holds when the destructor runs without BeforeDestruction.
  FDestroying = true;
  LockUpdates();
  // A full-screen form this view opened goes first: its close handler points here.
  if (FFullScreenForm != nullptr) {
    vcl::TForm* form = FFullScreenForm;
    // Both pointers are cleared and the notification is removed before the delete, so the form's
    // removal cannot lead back into this view through Notification or OnClose.
    FFullScreenForm = nullptr;
    FFullScreenView = nullptr;
    form->OnClose = nullptr;
    RemoveFreeNotification(form);
    delete form;
  }
  // Unbinding comes before the handlers, timers and frame go, because it waits for a delivery
  // still running on the source's thread, and that delivery uses the view's members.
  SetVideoSource(nullptr);
  if (FMessagesRegistered && ZNMessages != nullptr) ZNMessages->UnRegister2(this);
  FTimerFullScreenIcon.reset();
  DisableTimerWaitVideoFrame();
  FTimerWaitForVideoFrame.reset();
  FTimerWaitForVideoFrameForAnimation.reset();
  FTimerWaitAnimation.reset();
  // The back end's data is freed under the frame lock, as its other users expect. The guard ends
  // with the destructor's body, before the critical section itself is destroyed.
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  HasImage = false;
  FPainterData.reset();
}

// ---- Geometry the intake reads ------------------------------------------------------------------

void TZNCamView::UpdateSafeGeometry() {
  FSafeClientTop = GetClientArea().Top;
  FSafeWidth = GetWidth();
  FSafeHeight = GetHeight();
  FSafeViewMode = FViewMode;
  FSafeAutoSize = FAutoSize && GetAlign() != vcl::alClient;
}

// Uses the same placement function as the view's modes, but fed only from the copied values, so it
// can run on the source's thread.
vcl::TRect TZNCamView::SafeFrameRect(int32_t W, int32_t H) const {
  const vcl::TRect area{0, FSafeClientTop.load(), FSafeWidth.load(), FSafeHeight.load()};
  return ZNCamViewVideoRect(static_cast<TZNCamViewMode>(FSafeViewMode.load()), area, W, H);
}

void TZNCamView::SetParent(vcl::TWinControl* Value) {
  vcl::TCustomControl::SetParent(Value);
  FSafeHasParent = Value != nullptr;
}

void TZNCamView::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  vcl::TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  UpdateSafeGeometry();
}

// Off the main thread the answer is only whether a parent is set, since the handle must not be
// asked for there. On the main thread a multi-view item relies on its parent's handle, and another
// view on its own.
bool TZNCamView::ViewerHandleAllocated() const {
  if (!vcl::IsMainThread()) return FSafeHasParent.load();
  vcl::TWinControl* parent = GetParent();
  if (parent == nullptr) return false;
  if (IsMultiView) return parent->HandleAllocated();
  return HandleAllocated();
}

// ---- Frame intake --------------------------------------------------------------------------------

void TZNCamView::ViewerGetImageBMP(vcl::TObject*, TZNXBitmap* Bmp, const vcl::TGUID& GUID, uint16_t Index,
                                   bool FromCamera) {
  // A cheap test without the lock: while a frame still waits, the new one is dropped before any
  // copying.
  if (Destroying() || isViewerImage.load() >= 1 || Bmp == nullptr) return;
  bool accepted = false;
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    TZNVideoSource* source = FVideoSource.load();
    // A frame is refused without a parent or source, while the search panel shows, or once the
    // source is aborting. The GUID and index are compared only when FAllowEmptyGUID is off and the
    // frame does not come from a camera. The checks run under the lock because FGUIDFrom is a
    // string that SetGUIDFrom may replace.
    const bool rejected =
        !ViewerHandleAllocated() || source == nullptr || FCameraSearchPanelVisible.load() ||
        (!FAllowEmptyGUID.load() && !FromCamera && (GUIDToStringA(GUID) != FGUIDFrom || Index != FIndexFrom.load())) ||
        source->FAbort.load();
    if (!rejected) {
      const int32_t w = Bmp->GetWidth();
      const int32_t h = Bmp->GetHeight();
      // A resize is asked for only on the first image or when the frame size changes. It is only
      // noted here, as SetBounds belongs to the main thread; a newer size overwrites one not yet
      // applied.
      if (!(HasImage && OldImageWidth == w && OldImageHeight == h) && FSafeAutoSize.load())
        FPendingAutoSize = PackSize(w, h);
      HasImage = true;
      // Keeps the size of the incoming frame, even when the stored copy is stretched to another
      // size below.
      OldImageWidth = w;
      OldImageHeight = h;
      if (FPainterData == nullptr || FPainterData->SupportsAnyBitmapSize()) {
        FLastFrame->AssignZNXBitmap(Bmp);
      } else {
        // The back end needs power-of-two sides, taken from the size shown and not from the frame:
        // a target rectangle of 800 x 600 gives a stored bitmap of 512 x 512. A frame that already
        // has exactly that size is copied without scaling.
        const vcl::TRect fr = SafeFrameRect(w, h);
        const int32_t pw = ZNCamViewPowerOfTwo(fr.Width());
        const int32_t ph = ZNCamViewPowerOfTwo(fr.Height());
        if (pw == w && ph == h) {
          FLastFrame->AssignZNXBitmap(Bmp);
        } else {
          if (FLastFrame->GetWidth() != pw) FLastFrame->SetWidth(pw);
          if (FLastFrame->GetHeight() != ph) FLastFrame->SetHeight(ph);
          FLastFrame->StretchDraw(vcl::TRect{0, 0, pw, ph}, Bmp, false);
        }
      }
      FCameraSearchPanelVisible = false;
      // Closes the gate while the lock is still held, so whoever sees 1 and then takes the lock
      // finds the complete frame.
      isViewerImage = 1;
      ++imgCount;
      accepted = true;
    }
  }
  if (!accepted) return;
  NewFrame = true;
  // Runs after the lock is released, so a hook may read the frame through the locking getters.
  // With a hook set, no repaint is posted from here.
  if (FOnNewVideoFrame)
    FOnNewVideoFrame(this);
  else
    PostRepaintFrame(false, true);
}

// Lowers HasImage, opens the gate for the next frame and resets the bitmap in one locked step.
// imgCount and the remembered frame size stay as they are. The repaint depends on an image having
// been there; the hook does not, and runs after the lock is released.
void TZNCamView::ClearLastFrame(bool CallHook) {
  if (Destroying() || !ViewerHandleAllocated()) return;
  bool had;
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    had = HasImage;
    HasImage = false;
    isViewerImage = 0;
    FLastFrame->Reset();
  }
  // Sources clear their views from their own threads too (a receiver's ending channel): there the
  // repaint goes to the main thread as a message.
  if (had) {
    if (vcl::IsMainThread())
      RepaintControl();
    else
      PostRepaintFrame(true, false);
  }
  if (CallHook && FOnClearLastFrame) FOnClearLastFrame(this);
}

void TZNCamView::GetLastImageInfo(bool& AHasImage, int32_t& AImgCount, int32_t& AOldImageHeight,
                                  int32_t& AOldImageWidth, int32_t& AIsViewerImage) {
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  AHasImage = HasImage;
  AImgCount = imgCount;
  AOldImageHeight = OldImageHeight;
  AOldImageWidth = OldImageWidth;
  AIsViewerImage = isViewerImage.load();
}

void TZNCamView::AssignLastFrame(TZNCamView* Source) {
  if (Source == nullptr || Source == this) return;
  {
    // The source may still be taking frames: its lock too (a worker holds one view's lock at a
    // time, so this order cannot deadlock against it).
    vcl::TCriticalSectionGuard mine(FLastFrameSection);
    vcl::TCriticalSectionGuard theirs(Source->FLastFrameSection);
    FLastFrame->AssignZNXBitmap(Source->FLastFrame.get());
    HasImage = Source->HasImage;
    imgCount = Source->imgCount;
    OldImageHeight = Source->OldImageHeight;
    OldImageWidth = Source->OldImageWidth;
    // The gate is copied too: if Source has a frame waiting, this view also refuses new ones until
    // it has painted or cleared its copy.
    isViewerImage = Source->isViewerImage.load();
  }
  txtCameraSearch = Source->txtCameraSearch;
}

// Can still be true just after ClearLastFrame, which lowers HasImage but leaves the frame count
// for the watchdog to reset.
bool TZNCamView::IsVideoPresent() {
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  return HasImage || imgCount > 0;
}

int32_t TZNCamView::GetImageCount() {
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  return imgCount;
}

bool TZNCamView::GetHasImage() {
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  return HasImage;
}

double TZNCamView::GetFPS() { return ZNRecalcFPS(0, _FPS); }

// Null both when nothing is bound and when the source is not a camera, so callers test the result.
TZNCamera* TZNCamView::GetCamera() const { return dynamic_cast<TZNCamera*>(FVideoSource.load()); }

// ---- Repaint messages and the update lock -----------------------------------------------------

void TZNCamView::PostRepaintFrame(bool FullRepaint, bool RestartTimers) {
  if (FLockCounter > 0 || Destroying() || !ViewerHandleAllocated() || ZNMessages == nullptr) return;
  ZNMessages->PostMessage2(this, ZNM_REPAINTFRAME, FullRepaint ? 1 : 0, RestartTimers ? 1 : 0);
}

void TZNCamView::PostUpdateTimers() {
  if (FLockCounter > 0 || Destroying() || !ViewerHandleAllocated() || ZNMessages == nullptr) return;
  ZNMessages->PostMessage2(this, ZNM_UPDATETIMERS, 0, 0);
}

// Locks nest: after two LockUpdates calls the first unlock only lowers the depth to 1, and the
// second one acts.
void TZNCamView::UnlockUpdates(bool Repaint) {
  if (FLockCounter == 0) return;
  if (--FLockCounter != 0) return;
  if (Repaint) RepaintControl();
  // A frame taken while locked could not ask for its repaint; without one the gate would stay
  // shut for good.
  if (isViewerImage.load() == 1 && !Repaint) PostRepaintFrame(false, false);
}

void TZNCamView::ZNRepaintFrame(win::TMessage& Message) {
  // Taking the size and putting back -1 in one exchange applies each request once and loses none
  // that arrives meanwhile. AutoSize and the alignment are tested again because they may have
  // changed since the frame was taken.
  const int64_t size = FPendingAutoSize.exchange(-1);
  if (size >= 0 && FAutoSize && GetAlign() != vcl::alClient)
    SetBounds(GetLeft(), GetTop(), static_cast<int32_t>(size >> 32), static_cast<int32_t>(size & 0xFFFFFFFF));
  if (Message.LParam != 0) UpdateTimersOnGetImage();
  // Only software mode can repaint the client area alone; any other render mode gets a full
  // repaint.
  if (Message.WParam == 0 && FCurRenderMode == znxrmSoftware)
    RepaintClientArea();
  else
    RepaintControl();
}

bool TZNCamView::DoOwnerDraw(bool FullRedraw) {
  if (Designing() || !OnOwnerDraw) return false;
  OnOwnerDraw(this, FullRedraw);
  // The gate opens after the owner's handler returns, so the stored frame is not replaced by the
  // intake while the owner draws it.
  isViewerImage = 0;
  return true;
}

void TZNCamView::RepaintControl() {
  if (FLockCounter > 0 || Destroying()) return;
  // A multi-view item is drawn by its owner through OnOwnerDraw, so it is not invalidated itself.
  if (IsMultiView) {
    DoOwnerDraw(true);
    return;
  }
  Invalidate();
}

void TZNCamView::RepaintClientArea() {
  // With the time in the caption, the band must be redrawn along with the picture, or the time
  // shown would stand still.
  if (FCaptionParts.Contains(znccpTime)) {
    RepaintControl();
    return;
  }
  if (FLockCounter > 0 || Destroying()) return;
  if (IsMultiView) {
    DoOwnerDraw(false);
    return;
  }
  InvalidateRect(GetClientArea(), false);
}

// ---- Timers ------------------------------------------------------------------------------------

void TZNCamView::UpdateTimersOnGetImage() {
  if (!isWaitVideoFrame) EnableTimerWaitVideoFrame();
  EnableTimerWaitVideoFrameForAnimation();
  DisableTimerWaitAnimation();
}

// isWaitVideoFrame keeps frames from restarting a running watchdog, as each restart would put off
// its tick. With FRememberLastFrame on it is not started at all.
void TZNCamView::EnableTimerWaitVideoFrame() {
  if (Designing() || Destroying() || FTimerWaitForVideoFrame == nullptr || isWaitVideoFrame || FRememberLastFrame)
    return;
  isWaitVideoFrame = true;
  FTimerWaitForVideoFrame->SetInterval(kWatchdogInterval);
  FTimerWaitForVideoFrame->SetEnabled(true);
}

void TZNCamView::DisableTimerWaitVideoFrame() {
  if (FTimerWaitForVideoFrame != nullptr) FTimerWaitForVideoFrame->SetEnabled(false);
  isWaitVideoFrame = false;
}

// Each tick looks at the frames counted since the last one. With 40 frames the image stays, the
// count returns to 0 and the timer runs on; if the next tick finds 0, the timer stops and the
// picture is cleared. A stalled stream is therefore cleared 5 to 10 seconds after its last frame.
// The next painted frame starts the watchdog again.
void TZNCamView::TimerWaitVideoFrame() {
  bool clear = false;
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    if (imgCount == 0) DisableTimerWaitVideoFrame();
    if (!FRememberLastFrame) {
      HasImage = imgCount > 0;
      clear = imgCount == 0;
      imgCount = 0;
    }
  }
  // Done outside the lock, since ClearLastFrame runs a hook.
  if (clear) {
    // HasImage is already down, so the clear alone would not repaint what the screen shows.
    ClearLastFrame(true);
    RepaintControl();
  }
}

void TZNCamView::EnableTimerWaitVideoFrameForAnimation() {
  if (Designing() || Destroying() || FWaitAnimationDelay <= 0 || FTimerWaitForVideoFrameForAnimation == nullptr)
    return;
  // Switching off, setting the interval and switching on again restarts the countdown. With the
  // default of 3000 ms, steady frames keep putting it off, and it fires only after three seconds
  // without one.
  FTimerWaitForVideoFrameForAnimation->SetEnabled(false);
  FTimerWaitForVideoFrameForAnimation->SetInterval(static_cast<uint32_t>(FWaitAnimationDelay));
  FTimerWaitForVideoFrameForAnimation->SetEnabled(true);
}

void TZNCamView::DisableTimerWaitVideoFrameForAnimation() {
  if (FTimerWaitForVideoFrameForAnimation != nullptr) FTimerWaitForVideoFrameForAnimation->SetEnabled(false);
}

// Works once per countdown: it starts the animation and switches itself off. While no stream plays
// it leaves the timer running and checks again at the next tick.
void TZNCamView::TimerWaitVideoFrameForAnimation() {
  if (!FIsVideoStreamPlaying) return;
  EnableTimerWaitAnimation();
  DisableTimerWaitVideoFrameForAnimation();
}

void TZNCamView::EnableTimerWaitAnimation() {
  if (Designing() || Destroying() || FTimerWaitAnimation == nullptr) return;
  // An existing counter is rewound and reused, so each wait starts the animation from its
  // beginning. Without an installed animation the counter stays null, and IsWaitAnimationPlaying
  // then reports false.
  if (FAniWaitCounter != nullptr)
    FAniWaitCounter->Reset();
  else if (ZNCameraWaitAnimation != nullptr)
    FAniWaitCounter = ZNCameraWaitAnimation->CreateCounter();
  FTimerWaitAnimation->SetEnabled(false);
  FTimerWaitAnimation->SetInterval(kWaitAnimationTick);
  FTimerWaitAnimation->SetEnabled(true);
  FIsWaitAnimationPlaying = true;
}

void TZNCamView::DisableTimerWaitAnimation() {
  if (FTimerWaitAnimation != nullptr) FTimerWaitAnimation->SetEnabled(false);
  FIsWaitAnimationPlaying = false;
}

void TZNCamView::ViewerWaitAnimationTimer() {
  if (FAniWaitCounter == nullptr || ZNCameraWaitAnimation == nullptr) return;
  ZNCameraWaitAnimation->Next(FAniWaitCounter.get());
  RepaintClientArea();
}

void TZNCamView::TimerFullScreenIcon() {
  // Hides the icon only once 3000 ms have passed since FSLastTime: with 10000 stored, a tick at
  // 12900 leaves it and one at 13000 hides it.
  if (ZNXGetTickCount() - FSLastTime < 3000) return;
  FFullScreenButtonVisible = false;
  FFSBtnHot = false;
  if (FTimerFullScreenIcon != nullptr) FTimerFullScreenIcon->SetEnabled(false);
  RepaintControl();
  Update();
}

// ---- Binding and the stream notices -----------------------------------------------------------------

void TZNCamView::SetVideoSource(TZNVideoSource* Value) {
  TZNVideoSource* old = FVideoSource.load();
  if (Value == old) return;
  if (old != nullptr) {
    // Waits for a delivery in progress on another thread; the source's pointer stays set so that
    // such a delivery still sees a bound view.
    old->UnRegisterCamView(this);
    old->RemoveFreeNotification(this);
    DisableTimerWaitVideoFrameForAnimation();
    DisableTimerWaitAnimation();
  }
  FVideoSource = Value;
  if (Value != nullptr) {
    Value->RegisterCamView(this);
    Value->FreeNotification(this);
  }
  if (TZNCamera* cam = GetCamera()) {
    {
      vcl::TCriticalSectionGuard lock(FLastFrameSection);
      HasImage = cam->IsVideoPlaying();
    }
    FCameraSearchPanelVisible = cam->GetSearching() && FShowCameraSearch;
  } else {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    HasImage = false;
    FCameraSearchPanelVisible = false;
  }
  // Besides clearing the picture this opens the gate, so a waiting frame of the old source cannot
  // block the first one of the new source.
  ClearLastFrame(true);
  RepaintControl();
}

void TZNCamView::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TCustomControl::Notification(AComponent, Operation);
  if (Operation != vcl::opRemove) return;
  // The source is not owned and may be freed first; unbinding here keeps FVideoSource from
  // dangling.
  if (AComponent != nullptr && AComponent == FVideoSource.load()) SetVideoSource(nullptr);
  if (AComponent != nullptr && AComponent == FFullScreenForm) {
    FFullScreenForm = nullptr;
    FFullScreenView = nullptr;
    FFullScreen = false;
  }
}

void TZNCamView::ViewerBeginVideoStream(vcl::TObject*) {
  // A multi view with this hook takes over the start of the stream, so neither the clear nor the
  // choice of resolution happens here.
  if (IsMultiView && FOnMultiBeginVideoStream) {
    FOnMultiBeginVideoStream(this);
  } else {
    ClearLastFrame(true);
    RepaintControl();
    // Setting the property to its own value makes the camera's resolution be chosen again for the
    // current frame rectangle.
    SetUseOptimalVideoResolution(FUseOptimalVideoResolution);
  }
  FIsVideoStreamPlaying = true;
  // Started without waiting for a frame, so a stream that never delivers one still gets the wait
  // animation.
  EnableTimerWaitVideoFrameForAnimation();
}

void TZNCamView::ViewerDoneVideoStream(vcl::TObject*, int32_t) {
  FIsVideoStreamPlaying = false;
  DisableTimerWaitVideoFrameForAnimation();
  DisableTimerWaitAnimation();
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    // Only the flag goes down; unlike in ClearLastFrame, the stored pixels and the gate are left
    // alone.
    HasImage = false;
  }
  RepaintControl();
}

void TZNCamView::ViewerSearchCamera(vcl::TObject*) {
  if (Designing()) return;
  ClearLastFrame(true);
  if (TZNCamera* cam = GetCamera()) {
    const std::string host = cam->GetCameraHost();
    if (!host.empty()) {
      std::string text = host;
      // A host "cam1" with port 80 is shown as "cam1:80", and port 0 leaves the host alone. The
      // text replaces the first %s of the translated message; with an empty host the previous text
      // stays.
      if (cam->GetCameraPort() != 0) text += ":" + std::to_string(cam->GetCameraPort());
      std::string format = ZNXGetMessage(FLanguage, znxmAccessingCamera);
      const size_t at = format.find("%s");
      if (at != std::string::npos) format.replace(at, 2, text);
      txtCameraSearch = format;
    }
  }
  // A visible panel also makes the intake refuse frames, so the search text is not painted over.
  FCameraSearchPanelVisible = FShowCameraSearch;
  RepaintControl();
  Update();
}

void TZNCamView::ViewerDoneSearchCamera(vcl::TObject*, int32_t) {
  // Lowered first, because the intake takes no frames while it is set.
  FCameraSearchPanelVisible = false;
  ClearLastFrame(true);
  RepaintControl();
}

void TZNCamView::ViewerSearchAnimationTimer(vcl::TObject*) {
  if (Destroying()) return;
  if (OnOwnerCameraSearch) {
    OnOwnerCameraSearch(this);
    return;
  }
  if (!FCameraSearchPanelVisible || IsMultiView) return;
  InvalidateRect(GetSearchPanelRect(), false);
}

// ---- Properties --------------------------------------------------------------------------------

void TZNCamView::SetAllowEmptyGUID(bool Value) {
  FAllowEmptyGUID = Value;
  RepaintControl();
}

std::string TZNCamView::GetGUIDFrom() {
  vcl::TCriticalSectionGuard lock(FLastFrameSection);
  return FGUIDFrom;
}

void TZNCamView::SetGUIDFrom(const std::string& Value) {
  {
    // The intake compares this string on the source's thread, so it changes only under the frame
    // lock; FIndexFrom is atomic and needs none.
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    FGUIDFrom = Value;
  }
  RepaintControl();
}

void TZNCamView::SetIndexFrom(uint16_t Value) {
  FIndexFrom = Value;
  RepaintControl();
}

void TZNCamView::SetRememberLastFrame(bool Value) {
  FRememberLastFrame = Value;
  RepaintControl();
}

void TZNCamView::SetViewMode(TZNCamViewMode Value) {
  FViewMode = Value;
  // The intake picks its stored size from the copied view mode, so the copy has to follow.
  UpdateSafeGeometry();
  RepaintControl();
}

void TZNCamView::SetFrameScaleQuality(TZNXFrameScaleQuality Value) {
  FFrameScaleQuality = Value;
  {
    vcl::TCriticalSectionGuard lock(FLastFrameSection);
    // Null in software mode. The lock keeps the intake, which also consults this data, out while
    // the quality changes.
    if (FPainterData != nullptr) FPainterData->ChangeQuality(Value);
  }
  RepaintControl();
}

void TZNCamView::SetTitle(const std::string& Value) {
  FTitle = Value;
  RepaintControl();
}

void TZNCamView::SetCaptionParts(TZNCameraCaptionParts Value) {
  FCaptionParts = Value;
  RepaintControl();
}

void TZNCamView::SetShowCaption(bool Value) {
  FShowCaption = Value;
  UpdateSafeGeometry();
  RepaintControl();
}

void TZNCamView::SetCaptionHeight(int32_t Value) {
  FCaptionHeight = Value;
  UpdateSafeGeometry();
  RepaintControl();
}

void TZNCamView::SetCaptionFont(vcl::TFont* Value) {
  if (Value != nullptr) FCaptionFont->Assign(Value);
  RepaintControl();
}

void TZNCamView::SetCaptionColor(vcl::TColor Value) {
  FCaptionColor = Value;
  RepaintControl();
}

void TZNCamView::SetShowFrameRect(bool Value) {
  FShowFrameRect = Value;
  RepaintControl();
}

void TZNCamView::SetFocusLineColor(vcl::TColor Value) {
  FFocusLineColor = Value;
  RepaintControl();
}

void TZNCamView::SetHoverLineColor(vcl::TColor Value) {
  FHoverLineColor = Value;
  RepaintControl();
}

void TZNCamView::SetShowCameraSearch(bool Value) {
  FShowCameraSearch = Value;
  // Turning the property off hides the panel at once, which also lets frames in again. Turning it
  // on shows nothing until the next search or binding.
  if (!Value) FCameraSearchPanelVisible = false;
  RepaintControl();
}

void TZNCamView::SetSearchPanelColor(vcl::TColor Value) {
  FSearchPanelColor = Value;
  RepaintControl();
}

void TZNCamView::SetSearchPanelTextColor(vcl::TColor Value) {
  FSearchPanelTextColor = Value;
  RepaintControl();
}

void TZNCamView::SetIconStyle(TZNXIconStyle Value) {
  FIconStyle = Value;
  RepaintControl();
}

void TZNCamView::SetLanguage(TZNXLanguage Value) {
  FLanguage = Value;
  RepaintControl();
}

void TZNCamView::SetIsInFocus(bool Value) {
  if (Value == FIsInFocus) return;
  FIsInFocus = Value;
  if (OnChangeFocus) OnChangeFocus(this);
}

// The camera is asked to change only when the best resolution for the frame rectangle differs from
// its current one. A source that is not a camera, or a camera playing a file, is left alone.
void TZNCamView::SetUseOptimalVideoResolution(bool Value) {
  FUseOptimalVideoResolution = Value;
  TZNCamera* cam = GetCamera();
  if (cam == nullptr || cam->IsFilePlaying() || !Value || Designing()) return;
  const vcl::TRect fr = GetFrameRect();
  const TZNVideoResolution r = cam->GetOptimalVideoResolution(fr.Width(), fr.Height());
  if (r != cam->GetVideoResolution()) cam->SetVideoResolution(r);
}

// Copies settings, events and the binding, so both views end up on the same source. The render
// mode, AllowFullScreen and the stored frame are not copied; AssignLastFrame does the last.
void TZNCamView::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCamView*>(Source);
  if (s == nullptr) {
    vcl::TCustomControl::Assign(Source);
    return;
  }
  SetAnchors(s->GetAnchors());
  SetAlign(s->GetAlign());
  SetCursor(s->GetCursor());
  SetEnabled(s->GetEnabled());
  SetColor(s->GetColor());
  SetAutoSize(s->GetAutoSize());
  GetFont()->Assign(s->GetFont());
  FCaptionFont->Assign(s->FCaptionFont.get());
  SetParentFont(s->GetParentFont());
  FFrameScaleQuality = s->FFrameScaleQuality;
  SetHint(s->GetHint());
  SetShowHint(s->GetShowHint());
  FAllowEmptyGUID = s->FAllowEmptyGUID.load();
  FCaptionColor = s->FCaptionColor;
  FSearchPanelColor = s->FSearchPanelColor;
  FSearchPanelTextColor = s->FSearchPanelTextColor;
  FFocusLineColor = s->FFocusLineColor;
  FHoverLineColor = s->FHoverLineColor;
  SetVideoSource(s->GetVideoSource());
  // Many fields are written directly instead of through their setters, which saves a repaint for
  // each and here avoids a resolution request to the camera. The UpdateSafeGeometry and
  // RepaintControl at the end make up for the skipped work.
  FUseOptimalVideoResolution = s->FUseOptimalVideoResolution;
  FCamMoveMode = s->FCamMoveMode;
  FViewMode = s->FViewMode;
  FRememberLastFrame = s->FRememberLastFrame;
  // The getter returns a copy and releases the source view's lock before the setter takes this
  // view's, so the two locks are never held together here.
  SetGUIDFrom(s->GetGUIDFrom());
  FIndexFrom = s->FIndexFrom.load();
  FTitle = s->FTitle;
  FCaptionParts = s->FCaptionParts;
  FShowCaption = s->FShowCaption;
  FCaptionHeight = s->FCaptionHeight;
  FShowCameraSearch = s->FShowCameraSearch;
  FShowFrameRect = s->FShowFrameRect;
  FLanguage = s->FLanguage;
  FWaitAnimationDelay = s->FWaitAnimationDelay;
  FIconStyle = s->FIconStyle;
  OnPaint = s->OnPaint;
  OnOwnerDraw = s->OnOwnerDraw;
  OnOwnerCameraSearch = s->OnOwnerCameraSearch;
  OnChangeFocus = s->OnChangeFocus;
  OnMouseEnter = s->OnMouseEnter;
  OnMouseLeave = s->OnMouseLeave;
  OnBeginMove = s->OnBeginMove;
  OnEndMove = s->OnEndMove;
  OnClick = s->OnClick;
  OnDblClick = s->OnDblClick;
  OnEnter = s->OnEnter;
  OnExit = s->OnExit;
  OnKeyDown = s->OnKeyDown;
  OnKeyPress = s->OnKeyPress;
  OnKeyUp = s->OnKeyUp;
  OnMouseDown = s->OnMouseDown;
  OnMouseMove = s->OnMouseMove;
  OnMouseUp = s->OnMouseUp;
  UpdateSafeGeometry();
  RepaintControl();
}
