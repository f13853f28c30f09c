/*
 * Checks on the web for a newer product version and shows the result in a form built in code.
 * CheckForNewZNXVersion makes the form and, depending on the settings, starts a TGetFileThread,
 * which fetches a small INI text through WinInet functions bound by name. When the thread ends,
 * its handler passes the text to DoOnDownload, which compares versions and updates the form.
 * Closing the form stores the user's choice and the day in the registry. Live threads and forms
 * are listed under one lock, so that finalization can cancel the threads, free the forms and then
 * unload WinInet, in that order.
 */
#include "design/ZNUUpdateFrm.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

#include "platform/vcl/DateUtils.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/IniFiles.h"
#include "platform/vcl/Registry.h"
#include "platform/vcl/Strings.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Shell.h"
#include "platform/win/WinInet.h"

namespace {

// ---- The Internet calls, bound by name ----

struct TWinInet {
  const char* Name;
  // Null until BindWinInet has found the function, and again after UnbindWinInet.
  void* Proc;
};
// The nine entry points the module binds; the check uses the first four (and the last two for its
// time-outs and the answer's status).
TWinInet gInet[] = {
    {"InternetOpenW", nullptr},     {"InternetOpenUrlW", nullptr},   {"InternetReadFile", nullptr},
    {"InternetCloseHandle", nullptr}, {"InternetConnectW", nullptr}, {"HttpOpenRequestW", nullptr},
    {"HttpSendRequestW", nullptr},  {"InternetSetOptionW", nullptr}, {"HttpQueryInfoW", nullptr},
};
// Indexes into gInet, so the order here must match the order of its rows.
enum { iOpen, iOpenUrl, iRead, iClose, iConnect, iOpenRequest, iSendRequest, iSetOption, iQueryInfo };
bool gInetLoaded = false;

template <typename F>
F Proc(int Index) {
  // Nothing checks the cast: F must be the type that belongs to the entry at Index. An unbound
  // entry gives a null function pointer, which the wrappers test.
  return reinterpret_cast<F>(gInet[Index].Proc);
}

// Each wrapper answers 0 (failure) when its entry point is not bound.
win::HINTERNET InternetOpen(const char* Agent, uint32_t Access, const char* Proxy, const char* Bypass, uint32_t Flags) {
  auto f = Proc<win::TInternetOpen>(iOpen);
  return f ? f(Agent, Access, Proxy, Bypass, Flags) : nullptr;
}
win::HINTERNET InternetOpenUrl(win::HINTERNET Session, const char* Url, const char* Headers, int32_t Length,
                               uint32_t Flags, uintptr_t Context) {
  auto f = Proc<win::TInternetOpenUrl>(iOpenUrl);
  return f ? f(Session, Url, Headers, Length, Flags, Context) : nullptr;
}
bool InternetReadFile(win::HINTERNET File, void* Buffer, uint32_t ToRead, uint32_t* Read) {
  auto f = Proc<win::TInternetReadFile>(iRead);
  // The count is cleared so that a caller doesn't read a stale number after the failure.
  if (!f && Read) *Read = 0;
  return f ? f(File, Buffer, ToRead, Read) : false;
}
bool InternetCloseHandle(win::HINTERNET Handle) {
  auto f = Proc<win::TInternetCloseHandle>(iClose);
  return f ? f(Handle) : false;
}
bool InternetSetOption(win::HINTERNET Handle, uint32_t Option, const void* Buffer, uint32_t Length) {
  auto f = Proc<win::TInternetSetOption>(iSetOption);
  return f ? f(Handle, Option, Buffer, Length) : false;
}
bool HttpQueryInfo(win::HINTERNET Request, uint32_t Level, void* Buffer, uint32_t* Length, uint32_t* Index) {
  auto f = Proc<win::THttpQueryInfo>(iQueryInfo);
  return f ? f(Request, Level, Buffer, Length, Index) : false;
}

void BindWinInet() {
  // A second call does nothing. After a failed load the flag stays false, so a later call can try
  // again.
  if (gInetLoaded) return;
  if (!win::WinInetLoad()) return;
  gInetLoaded = true;
  for (TWinInet& e : gInet) e.Proc = win::WinInetGetProcAddress(e.Name);
}

void UnbindWinInet() {
  // The pointers are cleared before the library is released, so that later wrapper calls answer
  // failure and don't jump into unloaded code.
  for (TWinInet& e : gInet) e.Proc = nullptr;
  if (gInetLoaded) win::WinInetFree();
  gInetLoaded = false;
}

// Milliseconds. Atomic because ZNXSetUpdateTimeouts may change them while a fetch thread reads
// them; a new value counts from the next fetch on.
std::atomic<uint32_t> gConnectTimeout{10000};
std::atomic<uint32_t> gReceiveTimeout{10000};

// A fetched body larger than this fails.
constexpr int64_t kMaxDownload = 1024 * 1024;

// ---- What the module keeps alive ----

std::mutex gLiveLock;
// Both sets are guarded by gLiveLock. They don't own their entries: constructors insert and
// destructors erase.
std::set<TGetFileThread*> gThreads;
std::set<TfrmZNXVersionCheck*> gForms;

bool StartsWithText(const std::string& S, const std::string& Prefix) {
  if (S.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(S[i])) != std::tolower(static_cast<unsigned char>(Prefix[i])))
      return false;
  return true;
}

