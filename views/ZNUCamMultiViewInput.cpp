// TZNCamMultiView: selection and main viewers, the pan/tilt control link, focus, navigation, the
// optimal resolution of shared cameras, input forwarded to the item views, full screen and the
// copy of another multi view. Main thread.
#include <algorithm>
#include <cmath>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUCore.h"
#include "views/ZNUCamControl.h"
#include "views/ZNUCamMultiView.h"

namespace {

// Frame rates are doubles that may have been through a conversion, so a difference of up to
// 0.00001 counts as equal. Callers use this to avoid setting a source to the rate it already has.
bool SameRate(double A, double B) { return std::fabs(A - B) <= 0.00001; }

// Right and bottom edges are outside, so two items that share an edge never both claim a point:
// with one item at 0..100 and the next at 100..200, X = 100 belongs to the second.
bool InRect(const vcl::TRect& R, int32_t X, int32_t Y) {
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

bool NoModifiers(vcl::TShiftState Shift) {
  return !Shift.Contains(vcl::ssShift) && !Shift.Contains(vcl::ssAlt) && !Shift.Contains(vcl::ssCtrl);
}

}  // namespace

// ---- Selection -----------------------------------------------------------------------------------

void TZNCamMultiView::SetViewerIndex(int32_t Value) {
  // Out-of-range values are clamped, not refused: with 5 items, 9 selects item 4 and -3 selects
  // item 0. An empty list gives -1, the value for no selection. A main viewer mirrors the
  // selection and can't be selected itself, so such an index leaves everything as it was.
  const int32_t count = FViewers->Count();
  const int32_t I = count == 0 ? -1 : std::clamp(Value, 0, count - 1);
  if (I >= 0 && FViewers->GetItem(I)->GetMainViewer()) return;
  // The link is dropped from the sources before the selection moves and given to the new source at
  // the end. Otherwise the pan/tilt control would stay attached to the camera that was left.
  // Selecting the same index again still runs this relinking and refreshes the main viewers.
  ClearLinksToCameraControl();
  if (I != FViewerIndex) {
    if (FViewerIndex >= 0 && FViewerIndex < count) {
      TZNCamViewItem* old = FViewers->GetItem(FViewerIndex);
      // While selected, the source may have been sped up for a main viewer, so the item's own rate
      // is put back when the selection leaves it.
      TZNVideoSource* src = old->GetVideoSource();
      if (old->GetUseFramePerSec() && src != nullptr && !SameRate(src->GetFramePerSec(), old->GetFramePerSec()))
        src->SetFramePerSec(old->GetFramePerSec());
      if (old->GetViewer() != nullptr) old->GetViewer()->SetIsInFocus(false);
    }
    // The index is stored before the new view gets the focus. A focus change that arrives in
    // HookChangeFocus then finds its item already selected and refreshes the main viewers instead
    // of selecting again.
    FViewerIndex = I;
    if (I >= 0) {
      TZNCamViewItem* item = FViewers->GetItem(I);
      TZNVideoSource* src = item->GetVideoSource();
      if (item->GetUseFramePerSec() && src != nullptr) {
        // Main viewers will show this same source, so it has to run at the highest rate among
        // them. A source at 5 frames a second with a main viewer set to 25 is raised to 25, and a
        // main viewer set to 2 leaves it at 5.
        double f = src->GetFramePerSec();
        ForEachView([&](TZNCamViewItem* it, TZNCamView*) {
          if (it->GetMainViewer()) f = std::max(f, it->GetFramePerSec());
        });
        if (!SameRate(f, src->GetFramePerSec())) src->SetFramePerSec(f);
      }
      if (item->GetViewer() != nullptr) item->GetViewer()->SetIsInFocus(true);
    }
  }
  UpdateMainViewer();
  if (FCameraControl != nullptr && FViewerIndex >= 0)
    if (TZNVideoSource* src = FViewers->GetItem(FViewerIndex)->GetVideoSource()) src->SetCameraControl(FCameraControl);
}

void TZNCamMultiView::UpdateMainViewer() {
  if (Destroying()) return;
  // Main viewers have no camera of their own choosing: they take identity, index and source from
  // the selected item. With no selection they lose their source and their last picture is cleared,
  // so no stale image stays behind.
  TZNCamViewItem* sel = FViewerIndex >= 0 ? FViewers->GetItem(FViewerIndex) : nullptr;
  ForEachView([&](TZNCamViewItem* it, TZNCamView* v) {
    if (!it->GetMainViewer()) return;
    if (sel == nullptr) {
      it->SetVideoSource(nullptr);
      v->ClearLastFrame(true);
      return;
    }
    it->SetGUIDFrom(sel->GetGUIDFrom());
    it->SetIndexFrom(sel->GetIndexFrom());
    it->SetVideoSource(sel->GetVideoSource());
    // Copying the selected view's last frame gives the main viewer a picture at once, without
    // waiting for the next frame. If the selected view shows no video, the picture of the previous
    // camera must go.
    if (sel->GetViewer() != nullptr && sel->GetViewer()->IsVideoPresent())
      v->AssignLastFrame(sel->GetViewer());
    else
      v->ClearLastFrame(true);
  });
}

void TZNCamMultiView::ClearLinksToCameraControl() {
  // Goes over the sources of all items rather than just the selected one, since main viewers and
  // other items can share a source.
  ForEachView([](TZNCamViewItem* it, TZNCamView*) {
    if (TZNVideoSource* src = it->GetVideoSource()) src->SetCameraControl(nullptr);
  });
}

void TZNCamMultiView::SetCameraControl(TZNCamControl* Value) {
  if (Value == FCameraControl) return;
  // The old control's notification and links are removed while FCameraControl still points to it.
  // The new control is then watched for destruction and linked to the selected item's source.
  // Passing null just unlinks.
  if (FCameraControl != nullptr) {
    FCameraControl->RemoveFreeNotification(this);
    ClearLinksToCameraControl();
  }
  FCameraControl = Value;
  if (Value != nullptr) Value->FreeNotification(this);
  if (Value != nullptr && FViewerIndex >= 0)
    if (TZNVideoSource* src = FViewers->GetItem(FViewerIndex)->GetVideoSource()) src->SetCameraControl(Value);
}

void TZNCamMultiView::HookChangeFocus(TZNCamViewItem* Item) {
  TZNCamView* v = Item->GetViewer();
  // Only gaining the focus matters here; a view that has lost it changes nothing.
  if (v == nullptr || !v->GetIsInFocus()) return;
  // A main viewer never keeps the focus. It hands it back to the selected item's view, so the
  // focus mark stays on the camera that the pan/tilt control and the arrow keys work with.
  if (Item->GetMainViewer()) {
    v->SetIsInFocus(false);
    if (FViewerIndex >= 0) {
      TZNCamViewItem* sel = FViewers->GetItem(FViewerIndex);
      if (!sel->GetMainViewer() && sel->GetViewer() != nullptr) sel->GetViewer()->SetIsInFocus(true);
    }
    return;
  }
  const int32_t idx = Item->GetIndex();
  if (idx < 0) return;
  // SetViewerIndex sets the index before it gives the focus, so that path ends here with a refresh
  // of the main viewers. A focus gained in another way, such as a click, goes through the full
  // selection. OnSelectViewer is raised in both cases.
  if (idx == FViewerIndex)
    UpdateMainViewer();
  else
    SetViewerIndex(idx);
  if (OnSelectViewer) OnSelectViewer(this, v, idx);
}

TZNCamViewItem* TZNCamMultiView::GetActiveViewer() const {
  // The active viewer is found by its focus flag, not by FViewerIndex, and the first match wins.
  // Null means no view has the focus.
  TZNCamViewItem* found = nullptr;
  ForEachView([&](TZNCamViewItem* it, TZNCamView* v) {
    if (found == nullptr && v->GetIsInFocus()) found = it;
  });
  return found;
}

void TZNCamMultiView::SetActiveViewer(TZNCamViewItem* Item) {
  // Sets the flag on each view, so the others lose the focus in the same pass; null takes it from
  // all of them.
  ForEachView([Item](TZNCamViewItem* it, TZNCamView* v) { v->SetIsInFocus(it == Item); });
}

TZNCamViewItem* TZNCamMultiView::GetViewerAt(int32_t X, int32_t Y) const {
  // Searches from the end because later items are painted over earlier ones: where two overlap,
  // the one the user sees gets the mouse.
  for (int32_t i = FViewers->Count() - 1; i >= 0; --i) {
    TZNCamViewItem* it = FViewers->GetItem(i);
    if (InRect(it->GetBounds(), X, Y)) return it;
  }
  return nullptr;
}

int32_t TZNCamMultiView::GetFirstViewer() const {
  for (int32_t i = 0; i < FViewers->Count(); ++i)
    if (!FViewers->GetItem(i)->GetMainViewer()) return i;
  return -1;
}

int32_t TZNCamMultiView::GetLastViewer() const {
  for (int32_t i = FViewers->Count() - 1; i >= 0; --i)
    if (!FViewers->GetItem(i)->GetMainViewer()) return i;
  return -1;
}

int32_t TZNCamMultiView::GetNextViewer(int32_t Index) const {
  // Skips main viewers and wraps around. With a main viewer at 0 and cameras at 1 and 2, the next
  // after 2 is 1. An index of -1 starts at the first camera, and the result is -1 when there are
  // no cameras.
  if (Index >= 0)
    for (int32_t i = Index + 1; i < FViewers->Count(); ++i)
      if (!FViewers->GetItem(i)->GetMainViewer()) return i;
  return GetFirstViewer();
}

int32_t TZNCamMultiView::GetPrevViewer(int32_t Index) const {
  if (Index >= 0)
    for (int32_t i = std::min(Index, FViewers->Count()) - 1; i >= 0; --i)
      if (!FViewers->GetItem(i)->GetMainViewer()) return i;
  return GetLastViewer();
}

void TZNCamMultiView::HookBeginVideoStream(TZNCamViewItem* Item) {
  TZNCamView* v = Item->GetViewer();
  if (v == nullptr || !v->GetUseOptimalVideoResolution()) return;
  TZNCamera* cam = v->GetCamera();
  if (cam == nullptr) return;
  vcl::TRect fr = v->GetFrameRect();
  // Several views can show one camera, which has a single resolution, so the largest width and the
  // largest height are taken separately. Views of 640x360 and 400x480 ask for 640x480, enough for
  // both.
  int32_t w = fr.Width(), h = fr.Height();
  ForEachView([&](TZNCamViewItem*, TZNCamView* other) {
    if (other == v || other->GetCamera() != cam) return;
    const vcl::TRect o = other->GetFrameRect();
    w = std::max(w, o.Width());
    h = std::max(h, o.Height());
  });
  const TZNVideoResolution r = cam->GetOptimalVideoResolution(w, h);
  // Set only when it differs, so a stream that begins at the right resolution is left alone.
  if (r != cam->GetVideoResolution()) cam->SetVideoResolution(r);
}

// ---- Mouse and keys ------------------------------------------------------------------------------

vcl::TRect TZNCamMultiView::GetFullScreenButtonRect() const {
  // The left edge lies 40 units from the right and the button is 30 wide, which leaves a margin of
  // 10. At 96 DPI, a client area 800 wide starting at 0,0 gives 760..790 by 10..40. Painting and
  // hit testing share this rectangle.
  const vcl::TRect ca = GetClientArea();
  return vcl::Bounds(ca.Right - ZNConvertFrom96DPI(40, this), ca.Top + ZNConvertFrom96DPI(10, this),
                     ZNConvertFrom96DPI(30, this), ZNConvertFrom96DPI(30, this));
}

void TZNCamMultiView::MouseMove(vcl::TShiftState Shift, int32_t X, int32_t Y) {
  vcl::TCustomControl::MouseMove(Shift, X, Y);
  bool repaint = false;
  if (FAllowFullScreen && !FFullScreenButtonVisible) {
    FFullScreenButtonVisible = true;
    // The timer starts only when the button appears. Later moves just renew FSLastTime, which
    // TimerFullScreenIcon checks on its ticks.
    if (FSTimer != nullptr) {
      FSTimer->SetInterval(1000);
      FSTimer->SetEnabled(true);
    }
    repaint = true;
  }
  FSLastTime = ZNXGetTickCount();
  const bool hot = FFullScreenButtonVisible && InRect(GetFullScreenButtonRect(), X, Y);
  if (hot != FFSBtnHot) {
    FFSBtnHot = hot;
    repaint = true;
  }
  // The button lies over the items, so while the mouse is on it the view below gets no mouse
  // moves.
  if (!hot) {
    TZNCamViewItem* vi = GetViewerAt(X, Y);
    // The item views are not windows that the system tracks, so entering and leaving are worked
    // out here by comparing with the item of the last move. The old view is told before the new
    // one.
    if (vi != MouseMoveVI) {
      repaint = true;
      win::TMessage m{};
      if (MouseMoveVI != nullptr && MouseMoveVI->GetViewer() != nullptr) MouseMoveVI->GetViewer()->CMMouseLeave(m);
      MouseMoveVI = vi;
      if (vi != nullptr && vi->GetViewer() != nullptr) vi->GetViewer()->CMMouseEnter(m);
    }
    if (vi != nullptr && vi->GetViewer() != nullptr) {
      TZNCamView* v = vi->GetViewer();
      v->LockUpdates();
      // The view expects coordinates from its own corner: X = 500 over an item whose left edge is
      // 400 becomes 100. Updates stay locked meanwhile, and the multi view repaints once at the
      // end if needed.
      v->MouseMove(Shift, X - vi->GetActualLeft(), Y - vi->GetActualTop());
      v->UnlockUpdates(false);
      // The hidden view's pan/tilt cursor is the multi view's.
      SetCursor(v->GetCursor());
    }
  }
  if (repaint) Repaint();
}

void TZNCamMultiView::MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) {
  vcl::TCustomControl::MouseDown(Button, Shift, X, Y);
  // The button is tested first, so a press on it neither selects nor reaches the view below it.
  if (FFullScreenButtonVisible && InRect(GetFullScreenButtonRect(), X, Y)) {
    DownButtonFullScreen();
    return;
  }
  ClickViewer(X, Y, [&](TZNCamView* V, int32_t VX, int32_t VY) { V->MouseDown(Button, Shift, VX, VY); });
}

