#pragma once
// The media server: the component where senders and receivers meet at one known address when they
// cannot reach each other directly. Senders push their blocks to its TCP side (HTTPPort, treated
// as HTTP) or its UDP side (UDPPort); the server keeps per-client access rules, per-sender lists
// of default receivers and password-protected groups in three GUID registries.
//
// The two sides are independent: each runs while its flag is set and its thread exists. Switching
// the TCP side on starts a new session (SessionKey counts the activations of the TCP side);
// switching it off ends every relay and empties the three lists; switching the UDP side off
// leaves them. A side whose socket cannot be set up does not start: its flag reads False again
// and OnError fires with its protocol.
//
// Relaying (pull requests answered from per-client relays) and the system commands are not part
// of this component yet: what a side reads is shown to OnDataRead and the dump, and then dropped;
// commands addressed to clients find no command relay and are dropped (SendCommandToGUID False).
//
// Threads: the methods and setters run on the main thread. Reads run on the sides' socket threads
// (one read at a time per side); the three lists are guarded by one lock, taken by every access
// from any thread. OnDataRead runs on the socket threads; OnStart, OnStop, OnError, the limit
// notices and the restart run on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "network/ZNUCmd.h"
#include "network/ZNUConnectionProp.h"
#include "network/ZNUListGUID.h"
#include "network/ZNUReceiverThread.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Set.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/ThreadSafety.h"

class TZNMediaServer;

enum TZNCmdOption : uint8_t { zncpUseSystemCmd, zncpCmdAllGroups, zncpCmdAllUsers, zncpCmdAllOnline, zncpCmdResetServer };
using TZNCmdOptions = vcl::TSet<TZNCmdOption, 5>;

enum TZNKeepClientInfoMode : uint8_t { znkclmWhileOnline, znkclmAlways };

using TZNXSUserEvent =
    std::function<void(TZNMediaServer* Sender, const std::string& GUIDUser, TZNMediaType MediaType)>;
using TZNXSServerCmdEvent =
    std::function<void(TZNMediaServer* Sender, const std::string& GUIDUser, const std::string& GUIDToUser,
                       const std::string& GUIDGroupUser, TZNCmd* ServerCMD)>;
using TZNServerEvent = std::function<void(TZNMediaServer* Sender, TZNProtocol Protocol)>;
using TZNXSCountEvent = std::function<void(TZNMediaServer* Sender, int32_t Count)>;

// A buffer-limit notice: the relay's destination and data type, the bytes buffered when the
// notice was made, the threshold crossed, and whether the buffer was discarded.
struct TZNBufferInfo {
  vcl::TGUID nGUID{};
  uint16_t DataType = 0;
  int32_t BufferSize = 0;
  int32_t MaxSize = 0;
  TZNKindLimit KindLimit = znmklWarrning;
};

// Messages the server posts to itself (handled on the main thread).
inline constexpr uint32_t cZNMsgRestartServer = 1024;
inline constexpr uint32_t cZNMsgLimitBuffer = 1025;
inline constexpr uint32_t cZNMsgNotLimitBuffer = 1026;

// The limit notices of one relay buffer: a warning once the buffer passes half its limit, the
// all-clear once it falls back to a quarter or less after a warning, and a discard notice when it
// passes the limit (the buffer is then emptied by its owner, and a new warning may follow).
class TZNBufferLimitNotices {
 public:
  // What the new size calls for; Notice is filled when the result is not None.
  enum TAction : uint8_t { None, Warning, AllClear, Discard };
  TAction Update(int64_t BufferSize, uint32_t Limit, TZNBufferInfo& Notice);
  bool Warned() const { return FWarned; }

 private:
  bool FWarned = false;
};

// The working thread of one side: sets up the listening (TCP) or bound (UDP) socket, runs the
// listener, and hands every read to the server.
class TZNMediaServerThread : public TZNReceiverCustomThread {
 public:
  TZNMediaServerThread(bool CreateSuspended, TZNSessionKey ASessionKey);
  // Main thread: stops the listener (and its connections), closes the socket.
  ~TZNMediaServerThread() override;

  bool DoRead(vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack, TZNProtocol Protocol,
              uint16_t& DataType, int32_t& ClientError) override;
  void DoPacketProcessing() override;
  vcl::TGUID GetGUIDMy() override;

