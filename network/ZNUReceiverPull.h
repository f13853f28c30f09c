#pragma once
// Pull mode on the receiver's side: the receiver connects to each sender (or media server) it
// lists, one connection per data type, and asks for pending data with 25-byte requests.
//
// TZNPullSession reads the replies of one connection: 16-byte session packs ("hmSN" nothing
// pending, "hmSB" a session follows), the session's payload of DataLen bytes, its "hmSE" end pack,
// and the packets inside the payload, each behind a 60-byte header pack ("hmHT" TCP, "hmHU" UDP).
// It reads through a callback, so it runs over a socket or over bytes in memory alike.
//
// TRecvConnect is the thread of one channel (one data type of one sender entry): it connects
// (through a proxy and behind an HTTP head when configured), sends the clear request once and then
// the data request of its type, paces its requests, reads the sessions, hands every packet to its
// owner's DoRead, reconnects after failures and reports its state to the receiver (messages 1025
// to 1030, WParam the data type, LParam the peer's session key).
//
// Bounds: a session's DataLen is refused beyond the channel's MaxSessionSize (files: on disk in a
// temporary file, other types in memory); bytes in front of an end pack are taken up to 64 KiB;
// an HTTP head up to 8 KiB. Every read waits at most the data type's read time-out and looks at
// termination every 100 ms, so a stop gets through a silent or trickling peer at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "network/ZNUConnectionProp.h"
#include "network/ZNUSenderThread.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"

class TZNReceiverCustomThread;
class TZNCamReceiver;

// Results of the session reading and of a channel.
inline constexpr int32_t cZNPullSocketError = -1;
inline constexpr int32_t cZNPullProtocolError = -2;
inline constexpr int32_t cZNPullStopped = -3;
inline constexpr int32_t cZNPullRetriesExhausted = -4;

// Bytes that may stand between a session's payload and its end pack.
inline constexpr int64_t cZNPullMaxJunk = 65536;
// The pieces in which a packet of a connection is handed to the owner.
inline constexpr int64_t cZNPullDeliverChunk = 1 << 20;
// The largest session of file data on disk (temporary files) and in memory.
inline constexpr int64_t cZNPullMaxFileSession = int64_t{4} << 30;
inline constexpr int64_t cZNPullMaxMemoryFileSession = int64_t{64} << 20;

// The largest session a channel of DataType takes: the data type's receive cap with room for the
// packetiser's framing and the header packs (files: the two bounds above).
int64_t ZNPullMaxSessionSize(uint16_t DataType, bool TempFiles);

class TZNPullSession {
 public:
  // Reads up to Size more bytes: the count; 0 when nothing came in time or the peer closed; -1 on
  // a socket error or when the reader is to stop.
  using TReadMore = std::function<int32_t(uint8_t* Buffer, int32_t Size)>;
  // Takes one piece of a packet (Protocol of its header pack; a UDP packet comes whole). False:
  // stop delivering (the reader is stopping).
  using TDeliver = std::function<bool(vcl::TMemoryStream& Piece, TZNHeaderPack& Header, TZNProtocol Protocol)>;

  // Store holds the payload of a session (a memory stream or a temporary file); owned.
  TZNPullSession(TReadMore ReadMore, std::unique_ptr<vcl::TStream> Store, int64_t MaxSessionSize);

  // The next session pack, at the front of what was received. With SkipHttpHead an HTTP request
  // head in front of it is skipped first. 16; -1 when nothing came (time-out, close, socket error,
  // stop); -2 when the bytes are no session pack: fewer than 16 before a time-out or close, a marker
  // other than "hmSN" / "hmSB", a negative DataLen.
  int32_t ReadSysData(TZNSessionPack& Pack, bool SkipHttpHead);
  // The session that Begin (an "hmSB" pack just read) opens: its payload, its end pack (same key
  // and DataLen, with at most cZNPullMaxJunk bytes in front of it, which count to the payload), and
  // every packet of the payload handed to Deliver in order. A packet runs from its header pack to
  // the next head searched from 60 + LenPack bytes after its own (LenPack below 0 counts as 0), or
  // to the payload's end; empty packets and a lone "CON_NULL" are skipped. The payload's length;
  // -3 when the session cannot be read (DataLen above the bound, a read that brought nothing,
  // mismatching packs) or delivery stopped. Nothing is delivered before the end pack checked out.
  int64_t ReadSession(const TZNSessionPack& Begin, const TDeliver& Deliver);

  // A new connection: what was received on the old one goes.
  void Reset() { FIn.clear(); }
  // Bytes received and not consumed yet (those after an end pack open the next reply).
  size_t Pending() const { return FIn.size(); }
  // Packets handed over, and packets skipped as empty or keep-alive.
  int64_t Delivered() const { return FDelivered; }
  int64_t Skipped() const { return FSkipped; }

 private:
  // Makes FIn hold at least Count bytes; the last read's result when it cannot.
  int32_t Fill(size_t Count);
  bool DeliverPackets(int64_t Size, const TDeliver& Deliver);

  TReadMore FReadMore;
  std::unique_ptr<vcl::TStream> FStore;
  int64_t FMaxSessionSize;
  std::vector<uint8_t> FIn;
  std::vector<uint8_t> FChunk;
  int64_t FDelivered = 0;
  int64_t FSkipped = 0;
};

// What a channel connects to and with which settings; copied at its creation.
struct TZNPullTarget {
  std::string Host;
  uint16_t Port = 0;
  vcl::TGUID GUIDFrom{};
};

class TRecvConnect : public TZNBaseThread {
 public:
  explicit TRecvConnect(bool CreateSuspended);
  // Stops the thread (its socket shut down) and waits for its end.
  ~TRecvConnect() override;

