#pragma once
// TZNCamMultiView: many video sources in one window. Each source is an item of the Viewers
// collection (TZNCamViewItem); an item owns a hidden camera view that takes the frames, and the
// multi view calls that view's drawing routines on its own canvas, offset to the item's rectangle
// and clipped so that redrawing one item never paints over an item that lies above it.
//
// Layout: items keep their rectangles in 96-DPI units. When the multi view is resized they are
// scaled with it (ScaleViewers), docked to its sides in index order (AlignVideoViewer) or kept at
// their distances to the sides they are anchored to.
//
// Selection: one item is selected (ViewerIndex, -1 for none) and shows the focus line; items marked
// MainViewer mirror the selected item. Clicks, the arrow keys (with wrap), Home and End select;
// other input is forwarded to the item's view (pan/tilt).
//
// Redraw: every frame an item takes redraws that item alone; with RefreshRate > 0 the frames are
// gathered and drawn on a timer, at most RefreshRate times a second per item.
//
// Threads: everything runs on the main thread except the new-frame hook, which the sources' threads
// call; it only lists the item (under the list's lock) or posts the item view's repaint. Removing an
// item unbinds its source first, which waits out a delivery in progress.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUMediaSource.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/ThreadSafety.h"
#include "views/ZNUCamView.h"
#include "views/ZNUMicrophoneViewer.h"

class TZNCamMultiView;
class TZNCamViewCollection;

using TZNSelectCamViewEvent = std::function<void(vcl::TObject* Sender, TZNCamView* Viewer, int32_t ViewerIndex)>;
using TZNCamViewerPaintEvent =
    std::function<void(vcl::TObject* Sender, TZNCamView* Viewer, int32_t ViewerIndex, vcl::TBitmap* VideoFrame,
                       vcl::TCanvas* ACanvas, bool& CanDrawFrame)>;

// One source of a multi view: its rectangle (96-DPI units), docking and anchors, its source and
// filter, its caption and colours, and the hidden view that takes its frames.
class TZNCamViewItem : public vcl::TCollectionItem {
 public:
  // Defaults, then the collection's OnAdd (the multi view makes the item view there).
  explicit TZNCamViewItem(vcl::TCollection* Collection);
  // Unbinds the source, then the collection's OnRemove, then the item view goes.
  ~TZNCamViewItem() override;

  void Assign(vcl::TPersistent* Source) override;
  std::string GetDisplayName() const override { return FTitle; }
  TZNCamMultiView* GetMultiView() const;
  TZNCamViewCollection* GetViewers() const;
  // The hidden view that takes the item's frames (nullptr before the multi view made it).
  TZNCamView* GetViewer() const { return FViewer; }
  void SetViewer(TZNCamView* Value) { FViewer = Value; }
  // The item's level meter while AudioViewer is on (nullptr otherwise). The multi view owns it as
  // a component and draws it into its own canvas; it lives no longer than the item.
  TZNAudioViewer* GetAudioMeter() const { return FAViewer; }
  // Creates the meter (AudioViewer on) or frees it (off), then re-places both views.
  void InitAudioViewer();
  // The meter's orientation from AlignAudioViewer: vertical at the sides and filling the item.
  void AssignAudioViewerOrientation();
  // The meter's sender identity, style, colour and provider: the receiver the item shows, else the
  // multi view's AudioSource.
  void AssignAudioViewerProperties(TZNCamMultiView* MultiView);

  // ---- Geometry ----
  int32_t GetActualLeft() const;
  int32_t GetActualTop() const;
  int32_t GetActualWidth() const;
  int32_t GetActualHeight() const;
  // The item's rectangle in pixels.
  vcl::TRect GetBounds() const;
  // R in pixels; nothing when it is the current rectangle.
  void SetBounds(const vcl::TRect& R);
  // Where the video and the level meter go inside the item's rectangle.
  void GetViewerRects(vcl::TRect& VideoRect, vcl::TRect& AudioRect) const;
  void AdjustViewersPositions();
  // Takes a new anchor reference (the rectangle and the multi view's size now).
  void UpdateOriginalSize(bool Force);
  vcl::TRect GetOriginalBounds() const { return FOriginalBounds; }
  vcl::TPoint GetOriginalParentSize() const { return FOriginalParentSize; }