  TZNMediaServer* Server = nullptr;  // not owned
  const TZNSessionKey SessionKey;
  // The port the socket is bound to (the configured one, or the system's pick for port 0); 0
  // before the set-up or when it failed.
  uint16_t BoundPort() const { return FBoundPort.load(); }
  // The set-up failed: the thread ended without a listener.
  bool SetupFailed() const { return FSetupFailed.load(); }

 protected:
  void Execute() override;

 private:
  bool OpenSocket();

  std::unique_ptr<TZNListenerThread> FListener;
  std::atomic<uint16_t> FBoundPort{0};
  std::atomic<bool> FSetupFailed{false};
};

class TZNMediaServer : public vcl::TComponent {
 public:
  explicit TZNMediaServer(vcl::TComponent* AOwner);
  ~TZNMediaServer() override;

  // Properties (main thread).
  TZNCmdOptions CmdOptions;
  std::string TempFolder;  // empty: the system's temporary folder
  TZNKeepClientInfoMode KeepClientInfoMode = znkclmWhileOnline;
  bool FilterUserCmd = true;

  uint32_t GetMaxGroupCount() const { return FMaxGroupCount; }
  // When changed: the group list's limit, then Restart.
  void SetMaxGroupCount(uint32_t Value);
  TZNConnectionProperties* GetSenderConnectionProperties() { return FSenderConnectionProperties.get(); }
  void SetSenderConnectionProperties(TZNConnectionProperties* Value);
  TZNReceiverConnectionProperties* GetReceiverConnectionProperties() { return FReceiverConnectionProperties.get(); }
  void SetReceiverConnectionProperties(TZNConnectionProperties* Value);
  TZNBufferOptions* GetBufferOptions() { return FBufferOptions.get(); }
  void SetBufferOptions(TZNBufferOptions* Value);

  bool GetHTTPActive() const { return FHTTPActive; }
  void SetHTTPActive(bool Value);
  bool GetUDPActive() const { return FUDPActive; }
  void SetUDPActive(bool Value);
  uint16_t GetHTTPPort() const { return FHTTPPort; }
  // While the side runs on another port: off and on again (for the TCP side, a new session).
  void SetHTTPPort(uint16_t Value);
  uint16_t GetUDPPort() const { return FUDPPort; }
  void SetUDPPort(uint16_t Value);
  // The ports the running sides are bound to (0 while a side is off): the configured port, or the
  // system's pick when it is 0.
  uint16_t GetHTTPBoundPort() const;
  uint16_t GetUDPBoundPort() const;
  bool GetUseDumpMemory() const { return FDumpMemory != nullptr; }
  void SetUseDumpMemory(bool Value);
  const std::string& GetGUIDMy() const { return FGUIDMy; }
  // When the text differs: stored, then Restart.
  void SetGUIDMy(const std::string& Value);
  // The number of activations of the TCP side while it is on; 0 while it is off.
  TZNSessionKey GetSessionKey() const;

  // Events.
  TZNXSUserEvent OnUserConnect;
  TZNXSUserEvent OnUserDisconnect;
  TZNXSServerCmdEvent OnServerCmd;
  TZNServerEvent OnStart;
  TZNServerEvent OnStop;
  TZNServerEvent OnError;
  TZNServerDataReadEvent OnDataRead;
  TZNLimitBufferEvent OnLimitBuffer;
  TZNLimitBufferEvent OnNotLimitBuffer;
  const TZNXSCountEvent& GetOnConnectionCountChanged() const { return FOnConnectionCountChanged; }
  // Stored and passed at once to a running TCP side.
  void SetOnConnectionCountChanged(TZNXSCountEvent Value);
  const TZNXSCountEvent& GetOnPacketProcessing() const { return FOnPacketProcessing; }
  void SetOnPacketProcessing(TZNXSCountEvent Value);

  // Copies of the entries of AGUID in the three lists, created when missing (IsNew tells). A full
  // group list answers an unknown group with an empty record and IsNew False.
  TZNMediaServerGUIDItem GetSenderGUID(const vcl::TGUID& AGUID, bool& IsNew);
  TZNMediaServerSenderItem GetRecvGUID(const vcl::TGUID& AGUID, bool& IsNew);
  TZNMediaServerGroupItem GetGroupGUID(const vcl::TGUID& AGUID, bool& IsNew);
  // Remove the entry of AGUID (an access entry's relays are stopped and waited for first).
  void FreeSenderGUID(const vcl::TGUID& AGUID);
  void FreeRecvGUID(const vcl::TGUID& AGUID);
  void FreeGroupGUID(const vcl::TGUID& AGUID);
  // Runs Action with the lists, under the lists' lock (any thread). Action must not wait for
  // relays (no Free... call, no FinishClients).
  void WithLists(const std::function<void(TZNListGUID& Receivers, TZNListGUID& Senders, TZNListGUID& Groups)>& Action);