void TZNCamMultiView::ClickViewer(int32_t X, int32_t Y,
                                  const std::function<void(TZNCamView*, int32_t, int32_t)>& Forward) {
  // The lock counter is raised while the focus moves, and the change shows in the one Repaint at
  // the end. The previously active view is read before SetActiveViewer, since that comparison
  // decides whether a repaint is needed.
  ++FLockCounter;
  if (CanFocus() && !Focused()) SetFocus();
  TZNCamViewItem* old = GetActiveViewer();
  TZNCamViewItem* vi = GetViewerAt(X, Y);
  if (vi != nullptr && vi != old) SetActiveViewer(vi);
  --FLockCounter;
  if (vi != nullptr && vi->GetViewer() != nullptr) {
    TZNCamView* v = vi->GetViewer();
    v->LockUpdates();
    Forward(v, X - vi->GetActualLeft(), Y - vi->GetActualTop());
    v->UnlockUpdates(false);
  }
  if (vi != nullptr && vi != old) Repaint();
}

void TZNCamMultiView::MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) {
  vcl::TCustomControl::MouseUp(Button, Shift, X, Y);
  ClickViewer(X, Y, [&](TZNCamView* V, int32_t VX, int32_t VY) { V->MouseUp(Button, Shift, VX, VY); });
}