  // ---- Properties ----
  TZNVideoSource* GetVideoSource() const { return FVideoSource; }
  void SetVideoSource(TZNVideoSource* Value);
  bool GetMainViewer() const { return FMainViewer; }
  void SetMainViewer(bool Value);
  bool GetUseFramePerSec() const { return FUseFramePerSec; }
  void SetUseFramePerSec(bool Value);
  double GetFramePerSec() const { return FFramePerSec; }
  void SetFramePerSec(double Value);
  // A stored form keeps FramePerSec only when it differs from 25.0 by more than 0.00001.
  bool IsFramePerSecStored() const;
  int32_t GetLeft() const { return FLeft; }
  int32_t GetTop() const { return FTop; }
  int32_t GetWidth() const { return FWidth; }
  int32_t GetHeight() const { return FHeight; }
  void SetLeft(int32_t Value);
  void SetTop(int32_t Value);
  void SetWidth(int32_t Value);
  void SetHeight(int32_t Value);
  const std::string& GetTitle() const { return FTitle; }
  void SetTitle(const std::string& Value);
  TZNCameraCaptionParts GetCaptionParts() const { return FCaptionParts; }
  void SetCaptionParts(TZNCameraCaptionParts Value);
  bool GetShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool Value);
  bool GetShowCameraSearch() const { return FShowCameraSearch; }
  void SetShowCameraSearch(bool Value);
  TZNCamViewMode GetViewMode() const { return FViewMode; }
  void SetViewMode(TZNCamViewMode Value);
  bool GetUseOptimalVideoResolution() const { return FUseOptimalVideoResolution; }
  void SetUseOptimalVideoResolution(bool Value);
  const std::string& GetGUIDFrom() const { return FGUIDFrom; }
  void SetGUIDFrom(const std::string& Value);
  uint16_t GetIndexFrom() const { return FIndexFrom; }
  void SetIndexFrom(uint16_t Value);
  vcl::TColor GetColor() const { return FColor; }
  void SetColor(vcl::TColor Value);
  vcl::TColor GetCaptionColor() const { return FCaptionColor; }
  void SetCaptionColor(vcl::TColor Value);
  vcl::TColor GetAudioViewerColor() const { return FAudioViewerColor; }
  void SetAudioViewerColor(vcl::TColor Value);
  TZNXFrameScaleQuality GetFrameScaleQuality() const { return FFrameScaleQuality; }
  void SetFrameScaleQuality(TZNXFrameScaleQuality Value);
  bool GetAudioViewer() const { return FAudioViewer; }
  void SetAudioViewer(bool Value);
  TZNAlignAudioViewer GetAlignAudioViewer() const { return FAlignAudioViewer; }
  void SetAlignAudioViewer(TZNAlignAudioViewer Value);
  TZNAlignVideoViewer GetAlignVideoViewer() const { return FAlignVideoViewer; }
  void SetAlignVideoViewer(TZNAlignVideoViewer Value);
  TZNXAnchors GetAnchors() const { return FAnchors; }
  void SetAnchors(TZNXAnchors Value);

  // The collection's OnModify / OnResize for this item.
  void Update();
  void ResizeViewer();

 private:
  friend class TZNCamMultiView;
  void SetProp96(int32_t& Field, int32_t Value);

  TZNXFrameScaleQuality FFrameScaleQuality = znxfscNormal;
  bool FullRepaint = true;
  TZNCamView* FViewer = nullptr;  // owned by the multi view as a component; freed with the item
  TZNAudioViewer* FAViewer = nullptr;  // the same
  long double PrLeft = 0, PrRight = 0, PrTop = 0, PrBottom = 0;
  TZNVideoSource* FVideoSource = nullptr;  // not owned
  bool FMainViewer = false;
  bool FUseFramePerSec = false;
  double FFramePerSec = 25.0;
  int32_t FLeft = 0, FTop = 0, FWidth = 160, FHeight = 120;
  std::string FTitle;
  TZNCameraCaptionParts FCaptionParts{znccpAddress, znccpAlias};
  bool FShowCaption = true, FShowCameraSearch = true;
  TZNCamViewMode FViewMode = vvmAspect;
  bool FUseOptimalVideoResolution = true;
  std::string FGUIDFrom;
  uint16_t FIndexFrom = 0;
  vcl::TColor FColor = static_cast<vcl::TColor>(0xE7BE9F);
  vcl::TColor FCaptionColor = vcl::clNone;
  vcl::TColor FAudioViewerColor = vcl::clWindow;
  bool FAudioViewer = false;
  TZNAlignAudioViewer FAlignAudioViewer = znaavRight;
  TZNAlignVideoViewer FAlignVideoViewer = znavvNone;
  TZNXAnchors FAnchors{znxaLeft, znxaTop};
  vcl::TRect FOriginalBounds{};
  vcl::TPoint FOriginalParentSize{};
  bool FAnchorMove = false;
};

