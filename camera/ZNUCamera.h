#pragma once
// The IP camera's command side and its settings model.
//
// IZNCamera is the camera as its command execution, its settings model, the vendor interface
// dispatcher and the one-shot camera threads see it. The camera component derives from it (after
// its component base) and implements its pure virtual members: the connection settings, the
// identification results, the abort flag and the objects it owns. Everything else is implemented
// here once for every camera: the command lock, CommandMode, the command threads, the synchronous
// requests (ExecuteURL, ExecuteStr, the Motion-JPEG probe, GetFileHTTP), the settings writes with
// their threads and the preparation threads, and the events these fire.
//
// The settings model mirrors the camera's own configuration in a tree rooted at
// TZNCameraParameters (the camera's Parameters), with the user list TZNCamUserCollection beside it.
// Assigning a value follows one rule: a value equal to the stored one is reported applied at once
// (OnSetProperty status 0) without a request; any other value is stored and the whole group it
// belongs to is written to the camera, one settings request per URL that the vendor interface
// builds for the group. Init operations and the Do-twins store values read from the camera and
// send nothing. While the camera's commands are locked, values are stored and nothing is sent or
// reported.
//
// Threads. The model, the setters and every completion handler run on the main thread. Requests
// run on the command, settings and preparation threads, and on whatever thread calls ExecuteStr;
// the camera's accessors below may be called from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/ZNUIPCamList.h"
#include "camera/ZNUInetTypes.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/DateUtils.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/Strings.h"

// A set of single camera settings (100 members).
using TZNCamProperties = vcl::TSet<TZNCamProperty, 100>;

class IZNCamera;
class TZNCameraParameters;
class TZNCamUserCollection;
class TZNCamCommandThread;
class TSetPropertyThread;
class TPrepareThread;

// The proxy settings of a camera as one value, for reading them from any thread.
struct TZNCamProxy {
  TZNXFProxyMode ProxyMode = znxNoProxy;
  std::string Host;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
};

// Holds the camera's command lock (one level of it) from construction until Release or the end of
// its scope, also when the scope ends by an exception. Null camera: holds nothing.
class TZNCommandLockGuard {
 public:
  explicit TZNCommandLockGuard(IZNCamera* Camera);
  TZNCommandLockGuard(TZNCommandLockGuard&& Other) noexcept;
  TZNCommandLockGuard& operator=(TZNCommandLockGuard&& Other) noexcept;
  TZNCommandLockGuard(const TZNCommandLockGuard&) = delete;
  TZNCommandLockGuard& operator=(const TZNCommandLockGuard&) = delete;
  ~TZNCommandLockGuard() { Release(); }
  // Releases the level held, once; later calls do nothing.
  void Release() noexcept;
  bool Holds() const { return FCamera != nullptr; }

 private:
  IZNCamera* FCamera;
};

// ---------------------------------------------------------------------------------------------
// The camera interface
// ---------------------------------------------------------------------------------------------

class IZNCamera {
 public:
  IZNCamera() = default;
  IZNCamera(const IZNCamera&) = delete;
  IZNCamera& operator=(const IZNCamera&) = delete;
  // The camera calls StopCommands before its own members go; this is only the last safety net.
  virtual ~IZNCamera();

  // ---- Implemented by the camera (any thread may call these) --------------------------------

  // The camera object: Sender of its events and target of its debug notices.
  virtual vcl::TObject* GetCameraObject() = 0;
  virtual TZNDeviceType GetDeviceType() const = 0;
  virtual std::string GetCameraHost() const = 0;
  virtual uint16_t GetCameraPort() const = 0;
  virtual uint16_t GetRTSPPort() const = 0;
  virtual int32_t GetCameraChannel() const = 0;
  virtual std::string GetUserName() const = 0;
  virtual std::string GetUserPassword() const = 0;
  // The user agent of the camera's requests; empty: the client's default.
  virtual std::string GetAgent() const = 0;
  virtual TZNCamProxy GetProxy() const = 0;
  // The time-out presets of commands, reads and downloads, and of the Motion-JPEG probe.
  virtual TZNTimeOut GetSearchHTTPTimeOut() const = 0;
  virtual TZNTimeOut GetMJPEGTimeOut() const = 0;
  // What identification found: the makes, the vendor protocol version, the user's access level.
  virtual TZNCameraTypes GetIPCameraTypes() const = 0;
  virtual TZNProtocolVersion GetProtocolVersion() const = 0;
  virtual TZNUserAccess GetUserAccess() const = 0;
  // The camera's abort flag: set by the camera's Abort; requests made on the caller's thread give
  // up when it is set. ResetAbort clears it.
  virtual std::atomic<bool>* GetAbortFlag() = 0;
  virtual void ResetAbort() = 0;
  // Whether the camera's data-read debug hook is set (its requests then post debug notices).
  virtual bool IsDataReadDebug() const = 0;
  // The settings model and the user list the camera owns (main thread).
  virtual TZNCameraParameters* GetParameters() = 0;
  virtual TZNCamUserCollection* GetUsers() = 0;
  // What the identification threads read: the Motion-JPEG probe's time in milliseconds, the most
  // probe threads a table search runs at once, the time-out preset of RTSP probes, and what the
  // placeholders of table URLs are filled in from (PrepareURL).
  virtual uint16_t GetCameraSearchTimeOut() const = 0;
  virtual uint16_t GetMaxCameraSearchThreadCount() const = 0;
  virtual TZNTimeOut GetSearchRTSPTimeOut() = 0;
  virtual TZNCamURLSettings GetURLSettings() = 0;

  // ---- Store-only twins (main thread): what identification found ----------------------------
  // Each stores its value and sends nothing. DoSetUserAccess also decides whether the camera is
  // controllable (Operator and Admin).
  virtual void DoSetIPCameraTypes(TZNCameraTypes Value) = 0;
  virtual void DoSetProtocolVersion(TZNProtocolVersion Value) = 0;
  virtual void DoSetUserAccess(TZNUserAccess Value) = 0;
  virtual void DoSetDLinkModelIndex(int32_t Value) = 0;
  // After a camera-table hit the camera plays the URL that answered directly: URL := it,
  // CameraHost := empty, CameraPort := 0.
  virtual void DoSetURL(const std::string& Value) = 0;
  virtual void DoSetCameraHost(const std::string& Value) = 0;
  virtual void DoSetCameraPort(uint16_t Value) = 0;

  // ---- The command lock ----------------------------------------------------------------------

  // A nesting counter, not a thread lock: while it is above 0, commands, requests without Force,
  // settings writes and the vendor interfaces answer False or empty. Any thread; never below 0.
  void LockCommands();
  void UnlockCommands();
  bool AreCommandsLocked() const { return FCommandLockCount.load() != 0; }

  // How command, settings and preparation threads run: znsmWait (the default) blocks the caller,
  // servicing the main thread, until the thread has ended and its completion handler has run;
  // znsmNoWait returns at once and the result arrives through the events. A change is ignored
  // while commands are locked.
  TZNSendMode GetCommandMode() const { return FCommandMode.load(); }
  void SetCommandMode(TZNSendMode Value);
  void SetSendModeCMD(TZNSendMode Value) { SetCommandMode(Value); }

  // The result of the last command, settings write or preparation that completed.
  bool GetResult() const { return FResult; }

  // ---- Commands (main thread) ----------------------------------------------------------------

