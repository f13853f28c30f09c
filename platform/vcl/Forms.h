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

  // A message box: Text with Caption and the buttons that Flags names (MB_OK, MB_OKCANCEL,
  // MB_YESNO, MB_YESNOCANCEL, MB_RETRYCANCEL; MB_DEFBUTTON2/3 picks the default). It shows as a
  // modal form (so a modal hook acts as its user); returns the pressed button's id (IDOK, ...), the
  // cancel id when closed otherwise. Headless without a modal hook nobody can answer: the text goes
  // to the standard error stream and the default button's id is returned. Main thread only.
  int32_t MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags = 0);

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

// MessageBox flags and answers.
inline constexpr uint32_t MB_OK = 0x0000;
inline constexpr uint32_t MB_OKCANCEL = 0x0001;
inline constexpr uint32_t MB_YESNOCANCEL = 0x0003;
inline constexpr uint32_t MB_YESNO = 0x0004;
inline constexpr uint32_t MB_RETRYCANCEL = 0x0005;
inline constexpr uint32_t MB_ICONERROR = 0x0010;
inline constexpr uint32_t MB_ICONQUESTION = 0x0020;
inline constexpr uint32_t MB_ICONWARNING = 0x0030;
inline constexpr uint32_t MB_ICONINFORMATION = 0x0040;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x0100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x0200;
inline constexpr int32_t IDOK = 1;
inline constexpr int32_t IDCANCEL = 2;
inline constexpr int32_t IDRETRY = 4;
inline constexpr int32_t IDYES = 6;
inline constexpr int32_t IDNO = 7;

class TWindowBackend;
struct TWindow;

// What OnClose does with the form.
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