// The items of a multi view. OnAdd, OnModify, OnRemove and OnResize (Sender: the item) are the
// multi view's hooks.
class TZNCamViewCollection : public vcl::TCollection {
 public:
  TZNCamViewCollection(vcl::TPersistent* Owner);
  ~TZNCamViewCollection() override;
  vcl::TPersistent* GetOwner() const override { return FOwner; }
  // Item Index; an index below 0 reads item 0; nullptr when the collection is empty.
  TZNCamViewItem* GetItem(int32_t Index) const;
  TZNCamViewItem* operator[](int32_t Index) const { return GetItem(Index); }
  void SetItem(int32_t Index, TZNCamViewItem* Value) { vcl::TCollection::SetItem(Index, Value); }
  TZNCamViewItem* Add() { return static_cast<TZNCamViewItem*>(vcl::TCollection::Add()); }
  // The index of the item whose view is View; -1 when none.
  int32_t FindViewer(const TZNCamView* View) const;
  // To a string list: the items' titles in index order.
  void AssignTo(vcl::TPersistent* Dest) override;

  vcl::TNotifyEvent OnAdd, OnModify, OnRemove, OnResize;

 private:
  vcl::TPersistent* FOwner;  // the multi view; not owned
};

class TZNCamMultiView : public vcl::TCustomControl {
 public:
  explicit TZNCamMultiView(vcl::TComponent* AOwner);
  ~TZNCamMultiView() override;
  void BeforeDestruction() override;

  void Assign(vcl::TPersistent* Source) override;
  void Loaded() override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  // ---- Items and layout ----
  TZNCamViewCollection* GetViewers() const { return FViewers.get(); }
  void SetViewers(TZNCamViewCollection* Value);
  void AdjustViewersPositions();
  void UpdateOriginalSizes(bool Force);
  // Places every item but ExceptIndex (-1: all) for the current size.
  void ResizeViewers(int32_t ExceptIndex);
  // One docking step: the item's rectangle from Area, and what is left of Area.
  void AlignViewer(TZNCamViewItem* Item, vcl::TRect& Area, vcl::TRect& R);
  vcl::TRect GetClientArea() const { return {0, 0, GetWidth(), GetHeight()}; }
  // The part of the multi view on the screen that no later control covers.
  vcl::TRect GetVisibleRect() const;
  bool HasAssignedViewers() const;

  // ---- Update lock ----
  void LockUpdates();
  // Nothing at depth 0. Back at 0 with Repaint: the multi view repaints.
  void UnlockUpdates(bool Repaint);
  bool IsUpdateLocked() const { return FLockCounter != 0; }
  void RepaintControl();