  // Runs one command URL (and URL2 after it, when the first succeeded and URL2 is not empty) on a
  // command thread. Refused (False, nothing sent) while commands are locked or for a device type
  // other than zndtIPCamera. The command holds the lock from here until its completion: the lock
  // is released just before the completion handler runs (Handler when assigned, else
  // ThreadExecuteDone), so a handler may start the next command and never unlocks itself; the
  // handler's Sender is the TZNCamCommandThread. znsmWait: returns whether every URL was answered
  // with 2xx, after the handler ran. znsmNoWait: True once the thread runs.
  bool MultiExecute(const std::string& URL, TZNCamCommand Cmd, vcl::TNotifyEvent Handler = {});
  bool MultiExecute2(const std::string& URL, const std::string& URL2, TZNCamCommand Cmd,
                     vcl::TNotifyEvent Handler = {});
  // MultiExecute with ThreadDoneVideoProperty as the completion: on success the image settings are
  // read back; then OnMoved(status).
  bool MultiExecuteVideoProperty(const std::string& URL, TZNCamCommand Cmd);
  // The completion handlers of command threads.
  void ThreadExecuteDone(vcl::TObject* Sender);
  void ThreadDoneVideoProperty(vcl::TObject* Sender);
  // Re-reads the image settings of an IP camera through the vendor interface.
  bool GetVideoProperty();
  // Waits (servicing the main thread) until no command thread is held.
  void WaitThreadExecute();
  void WaitForExecuteCmd();
  TZNCamCommandThread* GetThreadExecute() const { return FThreadExecute; }

  // ---- Synchronous requests (any thread) -----------------------------------------------------
  // Abort, when given, is the caller's abort flag: the request gives up as soon as it is set.
  // Every request also gives up when the camera's abort flag is set or the application ends.

  // A command URL (the camera's port when it has none), with the camera's credentials; True when
  // the answer, after at most one credential retry, has a 2xx status. Refused while commands are
  // locked and for another device type than zndtIPCamera.
  bool ExecuteURL(const std::string& URL, std::atomic<bool>* Abort = nullptr);
  // The body of a GET, whatever its status (an error page is returned as read), decoded as UTF-8
  // or, when it is not UTF-8, from the 8-bit code page. Empty when refused (commands locked unless
  // Force; another device type), when no answer came, or when aborted. Reading stops once the body
  // holds MaxSize bytes (checked after each read of up to 10 240 bytes), at "404 not found" (any
  // case; the text stays in the body), or at 8 MiB when MaxSize is 4 294 967 295 (no limit set).
  std::string ExecuteStr(const std::string& URL, std::atomic<bool>* Abort = nullptr, bool Force = false,
                         uint32_t MaxSize = 4294967295u);
  // ExecuteStr of URLEncode(URL).
  std::string EncodeAndExecuteStr(const std::string& URL, std::atomic<bool>* Abort = nullptr);
  // Whether the URL serves JPEG or Motion-JPEG: one read of up to 1 MiB holds "image/jpeg" (in
  // its text up to the first zero byte) or a JPEG marker (0xFF then 0xD8 or 0xD9), and no "404 not
  // found" / "404 file not found". When no answer came in time it pauses 1000 ms (giving up early
  // when aborted) before it returns False. TimeOut is not used: the camera's MJPEGTimeOut applies.
  bool CheckConnectMJPEG(const std::string& URL, int32_t TimeOut = 8000, std::atomic<bool>* Abort = nullptr);
  // Downloads URL with the given credentials (no lock or device-type check): on a 2xx answer the
  // body is appended to Stream (when given) and written to FileName (when ToFile; created anew).
  // True when the whole body (at least one byte, at most 8 MiB) arrived.
  bool GetFileHTTP(const std::string& URL, const std::string& User, const std::string& Password,
                   vcl::TMemoryStream* Stream, const std::string& FileName, bool ToFile);
  // Does nothing; False.
  bool DownloadFile(const std::string& URL, const std::string& FileName);
  // "&usr=" user "&pwd=" password, each percent-encoded as a query value.
  std::string GetFoscamUserAndPasswordCGI() const;

  // ---- Settings writes (main thread) ---------------------------------------------------------

  // Writes one settings group with a settings thread that sends URL (ExecuteURL). Nothing while
  // commands are locked, for another device type than zndtIPCamera, while no make is identified,
  // or for an empty URL. znsmWait: returns after the thread ended and its completion
  // (ThreadDoneSetProperty, which fires OnSetProperty) ran. znsmNoWait: returns at once; writes
  // asked for while one runs wait their turn and are sent one after another, in order.
  void SetProperty(TZNCamPropertyGroup Group, const std::string& URL);
  void ThreadDoneSetProperty(vcl::TObject* Sender);
  // OnSetProperty(camera, 0 or 1), unless commands are locked.
  void EndApplyProperties(bool Success);

  // ---- Preparation (main thread) -------------------------------------------------------------

  // Reads the camera's settings for a make with a preparation thread: PrepareFoscam for Foscam
  // (by ProtocolVersion), ... , Prepare for the identified makes. Refused (False) while commands
  // are locked, for another device type than zndtIPCamera, and in znsmNoWait while a preparation
  // runs. znsmWait: the result, after OnPrepared fired; znsmNoWait: False, OnPrepared follows.
  bool PrepareFoscam();
  bool PreparePanasonic();
  bool PrepareDLink();
  bool PrepareAxis();
  bool Prepare();
  void ThreadDonePrepareCamera(vcl::TObject* Sender);
  TPrepareThread* GetPrepareThread() const { return FPrepareThread; }

  // ---- Stopping (main thread) ----------------------------------------------------------------

  // Aborts every running command, settings and preparation thread (each then reports failure);
  // settings writes still waiting for their turn are dropped and report failure. For the camera's
  // Abort.
  void AbortCommands();
  // For the camera's destruction, before its own members go: aborts every thread of this side and
  // waits until each has ended and freed itself, drops the waiting writes, and locks commands for
  // good. Completion handlers that run meanwhile only let go of their threads.
  void StopCommands();
  bool CommandsStopped() const { return FStopped; }
  // Whether any command, settings or preparation thread of this camera exists.
  bool HasRunningThreads() const;

  // ---- Events (main thread) ------------------------------------------------------------------
  TZNCamDoneEvent OnSetProperty;
  TZNCamDoneEvent OnPrepared;
  TZNCamDoneEvent OnMoved;

 private:
  friend class TZNCamCommandThread;

  bool StartCommand(const std::string& URL, const std::string& URL2, TZNCamCommand Cmd, vcl::TNotifyEvent Handler);
  void CommandThreadEnded(vcl::TObject* Sender, const vcl::TNotifyEvent& Handler);
  struct TPendingSetting {
    TZNCamPropertyGroup Group;
    std::string URL;
    bool ReadBack;
  };
  void StartSetPropertyThread(TZNCamPropertyGroup Group, const std::string& URL, bool ReadBack);
  bool CanSetProperty(const std::string& URL) const;
  bool ReadBackAfter();
  void StartNextPendingSetting();
  bool StartPrepare(TZNCameraTypes Types);
  bool CheckConnectMJPEGProbe(const std::string& URL, uint32_t& Status, std::atomic<bool>* Abort);

  std::atomic<int32_t> FCommandLockCount{0};
  std::atomic<TZNSendMode> FCommandMode{znsmWait};
  bool FResult = false;
  bool FStopped = false;
  // The command thread in flight (at most one).
  TZNCamCommandThread* FThreadExecute = nullptr;
  // The settings thread of znsmNoWait writes (at most one) and the writes waiting for it.
  TSetPropertyThread* FSetPropertyThread = nullptr;
  std::deque<TPendingSetting> FPendingSettings;
  // Settings threads that a znsmWait write waits for.
  std::vector<TSetPropertyThread*> FWaitedSetPropertyThreads;
  TPrepareThread* FPrepareThread = nullptr;
  std::vector<TPrepareThread*> FWaitedPrepareThreads;
};

// ---------------------------------------------------------------------------------------------
// The command thread
// ---------------------------------------------------------------------------------------------

