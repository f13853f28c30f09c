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
// Every read of a side goes to the dump and OnDataRead; on the TCP side a read holds pull requests
// (answered by the relay of the requester and data type, created by its first request) and pushed
// blocks, which are cut at their data headers and routed by their addresses (GUIDTo, else the
// members of GUIDGroup, else the sender's default receivers) into the relays of their
// destinations, where they wait for the next pull request. Uncompressed command blocks are joined
// whole and read first: the system commands ("ZNS_") are executed by the server, user commands
// ("ZNSU_") and the rest travel on. The UDP side takes pushed blocks only.
//
// The protocol is cleartext and unauthenticated: identities are the GUIDs peers declare. Use the
// server on trusted networks only. What one peer can cost the others is bounded: relays
// (MaxRelays), access entries (MaxClients), a relay's buffer (BufferOptions), a send to a client
// that stops reading (the receiver connection properties' read time-out, after which that relay
// ends), a wrong group password (answered 100 ms later without holding up any reader).
//
// Threads: the methods and setters run on the main thread. Reads run on the sides' socket threads
// (one read at a time per side); the three lists are guarded by one lock, taken by every access
// from any thread; no thread waits for a relay while another needs that lock to let the relay
// end. OnDataRead, OnServerCmd and OnUserConnect run on the socket threads (OnServerCmd also on a
// relay's thread for the notices made when a client goes away); OnStart, OnStop, OnError,
// OnUserDisconnect, the limit notices and the restart run on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "network/ZNUCmd.h"
#include "network/ZNUConnectionProp.h"
#include "network/ZNUListGUID.h"
#include "network/ZNUMediaServerRelay.h"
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

// Messages the server posts to itself (handled on the main thread).
inline constexpr uint32_t cZNMsgRestartServer = 1024;
inline constexpr uint32_t cZNMsgLimitBuffer = 1025;
inline constexpr uint32_t cZNMsgNotLimitBuffer = 1026;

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
  // The connection's framing state goes, and the relays it served let it go.
  void DeleteSocket(TZNSocket Socket) override;
  vcl::TGUID GetGUIDMy() override;
  bool SendCommandToGUID(TZNCmd& Cmd, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                         const vcl::TGUID& GUIDGroup) override;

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
  friend class TZNMediaServer;
  bool OpenSocket();

  // Per TCP connection, under the socket-list lock: its framing and cutting, and the relays it
  // sent requests to.
  struct TConnection {
    TZNPullFramer Framer;
    TZNRelayCutter Cutter{false};
    std::vector<std::pair<vcl::TGUID, uint16_t>> Relays;
  };
  std::map<TZNSocket, TConnection> FConnections;

  std::unique_ptr<TZNListenerThread> FListener;
  std::atomic<uint16_t> FBoundPort{0};
  std::atomic<bool> FSetupFailed{false};
};

class TZNMediaServer : public vcl::TComponent {
 public:
  explicit TZNMediaServer(vcl::TComponent* AOwner);
  ~TZNMediaServer() override;

  // Properties (main thread).
  // The system commands the server answers beyond the ones it always executes. Read by the
  // socket threads: changes take effect with the next command.
  TZNCmdOptions GetCmdOptions() const { return FCmdOptions.load(); }
  void SetCmdOptions(TZNCmdOptions Value) { FCmdOptions.store(Value); }
  // Where relay buffer files go (in a private folder made there); empty: the system's temporary
  // folder. Relays created later take a change.
  std::string GetTempFolder();
  void SetTempFolder(const std::string& Value);
  TZNKeepClientInfoMode KeepClientInfoMode = znkclmWhileOnline;  // main thread
  std::atomic<bool> FilterUserCmd{true};
  // Relays running at most, on all clients together; a request beyond gets "hmSN".
  std::atomic<int32_t> MaxRelays{512};
  // Milliseconds without a pull request after which a relay ends.
  std::atomic<int32_t> RelayIdleTime{15000};
  // Most access entries (clients) kept at once; 0 = no limit.
  uint32_t GetMaxClients() const { return FMaxClients; }
  void SetMaxClients(uint32_t Value);
  // Relays running now.
  int32_t GetRelayCount() const { return FRelayCount.load(); }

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
  // The command to every GUID of AItem (From and Group of AHeaderPack, To each GUID).
  void SendCommand(const TZNMediaServerGUIDItem& AItem, TZNCmd& Cmd, const TZNHeaderPack& AHeaderPack);
  void SendGroupCommand(const TZNMediaServerGroupItem& AGroup, TZNCmd& Cmd, const TZNHeaderPack& AHeaderPack);
  // Queues a composed block (data header on) into the command relay of AGUIDTo; whether there was
  // one.
  bool SendStreamToGUID(const vcl::TGUID& AGUIDTo, const uint8_t* Data, int64_t Size, const TZNHeaderPack& AHeaderPack);