  // ---- Selection, input, full screen ----
  int32_t GetViewerIndex() const { return FViewerIndex; }
  void SetViewerIndex(int32_t Value);
  void UpdateMainViewer();
  TZNCamControl* GetCameraControl() const { return FCameraControl; }
  void SetCameraControl(TZNCamControl* Value);
  void ClearLinksToCameraControl();
  TZNCamViewItem* GetActiveViewer() const;
  void SetActiveViewer(TZNCamViewItem* Item);
  TZNCamViewItem* GetViewerAt(int32_t X, int32_t Y) const;
  int32_t GetFirstViewer() const;
  int32_t GetLastViewer() const;
  int32_t GetNextViewer(int32_t Index) const;
  int32_t GetPrevViewer(int32_t Index) const;
  TZNCamViewItem* GetHoveredViewer() const { return MouseMoveVI; }
  vcl::TRect GetFullScreenButtonRect() const;
  bool GetIsFullScreenViewer() const { return FormMultiView != nullptr; }
  bool GetFullScreenButtonVisible() const { return FFullScreenButtonVisible; }
  bool GetFullScreen() const { return FFullScreen; }
  void SetFullScreen(bool Value);
  TZNCamMultiView* GetFullScreenMultiView() const { return FFullScreenMultiView; }
  void DownButtonFullScreen();
  void AssignLastFrame(TZNCamMultiView* Source);
  void ClearVideoSource();