// Sends one or two command URLs with the connection settings taken when it was created. Created by
// MultiExecute, which holds the command lock for it until its completion handler runs.
class TZNCamCommandThread : public TZNBaseThread {
 public:
  TZNCamCommandThread(IZNCamera* Camera, const std::string& URL, const std::string& URL2, TZNCamCommand CMD);
  ~TZNCamCommandThread() override;

  // Terminates the thread; a request in progress gives up.
  void Abort() override;

  // Every URL was answered with 2xx (and the thread was not aborted).
  bool GetResult() const { return FTResult.load(); }
  TZNCamCommand GetCMD() const { return FCMD; }
  IZNCamera* GetCamera() const { return FZNCamera; }
  const std::string& GetURL() const { return FURL; }
  const std::string& GetURL2() const { return FURL2; }

 protected:
  void Execute() override;

 private:
  friend class IZNCamera;
  bool ExecuteURL(const std::string& URL);

  std::atomic<bool> FTAbort{false};
  std::atomic<bool> FTResult{false};
  std::string FURL;
  std::string FURL2;
  std::string FAgent;
  std::string FUser;
  std::string FPwd;
  uint16_t FPort = 0;
  TZNCamProxy FProxy;
  TZNTimeOut FTimeOut = zntMedium;
  TZNCamCommand FCMD = zncmdNone;
  IZNCamera* FZNCamera;
  TZNCommandLockGuard FLock{nullptr};
  bool FFreesItself = false;
};

// ---------------------------------------------------------------------------------------------
// The settings model: bases
// ---------------------------------------------------------------------------------------------

// The base of every settings group.
class TZNBaseProperty : public vcl::TPersistent {
 public:
  // Parent: the object that contains this one (the camera for the root, the root for a group).
  explicit TZNBaseProperty(vcl::TPersistent* AParent) : FParent(AParent) {}

  vcl::TPersistent* GetParent() const { return FParent; }
  // The group this object carries.
  virtual TZNCamPropertyGroup GetIPCamPropertyGroup() const = 0;

  // The camera: the parent when it is one, the root's camera when the parent is the root; else
  // null.
  IZNCamera* GetCamera() const;

  // Reads the group from the camera (through the vendor interface); False without a camera, for
  // another device type than zndtIPCamera, or when the make cannot read it.
  virtual bool GetProperties();
  // What the make offers for the group, and what the user's access level may change; empty without
  // a camera or for another device type.
  virtual TZNCamProperties GetAvailableCamProperties();
  virtual TZNCamMethods GetAvailableCamMethods();
  virtual TZNCamProperties GetAccessibleCamProperties();
  virtual TZNCamMethods GetAccessibleCamMethods();
  // Writes the group to the camera; True when at least one request was handed to the camera.
  virtual bool ApplyProperties();

  // Asks the vendor interface for the URLs of the group's write (part 0, 1, ... up to the first
  // empty one, at most 32), all from the values held now, and hands each to the camera; the group
  // is read back after the last. Without any URL, failure is reported at once.
  bool DoApplyProperties(TZNCamPropertyGroup Group);
  bool DoGetProperties(TZNCamPropertyGroup Group);
  // Runs a camera method; Res receives its text. False without a camera, for another device type,
  // or when the make lacks the method.
  bool CallMethodRes(TZNCamMethod Method, std::string& Res, const std::string& Param);
  bool CallMethod(TZNCamMethod Method, const std::string& Param);
  // Reports a write that needed no request to the camera (OnSetProperty).
  void EndApplyProperties(bool Success);

 protected:
  // The setter rule: an equal value reports success at once; another is stored and the group
  // applied.
  template <class T, class V>
  void SetValue(T& Field, const V& Value) {
    if (Field == Value) {
      EndApplyProperties(true);
      return;
    }
    Field = Value;
    ApplyProperties();
  }

  TZNNotOwned<vcl::TPersistent> FParent;
};

// The base of the items of collections inside groups (Wi-Fi networks, WEP keys, mail receivers).
class TZNBaseItem : public vcl::TCollectionItem {
 public:
  explicit TZNBaseItem(vcl::TCollection* Collection) : vcl::TCollectionItem(Collection), FOwner(Collection) {}
  // Asks the group that contains the item to apply itself; False when the item is not in one.
  virtual bool ApplyProperties() = 0;
  // Reports a write that needed no request.
  virtual void EndApplyProperties(bool Success) = 0;

 protected:
  // The collection the item belongs to, while its link to it holds.
  vcl::TCollection* OwnerCollection() const { return FOwner != nullptr ? GetCollection() : nullptr; }
  void DropOwner() { FOwner = nullptr; }

  // The setter rule for items.
  template <class T, class V>
  void SetValue(T& Field, const V& Value) {
    if (Field == Value) {
      EndApplyProperties(true);
      return;
    }
    Field = Value;
    ApplyProperties();
  }

  vcl::TCollection* FOwner;  // the collection given to the constructor
};

// ---------------------------------------------------------------------------------------------
// Users, network and clock
// ---------------------------------------------------------------------------------------------

class TZNCamUserCollection;

// One user account of the camera. It keeps the values the camera is taken to know (Old...) beside
// the current ones, so that a change names the account as the camera knows it.
class TZNCamUser : public vcl::TCollectionItem {
 public:
  // Joins the collection as "User<index>" with an empty password and no access. The collection's
  // OnAppend fires once the account has a password (at once when the list is not updating and the
  // password is set by AddUser, else when Password is first set): an account is never created on
  // the camera with an empty password.
  explicit TZNCamUser(vcl::TCollection* Collection);
  // OnRemove (when not updating, and when the camera was told of the account), while the item is
  // still in the list.
  ~TZNCamUser() override;

  void Assign(vcl::TPersistent* Source) override;
  std::string GetDisplayName() const override { return FUserName; }

  const std::string& GetUserName() const { return FUserName; }
  void SetUserName(const std::string& Value);
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& Value);
  TZNUserAccess GetAccess() const { return FAccess; }
  void SetAccess(TZNUserAccess Value);
  const std::string& GetOldUserName() const { return FOldUserName; }
  const std::string& GetOldPassword() const { return FOldPassword; }
  TZNUserAccess GetOldAccess() const { return FOldAccess; }
  void SyncOldValues();
  // Stores the three values at once without a hook, keeping the old values: the caller tells the
  // camera of the change while the old values still name the account as the camera knows it, then
  // calls SyncOldValues. Whether any value changed.
  bool SetValues(const std::string& UserName, const std::string& Password, TZNUserAccess Access);
  // Whether the camera has yet to be told of this new account (it has no password so far).
  bool IsAddPending() const { return FAddPending; }

 private:
  friend class TZNCamUserCollection;
  TZNCamUserCollection* Users() const;
  bool Updating() const;
  void Modified();
  void AppendIfReady();

  std::string FOldUserName;
  std::string FOldPassword;
  std::string FUserName;
  std::string FPassword;
  TZNUserAccess FOldAccess = uaNone;
  TZNUserAccess FAccess = uaNone;
  bool FAddPending = false;
};

// The camera's user list. The camera connects the three hooks; each is called with the item as
// Sender, never while the list is inside BeginUpdate/EndUpdate.
class TZNCamUserCollection : public vcl::TCollection {
 public:
  explicit TZNCamUserCollection(vcl::TPersistent* AOwner);

  vcl::TPersistent* GetOwner() const override { return FOwner; }
  TZNCamUser* GetItems(int Index) const { return static_cast<TZNCamUser*>(GetItem(Index)); }
  void SetItems(int Index, TZNCamUser* Value) { SetItem(Index, Value); }
  // The index of the first user named exactly Name; -1 when none.
  int32_t FindUser(const std::string& Name) const;
  // Adds an account with these values set directly (no OnModify; the old values keep the
  // defaults); OnAppend as for any new item.
  TZNCamUser* AddUser(const std::string& Name, const std::string& Password, TZNUserAccess Access);

