#pragma once
// The update check: fetches the product's update INI over HTTP(S) on a thread of its own,
// compares the version it names with this build's and shows the result on the version check form,
// automatically when the package loads (once a day while the developer keeps it ticked) or when
// asked for.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Thread.h"

// This build's version, as the form shows it.
inline constexpr char cZNXVersion[] = "v11.2";
// The settings' key under HKEY_CURRENT_USER and its values.
inline constexpr char cZNXSettingsKey[] = "SOFTWARE\\Zentrio";
inline constexpr char cZNXAllowCheckUpdate[] = "AllowCheckUpdate";
inline constexpr char cZNXCheckUpdateDate[] = "CheckUpdateDate";
// A text value that, when set, replaces the update endpoint's address.
inline constexpr char cZNXUpdateURLValue[] = "UpdateURL";
inline constexpr char cZNXDefaultUpdateURL[] = "http://www.zentrio.com/update/zentrio.ini";
inline constexpr char cZNXForumURL[] = "https://www.zentrio.com/forum/";
// How long a fetch waits to connect, and for the next bytes of the answer (ms; 10 s each unless set).
void ZNXSetUpdateTimeouts(uint32_t ConnectMs, uint32_t ReceiveMs);

// What lets another thread end a fetch: set Cancelled, then close the session it holds.
struct TZNXFetchControl {
  std::atomic<bool> Cancelled{false};
  std::atomic<void*> Session{nullptr};
  void Cancel();
};

class TGetFileThread : public vcl::TThread {
 public:
  TGetFileThread();
  ~TGetFileThread() override;

  int32_t FDelay = 0;
  std::string FURL;
  std::string FContent;

  // Ends the wait and the download at once (the fetch then fails).
  void Cancel();

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  vcl::TSimpleEvent FWake;
  TZNXFetchControl FControl;
};

class TfrmZNXVersionCheck : public vcl::TForm {
 public:
  explicit TfrmZNXVersionCheck(vcl::TComponent* AOwner);
  ~TfrmZNXVersionCheck() override;

  vcl::TPanel* Panel1;
  vcl::TImage* Image1;
  vcl::TLabel* lblTitle;
  vcl::TLabel* lblInstalled;
  vcl::TLabel* lblAvailableVCL;
  vcl::TLabel* lblAvailableFMX;
  vcl::TLabel* lblSummary;
  vcl::TButton* btnCheck;
  vcl::TButton* btnDownloadVCL;
  vcl::TButton* btnDownloadFMX;
  vcl::TCheckBox* cbEnableCheck;
  vcl::TButton* btnForum;
  vcl::TButton* btnClose;

  std::string FURLVCL;
  std::string FURLFMX;
  bool IsForcedCheck = false;

  void FormCreate(vcl::TObject* Sender);
  void btnCheckClick(vcl::TObject* Sender);
  // The fetch's end, on the main thread (Sender: the finished TGetFileThread).
  void DoOnDownload(vcl::TObject* Sender);
  void btnDownloadVCLClick(vcl::TObject* Sender);
  void btnDownloadFMXClick(vcl::TObject* Sender);
  void btnForumClick(vcl::TObject* Sender);
  void btnCloseClick(vcl::TObject* Sender);
  void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
  void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);

  // The fetch handler of this form: it does nothing once the form is gone.
  std::function<void(vcl::TObject*)> DownloadHandler();

 private:
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The entry point: Forced from the component editor's verb, not forced when the package loads.
void CheckForNewZNXVersion(bool Forced);

// Starts a thread that waits Delay ms, fetches URL, and hands itself to OnDone on the main thread.
void StartGetFile(const std::string& URL, int32_t Delay, std::function<void(vcl::TObject*)> OnDone);
// Fetches URL (no cached copy) into Stream, in reads of up to 1024 bytes. False when the
// Internet calls are missing, the server can't be reached, the answer's status is not 2xx, or a
// read fails, or the body grows beyond 1 MiB. Control, when given, lets another thread end it.
bool DownloadToStream(const std::string& URL, vcl::TMemoryStream* Stream, TZNXFetchControl* Control = nullptr);
// The fetched body as text (its bytes as they came: ANSI and UTF-8 alike pass through).
bool DownloadText(const std::string& URL, std::string& Text, TZNXFetchControl* Control = nullptr);
// The number a dotted version stands for, two decimal places a part and four parts: 11.2 gives
// 11020000; "" gives 0; an empty part or one that is not a number gives -1, as does a number that
// does not fit 32 bits.
int32_t GetVersionNumber(const std::string& Text);
// The settings of the automatic check (see the module).
void ReadCheckSettings(bool& Allow, bool& CheckNow, bool& Readable);
void WriteCheckSettings(bool Allow);
// The update endpoint's address: the "UpdateURL" setting when set, else the built-in one.
std::string ZNXUpdateURL();
// Today's local day number (days since 30 December 1899).
int32_t ZNXToday();

// The number of fetch threads and version check forms alive now.
int32_t ZNXUpdateThreadCount();
int32_t ZNXUpdateFormCount();

// Module start: binds the Internet calls. End: frees the forms still open, stops the fetches
// (waiting for them) and lets the Internet calls go.
void ZNUUpdateFrmInitialization();
void ZNUUpdateFrmFinalization();
