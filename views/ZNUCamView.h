#pragma once
// TZNCamView: the view of one video source. An application puts it on a form and binds it to a
// camera (or a receiver) through VideoSource; the source hands it every frame it produces on its
// own output thread (ViewerGetImageBMP), the view keeps a copy and asks the main thread to paint
// it through the messaging thread.
//
// Frame intake. One frame at a time: a frame taken waits to be painted, and frames that come in
// the meantime are dropped, never queued, so a slow screen lowers the frame rate shown and never
// the memory or the latency. The copy is kept under the view's frame lock, which painting, the
// watchdog, render-mode changes and resizing take on the main thread. The intake reads the
// geometry it needs from a copy the main thread keeps up to date, and a size change that AutoSize
// asks for is applied on the main thread.
//
// Painting (main thread): background with "No Video" (or the wait animation), the frame placed by
// ViewMode, the search panel while the camera looks for its device, the frame line, the caption
// band and the full-screen icon. A render back end of another mode (OpenGL, Skia) draws the frame
// when one is installed; without one the view draws in software, silently.
//
// Input (main thread): a camera that plays and lets its user move it is steered with the mouse
// (zones around the centre, or around the point where the drag began) and the arrow keys; the
// move command runs while the button or key is held and the stop follows on release. The
// full-screen icon (AllowFullScreen) opens a borderless form with a copy of the view; Escape, the
// icon of the copy or closing the form hands the picture back.
//
// Timers run only at run time: the no-frame watchdog (5000 ms, only with RememberLastFrame off),
// the wait-animation delay (WaitAnimationDelay after a stream began without a frame) and its tick
// (100 ms), and the full-screen icon's timer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNULocalize.h"
#include "core/ZNUMediaSource.h"
#include "core/ZNUType.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/ThreadSafety.h"
#include "views/ZNUCamViewPainter.h"

class TZNCamera;
class TZNCustomCameraAnimationCounter;

enum TZNXIconStyle : uint8_t { znisClassic, znisModern };

// The owner draws the view instead of it (FullRedraw: the whole control, else the client area).
using TZNViewerOwnerDrawEvent = std::function<void(vcl::TObject* Sender, bool FullRedraw)>;

// The posted messages of a view: repaint (WParam 1: the whole control; LParam 1: restart the
// wait timers first) and the timer update.
inline constexpr uint32_t ZNM_REPAINTFRAME = 1025;
inline constexpr uint32_t ZNM_UPDATETIMERS = 1026;

// The pan/tilt cursors the library puts into the screen's cursor table at start.
inline constexpr vcl::TCursor crZNCamLeft = 1982;
inline constexpr vcl::TCursor crZNCamRight = 1983;
inline constexpr vcl::TCursor crZNCamUp = 1984;
inline constexpr vcl::TCursor crZNCamDown = 1985;
inline constexpr vcl::TCursor crZNCamLeftDown = 1986;
inline constexpr vcl::TCursor crZNCamLeftUp = 1987;
inline constexpr vcl::TCursor crZNCamRightDown = 1988;
inline constexpr vcl::TCursor crZNCamRightUp = 1989;
inline constexpr vcl::TCursor crZNCamCenter = 1990;
inline constexpr vcl::TCursor crZNCamStop = 1991;

// The screen's colour depth, recorded at library start.
extern int32_t ScreenBPP;

// Library start and end: the pan/tilt cursors go into the screen's table.
void ZNUCamViewInitialization();
void ZNUCamViewFinalization();

// The power-of-two size a back end that needs such textures stores a frame side of X pixels at:
// the largest power of two not above X, at least 2 and at most 1024.
int32_t ZNCamViewPowerOfTwo(int32_t X);

// Where a W x H frame goes inside Area for a view mode (see TZNCamView::GetVideoRect).
vcl::TRect ZNCamViewVideoRect(TZNCamViewMode Mode, const vcl::TRect& Area, int32_t W, int32_t H);

// Draws the full-screen icon: four corner brackets ("enter"), or four inward corners for the
// full-screen copy ("leave").
void DrawFullScreenButton(vcl::TCanvas* Canvas, const vcl::TRect& R, vcl::TColor Color, int32_t Thickness,
                          int32_t Space, bool IsFullScreenViewer);