  // Reads the commands of a whole, uncompressed command block (its data header included); True
  // when the block is consumed (not routed on). Socket threads, or any thread.
  bool Check_SYS_Cmd(const uint8_t* Data, int64_t Size, const TZNHeaderPack& AHeaderPack, int64_t HeaderSize);
  // The notices when client AGUID goes away.
  void DisconnectGUIDRecv(const vcl::TGUID& AGUID);
  void DisconnectGUIDGroup(const vcl::TGUID& AGUID);
  void DisconnectGUIDSender(const vcl::TGUID& AGUID);
  // Fill a reply from the lists.
  void GetAllGroups(TZNCmd& Reply);
  void GetAllUsers(TZNCmd& Reply);
  void GetAllOnline(TZNCmd& Reply);

  // The bytes limit of a relay buffer of the data type (0: none), and whether it is a file.
  int64_t GetMaxBufferSize(uint16_t ADataType) const;
  bool IsFileStream(uint16_t ADataType) const;
  // Bytes buffered for (AGUID, data type); -1 when there is no such relay.
  int64_t GetRelayBufferSize(const vcl::TGUID& AGUID, uint16_t ADataType);
  // The folder of this process's relay buffer files (created on first use).
  std::string GetRelayFolder();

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

  // One read of a side (socket threads): the dump, the requests and pushed pieces it holds,
  // OnDataRead.
  void HandleRead(TZNMediaServerThread& Thread, vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack,
                  TZNProtocol Protocol, uint16_t& DataType, int32_t& ClientError);
  // Routes one pushed piece into the relays of its destinations; the or-ed results (bit 0: a
  // destination's buffer is above half its limit; 2: dropped somewhere).
  int32_t ReadData(const TZNRelayPiece& Piece, const char Marker[4], TZNSocket FromSocket);
  // A relay's end hook (main thread): its slot is cleared; under znkclmWhileOnline a client
  // whose relays are all gone is forgotten.
  void HookClientRedirectFree(vcl::TObject* Sender);
  // A relay that ended by itself (its thread): the notices to the client's peers, OnUserDisconnect.
  void RelayEndedByItself(TZNClientRedirect& Relay);
  // A connection that served relays ended: they let it go.
  void ConnectionEnded(const std::vector<std::pair<vcl::TGUID, uint16_t>>& Relays, TZNSocket Socket);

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
  // Pull requests.
  void HandleRequest(TZNMediaServerThread& Thread, TZNMediaServerThread::TConnection& Conn, TZNSocket Socket,
                     const TZNPullFramer::TRequest& Request, uint16_t& DataType);
  TZNClientRedirect* GetClientRedirect(TZNMediaServerThread& Thread, const vcl::TGUID& AGUIDTo, uint16_t DataType,
                                       bool IsCreate, bool& Created) ZN_REQUIRES(CriticalSection);
  void ClearRelay(TZNMediaServerThread& Thread, const vcl::TGUID& AGUID, uint16_t DataType);
  int32_t RelayToGUID(const vcl::TGUID& G, const TZNRelayPiece& Piece, const TZNHeaderPack& HeaderPack)
      ZN_REQUIRES(CriticalSection);
  int32_t AddData(TZNClientRedirect& R, const uint8_t* Data, int64_t Size, const TZNHeaderPack& HeaderPack);
  // Commands.
  bool ExecuteServerCommand(TZNCmd& Cmd, TZNHeaderPack& HeaderPack, bool& Executed) ZN_REQUIRES(CriticalSection);
  bool GroupJoin(TZNCmd& Cmd, TZNHeaderPack& HeaderPack) ZN_REQUIRES(CriticalSection);
  void FireServerCmd(const vcl::TGUID& From, const vcl::TGUID& To, const vcl::TGUID& Group, TZNCmd& Cmd,
                     bool EmptyFrom);
  void StopDelayed();
  // Queues Reply for the requester DelayMs later without blocking the caller.
  void SendDelayed(std::unique_ptr<TZNCmd> Reply, const vcl::TGUID& From, const vcl::TGUID& To,
                   const vcl::TGUID& Group, int32_t DelayMs);

  bool FHTTPActive = false;
  bool FUDPActive = false;
  uint16_t FHTTPPort = 8080;
  uint16_t FUDPPort = 8081;
  uint32_t FMaxGroupCount = 0;
  std::string FGUIDMy = "{00000000-0000-0000-0000-000000000001}";
  TZNSessionKey FSessionKey = 0;
  uint32_t FMaxClients = 2048;
  std::atomic<TZNCmdOptions> FCmdOptions{TZNCmdOptions{}};
  std::string FTempFolder;  // under FFolderLock
  std::atomic<int32_t> FRelayCount{0};
  bool FRelaysOpen ZN_GUARDED_BY(CriticalSection) = false;
  std::mutex FFolderLock;
  std::string FRelayFolder;
  class TZNDelayedReplies;
  struct TZNDelayedDelete {
    void operator()(TZNDelayedReplies* P) const;
  };
  std::unique_ptr<TZNDelayedReplies, TZNDelayedDelete> FDelayed;
  std::mutex FDelayedLock;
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