bool IsWebAddress(const std::string& S) { return StartsWithText(S, "http://") || StartsWithText(S, "https://"); }

void OpenAddress(const std::string& URL) {
  win::ShellExecute(nullptr, "open", URL, "", "", win::SW_SHOW);
}

// The product picture of the form's header: the title's colour with a white "Z" across it.
std::unique_ptr<vcl::TBitmap> ProductPicture() {
  constexpr int32_t kSize = 54;
  auto bitmap = std::make_unique<vcl::TBitmap>();
  bitmap->SetPixelFormat(vcl::pf32bit);
  bitmap->SetSize(kSize, kSize);
  // With a size of 54 the mark spans 12 to 41 in both directions, which leaves 12 pixels free on
  // each side.
  const int32_t lo = 12, hi = kSize - 13;
  for (int32_t y = 0; y < kSize; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    for (int32_t x = 0; x < kSize; ++x) {
      // Rows 12 to 16 and 37 to 41 are the full bars. Between them the stroke is seven pixels wide
      // around a centre that moves left by one per row: row 20 has its centre at 41 - 8 = 33 and
      // is white from 30 to 36.
      const bool mark = ((y >= lo && y < lo + 5) || (y > hi - 5 && y <= hi)) ? (x >= lo && x <= hi)
                        : (y > lo && y < hi) && std::abs((hi - (y - lo)) - x) <= 3;
      // B, G, R, A: $867722 is red 0x22, green 0x77, blue 0x86.
      row[4 * x + 0] = mark ? 0xFF : 0x86;
      row[4 * x + 1] = mark ? 0xFF : 0x77;
      row[4 * x + 2] = mark ? 0xFF : 0x22;
      row[4 * x + 3] = 0xFF;
    }
  }
  return bitmap;
}

template <class T>
T* Make(vcl::TWinControl* Parent, vcl::TComponent* Owner, const char* Name, int32_t Left, int32_t Top, int32_t Width,
        int32_t Height) {
  // The control is shown inside Parent but freed by Owner, so callers keep plain pointers and
  // don't delete them.
  auto* control = new T(Owner);
  control->SetName(Name);
  control->SetParent(Parent);
  control->SetBounds(Left, Top, Width, Height);
  return control;
}

}  // namespace

// ---- The fetch thread ----

void TZNXFetchControl::Cancel() {
  // The flag is set before the session is read, while DownloadToStream stores the session before
  // it reads the flag. Whichever side comes second therefore sees the other, and a cancel just
  // before the session appears isn't lost. Closing the session makes a blocked WinInet call on it
  // return.
  Cancelled.store(true);
  if (void* s = Session.load()) InternetCloseHandle(s);
}

// Created suspended, so that StartGetFile can fill in the fields before Execute runs.
TGetFileThread::TGetFileThread() : vcl::TThread(true) {
  std::lock_guard<std::mutex> lock(gLiveLock);
  gThreads.insert(this);
}

