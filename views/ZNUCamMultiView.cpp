// TZNCamMultiView: items, the collection, the multi view's state, its settings passed to the item
// views, and the layout. Main thread.
#include <algorithm>
#include <cmath>

#include "core/ZNUCore.h"
#include "network/ZNUCustomReceiver.h"
#include "platform/vcl/Strings.h"
#include "views/ZNUCamControl.h"
#include "views/ZNUCamMultiView.h"

namespace {

// Rounds to the nearest whole number under the current rounding mode. In the default mode a half
// goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. ResizeViewers uses it to place the
// centre of an item that is anchored to neither side.
int32_t Nearest(double X) { return static_cast<int32_t>(std::nearbyint(X)); }

// Frame rates are compared with a tolerance, so a source whose rate differs only by rounding is
// not sent the same rate again.
bool SameRate(double A, double B) { return std::fabs(A - B) <= 0.00001; }

vcl::TRect Intersection(const vcl::TRect& A, const vcl::TRect& B) {
  vcl::TRect r{};
  vcl::IntersectRect(r, A, B);
  return r;
}

}  // namespace

// ---- TZNCamViewItem --------------------------------------------------------------------------------

TZNCamViewItem::TZNCamViewItem(vcl::TCollection* Collection) : vcl::TCollectionItem(Collection) {
  // The base constructor has already put the item in its collection, so the index is valid here:
  // the first item becomes "Camera1". The title must be set before OnAdd runs, because the hook
  // builds the item's view and copies the title into it.
  FTitle = "Camera" + std::to_string(GetIndex() + 1);
  if (TZNCamViewCollection* c = GetViewers(); c != nullptr && c->OnAdd) c->OnAdd(this);
}

TZNCamViewItem::~TZNCamViewItem() {
  // The source goes first: unbinding waits out a delivery to the item view in progress, so no
  // source thread reaches the item once it is freed.
  SetVideoSource(nullptr);
  // The meter's destructor unbinds its provider (waiting out a level in flight) before it goes.
  delete FAViewer;
  // Cleared at once, because the remove hook below runs while the item still exists, and other
  // methods take a non-null pointer for a live meter.
  FAViewer = nullptr;
  // The hook reads the item's index and may move the selection away from it, so it runs while the
  // item is still in the collection and still has its view.
  if (TZNCamViewCollection* c = GetViewers(); c != nullptr && c->OnRemove) c->OnRemove(this);
  delete FViewer;
  FViewer = nullptr;
}

TZNCamViewCollection* TZNCamViewItem::GetViewers() const { return static_cast<TZNCamViewCollection*>(GetCollection()); }

// Null when the item has no collection or the collection's owner is not a multi view. Callers must
// allow for that: the item then keeps its settings but has no layout reference and no colours to
// inherit.
TZNCamMultiView* TZNCamViewItem::GetMultiView() const {
  TZNCamViewCollection* c = GetViewers();
  return c == nullptr ? nullptr : dynamic_cast<TZNCamMultiView*>(c->GetOwner());
}

void TZNCamViewItem::Update() {
  if (TZNCamViewCollection* c = GetViewers(); c != nullptr && c->OnModify) c->OnModify(this);
}

void TZNCamViewItem::ResizeViewer() {
  if (TZNCamViewCollection* c = GetViewers(); c != nullptr && c->OnResize) c->OnResize(this);
}

// FLeft, FTop, FWidth and FHeight are kept in 96-DPI units, and the four GetActual methods convert
// them for the item view's DPI. Code that works in the multi view's client coordinates should use
// these or GetBounds.
int32_t TZNCamViewItem::GetActualLeft() const { return ZNConvertFrom96DPI(FLeft, FViewer); }
int32_t TZNCamViewItem::GetActualTop() const { return ZNConvertFrom96DPI(FTop, FViewer); }
int32_t TZNCamViewItem::GetActualWidth() const { return ZNConvertFrom96DPI(FWidth, FViewer); }
int32_t TZNCamViewItem::GetActualHeight() const { return ZNConvertFrom96DPI(FHeight, FViewer); }

// Right and bottom are the converted position plus the converted size, not converted edges, so
// rounding of the position cannot change an item's size as it moves.
vcl::TRect TZNCamViewItem::GetBounds() const {
  const int32_t l = GetActualLeft(), t = GetActualTop();
  return {l, t, l + GetActualWidth(), t + GetActualHeight()};
}

// Takes a rectangle in actual pixels and stores it in 96-DPI units. It calls Update but, unlike
// SetProp96, not ResizeViewer. ResizeViewers can therefore call it for each item without starting
// another layout pass.
void TZNCamViewItem::SetBounds(const vcl::TRect& R) {
  // An unchanged rectangle must not go through the conversion again, as rounding there could alter
  // the stored values.
  if (R == GetBounds()) return;
  FLeft = ZNConvertTo96DPI(R.Left, FViewer);
  FTop = ZNConvertTo96DPI(R.Top, FViewer);
  FWidth = ZNConvertTo96DPI(R.Width(), FViewer);
  FHeight = ZNConvertTo96DPI(R.Height(), FViewer);
  AdjustViewersPositions();
  UpdateOriginalSize(false);
  Update();
}

// Splits the item's bounds between picture and level meter. The meter gets a strip 10 units thick
// at 96 DPI and the picture the rest. With bounds (0, 0, 320, 240) at 96 DPI and znaavBottom, the
// picture gets (0, 0, 320, 230) and the meter (0, 230, 320, 240). With znaavClient the meter takes
// everything and the picture rectangle is empty; without a meter it is the other way round.
void TZNCamViewItem::GetViewerRects(vcl::TRect& VideoRect, vcl::TRect& AudioRect) const {
  const vcl::TRect b = GetBounds();
  VideoRect = b;
  AudioRect = {0, 0, 0, 0};
  if (!FAudioViewer) return;
  const int32_t a = ZNConvertFrom96DPI(10, FViewer);
  const int32_t L = b.Left, T = b.Top, W = b.Width(), H = b.Height();
  switch (FAlignAudioViewer) {
    case znaavTop:
      AudioRect = vcl::Bounds(L, T, W, a);
      VideoRect = vcl::Bounds(L, T + a, W, H - a);
      break;
    case znaavBottom:
      VideoRect = vcl::Bounds(L, T, W, H - a);
      AudioRect = vcl::Bounds(L, T + H - a, W, a);
      break;
    case znaavLeft:
      AudioRect = vcl::Bounds(L, T, a, H);
      VideoRect = vcl::Bounds(L + a, T, W - a, H);
      break;
    case znaavRight:
      VideoRect = vcl::Bounds(L, T, W - a, H);
      AudioRect = vcl::Bounds(L + W - a, T, a, H);
      break;
    case znaavClient:
      AudioRect = b;
      VideoRect = {0, 0, 0, 0};
      break;
  }
}

