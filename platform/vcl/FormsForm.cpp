// Forms, the modal hook and the screen.

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/gdi/Text.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"

namespace vcl {

namespace {

std::mutex gModalHookLock;
TModalHook gModalHook;

TModalHook CurrentModalHook() {
  std::lock_guard<std::mutex> lock(gModalHookLock);
  return gModalHook;
}

TScreen gScreen;

}  // namespace

TScreen* Screen = &gScreen;

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) { SetVisible(false); }

TModalResult TCustomForm::ShowModal() {
  if (!IsMainThread()) throw EInvalidOperation("A form can be shown modally only from the main thread");
  if (FModal) throw EInvalidOperation("Cannot make a visible window modal");
  FModalResult = mrNone;
  FModal = true;
  SetVisible(true);
  Screen->FModalForms.push_back(this);
  const auto close = [this] {
    auto& forms = Screen->FModalForms;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    SetVisible(false);
    FModal = false;
  };
  if (TModalHook hook = CurrentModalHook()) {
    try {
      hook(this);
    } catch (...) {
      close();
      throw;
    }
  } else {
    // The modal loop: the main thread is serviced until a handler or a queued call sets the
    // result, or the application ends.
    try {
      ServiceMainThreadUntil(
          [this] { return FModalResult != mrNone || (Application != nullptr && Application->Terminated()); },
          win::INFINITE);
    } catch (...) {
      close();
      throw;
    }
  }
  close();
  if (FModalResult == mrNone) FModalResult = mrCancel;
  return FModalResult;
}

TModalHook SetModalHook(TModalHook Hook) {
  std::lock_guard<std::mutex> lock(gModalHookLock);
  return std::exchange(gModalHook, std::move(Hook));
}

TCustomForm* GetParentForm(TControl* Control) {
  if (Control == nullptr) return nullptr;
  TControl* top = Control;
  while (top->GetParent() != nullptr) top = top->GetParent();
  return dynamic_cast<TCustomForm*>(top);
}

TScreen::TScreen() = default;
TScreen::~TScreen() = default;

TStrings* TScreen::GetFonts() {
  std::call_once(FFontsRead, [this] {
    auto fonts = std::make_unique<TStringList>();
    try {
      for (const std::string& family : gdi::FontFamilies()) fonts->Add(family);
    } catch (const std::exception&) {
      // No font configuration: the list stays empty.
    }
    fonts->SetSorted(true);
    FFonts = std::move(fonts);
  });
  return FFonts.get();
}

}  // namespace vcl