  vcl::TNotifyEvent OnAppend;
  vcl::TNotifyEvent OnModify;
  vcl::TNotifyEvent OnRemove;

 protected:
  // To a TStrings: the user names in order.
  void AssignTo(vcl::TPersistent* Dest) override;

 private:
  vcl::TPersistent* FOwner;
};

class TZNCamNetworkProperties : public TZNBaseProperty {
 public:
  using TZNBaseProperty::TZNBaseProperty;
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpNetwork; }
  void Assign(vcl::TPersistent* Source) override;

  // Stores the six values; sends nothing.
  void Init(bool DynamicIP, const std::string& IPAddr, const std::string& SubnetMask, const std::string& Gateway,
            const std::string& DNSServer, const std::string& HttpPort);

  bool GetDynamicIP() const { return FDynamicIP; }
  // A camera made static without an address gets "192.168.0.1".
  void SetDynamicIP(bool Value);
  const std::string& GetIPAddr() const { return FIPAddr; }
  // An empty address makes the camera take its address by DHCP.
  void SetIPAddr(const std::string& Value);
  const std::string& GetSubnetMask() const { return FSubnetMask; }
  void SetSubnetMask(const std::string& Value) { SetValue(FSubnetMask, Value); }
  const std::string& GetGateway() const { return FGateway; }
  void SetGateway(const std::string& Value) { SetValue(FGateway, Value); }
  const std::string& GetDNSServer() const { return FDNSServer; }
  void SetDNSServer(const std::string& Value) { SetValue(FDNSServer, Value); }
  const std::string& GetHttpPort() const { return FHttpPort; }
  void SetHttpPort(const std::string& Value) { SetValue(FHttpPort, Value); }

 private:
  bool FDynamicIP = false;
  std::string FIPAddr = "192.168.0.1";
  std::string FSubnetMask = "255.255.255.0";
  std::string FGateway = "192.168.1.0";
  std::string FDNSServer = "192.168.1.0";
  std::string FHttpPort = "80";
};

class TZNDateTimeParameter : public TZNBaseProperty {
 public:
  explicit TZNDateTimeParameter(vcl::TPersistent* AParent);
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpDateTimeParameter; }
  void Assign(vcl::TPersistent* Source) override;

  // Seconds of a date and time counted from 30 December 1899 (whole days x 86400 plus the time of
  // day to the second), and back; 64-bit, so every date of the date type fits.
  static int64_t ConvertDateTimeToSec(vcl::TDateTime Value);
  static vcl::TDateTime SecondToTime(int64_t Sec);

  // ConvertDateTimeToSec of 1 January 1970, 00:00: 2 209 161 600.
  int64_t GetSec1970() const { return FSec1970; }
  bool GetSyncWithPC() const { return FSyncWithPC; }
  void SetSyncWithPC(bool Value) { SetValue(FSyncWithPC, Value); }
  // Seconds, positive west of Greenwich.
  int32_t GetTimeZone() const { return FTimeZone; }
  void SetTimeZone(int32_t Value) { SetValue(FTimeZone, Value); }
  void DoSetTimeZone(int32_t Value) { FTimeZone = Value; }
  bool GetNTPEnabled() const { return FNTPEnabled; }
  void SetNTPEnabled(bool Value) { SetValue(FNTPEnabled, Value); }
  void DoSetNTPEnabled(bool Value) { FNTPEnabled = Value; }
  const std::string& GetNTPServer() const { return FNTPServer; }
  void SetNTPServer(const std::string& Value) { SetValue(FNTPServer, Value); }
  void DoSetNTPServer(const std::string& Value) { FNTPServer = Value; }

  // The camera's clock now: the computer's time plus the difference last read or written.
  vcl::TDateTime GetNow() const;
  void SetNow(vcl::TDateTime Value);
  // Stores the camera's time and the computer's time at which it was read.
  void DoSetNowCam(vcl::TDateTime NowCamera, vcl::TDateTime NowCurr);
  // Whether the model holds a clock of the camera: read from it (DoSetNowCam) or set (SetNow).
  // Until then Now runs on from 1 January 1970 and is not the camera's.
  bool GetNowKnown() const { return FNowKnown; }
  vcl::TDateTime GetNowCamera() const { return FNowCamera; }
  vcl::TDateTime GetNowCurr() const { return FNowCurr; }
  // "GMT " and the offset in whole hours east (TimeZone div -3600, towards zero).
  std::string GetTimeZoneStr() const;

 private:
  int64_t FSec1970 = 0;
  bool FSyncWithPC = false;
  vcl::TDateTime FNowCamera = 0;
  vcl::TDateTime FNowCurr = 0;
  bool FNowKnown = false;
  int32_t FTimeZone = 0;
  bool FNTPEnabled = false;
  std::string FNTPServer;
};

// ---------------------------------------------------------------------------------------------
// Wireless and ADSL
// ---------------------------------------------------------------------------------------------

class TZNWirelessLan;
class TZNWirelessNetworkItem;
class TZNWEP;

// A WEP key of a network. Every change climbs key -> key list -> WEP -> network -> network list ->
// Wi-Fi group, which writes the whole Wi-Fi group.
class TZNWEPKey : public TZNBaseItem {
 public:
  // "Key<index>", 64 bits; then the group is applied with these defaults.
  explicit TZNWEPKey(vcl::TCollection* Collection);
  void Assign(vcl::TPersistent* Source) override;
  std::string GetDisplayName() const override { return FKey; }
  bool ApplyProperties() override;
  void EndApplyProperties(bool Success) override;

  const std::string& GetKey() const { return FKey; }
  void SetKey(const std::string& Value) { SetValue(FKey, Value); }
  TZNWiFiEncryptionBits GetKeyBits() const { return FKeyBits; }
  void SetKeyBits(TZNWiFiEncryptionBits Value) { SetValue(FKeyBits, Value); }

 private:
  friend class TZNWEPKeyCollection;
  std::string FKey;
  TZNWiFiEncryptionBits FKeyBits = zneb64bits;
};

class TZNWEPKeyCollection : public vcl::TCollection {
 public:
  explicit TZNWEPKeyCollection(vcl::TPersistent* AOwner);
  vcl::TPersistent* GetOwner() const override { return FOwner; }
  TZNWEPKey* GetItems(int Index) const { return static_cast<TZNWEPKey*>(GetItem(Index)); }
  // Add (which applies the group with the default key), then the text and bits stored directly.
  TZNWEPKey* AddKey(const std::string& Key, TZNWiFiEncryptionBits KeyBits);
  bool ApplyProperties();
  void EndApplyProperties(bool Success);

 protected:
  // To a TStrings: the keys in order.
  void AssignTo(vcl::TPersistent* Dest) override;

 private:
  vcl::TPersistent* FOwner;
};

class TZNWEP : public vcl::TPersistent {
 public:
  explicit TZNWEP(vcl::TPersistent* AParent);
  ~TZNWEP() override;
  void Assign(vcl::TPersistent* Source) override;
  vcl::TPersistent* GetParent() const { return FParent; }
  // Drops the link to the network (the network is going).
  void Detach() { FParent = nullptr; }