// Moves the picture view and the meter to the rectangles from GetViewerRects. Each is touched only
// when its bounds differ, which spares it a needless resize.
void TZNCamViewItem::AdjustViewersPositions() {
  if (FViewer == nullptr) return;
  vcl::TRect v, a;
  GetViewerRects(v, a);
  if (FViewer->GetBoundsRect() != v) FViewer->SetBounds(v.Left, v.Top, v.Width(), v.Height());
  if (FAViewer != nullptr && FAViewer->GetBoundsRect() != a) FAViewer->SetBounds(a.Left, a.Top, a.Width(), a.Height());
}

// Makes the meter match FAudioViewer: deletes it when the flag is off, and creates it when the
// flag is on and none exists. Calling it again with nothing changed only repeats the positioning.
// Without a multi view no meter is created, since the multi view is its owner and parent.
void TZNCamViewItem::InitAudioViewer() {
  TZNCamMultiView* mv = GetMultiView();
  if (!FAudioViewer) {
    delete FAViewer;
    FAViewer = nullptr;
  } else if (FAViewer == nullptr && mv != nullptr) {
    auto* m = new TZNMicrophoneView(mv);
    m->SetSubComponent(true);
    m->SetParentColor(false);
    m->SetColor(vcl::clWindow);
    m->SetVisible(false);
    m->IsMultiView = true;
    m->SetParent(mv);
    m->SetGUIDFrom(FGUIDFrom);
    FAViewer = m;
    AssignAudioViewerOrientation();
    AssignAudioViewerProperties(mv);
    // The handler holds a plain pointer to this item, so the meter must never outlive it. The
    // item's destructor deletes the meter first.
    m->OnRepainting = [mv, this](vcl::TObject*) { mv->HookAudioRepainting(this); };
  }
  AdjustViewersPositions();
}

void TZNCamViewItem::AssignAudioViewerOrientation() {
  if (FAViewer == nullptr) return;
  // A meter that fills the whole item counts as vertical, like the left and right strips.
  const bool vertical =
      FAlignAudioViewer == znaavLeft || FAlignAudioViewer == znaavRight || FAlignAudioViewer == znaavClient;
  FAViewer->SetOrientation(vertical ? znmpoVertical : znmpoHorizontal);
}

// Passes the item's and the multi view's audio settings to the meter and binds it to its sound. It
// runs again whenever one of the inputs changes: the item's video source, or the multi view's
// audio source or meter style.
void TZNCamViewItem::AssignAudioViewerProperties(TZNCamMultiView* MultiView) {
  if (FAViewer == nullptr || MultiView == nullptr) return;
  FAViewer->LockUpdates();
  FAViewer->SetGUIDFrom(FGUIDFrom);
  FAViewer->SetIndexFrom(FIndexFrom);
  if (auto* m = dynamic_cast<TZNMicrophoneView*>(FAViewer)) {
    m->SetStyle(MultiView->GetAudioViewerStyle());
    m->SetColor(FAudioViewerColor);
  }
  // A receiver as video source also supplies the meter's audio. With another kind of source, or
  // none (the cast of a null pointer gives null), the meter falls back to the audio source shared
  // by the whole multi view.
  if (auto* receiver = dynamic_cast<TCustomZNReceiver*>(FVideoSource))
    FAViewer->SetReceiverSource(receiver);
  else
    FAViewer->SetAudioSource(MultiView->GetAudioSource());
  FAViewer->UnlockUpdates(false);
}

// Records the item's bounds together with the multi view's size at that moment. ResizeViewers
// measures every later scaling or anchoring against this pair. It must not change during a layout
// pass, hence the FAnchorMove test; otherwise each pass would build on the rounded result of the
// one before. While loading, only the forced call from Loaded records it.
void TZNCamViewItem::UpdateOriginalSize(bool Force) {
  TZNCamMultiView* mv = GetMultiView();
  if (FAnchorMove || mv == nullptr) return;
  const vcl::TComponentState st = mv->ComponentState();
  if ((st.Contains(vcl::csLoading) && !Force) || st.Contains(vcl::csDestroying)) return;
  FOriginalBounds = GetBounds();
  FOriginalParentSize = {mv->GetWidth(), mv->GetHeight()};
}

// Swaps the source and everything that hangs on it: the free notification, the picture view, the
// meter, the frame rate, the main viewer and the redrawing timer. The source is not owned; the
// multi view's Notification calls this with null when a source is freed.
void TZNCamViewItem::SetVideoSource(TZNVideoSource* Value) {
  if (Value == FVideoSource) return;
  TZNCamMultiView* mv = GetMultiView();
  TZNVideoSource* old = FVideoSource;
  if (old != nullptr && mv != nullptr) {
    // The multi view keeps the free notification while another item shows the same source.
    bool shared = false;
    for (int32_t i = 0; i < GetViewers()->Count(); ++i) {
      TZNCamViewItem* it = GetViewers()->GetItem(i);
      if (it != this && it->FVideoSource == old) shared = true;
    }
    if (!shared) old->RemoveFreeNotification(mv);
  }
  // Must be set before AssignAudioViewerProperties runs, because that method reads the field to
  // decide where the meter gets its sound.
  FVideoSource = Value;
  if (FViewer != nullptr) FViewer->SetVideoSource(Value);
  if (mv != nullptr && !mv->Destroying()) AssignAudioViewerProperties(mv);
  if (Value != nullptr) {
    if (FUseFramePerSec && !SameRate(Value->GetFramePerSec(), FFramePerSec)) Value->SetFramePerSec(FFramePerSec);
    if (mv != nullptr) Value->FreeNotification(mv);
  }
  if (mv != nullptr) {
    // When this item is the selected one, the main viewer has to follow the change. During
    // destruction of the multi view this is skipped.
    if (!mv->Destroying() && GetIndex() == mv->GetViewerIndex()) mv->UpdateMainViewer();
  }
  Update();
  if (mv != nullptr) mv->UpdateRedrawingTimer();
}

