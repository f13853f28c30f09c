#pragma once
// Track bars and page controls.

#include <cstdint>
#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

enum TTrackBarOrientation : uint8_t { trHorizontal, trVertical };

// A slider for Position between Min and Max. The arrows and Home/End move it by one step or to an
// end, a click or a drag puts it under the pointer; each change runs OnChange.
class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* AOwner);
  int32_t GetMin() const { return FMin; }
  int32_t GetMax() const { return FMax; }
  int32_t GetPosition() const { return FPosition; }
  // Min above Max is refused (EInvalidOperation); Position is kept inside.
  void SetRange(int32_t AMin, int32_t AMax);
  void SetMin(int32_t Value) { SetRange(Value, FMax < Value ? Value : FMax); }
  void SetMax(int32_t Value) { SetRange(FMin > Value ? Value : FMin, Value); }
  void SetPosition(int32_t Value);
  TTrackBarOrientation GetOrientation() const { return FOrientation; }
  void SetOrientation(TTrackBarOrientation Value);
  TNotifyEvent OnChange;

  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  // The thumb's rectangle for the current position.
  TRect ThumbRect() const;
  // The position under a client point.
  int32_t PositionAt(int32_t X, int32_t Y) const;

 protected:
  void WMGetDlgCode(win::TMessage& Message) override;
  void PaintControl(TCanvas* Canvas) override;

 private:
  int32_t TrackLength() const;
  int32_t FMin = 0;
  int32_t FMax = 10;
  int32_t FPosition = 0;
  TTrackBarOrientation FOrientation = trHorizontal;
  bool FDragging = false;
};

class TPageControl;

// One page of a page control: a container shown while it is the active page.
class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  TPageControl* GetPageControl() const { return FPageControl; }
  // Moves the page into Value (nullptr: out of any).
  void SetPageControl(TPageControl* Value);
  int32_t GetPageIndex() const;
  bool GetTabVisible() const { return FTabVisible; }
  void SetTabVisible(bool Value);

 private:
  friend class TPageControl;
  TPageControl* FPageControl = nullptr;
  bool FTabVisible = true;
};

// Pages behind a row of tabs; a click on a tab (or Ctrl+Tab) shows its page.
class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;
  int32_t GetPageCount() const { return static_cast<int32_t>(FPages.size()); }
  TTabSheet* GetPage(int32_t Index) const;
  TTabSheet* GetActivePage() const { return FActivePage; }
  void SetActivePage(TTabSheet* Value);
  int32_t GetActivePageIndex() const;
  void SetActivePageIndex(int32_t Value);
  // The tab rectangles (client coordinates), one per page (empty for a hidden tab).
  TRect TabRect(int32_t Index) const;
  // The area the pages fill.
  TRect DisplayRect() const;
  TNotifyEvent OnChange;
  std::function<void(TObject* Sender, bool& AllowChange)> OnChanging;

  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 protected:
  void PaintControl(TCanvas* Canvas) override;
  void Resize() override;

 private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* Page);
  void RemovePage(TTabSheet* Page);
  void PlacePages();
  std::vector<TTabSheet*> FPages;
  TTabSheet* FActivePage = nullptr;
};

}  // namespace vcl