void TZNCamMultiView::CMMouseLeave(win::TMessage& Message) {
  if (!Designing()) {
    if (MouseMoveVI != nullptr && MouseMoveVI->GetViewer() != nullptr) {
      TZNCamView* v = MouseMoveVI->GetViewer();
      win::TMessage m{};
      v->LockUpdates();
      v->CMMouseLeave(m);
      v->UnlockUpdates(false);
    }
    // Forgetting the item makes the next move over the same view count as a new entry.
    MouseMoveVI = nullptr;
    RepaintControl();
  }
  vcl::TCustomControl::CMMouseLeave(Message);
}

void TZNCamMultiView::KeyDown(uint16_t& Key, vcl::TShiftState Shift) {
  vcl::TCustomControl::KeyDown(Key, Shift);
  // A handler run by the inherited call may have set the key to 0, which means it is used up.
  if (Key == 0) return;
  if (NoModifiers(Shift)) {
    int32_t index = -1;
    switch (Key) {
      case 27:
        // Holds just for the full-screen copy: it has the form but no copy of its own. The
        // original has both while full screen is shown, so the key doesn't close the form from
        // there.
        if (FormMultiView != nullptr && FFullScreenMultiView == nullptr) {
          FormMultiView->Close();
          return;
        }
        break;
      case 35: index = GetLastViewer(); break;
      case 36: index = GetFirstViewer(); break;
      case 37:
      case 38: index = GetPrevViewer(FViewerIndex); break;
      case 39:
      case 40: index = GetNextViewer(FViewerIndex); break;
      default: break;
    }
    // A navigation key that finds a camera ends here and isn't passed on. With no camera to go to,
    // or with a modifier held, the key goes to the active view instead.
    if (index >= 0) {
      SetViewerIndex(index);
      RepaintControl();
      return;
    }
  }
  if (TZNCamViewItem* a = GetActiveViewer(); a != nullptr && a->GetViewer() != nullptr) a->GetViewer()->KeyDown(Key, Shift);
}