// The main item's view has its focus mark cleared and its focus locked. The equality test does
// more than save work: it keeps LockFocus and UnlockFocus strictly paired, so setting the same
// value twice cannot leave a lock behind.
void TZNCamViewItem::SetMainViewer(bool Value) {
  if (Value == FMainViewer) return;
  FMainViewer = Value;
  if (FViewer != nullptr) {
    if (Value) {
      FViewer->SetIsInFocus(false);
      FViewer->LockFocus();
    } else {
      FViewer->UnlockFocus();
    }
  }
  Update();
}

// Switching the option on sends the stored rate to the source at once. Switching it off leaves the
// source at the rate it has.
void TZNCamViewItem::SetUseFramePerSec(bool Value) {
  if (Value == FUseFramePerSec) return;
  FUseFramePerSec = Value;
  if (Value && FVideoSource != nullptr && !SameRate(FVideoSource->GetFramePerSec(), FFramePerSec))
    FVideoSource->SetFramePerSec(FFramePerSec);
  Update();
}

// The stored value is compared exactly, the source's with a tolerance. Going from 25.0 to
// 25.000005 updates the field, but a source already running at 25.0 is left alone.
void TZNCamViewItem::SetFramePerSec(double Value) {
  if (Value == FFramePerSec) return;
  FFramePerSec = Value;
  if (FUseFramePerSec && FVideoSource != nullptr && !SameRate(FVideoSource->GetFramePerSec(), FFramePerSec))
    FVideoSource->SetFramePerSec(FFramePerSec);
  Update();
}

// Decides whether the rate has to be saved with the other properties: 25, give or take 0.00001,
// counts as the default.
bool TZNCamViewItem::IsFramePerSecStored() const { return std::fabs(FFramePerSec - 25.0) > 0.00001; }

// Shared by the four position and size setters; values are in 96-DPI units. The new bounds must be
// recorded as the layout reference before ResizeViewer asks for a layout. Otherwise the layout
// would start from the old reference, and with scaling on it would put the item back where it was.
void TZNCamViewItem::SetProp96(int32_t& Field, int32_t Value) {
  if (Value == Field) return;
  Field = Value;
  AdjustViewersPositions();
  UpdateOriginalSize(false);
  ResizeViewer();
  Update();
}

void TZNCamViewItem::SetLeft(int32_t Value) { SetProp96(FLeft, Value); }
void TZNCamViewItem::SetTop(int32_t Value) { SetProp96(FTop, Value); }
void TZNCamViewItem::SetWidth(int32_t Value) { SetProp96(FWidth, Value); }
void TZNCamViewItem::SetHeight(int32_t Value) { SetProp96(FHeight, Value); }

// The setters from here on follow one pattern. An equal value is ignored, the item keeps its own
// copy, the view gets it if there is one, and Update reports the change. The item's copy is what
// HookAppendItem and Assign read, so a new setting belongs there as well.
void TZNCamViewItem::SetTitle(const std::string& Value) {
  if (Value == FTitle) return;
  FTitle = Value;
  if (FViewer != nullptr) FViewer->SetTitle(Value);
  Update();
}

void TZNCamViewItem::SetCaptionParts(TZNCameraCaptionParts Value) {
  if (Value == FCaptionParts) return;
  FCaptionParts = Value;
  if (FViewer != nullptr) FViewer->SetCaptionParts(Value);
  Update();
}

void TZNCamViewItem::SetShowCaption(bool Value) {
  if (Value == FShowCaption) return;
  FShowCaption = Value;
  if (FViewer != nullptr) FViewer->SetShowCaption(Value);
  Update();
}

void TZNCamViewItem::SetShowCameraSearch(bool Value) {
  if (Value == FShowCameraSearch) return;
  FShowCameraSearch = Value;
  if (FViewer != nullptr) FViewer->SetShowCameraSearch(Value);
  Update();
}

void TZNCamViewItem::SetViewMode(TZNCamViewMode Value) {
  if (Value == FViewMode) return;
  FViewMode = Value;
  if (FViewer != nullptr) FViewer->SetViewMode(Value);
  Update();
}

void TZNCamViewItem::SetUseOptimalVideoResolution(bool Value) {
  if (Value == FUseOptimalVideoResolution) return;
  FUseOptimalVideoResolution = Value;
  if (FViewer != nullptr) FViewer->SetUseOptimalVideoResolution(Value);
  Update();
}

void TZNCamViewItem::SetGUIDFrom(const std::string& Value) {
  if (Value == FGUIDFrom) return;
  FGUIDFrom = Value;
  if (FViewer != nullptr) FViewer->SetGUIDFrom(Value);
  if (FAViewer != nullptr) FAViewer->SetGUIDFrom(Value);
  Update();
}

void TZNCamViewItem::SetIndexFrom(uint16_t Value) {
  if (Value == FIndexFrom) return;
  FIndexFrom = Value;
  if (FViewer != nullptr) FViewer->SetIndexFrom(Value);
  if (FAViewer != nullptr) FAViewer->SetIndexFrom(Value);
  Update();
}

// clNone means that the item has no colour of its own and takes the multi view's. The item keeps
// clNone and only the view gets the resolved colour, so a later change of the multi view's colour
// still reaches it through DoSetViewerColor.
void TZNCamViewItem::SetColor(vcl::TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  if (FViewer != nullptr) {
    TZNCamMultiView* mv = GetMultiView();
    FViewer->SetColor(Value == vcl::clNone && mv != nullptr ? mv->GetViewerColor() : Value);
  }
  Update();
}

void TZNCamViewItem::SetCaptionColor(vcl::TColor Value) {
  if (Value == FCaptionColor) return;
  FCaptionColor = Value;
  if (FViewer != nullptr) {
    TZNCamMultiView* mv = GetMultiView();
    FViewer->SetCaptionColor(Value == vcl::clNone && mv != nullptr ? mv->GetCaptionColor() : Value);
  }
  Update();
}

void TZNCamViewItem::SetAudioViewerColor(vcl::TColor Value) {
  if (Value == FAudioViewerColor) return;
  FAudioViewerColor = Value;
  if (FAViewer != nullptr) FAViewer->SetColor(Value);
  Update();
}

void TZNCamViewItem::SetFrameScaleQuality(TZNXFrameScaleQuality Value) {
  if (Value == FFrameScaleQuality) return;
  FFrameScaleQuality = Value;
  if (FViewer != nullptr) FViewer->SetFrameScaleQuality(Value);
}