  void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, vcl::TShiftState Shift) override;
  void KeyUp(uint16_t& Key, vcl::TShiftState Shift) override;
  void CMMouseLeave(win::TMessage& Message) override;

  // ---- Drawing ----
  void Draw();
  void BeginDraw();
  void EndDraw();
  void DrawVideoViewer(TZNCamViewItem* Item, bool Whole, bool FullRedraw);
  void DrawAudioViewer(TZNCamViewItem* Item, bool Whole);
  // A repaint request of an item's level meter: that meter alone is drawn again.
  void HookAudioRepainting(TZNCamViewItem* Item);
  // Every item's meter takes the multi view's audio settings again.
  void RebindAudioViewers();
  void DrawSoftwareCameraSearch(TZNCamViewItem* Item);
  void DrawButtons();
  vcl::TCanvas* GetMultiCanvas() const { return FCanvas.get(); }
  TZNXRenderMode GetRenderMode() const { return FRenderMode; }
  TZNXRenderMode GetCurRenderMode() const { return FCurRenderMode; }
  // A back end that is missing or fails leaves software drawing, silently.
  void SetRenderMode(TZNXRenderMode Value);
  TZNCamViewPainter* GetCurrentPainter() const { return GetCamViewPainterFor(FCurRenderMode); }
  // The refresh-rate timer (nullptr when RefreshRate is 0) and the items waiting for it.
  vcl::TTimer* GetRedrawingTimer() const { return FRedrawingTimer.get(); }
  std::vector<TZNCamViewItem*> GetRedrawList();
  // The timer's tick (public so that a test can drive it).
  void TimerRedrawing();
  // Items drawn so far (one count per item drawn; for tests and benchmarks).
  int64_t GetItemDraws() const { return FItemDraws.load(); }

  // ---- Properties ----
  bool GetAllowFullScreen() const { return FAllowFullScreen; }
  void SetAllowFullScreen(bool Value) { FAllowFullScreen = Value; }
  TZNAudioSource* GetAudioSource() const { return FAudioSource; }
  void SetAudioSource(TZNAudioSource* Value);
  TZNMicrophoneStyle GetAudioViewerStyle() const { return FAudioViewerStyle; }
  void SetAudioViewerStyle(TZNMicrophoneStyle Value);
  bool GetAllowEmptyGUID() const { return FAllowEmptyGUID; }
  void SetAllowEmptyGUID(bool Value);
  vcl::TColor GetCaptionColor() const { return FCaptionColor; }
  void SetCaptionColor(vcl::TColor Value);
  int32_t GetCaptionHeight() const { return FCaptionHeight; }
  void SetCaptionHeight(int32_t Value);
  vcl::TColor GetFocusLineColor() const { return FFocusLineColor; }
  void SetFocusLineColor(vcl::TColor Value);
  vcl::TColor GetHoverLineColor() const { return FHoverLineColor; }
  void SetHoverLineColor(vcl::TColor Value);
  TZNCamMoveMode GetCamMoveMode() const { return FCamMoveMode; }
  void SetCamMoveMode(TZNCamMoveMode Value);
  bool GetRememberLastFrame() const { return FRememberLastFrame; }
  void SetRememberLastFrame(bool Value);
  TWindowDragMode GetWindowDragMode() const { return FWindowDragMode; }
  void SetWindowDragMode(TWindowDragMode Value) { FWindowDragMode = Value; }
  vcl::TColor GetViewerColor() const { return FViewerColor; }
  void SetViewerColor(vcl::TColor Value);
  TZNXLanguage GetLanguage() const { return FLanguage; }
  void SetLanguage(TZNXLanguage Value);
  vcl::TColor GetSearchPanelColor() const { return FSearchPanelColor; }
  void SetSearchPanelColor(vcl::TColor Value);
  vcl::TColor GetSearchPanelTextColor() const { return FSearchPanelTextColor; }
  void SetSearchPanelTextColor(vcl::TColor Value);
  int32_t GetWaitAnimationDelay() const { return FWaitAnimationDelay; }
  void SetWaitAnimationDelay(int32_t Value);
  int32_t GetRefreshRate() const { return FRefreshRate; }
  void SetRefreshRate(int32_t Value);
  TZNXIconStyle GetIconStyle() const { return FIconStyle; }
  void SetIconStyle(TZNXIconStyle Value);
  vcl::TFont* GetCaptionFont() const { return FCaptionFont.get(); }
  void SetCaptionFont(vcl::TFont* Value) { FCaptionFont->Assign(Value); }
  bool GetScaleViewers() const { return FScaleViewers; }
  void SetScaleViewers(bool Value);

  TZNSelectCamViewEvent OnSelectViewer;
  TZNCamViewerPaintEvent OnViewerPaint;
  TZNFullScreenEvent OnFullScreen;

  // ---- Collection hooks ----
  void HookAppendItem(TZNCamViewItem* Item);
  void HookModifyItem(TZNCamViewItem* Item);
  void HookRemoveItem(TZNCamViewItem* Item);
  void HookResizeItem(TZNCamViewItem* Item);
  // A source's thread: Item's view took a frame.
  void HookNewVideoFrame(TZNCamViewItem* Item);
  void UpdateRedrawingTimer();

 protected:
  void PaintWindow(gdi::HDC DC) override;
  void Resize() override;
  // The own window the OpenGL back end draws on came or went: the back end starts again on it.
  void OwnWindowChanged() override;
  void WMEraseBkgnd(win::TMessage& Message) override;
  void WMGetDlgCode(win::TMessage& Message) override;
  void FontChanged() override;

 public:
  bool Destroying() const { return FDestroying.load(); }

 private:
  bool Designing() const { return ComponentState().Contains(vcl::csDesigning); }
  bool IsLoading() const { return ComponentState().Contains(vcl::csLoading); }
  bool HasParentWindow() const;
  void SetCollectionEvents();
  void ForEachView(const std::function<void(TZNCamViewItem*, TZNCamView*)>& F) const;
  void DoSetViewerColor();
  void DoSetCaptionColor();
  void DoSetViewerRenderMode();
  // Gives an item view back-end data for this view's render mode; with a back end, the data is
  // set up for this view's own data (item views draw in this view's context).
  void BindItemPainter(TZNCamView* View);
  void CaptionFontChange();
  void DrawBackground();
  void DrawAllViewers();
  void SetViewerRegion(TZNCamViewItem* Item, bool Whole, gdi::HRGN& Saved);
  gdi::HRGN StoreRegion();
  void RestoreRegion(gdi::HRGN Region);
  void AddViewerToRedraw(TZNCamViewItem* Item);
  void DeleteViewerFromRedraw(TZNCamViewItem* Item);
  void HookDrawVideoViewer(TZNCamViewItem* Item, bool FullRedraw);
  void HookDrawCameraSearch(TZNCamViewItem* Item);
  void HookPaint(TZNCamViewItem* Item, vcl::TBitmap* Frame, vcl::TCanvas* Canvas, bool& CanDrawFrame);
  void HookChangeFocus(TZNCamViewItem* Item);
  void HookBeginVideoStream(TZNCamViewItem* Item);
  void HookMultiViewClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  // Focus, activation of the item under (X, Y), and the press or release forwarded to its view
  // (in the view's coordinates, under its update lock).
  void ClickViewer(int32_t X, int32_t Y, const std::function<void(TZNCamView*, int32_t, int32_t)>& Forward);
  void ChildFullScreen(bool Value);
  void TimerFullScreenIcon();
  bool TryRenderMode(TZNXRenderMode Mode);
  // Frees the back end's data (the items' first) and tries RenderMode's back end again.
  void ApplyRenderMode();
  // Shows what was drawn outside painting.
  void PresentDrawn(const vcl::TRect& R);

  // ---- Shared with the sources' threads ----
  std::atomic<bool> FDestroying{false};
  // Read by the new-frame hook: a full-screen copy shows (this view's items draw nothing), and
  // whether the refresh-rate timer gathers the frames.
  std::atomic<bool> FFullScreenShown{false};
  std::atomic<bool> FTimerMode{false};
  std::atomic<int64_t> FItemDraws{0};
  vcl::TCriticalSection FRedrawViewersListCriticalSection;
  std::vector<TZNCamViewItem*> FRedrawViewersList ZN_GUARDED_BY(FRedrawViewersListCriticalSection);

  // ---- Main thread only ----
  std::unique_ptr<TZNCamViewPainterData> FPainterData;
  int32_t FLockCounter = 0;
  bool FFullScreenButtonVisible = false;
  std::unique_ptr<vcl::TTimer> FSTimer;
  std::unique_ptr<vcl::TTimer> FRedrawingTimer;
  vcl::TForm* FormMultiView = nullptr;  // the full-screen form (of the copy, or the one this opened); not owned
  int64_t FSLastTime = 0;
  bool FFSBtnHot = false;
  bool FFullScreen = false;
  bool FAllowFullScreen = false;
  TZNAudioSource* FAudioSource = nullptr;  // not owned
  TZNMicrophoneStyle FAudioViewerStyle = znmpsHistogram;
  bool FAllowEmptyGUID = true;
  TZNCamMoveMode FCamMoveMode = vcmmToCursor;
  int32_t FViewerIndex = -1;
  bool FRememberLastFrame = true;
  TWindowDragMode FWindowDragMode = mwmCaption;
  bool FCanResize = true;
  vcl::TColor FViewerColor = static_cast<vcl::TColor>(0xE7BE9F);
  TZNCamControl* FCameraControl = nullptr;  // not owned
  std::unique_ptr<TZNCamViewCollection> FViewers;
  vcl::TColor FCaptionColor = static_cast<vcl::TColor>(0xA77E4F);
  vcl::TColor FFocusLineColor = static_cast<vcl::TColor>(0xFF);
  vcl::TColor FHoverLineColor = static_cast<vcl::TColor>(0xB78E5F);
  int32_t FCaptionHeight = 20;
  TZNXLanguage FLanguage = znxlEnglish;
  TZNCamViewItem* MouseMoveVI = nullptr;
  TZNXIconStyle FIconStyle = znisClassic;
  vcl::TColor FSearchPanelColor = vcl::clNone, FSearchPanelTextColor = vcl::clNone;
  bool FScaleViewers = true;
  TZNCamMultiView* FFullScreenMultiView = nullptr;  // owned by its form
  int32_t FWaitAnimationDelay = 3000;
  int32_t FRefreshRate = 0;
  std::unique_ptr<vcl::TFont> FCaptionFont;
  std::unique_ptr<vcl::TControlCanvas> FCanvas;
  TZNXRenderMode FCurRenderMode = znxrmSoftware;
  TZNXRenderMode FRenderMode = znxrmSoftware;
  // The rectangle drawn outside painting since BeginDraw (shown at EndDraw).
  vcl::TRect FDrawnRect{};
  bool FInPaint = false;
};