  void Init(TZNWiFiAuthenticationEncryption Authentication, TZNWiFiEncryptionKeyFormat KeyFormat,
            int32_t DefaultTXKey);
  TZNWiFiAuthenticationEncryption GetAuthentication() const { return FAuthentication; }
  void SetAuthentication(TZNWiFiAuthenticationEncryption Value) { SetValue(FAuthentication, Value); }
  TZNWiFiEncryptionKeyFormat GetKeyFormat() const { return FKeyFormat; }
  void SetKeyFormat(TZNWiFiEncryptionKeyFormat Value) { SetValue(FKeyFormat, Value); }
  int32_t GetDefaultTXKey() const { return FDefaultTXKey; }
  void SetDefaultTXKey(int32_t Value) { SetValue(FDefaultTXKey, Value); }
  TZNWEPKeyCollection* GetKeys() const { return FKeys.get(); }
  // Nothing for null; else the keys assign themselves from Value and the group is applied.
  void SetKeys(TZNWEPKeyCollection* Value);

  bool ApplyProperties();
  void EndApplyProperties(bool Success);

 private:
  template <class T, class V>
  void SetValue(T& Field, const V& Value) {
    if (Field == Value) {
      EndApplyProperties(true);
      return;
    }
    Field = Value;
    ApplyProperties();
  }

  TZNNotOwned<vcl::TPersistent> FParent;  // the network item
  TZNWiFiAuthenticationEncryption FAuthentication = znaeOpenSystem;
  TZNWiFiEncryptionKeyFormat FKeyFormat = znefHex;
  int32_t FDefaultTXKey = 1;
  std::unique_ptr<TZNWEPKeyCollection> FKeys;
};

class TZNWPA : public vcl::TPersistent {
 public:
  explicit TZNWPA(vcl::TPersistent* AParent) : FParent(AParent) {}
  void Assign(vcl::TPersistent* Source) override;
  vcl::TPersistent* GetParent() const { return FParent; }
  void Detach() { FParent = nullptr; }

  void Init(const std::string& ShareKey) { FShareKey = ShareKey; }
  const std::string& GetShareKey() const { return FShareKey; }
  void SetShareKey(const std::string& Value);

  bool ApplyProperties();
  void EndApplyProperties(bool Success);

 private:
  TZNNotOwned<vcl::TPersistent> FParent;  // the network item
  std::string FShareKey;
};

// A Wi-Fi network: configured, or a scan result (with the access point's MAC and quality).
class TZNWirelessNetworkItem : public TZNBaseItem {
 public:
  // "SSID<index>", no encryption, infrastructure; then the group is applied with these defaults.
  explicit TZNWirelessNetworkItem(vcl::TCollection* Collection);
  // Lets go of the list first, so that nothing freed below it reaches the camera.
  ~TZNWirelessNetworkItem() override;
  // SSID, encryption, network type, WEP and WPA; not Mac and Quality.
  void Assign(vcl::TPersistent* Source) override;
  std::string GetDisplayName() const override { return FSSID; }
  bool ApplyProperties() override;
  void EndApplyProperties(bool Success) override;

  // Stores the five; no request (vendor readers, scan results).
  void Init(const std::string& SSID, TZNWiFiEncryption Encryption, TZNWiFiNetworkType NetworkType,
            const std::string& Mac, int32_t Quality);
  const std::string& GetSSID() const { return FSSID; }
  void SetSSID(const std::string& Value) { SetValue(FSSID, Value); }
  TZNWiFiEncryption GetEncryption() const { return FEncryption; }
  void SetEncryption(TZNWiFiEncryption Value) { SetValue(FEncryption, Value); }
  TZNWiFiNetworkType GetNetworkType() const { return FNetworkType; }
  void SetWiFiNetworkType(TZNWiFiNetworkType Value) { SetValue(FNetworkType, Value); }
  TZNWEP* GetWEP() const { return FWEP.get(); }
  void SetWEP(TZNWEP* Value);
  TZNWPA* GetWPA() const { return FWPA.get(); }
  void SetWPA(TZNWPA* Value);
  const std::string& GetMac() const { return FMac; }
  // -1: not reported.
  int32_t GetQuality() const { return FQuality; }

 private:
  std::string FSSID;
  TZNWiFiEncryption FEncryption = znetNone;
  TZNWiFiNetworkType FNetworkType = znntInfra;
  std::unique_ptr<TZNWEP> FWEP;
  std::unique_ptr<TZNWPA> FWPA;
  std::string FMac;
  int32_t FQuality = -1;
};

class TZNWirelessNetworkCollection : public vcl::TCollection {
 public:
  explicit TZNWirelessNetworkCollection(vcl::TPersistent* AOwner);
  vcl::TPersistent* GetOwner() const override { return FOwner; }
  TZNWirelessNetworkItem* GetItems(int Index) const { return static_cast<TZNWirelessNetworkItem*>(GetItem(Index)); }
  bool ApplyProperties();
  // Reports to the camera.
  void EndApplyProperties(bool Success);

 protected:
  // To a TStrings: the SSIDs in order.
  void AssignTo(vcl::TPersistent* Dest) override;

 private:
  vcl::TPersistent* FOwner;
};

class TZNWirelessLan : public TZNBaseProperty {
 public:
  explicit TZNWirelessLan(vcl::TPersistent* AParent);
  ~TZNWirelessLan() override;
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpWirelessLan; }
  void Assign(vcl::TPersistent* Source) override;

  bool GetIsUsed() const { return FIsUsed; }
  void SetIsUsed(bool Value) { SetValue(FIsUsed, Value); }
  void DoSetIsUsed(bool Value) { FIsUsed = Value; }
  int32_t GetCurrentConnectionIndex() const { return FCurrentConnectionIndex; }
  // Clamped to the list (-1 for an empty list), stored and applied; unchanged: success at once.
  void SetCurrentConnectionIndex(int32_t Value);
  void DoSetCurrentConnectionIndex(int32_t Value) { FCurrentConnectionIndex = Value; }
  TZNWirelessNetworkCollection* GetNetworks() const { return FNetworks.get(); }
  void SetNetworks(TZNWirelessNetworkCollection* Value);
  // The network in use; with an empty list a new network (index 0), sent nowhere; null when the
  // index lies outside a non-empty list, or without a parent.
  TZNWirelessNetworkItem* GetCurrentConnection();
  // Not in use, index 0, no networks; sends nothing.
  void Clear();
  bool Scan() { return CallMethod(zncm_wlScan, ""); }
  bool GetScanResults() { return CallMethod(zncm_wlScanResults, ""); }

 private:
  bool FIsUsed = false;
  int32_t FCurrentConnectionIndex = -1;
  std::unique_ptr<TZNWirelessNetworkCollection> FNetworks;
};

class TZNADSL : public TZNBaseProperty {
 public:
  using TZNBaseProperty::TZNBaseProperty;
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpADSL; }
  void Assign(vcl::TPersistent* Source) override;

  void Init(bool IsUsed, const std::string& User, const std::string& Password);
  bool GetIsUsed() const { return FIsUsed; }
  void SetIsUsed(bool Value) { SetValue(FIsUsed, Value); }
  const std::string& GetUser() const { return FUser; }
  void SetUser(const std::string& Value) { SetValue(FUser, Value); }
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& Value) { SetValue(FPassword, Value); }

 private:
  bool FIsUsed = false;
  std::string FUser;
  std::string FPassword;
};

// ---------------------------------------------------------------------------------------------
// Mail and FTP
// ---------------------------------------------------------------------------------------------

class TZNMailService;

class TZNMailAuthentication : public vcl::TPersistent {
 public:
  explicit TZNMailAuthentication(vcl::TPersistent* AParent) : FParent(AParent) {}
  void Assign(vcl::TPersistent* Source) override;
  vcl::TPersistent* GetParent() const { return FParent; }