// The eight bars of the full-screen icon in R, each as its two ends (in drawing order, not sorted).
void ForEachFullScreenButtonBar(const vcl::TRect& R, int32_t Space, bool IsFullScreenViewer,
                                const std::function<void(int32_t, int32_t, int32_t, int32_t)>& Bar);

class TZNCamView : public vcl::TCustomControl, public IZNCamViewer {
 public:
  explicit TZNCamView(vcl::TComponent* AOwner);
  ~TZNCamView() override;
  void BeforeDestruction() override;

  // ---- Consumer entry points (IZNCamViewer) ----
  // Source's output thread: takes the frame unless the previous one still waits to be painted.
  void ViewerGetImageBMP(vcl::TObject* Sender, TZNXBitmap* Bmp, const vcl::TGUID& GUID, uint16_t Index,
                         bool FromCamera) override;
  // Drops the stored frame (all pixels white); repaints when one was shown. Main thread.
  void ClearLastFrame(bool CallHook) override;
  void ViewerBeginVideoStream(vcl::TObject* Sender) override;
  void ViewerDoneVideoStream(vcl::TObject* Sender, int32_t Status) override;
  void ViewerDoneControl(vcl::TObject* Sender, int32_t Status) override;
  bool GetFullScreen() const override { return FFullScreen.load(); }
  void ViewerSearchCamera(vcl::TObject* Sender) override;
  void ViewerSearchAnimationTimer(vcl::TObject* Sender) override;
  void ViewerDoneSearchCamera(vcl::TObject* Sender, int32_t Status) override;

  // ---- Binding ----
  TZNVideoSource* GetVideoSource() const { return FVideoSource.load(); }
  void SetVideoSource(TZNVideoSource* Value);
  // The bound source when it is a camera.
  TZNCamera* GetCamera() const;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  // ---- Repaint requests and the update lock ----
  void PostRepaintFrame(bool FullRepaint, bool RestartTimers);
  void PostUpdateTimers();
  void LockUpdates() { ++FLockCounter; }
  // Nothing at 0. Back at 0: with Repaint the control repaints; a frame taken while locked is
  // painted in any case, so the intake is never left waiting.
  void UnlockUpdates(bool Repaint);
  bool IsUpdateLocked() const { return FLockCounter > 0; }
  // The owner drew the stored frame (or chose not to): the view takes the next one.
  void FrameDrawn() { isViewerImage = 0; }
  void LockFocus() { isCanFocus = false; }
  void UnlockFocus() { isCanFocus = true; }

  // ---- The stored frame ----
  // The stored frame itself; read it under the frame lock (GetFrameLock).
  TZNXBitmap* GetLastFrame() ZN_REQUIRES(FLastFrameSection) { return FLastFrame.get(); }
  vcl::TCriticalSection& GetFrameLock() ZN_RETURN_CAPABILITY(FLastFrameSection) { return FLastFrameSection; }
  void GetLastImageInfo(bool& AHasImage, int32_t& AImgCount, int32_t& AOldImageHeight, int32_t& AOldImageWidth,
                        int32_t& AIsViewerImage);
  // Copies Source's frame and its state, under both views' frame locks.
  void AssignLastFrame(TZNCamView* Source);
  bool IsVideoPresent();
  bool IsWaitAnimationPlaying() const { return FIsWaitAnimationPlaying && FAniWaitCounter != nullptr; }
  TZNCustomCameraAnimationCounter* GetAniWaitCounter() const { return FAniWaitCounter.get(); }
  // The render back end's data for this view (nullptr in software mode); read it under the frame
  // lock.
  TZNCamViewPainterData* GetPainterData() ZN_REQUIRES(FLastFrameSection) { return FPainterData.get(); }
  // Frees the back end's data and draws in software until ApplyRenderMode runs again.
  void ReleasePainterData();
  // Makes new back-end data for the render mode set (a multi view calls it for its items when its
  // own back end changed).
  void ApplyRenderMode();
  // Frames painted per second.
  double GetFPS();
  bool ViewerHandleAllocated() const;