void TZNCamViewItem::SetAudioViewer(bool Value) {
  if (Value == FAudioViewer) return;
  FAudioViewer = Value;
  InitAudioViewer();
  Update();
}

void TZNCamViewItem::SetAlignAudioViewer(TZNAlignAudioViewer Value) {
  if (Value == FAlignAudioViewer) return;
  FAlignAudioViewer = Value;
  AssignAudioViewerOrientation();
  AdjustViewersPositions();
  Update();
}

// An alignment brings its matching anchors with it: znavvTop, for example, sets left, top and
// right. znavvNone leaves the anchors as they are, so an item released from an alignment keeps the
// ones it had.
void TZNCamViewItem::SetAlignVideoViewer(TZNAlignVideoViewer Value) {
  if (Value == FAlignVideoViewer) return;
  FAlignVideoViewer = Value;
  switch (Value) {
    case znavvTop: FAnchors = {znxaLeft, znxaTop, znxaRight}; break;
    case znavvBottom: FAnchors = {znxaLeft, znxaRight, znxaBottom}; break;
    case znavvLeft: FAnchors = {znxaLeft, znxaTop, znxaBottom}; break;
    case znavvRight: FAnchors = {znxaTop, znxaRight, znxaBottom}; break;
    case znavvClient: FAnchors = {znxaLeft, znxaTop, znxaRight, znxaBottom}; break;
    case znavvNone: break;
  }
  UpdateOriginalSize(false);
  ResizeViewer();
  Update();
}

// The bounds are recorded again, so the new anchors measure from the present layout and not from a
// size the multi view had earlier.
void TZNCamViewItem::SetAnchors(TZNXAnchors Value) {
  if (Value == FAnchors) return;
  FAnchors = Value;
  UpdateOriginalSize(false);
  ResizeViewer();
  Update();
}

// Copies through the setters, so each changed value reaches the view and meter and equal ones cost
// nothing. The video source is shared, not copied: afterwards both items show the same one. The
// view is locked for the duration and repaints once at the end.
void TZNCamViewItem::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCamViewItem*>(Source);
  if (s == nullptr) {
    vcl::TCollectionItem::Assign(Source);
    return;
  }
  TZNCamView* view = FViewer;
  if (view != nullptr) view->LockUpdates();
  SetTitle(s->FTitle);
  SetVideoSource(s->FVideoSource);
  SetMainViewer(s->FMainViewer);
  SetUseFramePerSec(s->FUseFramePerSec);
  SetFramePerSec(s->FFramePerSec);
  SetLeft(s->FLeft);
  SetTop(s->FTop);
  SetWidth(s->FWidth);
  SetHeight(s->FHeight);
  SetCaptionParts(s->FCaptionParts);
  SetShowCaption(s->FShowCaption);
  SetShowCameraSearch(s->FShowCameraSearch);
  SetViewMode(s->FViewMode);
  SetUseOptimalVideoResolution(s->FUseOptimalVideoResolution);
  SetAlignAudioViewer(s->FAlignAudioViewer);
  SetAlignVideoViewer(s->FAlignVideoViewer);
  // Must come after SetAlignVideoViewer, which overwrites the anchors with those of the alignment.
  SetAnchors(s->FAnchors);
  SetGUIDFrom(s->FGUIDFrom);
  SetIndexFrom(s->FIndexFrom);
  SetColor(s->FColor);
  SetCaptionColor(s->FCaptionColor);
  SetAudioViewerColor(s->FAudioViewerColor);
  // Comes after the alignment, GUID, index and colour, so a meter created here starts out with the
  // final values.
  SetAudioViewer(s->FAudioViewer);
  SetFrameScaleQuality(s->FFrameScaleQuality);
  // Only the view that was locked above may be unlocked, hence the comparison.
  if (view != nullptr && view == FViewer) view->UnlockUpdates(true);
}

// ---- TZNCamViewCollection ------------------------------------------------------------------------

TZNCamViewCollection::TZNCamViewCollection(vcl::TPersistent* Owner)
    : vcl::TCollection(vcl::TCollection::ItemClassOf<TZNCamViewItem>()), FOwner(Owner) {}

TZNCamViewCollection::~TZNCamViewCollection() {
  // The items reach the multi view's hooks as they go: they go while this collection is whole.
  Clear();
}

// Gives null for an empty collection and the first item for a negative index. An index past the
// end is passed on to the base class.
TZNCamViewItem* TZNCamViewCollection::GetItem(int32_t Index) const {
  if (Count() == 0) return nullptr;
  return static_cast<TZNCamViewItem*>(vcl::TCollection::GetItem(std::max(Index, 0)));
}

// Returns -1 when no item has this view. A null view is turned away first, as it would otherwise
// match an item that has no view.
int32_t TZNCamViewCollection::FindViewer(const TZNCamView* View) const {
  if (View == nullptr) return -1;
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->GetViewer() == View) return i;
  return -1;
}

// Assigning the collection to a string list replaces the list's content with the item titles, in
// collection order. Other targets are left to the base class.
void TZNCamViewCollection::AssignTo(vcl::TPersistent* Dest) {
  if (auto* list = dynamic_cast<vcl::TStrings*>(Dest)) {
    list->Clear();
    for (int32_t i = 0; i < Count(); ++i) list->Add(GetItem(i)->GetTitle());
    return;
  }
  vcl::TCollection::AssignTo(Dest);
}

// ---- TZNCamMultiView: construction -----------------------------------------------------------------

TZNCamMultiView::TZNCamMultiView(vcl::TComponent* AOwner)
    : vcl::TCustomControl(AOwner), FCaptionFont(std::make_unique<vcl::TFont>()),
      FCanvas(std::make_unique<vcl::TControlCanvas>(this)) {
  // Holds the update lock while the control is set up, so that setting the bounds and colour
  // cannot ask for a repaint before everything is in place.
  ++FLockCounter;
  if (!Designing()) {
    FSTimer = std::make_unique<vcl::TTimer>();
    FSTimer->SetEnabled(false);
    FSTimer->OnTimer = [this](vcl::TObject*) { TimerFullScreenIcon(); };
  }
  SetDoubleBuffered(true);
  SetTabStop(true);
  FCaptionFont->SetName("Tahoma");
  FCaptionFont->OnChange = [this](vcl::TObject*) { CaptionFontChange(); };
  FViewers = std::make_unique<TZNCamViewCollection>(this);
  SetCollectionEvents();
  SetBounds(GetLeft(), GetTop(), 320, 240);
  SetColor(static_cast<vcl::TColor>(0xE7BE9F));
  --FLockCounter;
}

