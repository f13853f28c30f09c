#pragma once
// The packetiser through which every block goes on the wire: ZNSendStream writes the data header,
// cuts the block into packets of the configured size, compresses the whole block or each packet's
// chunk with zlib, and hands every packet to the socket with a bounded number of send calls.
//
// Per-part frame, in place of a packet's raw chunk under per-part compression (10 bytes more):
//   "mcBD" | Length (i16): > 0 zlib bytes follow, <= 0 the raw chunk of -Length bytes | "mcED"
// TCP and HTTP: the first packet begins with the data header, later packets hold payload only.
// UDP: every datagram begins with its own data header; datagrams keep to 65507 bytes whatever the
// packet size.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUSocket.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "network/ZNUSocketUtil.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/Thread.h"
#include "platform/winsock/Winsock.h"

// The send parameters of one data type. The sender changes them while it runs (flow control); the
// packetiser reads both again before every packet.
class TZNSendParam : public vcl::TObject {
 public:
  std::atomic<uint32_t> BufferSize{8192};  // bytes per packet: header, framing and chunk together
  std::atomic<uint32_t> Interval{0};       // ms slept after each send call that succeeded
};

// The largest chunk a per-part frame carries: its signed 16-bit length bounds it.
inline constexpr int32_t cZNMaxPartChunk = 32767;

// Sends the block Stream (from its start; a file, DataType 16, from its position to its end, that
// position being the offset its headers carry) as packets of DataType. Returns the bytes handed
// to the socket, headers and framing included; -1 when a packet failed (the connection error of
// DataType is then posted to Owner) and when nothing was sent (an empty block, or Thread
// terminated before the first packet). Termination between packets ends the block quietly.
// Info's FileOffs and TotalFileSize are set for files; PartIndex advances once per packet.
int32_t ZNSendStream(vcl::TObject* Owner, vcl::TThread* Thread, TZNSessionKey SessionKey, vcl::TStream& Stream,
                     uint16_t DataType, TZNCompressionType Compression, TZNProtocol Protocol,
                     const TZNSendParam& SendParam, bool UseGUID, const vcl::TGUID& GUIDFrom,
                     const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup, TZNSocket Socket,
                     winsock::sockaddr_in& SockAddr, int32_t UDPPause, bool PostDebug, vcl::TMemoryStream* Dump,
                     TZNInfo& Info, uint16_t& PartIndex, const TZNSendDataEvent& OnSendData);

// The same packets for TCP, appended to Out instead of being sent: the exact bytes a TCP
// connection carries for the block, so that a pull reply can announce their count before them.
// The bytes appended, or -1 for an empty block.
int32_t ZNPacketiseStream(vcl::TStream& Stream, uint16_t DataType, TZNCompressionType Compression,
                          uint32_t PacketSize, bool UseGUID, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                          const vcl::TGUID& GUIDGroup, TZNInfo& Info, uint16_t& PartIndex,
                          std::vector<uint8_t>& Out);

// The slot of a data-type bit in per-type arrays: 1, 2, 4, 8, 16 give 0 to 4; -1 for anything else.
inline int ZNDataTypeSlot(uint16_t DataType) {
  switch (DataType) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return -1;
  }
}

// A socket that one thread owns and closes, while other threads may shut it down to wake that
// thread: both under one lock, so that a shutdown never reaches a descriptor reused after the
// close. 0 means not yet opened, -1 closed or failed.
class TZNOwnedSocket {
 public:
  explicit TZNOwnedSocket(TZNSocket Socket) : FSocket(Socket) {}
  TZNOwnedSocket(const TZNOwnedSocket&) = delete;
  TZNOwnedSocket& operator=(const TZNOwnedSocket&) = delete;
  ~TZNOwnedSocket() { Close(); }

  TZNSocket Get() const { return FSocket.load(); }
  void Set(TZNSocket Socket) {
    std::lock_guard<std::mutex> lock(FLock);
    FSocket.store(Socket);
  }
  // Shuts both directions down: blocked sends, receives and connects return.
  void Shutdown() {
    std::lock_guard<std::mutex> lock(FLock);
    const TZNSocket s = FSocket.load();
    if (s > 0) winsock::shutdown(static_cast<winsock::SOCKET>(s), winsock::SD_BOTH);
  }
  // The owner only.
  void Close() {
    std::lock_guard<std::mutex> lock(FLock);
    TZNSocket s = FSocket.load();
    if (s > 0) ZNXRemoveSocket(s);
    FSocket.store(-1);
  }

 private:
  std::mutex FLock;
  std::atomic<TZNSocket> FSocket;
};

// How a push thread keeps its connection: for as long as it works, or for one pass.
enum TZNXSendType : uint8_t { znxvstStream, znxvstOnlyCurrentData };