  void Init(bool NeedAuthentication, const std::string& SMTPUser, const std::string& SMTPPassword, TZNTLS SMTPTLS);
  bool GetNeedAuthentication() const { return FNeedAuthentication; }
  void SetNeedAuthentication(bool Value) { SetValue(FNeedAuthentication, Value); }
  const std::string& GetSMTPUser() const { return FSMTPUser; }
  void SetSMTPUser(const std::string& Value) { SetValue(FSMTPUser, Value); }
  const std::string& GetSMTPPassword() const { return FSMTPPassword; }
  void SetSMTPPassword(const std::string& Value) { SetValue(FSMTPPassword, Value); }
  TZNTLS GetSMTPTLS() const { return FSMTPTLS; }
  void SetSMTPTLS(TZNTLS Value) { SetValue(FSMTPTLS, Value); }

  // The parent group's ApplyProperties; False without a parent.
  bool ApplyProperties();
  void EndApplyProperties(bool Success);

 private:
  template <class T, class V>
  void SetValue(T& Field, const V& Value) {
    if (Field == Value) {
      EndApplyProperties(true);
      return;
    }
    Field = Value;
    ApplyProperties();
  }

  TZNNotOwned<vcl::TPersistent> FParent;  // the mail group
  bool FNeedAuthentication = false;
  std::string FSMTPUser;
  std::string FSMTPPassword;
  TZNTLS FSMTPTLS = zntlsNone;
};

class TZNMailReceiver : public TZNBaseItem {
 public:
  // "Receiver<index>"; then the mail group is applied with the new receiver.
  explicit TZNMailReceiver(vcl::TCollection* Collection);
  // Applies the mail group without this receiver (it is marked leaving first), then leaves.
  ~TZNMailReceiver() override;
  void Assign(vcl::TPersistent* Source) override;
  std::string GetDisplayName() const override { return FReceiver; }
  bool ApplyProperties() override;
  void EndApplyProperties(bool Success) override;

  const std::string& GetReceiver() const { return FReceiver; }
  void SetReceiver(const std::string& Value) { SetValue(FReceiver, Value); }
  // True while the receiver is being removed: the write that announces the removal leaves it out.
  bool IsLeaving() const { return FLeaving; }

 private:
  friend class TZNMailReceiverCollection;
  std::string FReceiver;
  bool FLeaving = false;
};

class TZNMailReceiverCollection : public vcl::TCollection {
 public:
  explicit TZNMailReceiverCollection(vcl::TPersistent* AOwner);
  vcl::TPersistent* GetOwner() const override { return FOwner; }
  TZNMailReceiver* GetItems(int Index) const { return static_cast<TZNMailReceiver*>(GetItem(Index)); }
  // Add (which applies the group with the default text), then the text stored directly.
  TZNMailReceiver* AddReceiver(const std::string& Value);
  // The receivers' addresses in order, without one that is leaving: what a write sends.
  std::vector<std::string> GetReceiverList() const;
  // Drops the link to the mail group (the group is going).
  void Detach() { FOwner = nullptr; }
  bool ApplyProperties();
  void EndApplyProperties(bool Success);

 protected:
  // To a TStrings: the receivers in order (as GetReceiverList).
  void AssignTo(vcl::TPersistent* Dest) override;

 private:
  vcl::TPersistent* FOwner;
};

class TZNMailService : public TZNBaseProperty {
 public:
  explicit TZNMailService(vcl::TPersistent* AParent);
  ~TZNMailService() override;
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpMailService; }
  void Assign(vcl::TPersistent* Source) override;

  void Init(const std::string& Sender, const std::string& SMTPServer, const std::string& SMTPPort,
            bool ReportInternetIPbyMail);
  const std::string& GetSender() const { return FSender; }
  void SetSender(const std::string& Value) { SetValue(FSender, Value); }
  TZNMailReceiverCollection* GetReceivers() const { return FReceivers.get(); }
  // Null: success at once, nothing stored; else the list assigns itself and the group is applied.
  void SetReceivers(TZNMailReceiverCollection* Value);
  const std::string& GetSMTPServer() const { return FSMTPServer; }
  void SetSMTPServer(const std::string& Value) { SetValue(FSMTPServer, Value); }
  const std::string& GetSMTPPort() const { return FSMTPPort; }
  void SetSMTPPort(const std::string& Value) { SetValue(FSMTPPort, Value); }
  TZNMailAuthentication* GetAuthentication() const { return FAuthentication.get(); }
  void SetAuthentication(TZNMailAuthentication* Value);
  bool GetReportInternetIPbyMail() const { return FReportInternetIPbyMail; }
  void SetReportInternetIPbyMail(bool Value) { SetValue(FReportInternetIPbyMail, Value); }

 private:
  std::string FSender;
  std::unique_ptr<TZNMailReceiverCollection> FReceivers;
  std::string FSMTPServer;
  std::string FSMTPPort = "25";
  std::unique_ptr<TZNMailAuthentication> FAuthentication;
  bool FReportInternetIPbyMail = false;
};

class TZNFtpService : public TZNBaseProperty {
 public:
  using TZNBaseProperty::TZNBaseProperty;
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpFtpService; }
  void Assign(vcl::TPersistent* Source) override;

  void Init(const std::string& Server, const std::string& Port, const std::string& User, const std::string& Password,
            const std::string& UploadFolder, TZNFTPMode Mode, int32_t UploadInterval, bool UploadImageEnabled);
  const std::string& GetServer() const { return FServer; }
  void SetServer(const std::string& Value) { SetValue(FServer, Value); }
  const std::string& GetPort() const { return FPort; }
  void SetPort(const std::string& Value) { SetValue(FPort, Value); }
  const std::string& GetUser() const { return FUser; }
  void SetUser(const std::string& Value) { SetValue(FUser, Value); }
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& Value) { SetValue(FPassword, Value); }
  const std::string& GetUploadFolder() const { return FUploadFolder; }
  void SetUploadFolder(const std::string& Value) { SetValue(FUploadFolder, Value); }
  TZNFTPMode GetMode() const { return FMode; }
  void SetMode(TZNFTPMode Value) { SetValue(FMode, Value); }
  bool GetUploadImageEnabled() const { return FUploadImageEnabled; }
  void SetUploadImageEnabled(bool Value) { SetValue(FUploadImageEnabled, Value); }
  int32_t GetUploadInterval() const { return FUploadInterval; }
  void SetUploadInterval(int32_t Value) { SetValue(FUploadInterval, Value); }

 private:
  std::string FServer;
  std::string FPort = "21";
  std::string FUser;
  std::string FPassword;
  std::string FUploadFolder;
  TZNFTPMode FMode = ftpmPASV;
  bool FUploadImageEnabled = false;
  int32_t FUploadInterval = 1;
};

// ---------------------------------------------------------------------------------------------
// Alarm, pan/tilt and decoder
// ---------------------------------------------------------------------------------------------

class TZNAlarmService : public TZNBaseProperty {
 public:
  static constexpr int32_t SchedulerHours = 24;
  static constexpr int32_t SchedulerDays = 7;
  static constexpr int32_t AreaSize = 10;