// Raises the flag before any destructor has run. From then on the item hooks and RepaintControl
// skip work on a control that is going away.
void TZNCamMultiView::BeforeDestruction() {
  FDestroying = true;
  vcl::TCustomControl::BeforeDestruction();
}

TZNCamMultiView::~TZNCamMultiView() {
  FDestroying = true;
  ++FLockCounter;
  // A full-screen form this view opened goes first: its close handler points here.
  if (FormMultiView != nullptr && FFullScreenMultiView != nullptr) {
    vcl::TForm* form = FormMultiView;
    // The pointer, the close handler and the free notification are all dropped before the form is
    // deleted. Its deletion can then not come back into Notification or the handler while this
    // object is half taken down.
    FormMultiView = nullptr;
    form->OnClose = nullptr;
    FFullScreenMultiView->ClearVideoSource();
    FFullScreenMultiView = nullptr;
    RemoveFreeNotification(form);
    delete form;
  }
  // The timers go before the items, so no tick can find a collection that is being emptied.
  FSTimer.reset();
  FTimerMode = false;
  FRedrawingTimer.reset();
  SetCameraControl(nullptr);
  // The items delete their views and meters here. These are also components owned by this control,
  // so they must be gone before the base destructor frees what is still owned. reset() empties the
  // pointer before it destroys the collection, which is why methods that can run meanwhile test
  // FViewers for null.
  FViewers.reset();
  FPainterData.reset();
}

void TZNCamMultiView::SetCollectionEvents() {
  FViewers->OnAdd = [this](vcl::TObject* S) { HookAppendItem(static_cast<TZNCamViewItem*>(S)); };
  FViewers->OnModify = [this](vcl::TObject* S) { HookModifyItem(static_cast<TZNCamViewItem*>(S)); };
  FViewers->OnRemove = [this](vcl::TObject* S) { HookRemoveItem(static_cast<TZNCamViewItem*>(S)); };
  FViewers->OnResize = [this](vcl::TObject* S) { HookResizeItem(static_cast<TZNCamViewItem*>(S)); };
}

void TZNCamMultiView::SetViewers(TZNCamViewCollection* Value) {
  // Assigning the collection to itself has to be stopped here: a collection's Assign clears the
  // target first, which would empty the source too.
  if (Value == nullptr || Value == FViewers.get()) return;
  FViewers->Assign(Value);
  SetCollectionEvents();
}

bool TZNCamMultiView::HasParentWindow() const { return GetParent() != nullptr && HandleAllocated(); }

void TZNCamMultiView::Loaded() {
  // The order matters. The views are placed and the reference bounds recorded while the control
  // still counts as loading, hence the forced update. The colours follow the inherited call,
  // because HookAppendItem leaves them out for items created during loading.
  AdjustViewersPositions();
  UpdateOriginalSizes(true);
  vcl::TCustomControl::Loaded();
  DoSetViewerColor();
  DoSetCaptionColor();
  UpdateRedrawingTimer();
  DoSetViewerRenderMode();
}

void TZNCamMultiView::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TCustomControl::Notification(AComponent, Operation);
  if (Operation != vcl::opRemove || AComponent == nullptr) return;
  if (AComponent == FAudioSource) FAudioSource = nullptr;
  if (FCameraControl != nullptr && AComponent == FCameraControl) SetCameraControl(nullptr);
  if (AComponent == FormMultiView && FFullScreenMultiView != nullptr) {
    // The form is already being freed, so the pointers to it and to its multi view are cleared
    // before ChildFullScreen runs and could use them.
    FormMultiView = nullptr;
    FFullScreenMultiView = nullptr;
    FFullScreenShown = false;
    ChildFullScreen(false);
  }
  if (FViewers != nullptr)
    for (int32_t i = 0; i < FViewers->Count(); ++i) {
      TZNCamViewItem* it = FViewers->GetItem(i);
      // The same source may be shown by several items, so the loop goes on after a match.
      if (it->GetVideoSource() == AComponent) it->SetVideoSource(nullptr);
    }
}

void TZNCamMultiView::ForEachView(const std::function<void(TZNCamViewItem*, TZNCamView*)>& F) const {
  if (FViewers == nullptr) return;
  for (int32_t i = 0; i < FViewers->Count(); ++i) {
    TZNCamViewItem* it = FViewers->GetItem(i);
    if (it->GetViewer() != nullptr) F(it, it->GetViewer());
  }
}

// ---- Items ------------------------------------------------------------------------------------------