  // Queues Cmd for AGUIDTo's command relay; the caller keeps Cmd. False when it cannot be queued
  // (no command relay exists for AGUIDTo).
  bool SendCommandToGUID(TZNCmd& Cmd, const vcl::TGUID& AGUIDFrom, const vcl::TGUID& AGUIDTo,
                         const vcl::TGUID& AGUIDGroup);
  // SendCommandToGUID to one client without a group; takes Cmd.
  bool SendCmdToUser(std::unique_ptr<TZNCmd> Cmd, const vcl::TGUID& AGUIDFrom, const vcl::TGUID& AGUIDTo);
  // When the group and AGUIDFrom's access entry exist: the command to every member, and the
  // number of members; otherwise 0. Takes Cmd.
  int32_t SendCmdToGroup(std::unique_ptr<TZNCmd> Cmd, const vcl::TGUID& AGUIDFrom, const vcl::TGUID& AGUIDGroup);

  // The dump (while UseDumpMemory): every read a side handed on, each after the bytes "+++".
  void SaveDump(const std::string& FileName);
  void ClearDump();
  int64_t GetDumpSize();

  // Each active side off and on again (the TCP side first).
  void Restart();
  // Restart later, on the main thread (message 1024).
  void RestartServer();
  void DoPostMessage(uint32_t uMsg, win::WPARAM WParam, win::LPARAM LParam);
  // Posts a limit notice (1025 for Warning and Discard, 1026 for AllClear); any thread.
  void PostLimitNotice(TZNBufferLimitNotices::TAction Action, const TZNBufferInfo& Notice);

  // Stops every relay, waits for them, and empties the three lists.
  void FinishClients();

  // The hand-over of one read of a side (socket threads): dump, OnDataRead; True when the bytes
  // are used up.
  bool ReadData(TZNMediaServerThread& Thread, vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack,
                uint16_t DataType);

 private:
  friend class TZNMediaServerThread;

  using TSide = std::unique_ptr<TZNMediaServerThread>;
  void StartSide(TSide& Side, TZNProtocol Protocol);
  void StopSide(TSide& Side);
  // A side whose set-up failed (on the main thread, from its thread): flag False, OnError.
  void SideFailed(TZNMediaServerThread* Thread);
  void SideStarted(TZNMediaServerThread* Thread);
  // Frees a side thread that ended after a failed set-up.
  void ReapFailedSide(TSide& Side);
  void ZNMessageLimitBuffer(win::TMessage& Msg, bool Limit);

  bool FHTTPActive = false;
  bool FUDPActive = false;
  uint16_t FHTTPPort = 8080;
  uint16_t FUDPPort = 8081;
  uint32_t FMaxGroupCount = 0;
  std::string FGUIDMy = "{00000000-0000-0000-0000-000000000001}";
  TZNSessionKey FSessionKey = 0;
  TZNXSCountEvent FOnConnectionCountChanged;
  TZNXSCountEvent FOnPacketProcessing;
  std::unique_ptr<TZNConnectionProperties> FSenderConnectionProperties;
  std::unique_ptr<TZNReceiverConnectionProperties> FReceiverConnectionProperties;
  std::unique_ptr<TZNBufferOptions> FBufferOptions;

  TZNCriticalSection FDumpLock;
  std::unique_ptr<vcl::TMemoryStream> FDumpMemory ZN_PT_GUARDED_BY(FDumpLock);

  // The lists, under one lock.
  TZNCriticalSection CriticalSection;
  std::unique_ptr<TZNListGUID> ListReceivers ZN_PT_GUARDED_BY(CriticalSection);
  std::unique_ptr<TZNListGUID> ListAllowedSenders ZN_PT_GUARDED_BY(CriticalSection);
  std::unique_ptr<TZNListGUID> ListGroups ZN_PT_GUARDED_BY(CriticalSection);

  // The sides' threads: null while a side is off. Main thread only.
  TSide ReceiverThreadHTTP;
  TSide ReceiverThreadUDP;
};
