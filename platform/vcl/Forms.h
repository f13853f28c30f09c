#pragma once
// The application object (the main thread's loop), forms and the screen.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Strings.h"

namespace vcl {

// The loop that the main thread runs. Everything handed to the main thread (Synchronize and
// Queue calls, messages to hidden windows, timers) runs when it is serviced. Its methods are
// for the main thread; ProcessMessages does nothing elsewhere.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Runs what is pending now: Synchronize and Queue calls, sent and posted messages, due timers.
  // Does not block.
  void ProcessMessages();
  // Waits until something is pending (or the main thread is woken), then runs it.
  void HandleMessage();
  // Services the loop until Terminate is called.
  void Run();
  // Asks Run to end; may be called from any thread. Terminated stays set.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // Reports an exception that escaped a handler of the loop: to OnException when set, otherwise
  // its message goes to the standard error stream. The loop goes on.
  void HandleException(std::exception_ptr E);
  std::function<void(TObject* Sender, const std::exception& E)> OnException;

 private:
  std::atomic<bool> FTerminated{false};
};

// The application, from library load to unload.
extern TApplication* Application;

// ---- Forms ----

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
// Where a form is placed when it shows.
enum TPosition : uint8_t {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter, poMainFormCenter,
  poOwnerFormCenter
};

// A top-level window. Without a window system its frame takes no room: the client area is the
// whole form. Its caption is the window's title.
class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* AOwner);

  int32_t GetClientWidth() const { return GetWidth(); }
  int32_t GetClientHeight() const { return GetHeight(); }
  void SetClientWidth(int32_t Value) { SetWidth(Value); }
  void SetClientHeight(int32_t Value) { SetHeight(Value); }
  TFormBorderStyle GetBorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value) { FBorderStyle = Value; }
  TPosition GetPosition() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }

  // Set while the form shows modally; a value other than mrNone closes it.
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  bool IsModal() const { return FModal; }

  // Shows the form modally and returns how it was closed. With a modal hook set (see
  // SetModalHook), the form goes to the hook, which acts as the user: it may fill in the controls
  // and click a button; the form closes when the hook returns, and a form that no button closed
  // counts as cancelled (mrCancel). Without a hook, ShowModal runs the modal loop: it services the
  // main thread until a handler or a queued call sets ModalResult, or the application terminates
  // (mrCancel). Main thread only; EInvalidOperation elsewhere and for a form that already shows
  // modally.
  virtual TModalResult ShowModal();

 private:
  TFormBorderStyle FBorderStyle = bsSizeable;
  TPosition FPosition = poDefaultPosOnly;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

// What stands in for the user of modal forms: it gets every form that ShowModal shows, on the
// main thread, and returns when the user would have closed it.
using TModalHook = std::function<void(TCustomForm* Form)>;
// Sets the process-wide hook (empty: none) and returns the one it replaces.
TModalHook SetModalHook(TModalHook Hook);

// The top-level form a control sits on (the control itself when it is a form without a parent):
// the top of its chain of parents when that is a form, else nullptr.
TCustomForm* GetParentForm(TControl* Control);

// ---- The screen ----

class TScreen {
 public:
  TScreen();
  ~TScreen();
  TScreen(const TScreen&) = delete;
  TScreen& operator=(const TScreen&) = delete;

  // The family names of the installed fonts, sorted (read from the system when first asked for).
  // Main thread.
  TStrings* GetFonts();
  // The form that shows modally on top (the last one ShowModal opened); null when none does.
  // Main thread.
  TCustomForm* GetActiveForm() const { return FModalForms.empty() ? nullptr : FModalForms.back(); }

 private:
  friend class TCustomForm;
  std::vector<TCustomForm*> FModalForms;
  std::once_flag FFontsRead;
  std::unique_ptr<TStringList> FFonts;
};

extern TScreen* Screen;

}  // namespace vcl