void TZNCamMultiView::HookAppendItem(TZNCamViewItem* Item) {
  // Called from the item's constructor. Builds the hidden view that belongs to the item, then
  // copies the item's own settings and those shared by the multi view into it. A setting added to
  // either must be passed on here too, or items added later will lack it.
  auto* v = new TZNCamView(this);
  v->SetSubComponent(true);
  v->SetVisible(false);
  v->IsMultiView = true;
  v->SetParent(this);
  // The item needs its view before its bounds are read below, as the GetActual methods convert
  // with that view.
  Item->SetViewer(v);
  v->LockUpdates();
  v->SetBounds(Item->GetActualLeft(), Item->GetActualTop(), Item->GetActualWidth(), Item->GetActualHeight());
  v->SetLanguage(FLanguage);
  BindItemPainter(v);
  v->SetTitle(Item->GetTitle());
  v->SetCaptionParts(Item->GetCaptionParts());
  v->SetShowCaption(Item->GetShowCaption());
  v->SetCaptionHeight(FCaptionHeight);
  v->SetShowCameraSearch(Item->GetShowCameraSearch());
  v->SetUseOptimalVideoResolution(Item->GetUseOptimalVideoResolution());
  v->SetViewMode(Item->GetViewMode());
  v->SetAllowEmptyGUID(FAllowEmptyGUID);
  v->SetGUIDFrom(Item->GetGUIDFrom());
  v->SetIndexFrom(Item->GetIndexFrom());
  v->SetFrameScaleQuality(Item->GetFrameScaleQuality());
  // The hooks reach the item directly: the new-frame hook runs on a source's thread and must not
  // search the collection, which the main thread may be changing.
  v->FOnMultiPaint = [this, Item](vcl::TObject*, vcl::TBitmap* Frame, vcl::TCanvas* Canvas, int32_t, int32_t,
                                  bool& CanDraw) { HookPaint(Item, Frame, Canvas, CanDraw); };
  v->FOnNewVideoFrame = [this, Item](vcl::TObject*) { HookNewVideoFrame(Item); };
  v->FOnMultiBeginVideoStream = [this, Item](vcl::TObject*) { HookBeginVideoStream(Item); };
  v->OnOwnerDraw = [this, Item](vcl::TObject*, bool FullRedraw) { HookDrawVideoViewer(Item, FullRedraw); };
  v->OnOwnerCameraSearch = [this, Item](vcl::TObject*) { HookDrawCameraSearch(Item); };
  v->FOnClearLastFrame = [](vcl::TObject*) {};
  v->FOnButtonAbortClick = [](vcl::TObject*) {};
  if (!IsLoading()) {
    v->SetColor(Item->GetColor() == vcl::clNone ? FViewerColor : Item->GetColor());
    v->SetCaptionColor(Item->GetCaptionColor() == vcl::clNone ? FCaptionColor : Item->GetCaptionColor());
  }
  v->SetFocusLineColor(FFocusLineColor);
  v->SetHoverLineColor(FHoverLineColor);
  v->SetSearchPanelColor(FSearchPanelColor);
  v->SetSearchPanelTextColor(FSearchPanelTextColor);
  v->SetIconStyle(FIconStyle);
  v->SetCamMoveMode(FCamMoveMode);
  v->SetRememberLastFrame(FRememberLastFrame);
  v->SetFont(GetFont());
  v->SetCaptionFont(FCaptionFont.get());
  v->SetWaitAnimationDelay(FWaitAnimationDelay);
  v->OnChangeFocus = [this, Item](vcl::TObject*) { HookChangeFocus(Item); };
  // The source is attached after all hooks are set, so its first frame already finds them.
  if (Item->GetVideoSource() != nullptr) v->SetVideoSource(Item->GetVideoSource());
  v->UnlockUpdates(true);
  Item->UpdateOriginalSize(false);
  RepaintControl();
  UpdateRedrawingTimer();
}

void TZNCamMultiView::HookModifyItem(TZNCamViewItem*) { RepaintControl(); }

void TZNCamMultiView::HookResizeItem(TZNCamViewItem*) {
  // Under an update lock no layout is done, and UnlockUpdates only repaints. Code that changes
  // sizes under a lock has to call ResizeViewers itself afterwards.
  if (!IsUpdateLocked()) ResizeViewers(-1);
}

void TZNCamMultiView::HookRemoveItem(TZNCamViewItem* Item) {
  // The redraw entry and the hover pointer are dropped even while the control is being destroyed,
  // as both would otherwise refer to a freed item.
  DeleteViewerFromRedraw(Item);
  if (MouseMoveVI == Item) MouseMoveVI = nullptr;
  if (Destroying()) return;
  const int32_t index = Item->GetIndex();
  if (index == FViewerIndex) {
    // The item is still counted at this point, so the index chosen here may need correcting. If
    // item 0 of three is removed and GetPrevViewer gives 2, the selection is set to 2 and then
    // lowered to 1, where that item will be once 0 is gone. When no other item is found, the
    // selection becomes -1.
    const int32_t prev = GetPrevViewer(index);
    if (prev == index || prev < 0) {
      FViewerIndex = -1;
      UpdateMainViewer();
    } else {
      SetViewerIndex(prev);
      if (prev > index) --FViewerIndex;
    }
  } else if (index < FViewerIndex) {
    --FViewerIndex;
  }
  // The departing item is left out of the layout, so the others can take over its space.
  ResizeViewers(index);
  UpdateRedrawingTimer();
  RepaintControl();
}

bool TZNCamMultiView::HasAssignedViewers() const {
  bool any = false;
  ForEachView([&](TZNCamViewItem* it, TZNCamView*) { any = any || it->GetVideoSource() != nullptr; });
  return any;
}

// ---- Layout --------------------------------------------------------------------------------------

void TZNCamMultiView::AdjustViewersPositions() {
  ForEachView([](TZNCamViewItem* it, TZNCamView*) { it->AdjustViewersPositions(); });
}

void TZNCamMultiView::UpdateOriginalSizes(bool Force) {
  ForEachView([Force](TZNCamViewItem* it, TZNCamView*) { it->UpdateOriginalSize(Force); });
}

// Places one aligned item in what is left of Area and takes its share off, so the collection order
// decides who gets which space. In a 320 x 240 area, a top item 60 high gets (0, 0, 320, 60), and
// a left item 80 wide after it gets (0, 60, 80, 240). A client item takes all the rest and leaves
// Area empty for those that follow.
void TZNCamMultiView::AlignViewer(TZNCamViewItem* Item, vcl::TRect& Area, vcl::TRect& R) {
  const int32_t w = Item->GetWidth(), h = Item->GetHeight();
  switch (Item->GetAlignVideoViewer()) {
    case znavvTop:
      R = vcl::Bounds(Area.Left, Area.Top, Area.Width(), h);
      Area.Top = R.Bottom;
      break;
    case znavvBottom:
      R = vcl::Bounds(Area.Left, Area.Bottom - h, Area.Width(), h);
      Area.Bottom = R.Top;
      break;
    case znavvLeft:
      R = vcl::Bounds(Area.Left, Area.Top, w, Area.Height());
      Area.Left = R.Right;
      break;
    case znavvRight:
      R = vcl::Bounds(Area.Right - w, Area.Top, w, Area.Height());
      Area.Right = R.Left;
      break;
    case znavvClient:
      R = Area;
      Area = {0, 0, 0, 0};
      break;
    case znavvNone:
      R = Item->GetBounds();
      break;
  }
}