// A top-level window. Its frame is the window system's: the client area is the whole form. Its
// caption is the window's title. The form owns the surface its controls paint into and, while it
// shows, a window of the window system that presents that surface.
class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;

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

  // Shows the form without waiting (its window appears) and hides it.
  void Show();
  void Hide();
  void SetVisible(bool Value) override;
  // Asks OnCloseQuery, then OnClose: a modal form ends with mrCancel unless a result is set, a
  // form that is not modal hides (caHide) or frees itself later (caFree).
  void Close();
  std::function<void(TObject* Sender, bool& CanClose)> OnCloseQuery;
  std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

  // The focused control (nullptr: the form itself takes the keys).
  TWinControl* GetActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* Value);
  // Focuses the next (or previous) control of the tab order that can take the focus.
  void SelectNext(bool Forward);

  // ---- Surface and window ----
  // The pixels the form and its controls paint into (ClientWidth x ClientHeight, 32 bits).
  TBitmap* GetSurface() { return &FSurface; }
  // The window of the window system while the form shows (nullptr otherwise).
  TWindow* GetWindow() const { return FWindow; }
  // Paints every marked area now and presents it to the window.
  void PaintPending();
  // Marks Rect (the form's client coordinates) to paint and asks the loop to paint it.
  void InvalidateFormRect(const TRect& Rect);
  bool HasPendingPaint() const { return !FInvalid.Empty(); }
  // The form's place on the screen (its window's, set by the window system when it moves it).
  TPoint GetScreenOrigin() const { return {GetLeft(), GetTop()}; }

  // ---- Input, as the window system (or a test) delivers it; client coordinates of the form ----
  // Mouse: routed to the control under the point, or to the control that holds the capture while
  // a button is down. Enter and leave follow the pointer; a press focuses a control that can take
  // the focus; a release over the pressed control that has csClickEvents clicks it.
  void DispatchMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void DispatchMouseMove(TShiftState Shift, int32_t X, int32_t Y);
  void DispatchMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  // The pointer left the window.
  void DispatchMouseLeave();
  // Keys go to the focused control; Tab, Enter and Escape (and the arrows) are the form's unless
  // the control's WM_GETDLGCODE asks for them: Tab moves the focus, Enter clicks the default
  // button, Escape the cancel button.
  void DispatchKeyDown(uint16_t Key, TShiftState Shift);
  void DispatchKeyUp(uint16_t Key, TShiftState Shift);
  void DispatchChar(char32_t Key);
  // The window was resized (client size) or moved (screen place) by the window system.
  void DispatchResize(int32_t ClientWidth, int32_t ClientHeight);
  void DispatchMove(int32_t ScreenLeft, int32_t ScreenTop);
  // The window system's close button.
  void DispatchClose() { Close(); }
  // The window got (true) or lost the keyboard focus.
  void DispatchActivate(bool Active);
  // The control under the pointer now (nullptr: none).
  TControl* GetMouseControl() const { return FMouseControl; }

  // The window has (true) the keyboard focus.
  bool GetActive() const { return FActive; }

  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  void SetText(const std::string& Value) override;
  // Copies the whole surface to the window again (what drawing outside painting put there).
  void Present();
  // Copies Rect (the form's client coordinates) of the surface to the window.
  void Present(const TRect& Rect);

 private:
  friend class TControl;
  friend class TWinControl;
  friend class TScreen;
  void OpenWindow();
  void CloseWindow();
  void SchedulePaint();
  void PaintTree(TControl* Control, const gdi::TRegion& Area);
  TControl* ControlAt(int32_t X, int32_t Y) const;
  TPoint LocalPoint(const TControl* Control, int32_t X, int32_t Y) const;
  void SetMouseControl(TControl* Control);
  void ControlGoing(TControl* Control);
  // Own windows of the controls (see TWinControl::SetWantsOwnWindow).
  void MakeOwnWindow(TWinControl* Control);
  void DropOwnWindow(TWinControl* Control);
  // Places every own window over its control again (or hides it).
  void SyncOwnWindows();

  TFormBorderStyle FBorderStyle = bsSizeable;
  TPosition FPosition = poDefaultPosOnly;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  TBitmap FSurface;
  gdi::TRegion FInvalid;
  bool FPaintQueued = false;
  TWindow* FWindow = nullptr;
  TWindowBackend* FWindowBackend = nullptr;
  std::vector<TWinControl*> FOwnWindowControls;  // the controls whose own window exists
  TWinControl* FActiveControl = nullptr;
  TControl* FMouseControl = nullptr;
  TControl* FCaptureControl = nullptr;
  TControl* FDispatchTarget = nullptr;
  bool FFromWindow = false;
  bool FActive = false;
  TMouseButton FCaptureButton = mbLeft;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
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

  // The monitors (from the window system; one of 1920 x 1080 headless) and the whole desktop.
  int32_t GetMonitorCount();
  TRect GetMonitorRect(int32_t Index);
  TRect GetWorkAreaRect() { return GetMonitorRect(0); }
  int32_t GetWidth() { return GetMonitorRect(0).Width(); }
  int32_t GetHeight() { return GetMonitorRect(0).Height(); }
  // Pixels per inch (96 unless the window system or SetPixelsPerInch says otherwise).
  int32_t GetPixelsPerInch() const;
  void SetPixelsPerInch(int32_t Value);

  // The cursor of the whole application (crDefault: each control shows its own).
  TCursor GetCursor() const { return FCursor; }
  void SetCursor(TCursor Value);
  // The custom cursors, by id: a monochrome image (pixels of Image that are not 0 are black, of Mask
  // that are not 0 are shown) of Width x Height with its hot spot.
  struct TCursorImage {
    int32_t Width = 0;
    int32_t Height = 0;
    TPoint HotSpot;
    std::vector<uint8_t> Image;  // Width * Height bytes
    std::vector<uint8_t> Mask;   // Width * Height bytes
  };
  void SetCursorImage(TCursor Id, TCursorImage Image);
  const TCursorImage* GetCursorImage(TCursor Id) const;
  // The cursor a control shows: the screen's when set, else the control's, else its parents'.
  TCursor CursorFor(const TControl* Control) const;

  // The shown forms, in the order they were shown.
  const std::vector<TCustomForm*>& GetForms() const { return FShownForms; }

 private:
  friend class TCustomForm;
  std::vector<TCustomForm*> FModalForms;
  std::vector<TCustomForm*> FShownForms;
  TCursor FCursor = crDefault;
  std::vector<std::pair<TCursor, TCursorImage>> FCursors;
  std::once_flag FFontsRead;
  std::unique_ptr<TStringList> FFonts;
};

extern TScreen* Screen;

}  // namespace vcl