// Notices of the send threads to their sender.
inline constexpr uint32_t cZNMsgConnected = 1025;
inline constexpr uint32_t cZNMsgDisconnect = 1026;
inline constexpr uint32_t cZNMsgConnectError = 1027;
inline constexpr uint32_t cZNMsgConnecting = 1028;
inline constexpr uint32_t cZNMsgMediaAccessRequest = 1032;
inline constexpr uint32_t cZNMsgMediaAccessCancel = 1033;
inline constexpr uint32_t cZNMsgDebug = 1034;
inline constexpr uint32_t cZNMsgSentFile = 1037;
inline constexpr uint32_t cZNMsgClearBuffer = 1038;

// What 1037 carries: the connection and addresses a pulled file went out on, and the file.
struct TZNSentFileNotice {
  TZNHeaderInfo Header;
  TZNFileInfo File;
};

// What the send threads need of their sender. Every operation may be called on any thread.
class IZNSenderHost {
 public:
  // The object the threads' notices are posted to.
  virtual vcl::TObject* GetHostObject() = 0;
  virtual TZNSessionKey GetSessionKey() const = 0;
  virtual bool IsHostActive() const = 0;
  // The flow-control parameters of a data type; they live as long as the sender.
  virtual const TZNSendParam& GetSendParam(uint16_t DataType) = 0;
  // Where a push connection of the data type goes, with its time-outs.
  virtual TZNConnectParams GetConnectParams(TZNProtocol Protocol, uint16_t DataType) = 0;
  // The read time-out of the data type (pull requests), ms.
  virtual int32_t GetReadTimeOut(uint16_t DataType) = 0;
  virtual TZNCompressionType GetCompression(uint16_t DataType) = 0;
  // The most bytes a push queue of the data type holds.
  virtual uint64_t GetQueueLimit(uint16_t DataType) = 0;
  // Debug notices asked for (posted 1034 for every block).
  virtual bool GetPostDebug() const = 0;
  // True while the sender keeps a dump of every byte it sends; AppendDump adds bytes to it.
  virtual bool GetDumpEnabled() const = 0;
  virtual void AppendDump(const uint8_t* Data, int64_t Size) = 0;
  // Counts frames that went out in the video send-rate meter.
  virtual void CountVideoFrames(int32_t Count) = 0;
  // A file thread's notices, on the thread: a file handed over from its first byte has begun to
  // go out; a file has gone out to its end.
  virtual void FileSending(const TZNFileInfo& File, TZNSocket Socket, const vcl::TGUID& GUIDFrom,
                           const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup) = 0;
  virtual void FileSent(const TZNFileInfo& File, TZNSocket Socket, const vcl::TGUID& GUIDFrom,
                        const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup) = 0;
  // A command thread's report, on the thread: every command numbered up to LastIndex went out
  // (Sent), or was lost with a batch that failed or with the thread's end (not Sent).
  virtual void CommandsDone(uint16_t MediaIndex, int32_t LastIndex, bool Sent) {
    (void)MediaIndex, (void)LastIndex, (void)Sent;
  }

 protected:
  ~IZNSenderHost() = default;
};

// One push thread per (data type, media index): connects to the receiver (or through a proxy),
// queues the blocks handed to it, sends them through ZNSendStream, keeps an idle TCP connection
// alive with "CON_NULL" every 1000 ms, and posts its connection state (1025 to 1028) to the
// sender.
//
// The queue holds entries of blocks with equal destination GUIDs, back to back; a block with the
// same three GUIDs as the last entry joins it, so that one send carries both (never a command:
// each goes as a block of its own). A video frame
// replaces the frame still queued (its interval field then reads 0). A block whose media
// description differs from the previous one (encoding, audio format) empties the queue. The
// queue holds at most GetQueueLimit bytes: the oldest blocks go first, and 1038 is posted with
// the GUIDTo of what went. The newest block always stays.
//
// The thread owns its socket; Terminate shuts it down so that a send to a peer that stopped
// reading, and the wait for the next block, end at once. Connects and sends are bounded by the
// data type's time-outs. The owner deletes the thread once it has finished.
class TZNSendStreamThread : public TZNBaseThread {
 public:
  TZNSendStreamThread(IZNSenderHost* Parent, uint16_t DataType, uint16_t MediaIndex, TZNProtocol Protocol,
                      TZNXSendType SendType, uint16_t IndexPart);
  ~TZNSendStreamThread() override;