void TZNCamMultiView::KeyUp(uint16_t& Key, vcl::TShiftState Shift) {
  vcl::TCustomControl::KeyUp(Key, Shift);
  if (TZNCamViewItem* a = GetActiveViewer(); a != nullptr && a->GetViewer() != nullptr) a->GetViewer()->KeyUp(Key, Shift);
}

// Without this answer a dialog would use the arrow keys to move between controls, and KeyDown
// would not see them.
void TZNCamMultiView::WMGetDlgCode(win::TMessage& Message) { Message.Result = vcl::DLGC_WANTARROWS; }

// ---- Full screen -----------------------------------------------------------------------------------

void TZNCamMultiView::TimerFullScreenIcon() {
  // With a tick each second, the button goes between 3 and 4 seconds after the last mouse move.
  // The timer then stays off until MouseMove shows the button again.
  if (ZNXGetTickCount() - FSLastTime < 3000) return;
  if (FSTimer != nullptr) FSTimer->SetEnabled(false);
  FFullScreenButtonVisible = false;
  Repaint();
}

void TZNCamMultiView::ChildFullScreen(bool Value) {
  ForEachView([Value](TZNCamViewItem*, TZNCamView* v) { v->ModifyFullScreen(Value); });
  FFullScreen = Value;
  RepaintControl();
}