// Lays out the items in one of three ways: scaled with the control, aligned to its edges, or moved
// by their anchors. ExceptIndex leaves out one item, and -1 leaves out none. Nothing happens
// before the control has a parent and a window handle, or while it is loading.
void TZNCamMultiView::ResizeViewers(int32_t ExceptIndex) {
  if (!HasParentWindow() || IsLoading() || FViewers == nullptr) return;
  const vcl::TRect ca = GetClientArea();
  const int32_t cw = ca.Width(), ch = ca.Height();
  vcl::TRect area = ca;
  for (int32_t i = 0; i < FViewers->Count(); ++i) {
    if (i == ExceptIndex) continue;
    TZNCamViewItem* it = FViewers->GetItem(i);
    const vcl::TRect O = it->FOriginalBounds;
    const vcl::TPoint P = it->FOriginalParentSize;
    vcl::TRect R;
    if (FScaleViewers) {
      // Growing from a reference width of 320 to a client width of 640 gives a factor of 2. A
      // reference size of zero counts as factor 1, which avoids dividing by it.
      const long double kx = P.X > 0 ? static_cast<long double>(cw) / P.X : 1.0L;
      const long double ky = P.Y > 0 ? static_cast<long double>(ch) / P.Y : 1.0L;
      R = ZNXScaleRect(O, kx, ky);
    } else if (it->GetAlignVideoViewer() != znavvNone) {
      AlignViewer(it, area, R);
    } else {
      R = it->GetBounds();
      const TZNXAnchors a = it->GetAnchors();
      if (P.X != cw) {
        const bool l = a.Contains(znxaLeft), r = a.Contains(znxaRight);
        if (l && r) {
          // Anchored on both sides, the item stretches. With a right edge of 300 at width 320, a
          // client width of 400 puts it at 380. The right edge is held at the left one or beyond,
          // so the width cannot turn negative.
          R.Right = std::max(O.Right + cw - P.X, R.Left);
        } else if (r) {
          const int32_t w = R.Width();
          // Anchored on the right only, the item keeps its width and its distance from the right
          // edge: a left edge of 200 at width 320 becomes 280 at width 400.
          R.Left = O.Left + cw - P.X;
          R.Right = R.Left + w;
        } else if (!l) {
          // Anchored on neither side, the item's centre keeps its relative place. An item from 100
          // to 200 at width 320 has its centre at 150; at width 640 the centre is 300, so the
          // item, 100 wide, runs from 250 to 350. The 2.0 halves the sum of both edges, and the
          // lower limit of 1 avoids a division by zero.
          R.Left = Nearest(static_cast<double>(O.Left + O.Right) * cw / (std::max(P.X, 1) * 2.0)) - it->GetWidth() / 2;
          R.Right = R.Left + it->GetWidth();
        }
      }
      if (P.Y != ch) {
        const bool t = a.Contains(znxaTop), b = a.Contains(znxaBottom);
        if (t && b) {
          R.Bottom = std::max(O.Bottom + ch - P.Y, R.Top);
        } else if (b) {
          const int32_t h = R.Height();
          R.Top = O.Top + ch - P.Y;
          R.Bottom = R.Top + h;
        } else if (!t) {
          R.Top = Nearest(static_cast<double>(O.Top + O.Bottom) * ch / (std::max(P.Y, 1) * 2.0)) - it->GetHeight() / 2;
          R.Bottom = R.Top + it->GetHeight();
        }
      }
    }
    // While the flag is set, SetBounds does not record new reference bounds, so the next layout
    // still measures from the same starting point.
    it->FAnchorMove = true;
    it->SetBounds(R);
    it->FAnchorMove = false;
  }
}

void TZNCamMultiView::Resize() {
  vcl::TCustomControl::Resize();
  if (HasParentWindow()) ResizeViewers(-1);
  TZNCamViewPainter* painter = GetCurrentPainter();
  if (FPainterData != nullptr && painter != nullptr && painter->IsFullWindowPainter())
    FPainterData->DoOnControlResize(GetClientWidth(), GetClientHeight(), FCanvas->Handle(), GetColor());
  RepaintControl();
}

// Works in screen coordinates. Starts from the client area, limits it to the screen's work area
// and the topmost parent's client area, then cuts away what other controls cover. An empty
// rectangle on the way ends the search early.
vcl::TRect TZNCamMultiView::GetVisibleRect() const {
  auto screenRect = [](const vcl::TControl* C) {
    const vcl::TPoint p = C->ClientToScreen({0, 0});
    return vcl::Bounds(p.X, p.Y, C->GetClientWidth(), C->GetClientHeight());
  };
  vcl::TRect r = screenRect(this);
  if (vcl::IsRectEmpty(r)) return r;
  if (vcl::Screen != nullptr) r = Intersection(r, vcl::Screen->GetWorkAreaRect());
  if (vcl::IsRectEmpty(r)) return r;
  const vcl::TControl* top = this;
  while (top->GetParent() != nullptr) top = top->GetParent();
  r = Intersection(r, screenRect(top));
  if (vcl::IsRectEmpty(r)) return r;
  // The controls that come after this one cut away what they cover.
  bool after = true;
  for (int i = 0; i < top->ComponentCount(); ++i)
    if (top->GetComponent(i) == this) after = false;
  // Walks the components depth first in the order their owners list them, which serves as the
  // stacking order. This control's own components are not visited.
  std::function<void(const vcl::TComponent*)> visit = [&](const vcl::TComponent* owner) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      vcl::TComponent* c = owner->GetComponent(i);
      if (c == this) {
        after = true;
        continue;
      }
      if (after) {
        auto* ctl = dynamic_cast<vcl::TControl*>(c);
        if (ctl != nullptr && ctl->IsShowing() && ctl->GetParent() != nullptr) {
          const vcl::TPoint p = ctl->GetParent()->ClientToScreen({ctl->GetLeft(), ctl->GetTop()});
          const vcl::TRect cr = vcl::Bounds(p.X, p.Y, ctl->GetWidth(), ctl->GetHeight());
          const vcl::TRect I = Intersection(cr, r);
          if (!vcl::IsRectEmpty(I)) {
            // The result has to stay a single rectangle, so an overlap can cut one side across and
            // one side down. With (0, 0, 320, 240) visible and (200, 150, 320, 240) covered, (0,
            // 0, 200, 150) remains, which is less than what can really be seen.
            if (I.Left > r.Left && I.Left < r.Right)
              r.Right = I.Left;
            else if (I.Right > r.Left && I.Right < r.Right)
              r.Left = I.Right;
            if (I.Top > r.Top && I.Top < r.Bottom)
              r.Bottom = I.Top;
            else if (I.Bottom > r.Top && I.Bottom < r.Bottom)
              r.Top = I.Bottom;
          }
        }
      }
      visit(c);
    }
  };
  visit(top);
  return r;
}

// ---- Update lock --------------------------------------------------------------------------------