  explicit TZNAlarmService(vcl::TPersistent* AParent);
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpAlarmService; }
  void Assign(vcl::TPersistent* Source) override;

  // Stores the sixteen values; no request.
  void Init(bool MotionDetectEnabled, int32_t MotionDetectSensitivity, bool AlarmInputEnabled,
            TZNAlarmLevel AlarmTriggerLevel, int32_t AlarmTriggerInterval, TZNXPicQuality SchedulerSnapPicQuality,
            TZNXSaveLocation SchedulerSaveLocation, TZNAlarmLevel OutputLevel, bool IOLinkage, bool SendMail,
            bool UploadImageEnabled, int32_t UploadImageInterval, bool Ring, bool AlarmRecord, int32_t RecordSecs,
            bool SchedulerEnabled);

  bool GetMotionDetectEnabled() const { return FMotionDetectEnabled; }
  void SetMotionDetectEnabled(bool Value) { SetValue(FMotionDetectEnabled, Value); }
  int32_t GetMotionDetectSensitivity() const { return FMotionDetectSensitivity; }
  void SetMotionDetectSensitivity(int32_t Value) { SetValue(FMotionDetectSensitivity, Value); }
  bool GetAlarmInputEnabled() const { return FAlarmInputEnabled; }
  void SetAlarmInputEnabled(bool Value) { SetValue(FAlarmInputEnabled, Value); }
  TZNAlarmLevel GetAlarmTriggerLevel() const { return FAlarmTriggerLevel; }
  void SetAlarmTriggerLevel(TZNAlarmLevel Value) { SetValue(FAlarmTriggerLevel, Value); }
  bool GetIOLinkage() const { return FIOLinkage; }
  void SetIOLinkage(bool Value) { SetValue(FIOLinkage, Value); }
  TZNAlarmLevel GetOutputLevel() const { return FOutputLevel; }
  void SetOutputLevel(TZNAlarmLevel Value) { SetValue(FOutputLevel, Value); }
  bool GetSendMail() const { return FSendMail; }
  void SetSendMail(bool Value) { SetValue(FSendMail, Value); }
  bool GetUploadImageEnabled() const { return FUploadImageEnabled; }
  void SetUploadImageEnabled(bool Value) { SetValue(FUploadImageEnabled, Value); }
  int32_t GetUploadImageInterval() const { return FUploadImageInterval; }
  void SetUploadImageInterval(int32_t Value) { SetValue(FUploadImageInterval, Value); }
  bool GetRing() const { return FRing; }
  void SetRing(bool Value) { SetValue(FRing, Value); }
  bool GetAlarmRecord() const { return FAlarmRecord; }
  void SetAlarmRecord(bool Value) { SetValue(FAlarmRecord, Value); }
  int32_t GetRecordSec() const { return FRecordSecs; }
  void SetRecordSecs(int32_t Value) { SetValue(FRecordSecs, Value); }
  // Whether the schedule is in force (property Scheduler).
  bool GetScheduler() const { return FSchedulerEnabled; }
  void SetSchedulerEnabled(bool Value) { SetValue(FSchedulerEnabled, Value); }
  TZNXPicQuality GetSchedulerSnapPicQuality() const { return FSchedulerSnapPicQuality; }
  void SetSchedulerSnapPicQuality(TZNXPicQuality Value) { SetValue(FSchedulerSnapPicQuality, Value); }
  TZNXSaveLocation GetSchedulerSaveLocation() const { return FSchedulerSaveLocation; }
  void SetSchedulerSaveLocation(TZNXSaveLocation Value) { SetValue(FSchedulerSaveLocation, Value); }
  int32_t GetAlarmTriggerInterval() const { return FAlarmTriggerInterval; }
  void SetAlarmTriggerInterval(int32_t Value) { SetValue(FAlarmTriggerInterval, Value); }

  // The weekly schedule, one value per hour and weekday 1..7; the hour is taken modulo 24. A
  // negative hour or a day outside 1..7 reads 0; writing one stores nothing and reports failure.
  int32_t GetScheduler(int32_t Hour, int32_t Day) const;
  void SetScheduler(int32_t Hour, int32_t Day, int32_t Value);
  // The motion-area grid, 10 x 10; outside it reads 0, and writing stores nothing and reports
  // failure.
  int32_t GetArea(int32_t X, int32_t Y) const;
  void SetArea(int32_t X, int32_t Y, int32_t Value);
  // Whether any schedule value is non-zero (the grid does not count).
  bool IsSchedulerSet() const;
  // Store only (vendor readers); the same ranges, out of range ignored.
  void DoSetScheduler(int32_t Hour, int32_t Day, int32_t Value);
  void DoSetArea(int32_t X, int32_t Y, int32_t Value);

  // The tables as stored: hour x 7 + weekday - 1, and X x 10 + Y.
  std::array<int32_t, SchedulerHours * SchedulerDays> SchedulerData{};
  std::array<int32_t, AreaSize * AreaSize> AreaData{};

 private:
  static bool SchedulerIndex(int32_t Hour, int32_t Day, int32_t& Index);

  bool FMotionDetectEnabled = false;
  int32_t FMotionDetectSensitivity = 5;
  bool FAlarmInputEnabled = false;
  TZNAlarmLevel FAlarmTriggerLevel = znalLow;
  bool FIOLinkage = false;
  TZNAlarmLevel FOutputLevel = znalLow;
  bool FSendMail = false;
  bool FUploadImageEnabled = false;
  int32_t FUploadImageInterval = 1;
  bool FRing = false;
  bool FAlarmRecord = false;
  int32_t FRecordSecs = 30;
  bool FSchedulerEnabled = false;
  TZNXPicQuality FSchedulerSnapPicQuality = znxpqNormal;
  TZNXSaveLocation FSchedulerSaveLocation = znxslNotUse;
  int32_t FAlarmTriggerInterval = 0;
};

// Pan/tilt settings: movement and patrol travel as zncpPTZSettings, the status LED as
// zncpPTZSettingsLed.
class TZNPTZSettings : public TZNBaseProperty {
 public:
  using TZNBaseProperty::TZNBaseProperty;
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpPTZSettings; }
  void Assign(vcl::TPersistent* Source) override;
  // Reads zncpPTZSettings and, when that succeeded, zncpPTZSettingsLed; the second result.
  bool GetProperties() override;
  bool ApplyLed() { return DoApplyProperties(zncpPTZSettingsLed); }

  void InitMovement(bool CenterOnStart, int32_t AutoPatrolInterval, TZNPatrolType AutoPatrolType, int32_t PatrolHoriz,
                    int32_t PatrolVert, int32_t PatrolRate, int32_t PatrolUpRate, int32_t PatrolDownRate,
                    int32_t PatrolLeftRate, int32_t PatrolRightRate);
  void InitLed(TZNLedMode LedMode, bool AutoLed);

  TZNLedMode GetLedMode() const { return FLedMode; }
  void SetLedMode(TZNLedMode Value) { SetLedValue(FLedMode, Value); }
  bool GetAutoLed() const { return FAutoLed; }
  void SetAutoLed(bool Value) { SetLedValue(FAutoLed, Value); }
  bool GetCenterOnStart() const { return FCenterOnStart; }
  void SetCenterOnStart(bool Value) { SetValue(FCenterOnStart, Value); }
  int32_t GetAutoPatrolInterval() const { return FAutoPatrolInterval; }
  void SetAutoPatrolInterval(int32_t Value) { SetValue(FAutoPatrolInterval, Value); }
  TZNPatrolType GetAutoPatrolType() const { return FAutoPatrolType; }
  void SetAutoPatrolType(TZNPatrolType Value) { SetValue(FAutoPatrolType, Value); }
  int32_t GetPatrolHoriz() const { return FPatrolHoriz; }
  void SetPatrolHoriz(int32_t Value) { SetValue(FPatrolHoriz, Value); }
  int32_t GetPatrolVert() const { return FPatrolVert; }
  void SetPatrolVert(int32_t Value) { SetValue(FPatrolVert, Value); }
  int32_t GetPatrolRate() const { return FPatrolRate; }
  void SetPatrolRate(int32_t Value) { SetValue(FPatrolRate, Value); }
  int32_t GetPatrolUpRate() const { return FPatrolUpRate; }
  void SetPatrolUpRate(int32_t Value) { SetValue(FPatrolUpRate, Value); }
  int32_t GetPatrolDownRate() const { return FPatrolDownRate; }
  void SetPatrolDownRate(int32_t Value) { SetValue(FPatrolDownRate, Value); }
  int32_t GetPatrolLeftRate() const { return FPatrolLeftRate; }
  void SetPatrolLeftRate(int32_t Value) { SetValue(FPatrolLeftRate, Value); }
  int32_t GetPatrolRightRate() const { return FPatrolRightRate; }
  void SetPatrolRightRate(int32_t Value) { SetValue(FPatrolRightRate, Value); }

 private:
  template <class T, class V>
  void SetLedValue(T& Field, const V& Value) {
    if (Field == Value) {
      EndApplyProperties(true);
      return;
    }
    Field = Value;
    ApplyLed();
  }

  TZNLedMode FLedMode = lmOff;
  bool FAutoLed = false;
  bool FCenterOnStart = false;
  int32_t FAutoPatrolInterval = 0;
  TZNPatrolType FAutoPatrolType = ptBoth;
  int32_t FPatrolHoriz = 100;
  int32_t FPatrolVert = 100;
  int32_t FPatrolRate = 100;
  int32_t FPatrolUpRate = 100;
  int32_t FPatrolDownRate = 100;
  int32_t FPatrolLeftRate = 100;
  int32_t FPatrolRightRate = 100;
};