  // ---- Geometry (client coordinates) ----
  vcl::TRect GetCaptionRect() const;
  vcl::TRect GetClientArea() const;
  int32_t GetClientAreaWidth() const;
  int32_t GetClientAreaHeight() const;
  // Where a W x H frame goes inside Area: top-left at natural size (Normal), centred at natural
  // size (Center), filling Area and cropped (Cut), fitted inside Area (Aspect), or Area
  // (Stretch). A frame or area of size 0 gives Area.
  vcl::TRect GetVideoRect(const vcl::TRect& Area, int32_t W, int32_t H) const;
  // Where the last accepted frame goes inside the client area.
  vcl::TRect GetFrameRect();
  bool CanVideoCoverCaption() const { return FShowCaption && FViewMode == vvmCenter; }
  vcl::TRect GetWaitAnimationRect() const;
  vcl::TRect GetFullScreenButtonRect() const;
  int32_t GetFullScreenButtonThickness() const;
  int32_t GetFullScreenButtonSpace() const;
  double GetFullScreenButtonColorRatio() const { return FFSBtnHot ? 1.3 : 1.2; }
  vcl::TColor GetFrameColor() const;
  vcl::TColor GetFontColor() { return GetFont()->GetColor(); }
  vcl::TColor GetActualSearchPanelColor() const;
  vcl::TColor GetActualSearchPanelTextColor() const;
  // The search panel of the current state; refreshes the Abort button's rectangle.
  vcl::TRect GetSearchPanelRect();
  // The caption text as the view composes it (credentials in URLs shown as "***").
  std::string GetCaptionText() const;

  // ---- Drawing (Canvas at offset X, Y) ----
  void DrawControl();
  void DrawInit(vcl::TCanvas* Canvas, int32_t X, int32_t Y, bool& CanDrawFrame);
  void DrawSoftwareClientArea(vcl::TCanvas* Canvas, int32_t X, int32_t Y, bool& CanDrawFrame);
  void DrawBGToSoftware(vcl::TCanvas* Canvas, int32_t X, int32_t Y);
  void DrawSoftwareOtherParts(vcl::TCanvas* Canvas, int32_t X, int32_t Y, bool ADrawCaption);
  void DrawCameraSearch(vcl::TCanvas* Canvas, int32_t X, int32_t Y);
  void DrawWaitAnimation(vcl::TCanvas* Canvas, int32_t X, int32_t Y);
  void DrawFrameRect(vcl::TCanvas* Canvas, int32_t X, int32_t Y);
  void DrawCaption(vcl::TCanvas* Canvas, int32_t X, int32_t Y);
  void DrawButtons(vcl::TCanvas* Canvas, int32_t X, int32_t Y);
  void BeginDraw();
  void EndDraw();
  // Overlay images for full-window back ends.
  void DrawTextImg(TZNXBitmap* Bmp);
  void DrawCaptionImg(TZNXBitmap* Bmp);
  void DrawSearchCameraPanelImg(TZNXBitmap* Bmp, int32_t& X, int32_t& Y);
  void DrawWaitAnimationImg(TZNXBitmap* Bmp);
  TZNCamViewPainter* GetCurrentPainter() const { return GetCamViewPainterFor(FCurRenderMode); }
  void RepaintControl();
  void RepaintClientArea();

  // ---- Pan/tilt and full screen ----
  void MoveStateDownButton();
  void ResetStateDownButton();
  void ResetStateButton();
  void HookBeginControl(vcl::TObject* Sender);
  bool GetIsFullScreenViewer() const { return FormSingleView != nullptr; }
  void DownButtonFullScreen();
  void SetFullScreen(bool Value);
  void ModifyFullScreen(bool Value);
  // The full-screen copy while one shows.
  TZNCamView* GetFullScreenView() const { return FFullScreenView; }
  vcl::TForm* GetFullScreenForm() const { return FormSingleView; }