  // Set by the creator before the start.
  std::string Cmd;       // "VDGET", "ADGET", "UDGET", "CDGET" or "FDGET"
  std::string CmdClear;  // set from DataType at the start
  TZNSessionKey SessionKey = 0;  // the receiver's own key, sent in requests
  uint16_t DataType = 0;
  vcl::TGUID nGUIDTo{}, nGUIDFrom{};
  vcl::TGUID nGUIDMy{};  // the receiver's own GUID, sent in requests
  std::string Host;
  uint16_t Port = 0;
  TZNProtocol Protocol = znpTCP;  // znpHTTP puts a request head in front of the requests
  TZNReceiverCustomThread* Owner = nullptr;  // not owned
  TZNCamReceiver* Parent = nullptr;          // not owned; messages, StopVideo and the dump
  TZNConnectionProperties ConnectionProperties{nullptr};  // a copy of the receiver's
  bool UseProxy = false;
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  bool UseTempFiles = true;  // file data in temporary files
  int64_t MaxSessionSize = 0;  // 0: ZNPullMaxSessionSize of the data type
  std::atomic<int32_t> RetryCount{5};
  std::atomic<uint32_t> BufferSize{8192};

  // 0 created, 1 running, 2 connected (the clear request answered), 3 ended.
  std::atomic<int32_t> Status{0};
  // The peer's session key, pinned by its first session pack; 0 until then.
  TZNSessionKey GetServerSessionKey() const { return ServerSessionKey.load(); }
  // The final result once ended (see the results above; a byte count for a normal end).
  int64_t GetResult() const { return FResult.load(); }
  // Empty polls in a row; the poll period it gives.
  int32_t GetIdleModeCounter() const { return IdleModeCounter.load(); }
  int32_t GetWaitInterval() const;
  // Whether the owner or the receiver is missing, or this thread or the owner is terminating.
  bool IsExit() const;

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  int32_t ReadDataFromChannel();
  // Connects FSocket to the peer (or proxy) and sets the connection up; False on failure.
  bool SetConnect();
  int32_t CreateConnect(TZNPullSession& Session);
  bool SendSysCmd(const std::string& Word);
  int32_t ReadSome(uint8_t* Buffer, int32_t Size);
  void WaitInterval();
  // Waits up to Ms on the wake event; False when the thread is to stop.
  bool Pause(int32_t Ms);
  void Post(uint32_t Id);
  std::unique_ptr<vcl::TStream> MakeStore();

  TZNOwnedSocket FSocket{-1};
  std::atomic<TZNSessionKey> ServerSessionKey{0};
  std::atomic<int32_t> IdleModeCounter{0};
  std::atomic<int64_t> FResult{0};
  int64_t TimeOld = 0, TimeNew = 0;
  bool IsStartRecv = false;
  bool IsClearData = true;
  int32_t FTimeOut = 15000;
  std::string FTempName;  // the session file of a file channel; deleted at the end
};

// The pull channels of one receiver activation, per data type one TRecvConnect per sender entry.
// Made by the receiver (main thread) with a copy of its settings; channels are opened by the
// receiver thread at its start and by later changes of the wanted media types, and closed by
// those changes and at deactivation. Every operation may run on the main thread or the receiver
// thread.
class TZNPullChannels {
 public:
  TZNPullChannels(TZNReceiverCustomThread& Owner, TZNCamReceiver& Receiver);
  // Closes every channel.
  ~TZNPullChannels();
  TZNPullChannels(const TZNPullChannels&) = delete;
  TZNPullChannels& operator=(const TZNPullChannels&) = delete;

  // Settings of the channels opened from now on; set before the receiver thread starts.
  std::vector<TZNPullTarget> Targets;
  TZNConnectionProperties ConnectionProperties{nullptr};
  bool UseProxy = false;
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  bool UseTempFiles = true;
  TZNSessionKey SessionKey = 0;
  vcl::TGUID GUIDMy{};
  TZNProtocol Protocol = znpTCP;

  // The wanted types: opens the channels of the types in the set and closes those of the others,
  // in the order video, audio, user data, files, commands.
  void Apply(TZNMediaTypes Types);
  // Only stores the wanted types.
  void SetWanted(TZNMediaTypes Types);
  // Opens the channels of every wanted type (the receiver thread's start).
  void OpenWanted();
  // The channels of one data type: one per target, unless the type is not wanted or its channels
  // run already. Close stops and frees them (waiting for each).
  void Open(uint16_t DataType);
  void Close(uint16_t DataType);
  // Close for 1, 2, 4, 16, 8.
  void CloseAll();
  // The media types of Types whose channels exist and all report themselves connected.
  int32_t OpenCount(TZNMediaTypes Types);
  // The channels of a data type (running or ended, until closed).
  int32_t ChannelCount(uint16_t DataType);
  // Passed to every channel, running ones included.
  void SetRetryCount(int32_t Value);
  void SetBufferSize(uint32_t Value);
  int32_t GetRetryCount() const { return FRetryCount.load(); }

 private:
  TZNReceiverCustomThread& FOwner;
  TZNCamReceiver& FReceiver;
  std::atomic<int32_t> FRetryCount{5};
  std::atomic<uint32_t> FBufferSize{8192};
  TZNCriticalSection FLock;
  uint8_t FWanted ZN_GUARDED_BY(FLock) = 0;  // bit n: slot n (1, 2, 4, 8, 16) wanted
  std::vector<std::unique_ptr<TRecvConnect>> FLists[5] ZN_GUARDED_BY(FLock);
};