// The camera's pan/tilt decoder: its rate, which the makes exchange as zncp_dBaudrate.
class TZNDecoder : public TZNBaseProperty {
 public:
  using TZNBaseProperty::TZNBaseProperty;
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpDecoder; }
  void Assign(vcl::TPersistent* Source) override;
  void Init(int32_t Bitrate) { FBitrate = Bitrate; }
  int32_t GetBitrate() const { return FBitrate; }
  void SetBitrate(int32_t Value) { SetValue(FBitrate, Value); }

 private:
  int32_t FBitrate = 0;
};

// ---------------------------------------------------------------------------------------------
// The root
// ---------------------------------------------------------------------------------------------

class TZNCameraParameters : public TZNBaseProperty {
 public:
  // Parent: the camera (or nothing, for a free-standing copy).
  explicit TZNCameraParameters(vcl::TPersistent* AParent);
  ~TZNCameraParameters() override;
  TZNCamPropertyGroup GetIPCamPropertyGroup() const override { return zncpParameters; }
  void Assign(vcl::TPersistent* Source) override;

  // The root's own values are written one at a time (SetAlias, SetUPnPtoMapPort): False.
  bool ApplyProperties() override { return false; }
  // The union over the nine groups, plus the make's answer for zncpParameters.
  TZNCamProperties GetAvailableCamProperties() override;
  TZNCamMethods GetAvailableCamMethods() override;
  TZNCamProperties GetAccessibleCamProperties() override;
  TZNCamMethods GetAccessibleCamMethods() override;

  // Hands one request to the camera (SetProperty); False without a camera.
  bool Update(const std::string& URL, TZNCamPropertyGroup Group);
  // The settings object that holds a group (this root for zncpParameters, the PTZ settings for
  // both PTZ groups); null for the groups without one (zncpNone, zncpAll, zncpImageSettings,
  // zncpUsers).
  TZNBaseProperty* GetGroup(TZNCamPropertyGroup Group);

  const std::string& GetID() const { return FID; }
  void SetID(const std::string& Value) { FID = Value; }
  const std::string& GetVersion() const { return FVersion; }
  void SetVersion(const std::string& Value) { FVersion = Value; }
  const std::string& GetAlias() const { return FAlias; }
  // Without AutoUpdateAlias only stored (success at once); with it, unchanged: success at once;
  // changed: stored and sent with the make's alias command, or failure at once when it has none.
  void SetAlias(const std::string& Value);
  // Stores the alias only when AutoUpdateAlias is set; sends nothing.
  void SetAliasFromAPI(const std::string& Value);
  bool GetUPnPtoMapPort() const { return FUPnPtoMapPort; }
  void SetUPnPtoMapPort(bool Value);
  void DoSetUPnPtoMapPort(bool Value) { FUPnPtoMapPort = Value; }
  bool GetAutoUpdateAlias() const { return FAutoUpdateAlias; }
  void SetAutoUpdateAlias(bool Value) { FAutoUpdateAlias = Value; }

  // While held, a settings write asked for is not read back from the camera on success. Held
  // for every request of a group write but its last (a reading in between would replace values
  // that the later requests still carry), and while an item of a list in the model is created or
  // destroyed (the reading would replace the list under the item).
  void BeginHoldReadBack() { ++FHoldReadBack; }
  void EndHoldReadBack() { --FHoldReadBack; }
  bool IsReadBackHeld() const { return FHoldReadBack > 0; }

  TZNCamNetworkProperties* GetNetwork() const { return FNetwork.get(); }
  TZNDateTimeParameter* GetDateTimeParameter() const { return FDateTimeParameter.get(); }
  TZNWirelessLan* GetWirelessLan() const { return FWirelessLan.get(); }
  TZNADSL* GetADSL() const { return FADSL.get(); }
  TZNMailService* GetMailService() const { return FMailService.get(); }
  TZNFtpService* GetFtpService() const { return FFtpService.get(); }
  TZNAlarmService* GetAlarmService() const { return FAlarmService.get(); }
  TZNPTZSettings* GetPTZSettings() const { return FPTZSettings.get(); }
  TZNDecoder* GetDecoder() const { return FDecoder.get(); }
  // Each: nothing for null; else the owned group assigns itself from Value and is applied.
  void SetNetwork(TZNCamNetworkProperties* Value);
  void SetDateTimeParameter(TZNDateTimeParameter* Value);
  void SetWirelessLan(TZNWirelessLan* Value);
  void SetADSL(TZNADSL* Value);
  void SetMailService(TZNMailService* Value);
  void SetFtpService(TZNFtpService* Value);
  void SetAlarmService(TZNAlarmService* Value);
  void SetPTZSettings(TZNPTZSettings* Value);
  void SetDecoder(TZNDecoder* Value);

  // The camera's identified makes (empty without a camera), its device type (zndtIPCamera without
  // one) and its user's access level (uaNone without one).
  TZNCameraTypes GetIPCameraTypes() const;
  TZNDeviceType GetDeviceType() const;
  TZNUserAccess GetUserAccess() const;
  // "Foscam, Panasonic, ..." for the makes that have a name here; "NoCamera" when none has.
  std::string GetZNCameraTypesStr() const;
  std::string GetIPCameraTypesStr() const { return GetZNCameraTypesStr(); }
  std::string GetUserAccessStr() const;

  // Camera methods. Upgrading and restoring reboot the camera when they succeeded and answer the
  // reboot's result.
  bool UpgradeDeviceFirmware(const std::string& FileName);
  bool Backup(const std::string& FileName);
  bool Restore(const std::string& FileName);
  bool RestoreFactorySettings();
  bool RebootDevice();
  // The camera's log; empty when the make has none.
  std::string Log();

 private:
  std::string FID;
  std::string FVersion;
  std::string FAlias;
  const std::unique_ptr<TZNCamNetworkProperties> FNetwork;
  const std::unique_ptr<TZNDateTimeParameter> FDateTimeParameter;
  const std::unique_ptr<TZNWirelessLan> FWirelessLan;
  const std::unique_ptr<TZNADSL> FADSL;
  bool FUPnPtoMapPort = false;
  const std::unique_ptr<TZNMailService> FMailService;
  const std::unique_ptr<TZNFtpService> FFtpService;
  const std::unique_ptr<TZNAlarmService> FAlarmService;
  const std::unique_ptr<TZNPTZSettings> FPTZSettings;
  const std::unique_ptr<TZNDecoder> FDecoder;
  bool FAutoUpdateAlias = true;
  int32_t FHoldReadBack = 0;
};