TGetFileThread::~TGetFileThread() {
  // Finalization walks gThreads under this lock, so a thread can't be destroyed while Cancel is
  // being called on it.
  std::lock_guard<std::mutex> lock(gLiveLock);
  gThreads.erase(this);
}

void TGetFileThread::Cancel() {
  // Terminate ends a wait for the delay through TerminatedSet; the control's Cancel ends a
  // transfer already under way.
  Terminate();
  FControl.Cancel();
}

void TGetFileThread::TerminatedSet() { FWake.SetEvent(); }

void TGetFileThread::Execute() {
  NameThreadForDebugging("ZNXGetFile");
  // Waits on the event and doesn't sleep, so that a cancelled thread needn't sit out its delay.
  if (FDelay > 0) FWake.WaitFor(static_cast<uint32_t>(FDelay));
  FContent.clear();
  if (Terminated()) return;
  // The result isn't needed: a failed fetch leaves FContent empty, which DoOnDownload treats as an
  // error.
  DownloadText(FURL, FContent, &FControl);
}

void StartGetFile(const std::string& URL, int32_t Delay, std::function<void(vcl::TObject*)> OnDone) {
  auto* thread = new TGetFileThread();
  thread->FURL = URL;
  thread->OnTerminate = std::move(OnDone);
  thread->FDelay = Delay;
  // The thread frees itself after OnTerminate, so it must not be touched once Start has been
  // called.
  thread->SetFreeOnTerminate(true);
  thread->Start();
}