void TZNCamMultiView::SetFullScreen(bool Value) {
  if (Value == FFullScreen) return;
  // The button's action works as a toggle, so it both opens and closes; FFullScreen itself is
  // changed by ChildFullScreen on the way.
  DownButtonFullScreen();
  RepaintControl();
}

void TZNCamMultiView::DownButtonFullScreen() {
  // An existing form means full screen is on. The copy holds the same form pointer, so its own
  // button closes the form through this branch too.
  if (FormMultiView != nullptr) {
    FormMultiView->Close();
    return;
  }
  vcl::TCustomForm* parentForm = vcl::GetParentForm(this);
  auto* form = new vcl::TForm(parentForm);
  FormMultiView = form;
  if (parentForm != nullptr)
    form->SetBounds(parentForm->GetLeft(), parentForm->GetTop(), parentForm->GetWidth(), parentForm->GetHeight());
  // The form can be destroyed from outside, and FormMultiView must not outlive it.
  FreeNotification(form);
  ChildFullScreen(true);
  // From here on the source threads' frames are dropped by HookNewVideoFrame for this view. Once
  // FFullScreenMultiView is set, the redraw hooks stop as well, leaving the drawing to the copy.
  FFullScreenShown = true;
  form->SetPosition(vcl::poDesigned);
  form->SetBorderStyle(vcl::bsNone);
  if (vcl::Screen != nullptr) form->SetBoundsRect(vcl::Screen->GetMonitorRect(0));
  form->OnClose = [this](vcl::TObject* Sender, vcl::TCloseAction& Action) { HookMultiViewClose(Sender, Action); };
  // The form owns the copy, so freeing the form on close frees the copy with it.
  auto* copy = new TZNCamMultiView(form);
  FFullScreenMultiView = copy;
  copy->LockUpdates();
  copy->FFullScreen = false;
  copy->SetParent(form);
  copy->SetBounds(0, 0, GetWidth(), GetHeight());
  copy->SetRenderMode(FRenderMode);
  copy->Assign(this);
  copy->SetAlign(vcl::alClient);
  // Has to follow Assign: frames are paired by index, and before Assign the copy has no matching
  // items. The copy thus opens with the current pictures instead of empty views.
  copy->AssignLastFrame(this);
  copy->FormMultiView = form;
  if (OnFullScreen) OnFullScreen(this, true);
  copy->UnlockUpdates(false);
  form->Show();
  if (copy->CanFocus()) copy->SetFocus();
  if (copy->FViewerIndex >= 0)
    if (TZNCamView* v = copy->FViewers->GetItem(copy->FViewerIndex)->GetViewer()) v->SetIsInFocus(true);
  copy->RepaintControl();
}