void TZNCamMultiView::LockUpdates() {
  // Locks nest. Each call also locks every item view once more, so each needs its own
  // UnlockUpdates.
  ++FLockCounter;
  ForEachView([](TZNCamViewItem*, TZNCamView* v) { v->LockUpdates(); });
}

void TZNCamMultiView::UnlockUpdates(bool Repaint) {
  // An unlock without its lock would leave the multi view locked for good.
  if (FLockCounter == 0) return;
  --FLockCounter;
  // The views are released without repainting themselves, because the repaint of the whole control
  // below covers them.
  ForEachView([](TZNCamViewItem*, TZNCamView* v) { v->UnlockUpdates(false); });
  if (FLockCounter == 0 && Repaint) RepaintControl();
}

void TZNCamMultiView::RepaintControl() {
  if (IsUpdateLocked() || Destroying()) return;
  Invalidate();
}

// ---- Settings passed to the item views --------------------------------------------------------------

void TZNCamMultiView::DoSetViewerColor() {
  ForEachView([this](TZNCamViewItem* it, TZNCamView* v) {
    v->SetColor(it->GetColor() == vcl::clNone ? FViewerColor : it->GetColor());
  });
}

void TZNCamMultiView::DoSetCaptionColor() {
  ForEachView([this](TZNCamViewItem* it, TZNCamView* v) {
    // Only items without a caption colour of their own are touched; the others received theirs
    // from their own setter.
    if (it->GetCaptionColor() == vcl::clNone) v->SetCaptionColor(FCaptionColor);
  });
}

void TZNCamMultiView::CaptionFontChange() {
  ForEachView([this](TZNCamViewItem*, TZNCamView* v) { v->SetCaptionFont(FCaptionFont.get()); });
  RepaintControl();
}

void TZNCamMultiView::FontChanged() {
  vcl::TCustomControl::FontChanged();
  ForEachView([this](TZNCamViewItem*, TZNCamView* v) { v->SetFont(GetFont()); });
}

// The free notification moves from the old source to the new one, so that Notification can drop
// the pointer when the source is freed. Meters that take their sound from a receiver stay with it
// when they are bound again.
void TZNCamMultiView::SetAudioSource(TZNAudioSource* Value) {
  if (Value == FAudioSource) return;
  if (FAudioSource != nullptr) FAudioSource->RemoveFreeNotification(this);
  FAudioSource = Value;
  if (Value != nullptr) Value->FreeNotification(this);
  RebindAudioViewers();
}

void TZNCamMultiView::RebindAudioViewers() {
  if (FViewers == nullptr || Destroying()) return;
  for (int32_t i = 0; i < FViewers->Count(); ++i) FViewers->GetItem(i)->AssignAudioViewerProperties(this);
}

void TZNCamMultiView::SetAudioViewerStyle(TZNMicrophoneStyle Value) {
  if (Value == FAudioViewerStyle) return;
  FAudioViewerStyle = Value;
  // The style reaches the meters through AssignAudioViewerProperties, which binds their audio
  // again at the same time.
  RebindAudioViewers();
  RepaintControl();
}

// The setters below keep the value here and pass it to the views that exist now. Views created
// later read the stored value in HookAppendItem, so both places must know each setting.
void TZNCamMultiView::SetAllowEmptyGUID(bool Value) {
  if (Value == FAllowEmptyGUID) return;
  FAllowEmptyGUID = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetAllowEmptyGUID(Value); });
}

void TZNCamMultiView::SetCaptionColor(vcl::TColor Value) {
  if (Value == FCaptionColor) return;
  FCaptionColor = Value;
  DoSetCaptionColor();
  RepaintControl();
}

void TZNCamMultiView::SetCaptionHeight(int32_t Value) {
  if (Value == FCaptionHeight) return;
  FCaptionHeight = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetCaptionHeight(Value); });
  RepaintControl();
}

void TZNCamMultiView::SetFocusLineColor(vcl::TColor Value) {
  if (Value == FFocusLineColor) return;
  FFocusLineColor = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetFocusLineColor(Value); });
  RepaintControl();
}

void TZNCamMultiView::SetHoverLineColor(vcl::TColor Value) {
  if (Value == FHoverLineColor) return;
  FHoverLineColor = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetHoverLineColor(Value); });
  RepaintControl();
}

void TZNCamMultiView::SetCamMoveMode(TZNCamMoveMode Value) {
  if (Value == FCamMoveMode) return;
  FCamMoveMode = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetCamMoveMode(Value); });
}

void TZNCamMultiView::SetRememberLastFrame(bool Value) {
  if (Value == FRememberLastFrame) return;
  FRememberLastFrame = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetRememberLastFrame(Value); });
}

void TZNCamMultiView::SetViewerColor(vcl::TColor Value) {
  if (Value == FViewerColor) return;
  FViewerColor = Value;
  DoSetViewerColor();
  RepaintControl();
}

void TZNCamMultiView::SetLanguage(TZNXLanguage Value) {
  if (Value == FLanguage) return;
  FLanguage = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetLanguage(Value); });
  RepaintControl();
}

void TZNCamMultiView::SetSearchPanelColor(vcl::TColor Value) {
  if (Value == FSearchPanelColor) return;
  FSearchPanelColor = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetSearchPanelColor(Value); });
  RepaintControl();
}

void TZNCamMultiView::SetSearchPanelTextColor(vcl::TColor Value) {
  if (Value == FSearchPanelTextColor) return;
  FSearchPanelTextColor = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetSearchPanelTextColor(Value); });
  RepaintControl();
}

void TZNCamMultiView::SetWaitAnimationDelay(int32_t Value) {
  if (Value == FWaitAnimationDelay) return;
  FWaitAnimationDelay = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetWaitAnimationDelay(Value); });
}

void TZNCamMultiView::SetIconStyle(TZNXIconStyle Value) {
  if (Value == FIconStyle) return;
  FIconStyle = Value;
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->SetIconStyle(Value); });
  RepaintControl();
}

void TZNCamMultiView::SetRefreshRate(int32_t Value) {
  if (Value == FRefreshRate) return;
  FRefreshRate = Value;
  UpdateRedrawingTimer();
}

void TZNCamMultiView::SetScaleViewers(bool Value) {
  if (Value == FScaleViewers) return;
  FScaleViewers = Value;
  // The present layout becomes the reference before the mode takes effect, so scaling starts from
  // factor 1 and the items do not jump when it is switched on.
  UpdateOriginalSizes(false);
  ResizeViewers(-1);
}