  // Queues the bytes of Block from its position to its end. 0 when queued; 1 when the thread's
  // connection failed or has ended (nothing queued). Block is a video block when the data type is
  // 1 (its interval field may be zeroed). Compression, when not -1, replaces the sender's kind
  // for this block; CmdIndex is the number of the command the block holds (0 for none), reported
  // through CommandsDone. Any thread; never waits for a send.
  int32_t CopyStream(vcl::TMemoryStream& Block, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                     const vcl::TGUID& GUIDGroup, const TZNInfo& Info, int32_t Compression = -1,
                     int32_t CmdIndex = 0);

  // Hands a file to a file thread (data type 16): the next pass sends it from its position to
  // its end in one packetiser call; the data header carries its name, the position as offset and
  // its size. 0 when taken; 1 when the thread's connection failed or ended; 2 when a file is
  // still being sent or the thread is not a file thread.
  int32_t SetFile(std::unique_ptr<TZNUFileStream> File, const std::string& FileName, const vcl::TGUID& GUIDFrom,
                  const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup, const TZNInfo& Info);

  // The packet size; 0 takes the socket's.
  void SetBufferSize(uint32_t Size);
  void SetUseGUID(bool Value) { FUseGUID.store(Value); }
  void SetTimeMSecBetweenSend(int32_t Value) { FTimeMSecBetweenSend.store(Value); }

  uint16_t GetDataType() const { return FDataType; }
  uint16_t GetMediaIndex() const { return FMediaIndex; }
  // The next part index of this (data type, media index): final once the thread has finished.
  uint16_t GetIndexPart() const { return FIndexPart.load(); }
  // Bytes queued and not yet taken for sending.
  uint64_t GetQueuedBytes();
  // True from the first batch of a pass until the thread leaves its loop.
  bool GetIsReadyForNext() const { return FIsReadyForNext.load(); }
  // True while a file handed over by SetFile has not gone out to its end.
  bool IsSendingFile();
  // True while blocks are queued or a batch taken from the queue is still being sent.
  bool HasPendingData();

  // Writes 8 zero bytes at byte 15 (a full-frame block) or byte 24 (a change block): the frame
  // interval.
  static void ResetDiffTimeToImage(vcl::TMemoryStream& Block);
  static void ResetDiffTimeToImageChange(vcl::TMemoryStream& Block);

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  struct TEntry {
    vcl::TGUID To{}, From{}, Group{};
    TZNInfo Info;
    std::vector<uint8_t> Data;
    std::deque<size_t> Pieces;  // sizes of the blocks in Data, oldest first
    int32_t Compression = -1;   // -1: the sender's kind for the data type
    int32_t CmdIndex = 0;       // the number of the newest command in Data
  };

  bool ConnectTo();
  void DisconnectFrom();
  bool SendNull();
  bool SendEntry(TEntry& Entry);
  // Sends Stream from its position in one packetiser call.
  bool SendBlock(vcl::TStream& Stream, TZNInfo& Info, const vcl::TGUID& From, const vcl::TGUID& To,
                 const vcl::TGUID& Group, int32_t Compression = -1);
  bool SendFile();
  void Post(uint32_t Msg);
  void CloseSocket();

  IZNSenderHost* const FParent;  // not owned; outlives the thread
  const uint16_t FDataType;
  const uint16_t FMediaIndex;
  const TZNProtocol FProtocol;
  const TZNXSendType FSendType;
  std::atomic<uint16_t> FIndexPart;
  std::atomic<bool> FUseGUID{true};
  std::atomic<int32_t> FTimeMSecBetweenSend{40};
  std::atomic<bool> FIsReadyForNext{false};
  std::atomic<bool> FSendingBatch{false};

  // 0 before the connect, -1 once it failed or was closed.
  TZNOwnedSocket FSocket{0};
  winsock::sockaddr_in FSockAddr{};

  TZNCriticalSection CSCopyStream;  // the queue
  std::deque<TEntry> FQueue ZN_GUARDED_BY(CSCopyStream);
  uint64_t FQueueBytes ZN_GUARDED_BY(CSCopyStream) = 0;
  TZNInfo FInfo ZN_GUARDED_BY(CSCopyStream);  // description of the previous block
  int32_t nImageCount ZN_GUARDED_BY(CSCopyStream) = 0;
  // The file being sent, with its addresses and description (file threads only).
  std::unique_ptr<TZNUFileStream> FFileStream ZN_GUARDED_BY(CSCopyStream);
  TEntry FFile ZN_GUARDED_BY(CSCopyStream);
  bool FFileStart = true;  // this thread only

  TZNCriticalSection CSSend;  // one packetiser call at a time; the packet size
  uint32_t FBufferSize ZN_GUARDED_BY(CSSend) = 0;
};

class TZNSenderListenerThread;

