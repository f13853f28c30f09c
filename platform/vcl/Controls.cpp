#include "platform/vcl/Controls.h"

#include <algorithm>

namespace vcl {

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>()) {
  FFont->OnChange = [this](TObject*) { FontChanged(); };
}

TControl::~TControl() {
  if (FParent != nullptr) FParent->RemoveControl(this);
  FFont->OnChange = nullptr;
}

void TControl::SetParent(TWinControl* Value) {
  if (Value == FParent) return;
  for (TWinControl* p = Value; p != nullptr; p = p->FParent)
    if (p == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent != nullptr) FParent->RemoveControl(this);
  if (Value != nullptr) Value->InsertControl(this);
  ParentFontChanged();
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  FLeft = ALeft;
  FTop = ATop;
  FWidth = std::max(AWidth, 0);
  FHeight = std::max(AHeight, 0);
}

void TControl::SetFont(TFont* Value) {
  if (Value != nullptr) FFont->Assign(Value);
}

void TControl::SetParentFont(bool Value) {
  if (Value == FParentFont) return;
  FParentFont = Value;
  ParentFontChanged();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::ParentFontChanged() {
  if (!FParentFont || FParent == nullptr) return;
  FTakingParentFont = true;
  try {
    FFont->Assign(FParent->GetFont());
  } catch (...) {
    FTakingParentFont = false;
    throw;
  }
  FTakingParentFont = false;
}

void TControl::FontChanged() {
  if (!FTakingParentFont) FParentFont = false;
}

// ---------------------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  while (!FControls.empty()) delete FControls.back();
}

void TWinControl::SetParent(TWinControl* Value) {
  for (TWinControl* p = Value; p != nullptr; p = p->GetParent())
    if (p == this) throw EInvalidOperation("A control cannot have itself as its parent");
  const int32_t order = GetParent() != nullptr ? GetTabOrder() : FPendingTabOrder;
  TControl::SetParent(Value);
  if (Value == nullptr) {
    FPendingTabOrder = order;
  } else if (FPendingTabOrder >= 0) {
    const int32_t pending = FPendingTabOrder;
    FPendingTabOrder = -1;
    SetTabOrder(pending);
  }
}

TControl* TWinControl::GetControl(int32_t Index) const {
  if (Index < 0 || Index >= GetControlCount()) TList::Error("List index out of bounds (%d)", Index);
  return FControls[static_cast<size_t>(Index)];
}

int32_t TWinControl::GetTabOrder() const {
  const TWinControl* parent = GetParent();
  if (parent == nullptr) return FPendingTabOrder;
  const auto& list = parent->FTabList;
  const auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

void TWinControl::SetTabOrder(int32_t Value) {
  TWinControl* parent = GetParent();
  if (parent == nullptr) {
    FPendingTabOrder = Value;
    return;
  }
  auto& list = parent->FTabList;
  const auto it = std::find(list.begin(), list.end(), this);
  if (it == list.end()) return;
  list.erase(it);
  const int32_t count = static_cast<int32_t>(list.size());
  const int32_t place = Value < 0 || Value > count ? count : Value;
  list.insert(list.begin() + place, this);
}

void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (TControl* c : FControls) c->ParentFontChanged();
}

void TWinControl::InsertControl(TControl* AControl) {
  FControls.push_back(AControl);
  AControl->FParent = this;
  if (auto* w = dynamic_cast<TWinControl*>(AControl)) FTabList.push_back(w);
}

void TWinControl::RemoveControl(TControl* AControl) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
  FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), AControl), FTabList.end());
  AControl->FParent = nullptr;
}

}  // namespace vcl