bool DownloadToStream(const std::string& URL, vcl::TMemoryStream* Stream, TZNXFetchControl* Control) {
  // After a failure the stream may hold part of a body, so callers must go by the result and not
  // by the size.
  Stream->Clear();
  win::HINTERNET session = InternetOpen(URL.c_str(), win::INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!session) return false;
  if (Control) {
    Control->Session.store(session);
    // Covers a Cancel that came before the session was stored and so had no handle to close.
    if (Control->Cancelled.load()) {
      Control->Session.store(nullptr);
      InternetCloseHandle(session);
      return false;
    }
  }
  const uint32_t connect = gConnectTimeout.load(), receive = gReceiveTimeout.load();
  // Set before the address is opened, so that the request made from this session runs under both
  // limits.
  InternetSetOption(session, win::INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOption(session, win::INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
  bool result = false;
  win::HINTERNET url = InternetOpenUrl(session, URL.c_str(), nullptr, 0, win::INTERNET_FLAG_RELOAD, 0);
  if (url) {
    uint32_t status = 0, length = sizeof status;
    // The number flag asks for the status as an integer instead of text. A failed query or a
    // status outside 200 to 299, such as 404, skips the reading and leaves the result false.
    const bool ok = HttpQueryInfo(url, win::HTTP_QUERY_STATUS_CODE | win::HTTP_QUERY_FLAG_NUMBER, &status, &length,
                                  nullptr) &&
                    status >= 200 && status <= 299;
    if (ok) {
      char buffer[1024];
      while (true) {
        uint32_t read = 0;
        if (!InternetReadFile(url, buffer, sizeof buffer, &read)) break;
        // A successful read of no bytes marks the end of the body. It is the one way to a true
        // result; a read error or too large a body leaves it false.
        if (read == 0) {
          result = true;
          break;
        }
        // Tested before the write, so the stream never grows past the limit; a body of exactly
        // 1048576 bytes still passes.
        if (Stream->GetSize() + read > kMaxDownload) break;
        Stream->Write(buffer, read);
      }
    }
    InternetCloseHandle(url);
  }
  // Withdrawn before the handle is closed, so that a later Cancel finds no session.
  if (Control) Control->Session.store(nullptr);
  InternetCloseHandle(session);
  return result;
}

bool DownloadText(const std::string& URL, std::string& Text, TZNXFetchControl* Control) {
  Text.clear();
  vcl::TMemoryStream stream;
  const bool result = DownloadToStream(URL, &stream, Control);
  if (result)
    Text.assign(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
  return result;
}

int32_t GetVersionNumber(const std::string& Text) {
  if (Text.empty()) return 0;
  int64_t result = 0;
  std::string rest = Text;
  int filled = 0;
  while (filled < 4) {
    const size_t dot = rest.find('.');
    const std::string part = dot == std::string::npos ? rest : rest.substr(0, dot);
    rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    int32_t value = 0;
    if (part.empty() || !vcl::TryStrToInt(part, value)) return -1;
    result = result * 100 + value;
    // Checked in 64 bits after each part, so that neither the running value nor the final cast can
    // overflow.
    if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min()) return -1;
    ++filled;
    if (rest.empty()) break;
  }
  // Short versions are padded so that they compare by their leading parts. The range is checked
  // here too: "2148" fits as read but would become 2148000000, so it gives -1.
  for (; filled < 4; ++filled) {
    result *= 100;
    if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min()) return -1;
  }
  return static_cast<int32_t>(result);
}

void ZNXSetUpdateTimeouts(uint32_t ConnectMs, uint32_t ReceiveMs) {
  gConnectTimeout.store(ConnectMs);
  gReceiveTimeout.store(ReceiveMs);
}

// The whole part of a date value counts days, so two calls on the same day give equal numbers.
int32_t ZNXToday() { return static_cast<int32_t>(std::floor(vcl::Date())); }

void ReadCheckSettings(bool& Allow, bool& CheckNow, bool& Readable) {
  Allow = false;
  CheckNow = false;
  Readable = false;
  try {
    vcl::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    if (!reg.OpenKey(cZNXSettingsKey, false)) return;
    Allow = reg.ReadBool(cZNXAllowCheckUpdate);
    CheckNow = Allow;
    // FormClose writes the date, so once the form has been closed, automatic checks rest until the
    // next day.
    if (reg.ReadInteger(cZNXCheckUpdateDate) == ZNXToday()) CheckNow = false;
    // Set last, so that an exception from either read leaves it false. Callers must test it before
    // they use the other two.
    Readable = true;
  } catch (const std::exception&) {
  }
}

void WriteCheckSettings(bool Allow) {
  try {
    vcl::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // Unlike the reading side, this creates the key when it is absent.
    if (!reg.OpenKey(cZNXSettingsKey, true)) return;
    reg.WriteBool(cZNXAllowCheckUpdate, Allow);
    reg.WriteInteger(cZNXCheckUpdateDate, ZNXToday());
  } catch (const std::exception&) {
  }
}

std::string ZNXUpdateURL() {
  try {
    vcl::TRegistry reg;
    if (reg.OpenKeyReadOnly(cZNXSettingsKey)) {
      const std::string url = reg.ReadString(cZNXUpdateURLValue);
      // An address stored in the registry takes precedence; an absent key, an empty value or an
      // exception falls through to the built-in one.
      if (!url.empty()) return url;
    }
  } catch (const std::exception&) {
  }
  return cZNXDefaultUpdateURL;
}

int32_t ZNXUpdateThreadCount() {
  std::lock_guard<std::mutex> lock(gLiveLock);
  return static_cast<int32_t>(gThreads.size());
}

int32_t ZNXUpdateFormCount() {
  std::lock_guard<std::mutex> lock(gLiveLock);
  return static_cast<int32_t>(gForms.size());
}

// ---- The form ----

TfrmZNXVersionCheck::TfrmZNXVersionCheck(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {
  {
    // The lock is held for the insertion alone, not while the controls are made.
    std::lock_guard<std::mutex> lock(gLiveLock);
    gForms.insert(this);
  }
  SetName("frmZNXVersionCheck");
  SetBorderStyle(vcl::bsDialog);
  SetPosition(vcl::poScreenCenter);
  SetClientWidth(392);
  SetClientHeight(279);
  SetCaption("Zentrio Version Check");
  SetColor(vcl::clBtnFace);
  GetFont()->SetName("Tahoma");
  GetFont()->SetHeight(-11);

  Panel1 = Make<vcl::TPanel>(this, this, "Panel1", 0, 0, 392, 57);
  Panel1->SetAlign(vcl::alTop);
  Panel1->SetColor(vcl::clWhite);
  Panel1->SetParentColor(false);
  Panel1->SetBevelOuter(vcl::bvNone);
  Panel1->SetShowCaption(false);
  Panel1->SetTabOrder(0);
  Image1 = Make<vcl::TImage>(Panel1, this, "Image1", 24, 0, 54, 54);
  Image1->SetCenter(true);
  Image1->SetPicture(ProductPicture());
  lblTitle = Make<vcl::TLabel>(Panel1, this, "lblTitle", 88, 11, 200, 33);
  lblTitle->SetCaption("Zentrio");
  lblTitle->SetParentFont(false);
  lblTitle->GetFont()->SetName("Tahoma");
  lblTitle->GetFont()->SetHeight(-27);
  // A TColor holds blue, green and red from high to low, so this is the same colour as the face of
  // ProductPicture.
  lblTitle->GetFont()->SetColor(0x867722);
  lblTitle->SetTransparent(true);

  auto label = [this](const char* Name, int32_t Top, const char* Caption) {
    auto* l = Make<vcl::TLabel>(this, this, Name, 16, Top, 360, 16);
    l->SetCaption(Caption);
    // Detached from the form's font, so that the label's own name, height and later colour changes
    // hold.
    l->SetParentFont(false);
    l->GetFont()->SetName("Tahoma");
    l->GetFont()->SetHeight(-13);
    return l;
  };
  lblInstalled = label("lblInstalled", 72, "Installed VCL version:");
  lblAvailableVCL = label("lblAvailableVCL", 96, "Available VCL version: not checked yet");
  lblAvailableFMX = label("lblAvailableFMX", 120, "Available FireMonkey version: not checked yet");
  lblSummary = label("lblSummary", 144, "You have the latest version");
  lblSummary->GetFont()->SetColor(vcl::clGreen);
  lblSummary->SetVisible(false);

  auto button = [this](const char* Name, int32_t Left, int32_t Top, int32_t Width, const char* Caption, bool Bold,
                       int32_t TabOrder) {
    auto* b = Make<vcl::TButton>(this, this, Name, Left, Top, Width, 25);
    b->SetCaption(Caption);
    if (Bold) {
      b->SetParentFont(false);
      b->GetFont()->SetName("Tahoma");
      b->GetFont()->SetHeight(-11);
      b->GetFont()->SetStyle(vcl::TFontStyles{vcl::fsBold});
    }
    b->SetTabOrder(TabOrder);
    return b;
  };
  btnCheck = button("btnCheck", 121, 160, 150, "Check for update", true, 1);
  btnCheck->OnClick = [this](vcl::TObject* Sender) { btnCheckClick(Sender); };
  cbEnableCheck = Make<vcl::TCheckBox>(this, this, "cbEnableCheck", 24, 216, 209, 17);
  cbEnableCheck->SetCaption("Check for updates on start");
  cbEnableCheck->SetChecked(true);
  cbEnableCheck->SetTabOrder(2);
  // The download buttons start at 180, above the lower edge of btnCheck (160 + 25 = 185). They can
  // share the place because DoOnDownload hides btnCheck before it shows them.
  btnDownloadVCL = button("btnDownloadVCL", 21, 180, 174, "&Download new VCL version", true, 3);
  btnDownloadVCL->SetVisible(false);
  btnDownloadVCL->OnClick = [this](vcl::TObject* Sender) { btnDownloadVCLClick(Sender); };
  btnDownloadFMX = button("btnDownloadFMX", 197, 180, 174, "&Download new FMX version", true, 4);
  btnDownloadFMX->SetVisible(false);
  btnDownloadFMX->OnClick = [this](vcl::TObject* Sender) { btnDownloadFMXClick(Sender); };
  btnForum = button("btnForum", 19, 240, 241, "More info on the web site", false, 5);
  btnForum->OnClick = [this](vcl::TObject* Sender) { btnForumClick(Sender); };
  btnClose = button("btnClose", 273, 240, 100, "Close", false, 6);
  // Enter and Esc both act as a click on this button.
  btnClose->SetDefault(true);
  btnClose->SetCancel(true);
  btnClose->OnClick = [this](vcl::TObject* Sender) { btnCloseClick(Sender); };

  OnCloseQuery = [this](vcl::TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
  OnClose = [this](vcl::TObject* Sender, vcl::TCloseAction& Action) { FormClose(Sender, Action); };
  FormCreate(this);
}

TfrmZNXVersionCheck::~TfrmZNXVersionCheck() {
  *FAlive = false;
  std::lock_guard<std::mutex> lock(gLiveLock);
  gForms.erase(this);
}

// A fetch can outlast the form, so the handler holds a weak reference to FAlive and does nothing
// once the form is gone. Both the handler and the form's destructor belong on the main thread, so
// the form can't vanish between the test and the call.
std::function<void(vcl::TObject*)> TfrmZNXVersionCheck::DownloadHandler() {
  std::weak_ptr<bool> alive = FAlive;
  return [this, alive](vcl::TObject* Sender) {
    const auto a = alive.lock();
    if (a && *a) DoOnDownload(Sender);
  };
}

void TfrmZNXVersionCheck::FormCreate(vcl::TObject*) {
  lblInstalled->SetCaption(std::string("Installed version: ") + cZNXVersion);
}

void TfrmZNXVersionCheck::btnCheckClick(vcl::TObject*) {
  SetCursor(vcl::crHourGlass);
  // The handler runs on the main thread and so can't come in before this method has returned;
  // changing the buttons after the start is therefore in time.
  StartGetFile(ZNXUpdateURL(), 0, DownloadHandler());
  btnCheck->SetCaption("Checking...");
  btnCheck->SetEnabled(false);
  // FormCloseQuery goes by this button's state, so the form can't be closed until DoOnDownload
  // enables it again.
  btnClose->SetEnabled(false);
}

void TfrmZNXVersionCheck::DoOnDownload(vcl::TObject* Sender) {
  if (vcl::Application && vcl::Application->Terminated()) return;
  SetCursor(vcl::crDefault);
  btnCheck->SetCaption("Check for update");
  btnCheck->SetEnabled(true);
  btnClose->SetEnabled(true);
  auto* thread = dynamic_cast<TGetFileThread*>(Sender);
  const std::string text = thread ? thread->FContent : std::string();
  // The answer must open with an INI section header. An empty text from a failed fetch and an HTML
  // page starting with "<" both stop here, with a message only when the check was forced.
  if (text.empty() || text[0] != '[') {
    if (IsForcedCheck) vcl::Application->MessageBox("Version check error", "Error", vcl::MB_ICONERROR);
    return;
  }
  vcl::TMemIniFile ini("");
  vcl::TStringList lines;
  lines.SetText(text);
  ini.SetStrings(&lines);
  const std::string vclVersion = ini.ReadString("Install", "vcl_version", "");
  const std::string fmxVersion = ini.ReadString("Install", "fmx_version", "");
  lblAvailableVCL->SetCaption("Available VCL version: v" + vclVersion);
  lblAvailableFMX->SetCaption("Available FireMonkey version: v" + fmxVersion);
  // Skips the one-character prefix before the digits. cZNXVersion must not be empty, since
  // substr(1) would then throw.
  const int32_t installed = GetVersionNumber(std::string(cZNXVersion).substr(1));
  const int32_t available = GetVersionNumber(vclVersion);
  // Catches a missing vcl_version (0) and an unreadable one (-1). The FireMonkey version is only
  // displayed and takes no part in the comparison.
  if (installed <= 0 || available <= 0) {
    lblSummary->SetCaption("Invalid version values");
    lblSummary->GetFont()->SetColor(vcl::clMaroon);
    lblSummary->SetVisible(true);
    return;
  }
  btnCheck->SetVisible(false);
  if (installed < available) {
    lblSummary->SetCaption("A newer version is available");
    lblSummary->GetFont()->SetColor(vcl::clMaroon);
    lblSummary->SetVisible(true);
    const std::string vclDownload = ini.ReadString("Install", "vcl_download", "");
    const std::string fmxDownload = ini.ReadString("Install", "fmx_download", "");
    // An address that isn't a web address becomes empty, which also keeps its button hidden.
    FURLVCL = IsWebAddress(vclDownload) ? vclDownload : "";
    FURLFMX = IsWebAddress(fmxDownload) ? fmxDownload : "";
    btnDownloadVCL->SetVisible(!FURLVCL.empty());
    btnDownloadFMX->SetVisible(!FURLFMX.empty());
    // The form of an automatic check has stayed hidden until now; it appears only when there is
    // something newer.
    if (!GetVisible()) Show();
  } else {
    lblSummary->SetCaption("You have the newest stable VCL version");
    lblSummary->GetFont()->SetColor(vcl::clGreen);
    lblSummary->SetVisible(true);
  }
}

void TfrmZNXVersionCheck::btnDownloadVCLClick(vcl::TObject*) { OpenAddress(FURLVCL); }

void TfrmZNXVersionCheck::btnDownloadFMXClick(vcl::TObject*) { OpenAddress(FURLFMX); }

void TfrmZNXVersionCheck::btnForumClick(vcl::TObject*) { OpenAddress(cZNXForumURL); }

void TfrmZNXVersionCheck::btnCloseClick(vcl::TObject*) { Close(); }

void TfrmZNXVersionCheck::FormCloseQuery(vcl::TObject*, bool& CanClose) { CanClose = btnClose->GetEnabled(); }

void TfrmZNXVersionCheck::FormClose(vcl::TObject*, vcl::TCloseAction& Action) {
  // Runs on every close, so the day is stored even when the check box wasn't touched.
  WriteCheckSettings(cbEnableCheck->GetChecked());
  // The form frees itself, and its destructor takes it out of gForms.
  Action = vcl::caFree;
}

// ---- The entry point ----

void CheckForNewZNXVersion(bool Forced) {
  if (Forced) {
    auto* form = new TfrmZNXVersionCheck(vcl::Application);
    form->IsForcedCheck = true;
    form->Show();
    // Starts the fetch as if the button had been clicked, so the user sees "Checking..." at once.
    form->btnCheckClick(form);
    return;
  }
  bool allow = false, checkNow = false, readable = false;
  ReadCheckSettings(allow, checkNow, readable);
  // Without readable settings the form is shown but nothing is fetched. Closing it writes both
  // values, so the next start can go by them.
  if (!readable) {
    auto* form = new TfrmZNXVersionCheck(vcl::Application);
    form->Show();
  } else if (checkNow) {
    auto* form = new TfrmZNXVersionCheck(vcl::Application);
    form->cbEnableCheck->SetChecked(allow);
    // The form isn't shown here; DoOnDownload decides that when the answer is in. The fetch begins
    // after a second's delay, which a cancel can cut short.
    StartGetFile(ZNXUpdateURL(), 1000, form->DownloadHandler());
  }
}

// ---- Module start and end ----

void ZNUUpdateFrmInitialization() { BindWinInet(); }

void ZNUUpdateFrmFinalization() {
  // The module's code goes with the package: nothing of it may run afterwards.
  {
    std::lock_guard<std::mutex> lock(gLiveLock);
    // Cancel doesn't take gLiveLock, so calling it under the lock can't deadlock.
    for (TGetFileThread* t : gThreads) t->Cancel();
  }
  // The threads' OnTerminate handlers need the main thread, so it keeps serving them here; a plain
  // wait would hold up the very threads it waits for. The wait is limited to 30 seconds.
  vcl::ServiceMainThreadUntil([] { return ZNXUpdateThreadCount() == 0; }, 30000);
  while (true) {
    TfrmZNXVersionCheck* form = nullptr;
    {
      std::lock_guard<std::mutex> lock(gLiveLock);
      if (gForms.empty()) break;
      // One form is picked per round and deleted after the lock is released: its destructor takes
      // the same lock, which isn't recursive, and erases the entry, which would invalidate a
      // running iterator.
      form = *gForms.begin();
    }
    delete form;
  }
  // Comes last, because the threads call through the bound entry points until they end.
  UnbindWinInet();
}