// One pull connection: reads the 25-byte requests of a receiver and answers each with a session,
// "hmSN" when nothing of the requested type is pending, else "hmSB", the 60-byte header pack,
// the block as TCP packets and "hmSE". Each data type holds at most one pending block: blocks
// that come while one waits are dropped. Ends when a read fails, times out or brings a short or
// empty request, and on termination (which shuts its socket down).
class TZNCamSenderServer : public TZNBaseThread {
 public:
  TZNCamSenderServer(IZNSenderHost* Parent, TZNSocket ClientSocket, const winsock::sockaddr_in& ClientAddr);
  ~TZNCamSenderServer() override;

  // Stores the block as the pending one of its data type when none is pending and the
  // connection serves that type (and, for a block addressed to a user, that user asked). The
  // block's size when stored, else 0.
  // A file (data type 16) is offered by its description alone (Block empty, Info naming the
  // file): the connection reads the whole file itself when the receiver asks for it, and posts
  // 1037 once it went out. Compression, when not -1, replaces the sender's kind for the block.
  int32_t OfferBlock(const std::shared_ptr<const std::vector<uint8_t>>& Block, uint16_t DataType,
                     const TZNInfo& Info, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                     const vcl::TGUID& GUIDGroup, int32_t Compression = -1);
  // True while a block of the data type waits for the receiver's request.
  bool HasPending(uint16_t DataType);
  uint16_t GetDataType() const { return FDataType.load(); }
  const winsock::sockaddr_in& GetClientAddr() const { return FClientAddr; }

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  struct TPending {
    std::shared_ptr<const std::vector<uint8_t>> Block;
    TZNInfo Info;
    vcl::TGUID From{}, To{}, Group{};
    int32_t Compression = -1;
  };
  // The packets of the pending file, read whole from its first byte; False when it can't be read.
  bool PacketiseFile(TPending& P, uint32_t PacketSize, std::vector<uint8_t>& Wire);
  // Reads Count bytes into FIn (after what it holds), in 100 ms slices up to TimeOut ms. The
  // bytes read, 0 on time-out or termination, -1 on a socket error or the peer's close.
  int32_t ReadBytes(size_t Count, int32_t TimeOut);
  int32_t ReadRequest();
  bool SendData(uint16_t DataType);
  bool SendAll(const uint8_t* Data, size_t Size);
  void Post(uint32_t Msg, uint16_t DataType);

  IZNSenderHost* const FParent;  // not owned
  TZNOwnedSocket FSocket;
  winsock::sockaddr_in FClientAddr;  // the receiver's address
  bool FIsStartServer = true;
  std::vector<uint8_t> FIn;  // bytes read and not yet used (this thread only)
  std::atomic<uint16_t> FDataType{0};
  TZNSessionKey FRemoteKey = 0;

  TZNCriticalSection CriticalSection;  // the pending blocks and the requester's GUID
  TPending FPending[5] ZN_GUARDED_BY(CriticalSection);
  vcl::TGUID FRequester ZN_GUARDED_BY(CriticalSection){};
};

// The pull listener: accepts receivers on the sender's port, keeps one TZNCamSenderServer per
// connection (at most MaxConnections at a time; more are closed at once), and hands every new
// block to the connections that serve its data type. Stopping it stops every connection.
class TZNSenderListenerThread : public TZNBaseThread {
 public:
  explicit TZNSenderListenerThread(IZNSenderHost* Parent);
  ~TZNSenderListenerThread() override;

  // Binds a TCP socket to Address (0 = any) and Port (0 = one the system picks) and listens.
  // False when that fails.
  bool Init(uint16_t Port, uint32_t Address = 0);
  // The port listened on (after Init).
  uint16_t GetPort() const { return FPort; }

  // Hands one block (its whole content) to every connection of its data type. The size of what
  // was stored last, 0 when no connection took it.
  int32_t SendStream(vcl::TMemoryStream& Stream, uint16_t DataType, const TZNInfo& Info,
                     const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup,
                     int32_t Compression = -1);
  // Offers the file that Info names to every file connection (it is read when asked for). The
  // connections that took it.
  int32_t SendFileDescription(const TZNInfo& Info, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                              const vcl::TGUID& GUIDGroup);
  // True when any connection holds a pending block of the data type.
  bool HasPending(uint16_t DataType);
  // Connections alive now.
  int32_t GetConnectionCount();

  int32_t MaxConnections = 64;

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  void Reap(bool All);

  IZNSenderHost* const FParent;  // not owned
  TZNOwnedSocket FSocket{-1};    // this thread closes it; Terminate shuts it down
  uint16_t FPort = 0;
  TZNCriticalSection FSocketListCS;
  std::vector<std::unique_ptr<TZNCamSenderServer>> FConnections ZN_GUARDED_BY(FSocketListCS);
};