void TZNCamMultiView::HookMultiViewClose(vcl::TObject*, vcl::TCloseAction& Action) {
  TZNCamMultiView* copy = FFullScreenMultiView;
  if (copy != nullptr) {
    // Pictures and selection come back before the copy lets go of its sources, so this view
    // resumes where the copy stopped. The copy is still alive here; the form is freed after the
    // handler, through caFree.
    AssignLastFrame(copy);
    SetViewerIndex(copy->FViewerIndex);
    copy->ClearVideoSource();
    copy->SetAudioSource(nullptr);
    copy->FormMultiView = nullptr;
  }
  Action = vcl::caFree;
  if (FormMultiView != nullptr) RemoveFreeNotification(FormMultiView);
  FormMultiView = nullptr;
  // Lets new frames reach this view again.
  FFullScreenShown = false;
  ChildFullScreen(false);
  FFullScreenMultiView = nullptr;
  if (OnFullScreen) OnFullScreen(this, false);
  RepaintControl();
}

void TZNCamMultiView::AssignLastFrame(TZNCamMultiView* Source) {
  // Items are matched by position, so lists of different length are not copied at all.
  if (Source == nullptr || Source->FViewers->Count() != FViewers->Count()) return;
  for (int32_t i = 0; i < FViewers->Count(); ++i) {
    TZNCamView* mine = FViewers->GetItem(i)->GetViewer();
    TZNCamView* theirs = Source->FViewers->GetItem(i)->GetViewer();
    if (mine != nullptr && theirs != nullptr) mine->AssignLastFrame(theirs);
  }
}

void TZNCamMultiView::ClearVideoSource() {
  ForEachView([](TZNCamViewItem* it, TZNCamView*) { it->SetVideoSource(nullptr); });
}

// ---- Copy ------------------------------------------------------------------------------------------

void TZNCamMultiView::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCamMultiView*>(Source);
  if (s == nullptr) {
    vcl::TCustomControl::Assign(Source);
    return;
  }
  SetCursor(s->GetCursor());
  SetHint(s->GetHint());
  SetShowHint(s->GetShowHint());
  SetAudioSource(s->FAudioSource);
  SetAudioViewerStyle(s->FAudioViewerStyle);
  SetAllowEmptyGUID(s->FAllowEmptyGUID);
  SetCaptionColor(s->FCaptionColor);
  SetCaptionHeight(s->FCaptionHeight);
  SetFocusLineColor(s->FFocusLineColor);
  SetHoverLineColor(s->FHoverLineColor);
  SetCameraControl(s->FCameraControl);
  SetCamMoveMode(s->FCamMoveMode);
  SetRememberLastFrame(s->FRememberLastFrame);
  SetWindowDragMode(s->FWindowDragMode);
  SetViewerColor(s->FViewerColor);
  SetLanguage(s->FLanguage);
  SetSearchPanelColor(s->FSearchPanelColor);
  SetSearchPanelTextColor(s->FSearchPanelTextColor);
  SetIconStyle(s->FIconStyle);
  SetWaitAnimationDelay(s->FWaitAnimationDelay);
  SetCaptionFont(s->FCaptionFont.get());
  SetFont(s->GetFont());
  SetParentFont(s->GetParentFont());
  SetColor(s->GetColor());
  OnKeyPress = s->OnKeyPress;
  OnSelectViewer = s->OnSelectViewer;
  OnViewerPaint = s->OnViewerPaint;
  OnClick = s->OnClick;
  OnDblClick = s->OnDblClick;
  OnEnter = s->OnEnter;
  OnExit = s->OnExit;
  OnKeyDown = s->OnKeyDown;
  OnKeyUp = s->OnKeyUp;
  OnMouseDown = s->OnMouseDown;
  OnMouseMove = s->OnMouseMove;
  OnMouseUp = s->OnMouseUp;
  OnFullScreen = s->OnFullScreen;
  // The items come after the general settings. The index is then written directly, without the
  // focus, rate and link changes of SetViewerIndex, and becomes -1 if it has no item here.
  SetViewers(s->FViewers.get());
  FViewerIndex = s->FViewerIndex < FViewers->Count() ? s->FViewerIndex : -1;
  SetScaleViewers(s->FScaleViewers);
  SetAllowFullScreen(s->FAllowFullScreen);
  SetRefreshRate(s->FRefreshRate);
}