  // ---- Properties ----
  bool GetAllowEmptyGUID() const { return FAllowEmptyGUID; }
  void SetAllowEmptyGUID(bool Value);
  std::string GetGUIDFrom();
  void SetGUIDFrom(const std::string& Value);
  uint16_t GetIndexFrom() const { return FIndexFrom; }
  void SetIndexFrom(uint16_t Value);
  bool GetRememberLastFrame() const { return FRememberLastFrame; }
  void SetRememberLastFrame(bool Value);
  int32_t GetWaitAnimationDelay() const { return FWaitAnimationDelay; }
  void SetWaitAnimationDelay(int32_t Value) { FWaitAnimationDelay = Value; }
  TZNCamViewMode GetViewMode() const { return FViewMode; }
  void SetViewMode(TZNCamViewMode Value);
  TZNXRenderMode GetRenderMode() const { return FRenderMode; }
  TZNXRenderMode GetCurRenderMode() const { return FCurRenderMode; }
  // Silent: a back end that is missing or fails leaves the view in software mode.
  void SetRenderMode(TZNXRenderMode Value);
  TZNXFrameScaleQuality GetFrameScaleQuality() const { return FFrameScaleQuality; }
  void SetFrameScaleQuality(TZNXFrameScaleQuality Value);
  const std::string& GetTitle() const { return FTitle; }
  void SetTitle(const std::string& Value);
  TZNCameraCaptionParts GetCaptionParts() const { return FCaptionParts; }
  void SetCaptionParts(TZNCameraCaptionParts Value);
  bool GetShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool Value);
  int32_t GetCaptionHeight() const { return FCaptionHeight; }
  void SetCaptionHeight(int32_t Value);
  vcl::TFont* GetCaptionFont() const { return FCaptionFont.get(); }
  void SetCaptionFont(vcl::TFont* Value);
  vcl::TColor GetCaptionColor() const { return FCaptionColor; }
  void SetCaptionColor(vcl::TColor Value);
  bool GetShowFrameRect() const { return FShowFrameRect; }
  void SetShowFrameRect(bool Value);
  vcl::TColor GetFocusLineColor() const { return FFocusLineColor; }
  void SetFocusLineColor(vcl::TColor Value);
  vcl::TColor GetHoverLineColor() const { return FHoverLineColor; }
  void SetHoverLineColor(vcl::TColor Value);
  bool GetShowCameraSearch() const { return FShowCameraSearch; }
  void SetShowCameraSearch(bool Value);
  vcl::TColor GetSearchPanelColor() const { return FSearchPanelColor; }
  void SetSearchPanelColor(vcl::TColor Value);
  vcl::TColor GetSearchPanelTextColor() const { return FSearchPanelTextColor; }
  void SetSearchPanelTextColor(vcl::TColor Value);
  TZNXIconStyle GetIconStyle() const { return FIconStyle; }
  void SetIconStyle(TZNXIconStyle Value);
  TZNXLanguage GetLanguage() const { return FLanguage; }
  void SetLanguage(TZNXLanguage Value);
  bool GetUseOptimalVideoResolution() const { return FUseOptimalVideoResolution; }
  void SetUseOptimalVideoResolution(bool Value);
  TZNCamMoveMode GetCamMoveMode() const { return FCamMoveMode; }
  void SetCamMoveMode(TZNCamMoveMode Value) { FCamMoveMode = Value; }
  bool GetAllowFullScreen() const { return FAllowFullScreen; }
  void SetAllowFullScreen(bool Value) { FAllowFullScreen = Value; }
  bool GetIsInFocus() const { return FIsInFocus; }
  void SetIsInFocus(bool Value);
  bool GetAutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value) {
    FAutoSize = Value;
    UpdateSafeGeometry();
  }
  bool GetCameraSearchPanelVisible() const { return FCameraSearchPanelVisible.load(); }
  bool GetFullScreenButtonVisible() const { return FFullScreenButtonVisible; }
  // The frames taken since the watchdog last looked.
  int32_t GetImageCount();
  bool GetHasImage();

  void Assign(vcl::TPersistent* Source) override;

  // ---- Events ----
  TZNCamPaintEvent OnPaint;
  TZNViewerOwnerDrawEvent OnOwnerDraw;
  vcl::TNotifyEvent OnOwnerCameraSearch;
  vcl::TNotifyEvent OnChangeFocus;
  vcl::TNotifyEvent OnBeginMove;
  TZNCamDoneEvent OnEndMove;
  TZNFullScreenEvent OnFullScreen;
  // Hooks of a multi view that owns this view as an item.
  TZNMultiCamPaintEvent FOnMultiPaint;
  vcl::TNotifyEvent FOnMultiBeginVideoStream;
  vcl::TNotifyEvent FOnClearLastFrame;
  vcl::TNotifyEvent FOnButtonAbortClick;
  // Runs on the source's thread instead of the repaint request of a frame taken.
  vcl::TNotifyEvent FOnNewVideoFrame;
  bool IsMultiView = false;

  // ---- Input (public for the multi view that forwards it) ----
  void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, vcl::TShiftState Shift) override;
  void KeyUp(uint16_t& Key, vcl::TShiftState Shift) override;
  void CMMouseEnter(win::TMessage& Message) override;
  void CMMouseLeave(win::TMessage& Message) override;
  void SetParent(vcl::TWinControl* Value) override;
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;

  // The hover and held zones (for tests and the multi view).
  struct TZones {
    bool Center = false, Left = false, Right = false, Up = false, Down = false;
    bool operator==(const TZones&) const = default;
  };
  TZones GetHoverZones() const { return {isMCenter, isMLeft, isMRight, isMUp, isMDown}; }
  TZones GetHeldZones() const { return {isDCenter, isDLeft, isDRight, isDUp, isDDown}; }
  // The zones of control point (X, Y) around (CX, CY); WithCenter: the centre disk counts.
  TZones ZonesAt(int32_t X, int32_t Y, int32_t CX, int32_t CY, bool WithCenter) const;

 protected:
  void Paint() override;
  void Resize() override;
  // The own window the OpenGL back end draws on came or went: the back end starts again on it.
  void OwnWindowChanged() override;
  void WMSize(win::TMessage& Message) override;
  void WMEraseBkgnd(win::TMessage& Message) override;
  void WMGetDlgCode(win::TMessage& Message) override;
  void WMSetFocus(win::TMessage& Message) override;
  void WMKillFocus(win::TMessage& Message) override;
  void CMParentColorChanged(win::TMessage& Message) override;

 private:
  bool Destroying() const { return FDestroying.load(); }
  bool Designing() const { return ComponentState().Contains(vcl::csDesigning); }
  bool DoOwnerDraw(bool FullRedraw);
  void ZNRepaintFrame(win::TMessage& Message);
  void UpdateTimersOnGetImage();
  void EnableTimerWaitVideoFrame();
  void DisableTimerWaitVideoFrame();
  void TimerWaitVideoFrame();
  void EnableTimerWaitVideoFrameForAnimation();
  void DisableTimerWaitVideoFrameForAnimation();
  void TimerWaitVideoFrameForAnimation();
  void EnableTimerWaitAnimation();
  void DisableTimerWaitAnimation();
  void ViewerWaitAnimationTimer();
  void TimerFullScreenIcon();
  // The geometry the intake reads on the source's thread, copied after every change.
  void UpdateSafeGeometry();
  vcl::TRect SafeFrameRect(int32_t W, int32_t H) const;
  bool CanPanTilt() const;
  void SetCursorFor(const TZones& Z);
  void ApplyScreenCursor();
  void HookFormSingleViewClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  bool TryRenderMode(TZNXRenderMode Mode) ZN_REQUIRES(FLastFrameSection);
  struct TSearchLayout {
    vcl::TRect Panel, Text, Ani, Button;
    bool ShowText = false, ShowAnimation = false, ShowAbortText = false;
  };
  TSearchLayout GetRectCameraSearch(const std::string& Text, bool ShowAbort);

  // ---- Shared with the sources' threads ----
  std::atomic<TZNVideoSource*> FVideoSource{nullptr};  // not owned
  std::atomic<bool> FDestroying{false};
  std::atomic<bool> FFullScreen{false};
  std::atomic<bool> FCameraSearchPanelVisible{false};
  std::atomic<bool> FAllowEmptyGUID{true};
  std::atomic<uint16_t> FIndexFrom{0};
  std::atomic<bool> NewFrame{false};
  // The one-frame gate: 1 while a frame taken waits to be painted.
  std::atomic<int32_t> isViewerImage{0};
  std::atomic<int32_t> FLockCounter{0};  // the update lock's depth; set on the main thread
  std::atomic<bool> FSafeHasParent{false};
  std::atomic<bool> FSafeAutoSize{false};
  std::atomic<int32_t> FSafeClientTop{0}, FSafeWidth{0}, FSafeHeight{0};
  std::atomic<uint8_t> FSafeViewMode{vvmAspect};
  // A size AutoSize asks for, applied on the main thread (-1: none).
  std::atomic<int64_t> FPendingAutoSize{-1};

  // ---- Under the frame lock ----
  mutable vcl::TCriticalSection FLastFrameSection;
  std::unique_ptr<TZNXBitmap> FLastFrame ZN_GUARDED_BY(FLastFrameSection);
  std::unique_ptr<TZNCamViewPainterData> FPainterData ZN_GUARDED_BY(FLastFrameSection);
  std::string FGUIDFrom ZN_GUARDED_BY(FLastFrameSection);
  bool HasImage ZN_GUARDED_BY(FLastFrameSection) = false;
  int32_t OldImageWidth ZN_GUARDED_BY(FLastFrameSection) = 0;
  int32_t OldImageHeight ZN_GUARDED_BY(FLastFrameSection) = 0;
  int32_t imgCount ZN_GUARDED_BY(FLastFrameSection) = 0;

  // ---- Main thread only ----
  bool FAutoSize = false;
  TZNXFrameScaleQuality FFrameScaleQuality = znxfscNormal;
  bool isWaitVideoFrame = false;
  bool isCanFocus = true;
  bool isDCenter = false, isMCenter = false, isInMove = false, isMLeft = false, isMRight = false, isMUp = false,
       isMDown = false, isDLeft = false, isDRight = false, isDUp = false, isDDown = false;
  bool FbtnAbortHot = false, FbtnAbortClick = false;
  std::unique_ptr<vcl::TFont> FCaptionFont;
  TZNCamMoveMode FCamMoveMode = vcmmDrag;
  bool FRememberLastFrame = true;
  std::string FTitle;
  TZNXRenderMode FRenderMode = znxrmSoftware;
  TZNXRenderMode FCurRenderMode = znxrmSoftware;
  TZNCameraCaptionParts FCaptionParts{znccpAddress, znccpAlias};
  bool FShowCaption = true, FShowFrameRect = true, FShowCameraSearch = true;
  TZNCamViewMode FViewMode = vvmAspect;
  bool FUseOptimalVideoResolution = false;
  vcl::TColor FCaptionColor, FSearchPanelColor, FSearchPanelTextColor, FFocusLineColor, FHoverLineColor;
  std::string txtCameraSearch;
  vcl::TRect FAbortButtonRect;
  vcl::TPoint MouseDownPos{-1, -1};
  bool FIsInFocus = false;
  TZNXIconStyle FIconStyle = znisClassic;
  std::unique_ptr<vcl::TTimer> FTimerWaitForVideoFrame;
  std::unique_ptr<vcl::TTimer> FTimerWaitForVideoFrameForAnimation;
  std::unique_ptr<vcl::TTimer> FTimerWaitAnimation;
  std::unique_ptr<vcl::TTimer> FTimerFullScreenIcon;
  bool FIsVideoStreamPlaying = false;
  bool FIsWaitAnimationPlaying = false;
  TZNXLanguage FLanguage = znxlEnglish;
  int32_t FCaptionHeight = 20;
  bool FFullScreenButtonVisible = false;
  vcl::TForm* FormSingleView = nullptr;  // the full-screen form while this view is its copy; not owned
  int64_t FSLastTime = 0;
  bool FFSBtnHot = false;
  int32_t FWaitAnimationDelay = 3000;
  std::unique_ptr<TZNCustomCameraAnimationCounter> FAniWaitCounter;
  bool FAllowFullScreen = false;
  // The full-screen form this view opened (owned by its parent form) and the copy on it.
  vcl::TForm* FFullScreenForm = nullptr;
  TZNCamView* FFullScreenView = nullptr;
  TZNFPS _FPS;
  bool FMessagesRegistered = false;
  // A move or stop is being sent (the camera may service the main thread while it waits).
  bool FInMoveDispatch = false;
};
