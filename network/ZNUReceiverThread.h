#pragma once
// The socket threads through which the receiver (push mode) and the media server take in streams.
//
// TZNReceiverCustomThread is the owner's working thread: it holds the socket list (the bytes of
// every connection not consumed yet) and the operations the socket threads call, above all DoRead,
// the packet reader. TZNListenerThread watches one listening socket: over TCP and HTTP it accepts
// connections and gives each a TCPClientThread; over UDP it reads the datagrams itself and hands
// them to DoRead. A TCPClientThread reads its connection, strips the sender's keep-alives, hands
// the bytes to DoRead, and while the owner reports its buffer full reads at most 8192 bytes every
// 200 ms and tells the peer so with a "ZNS_LIMIT_BUFFER" / "ZNS_NOT_LIMIT_BUFFER" command.
//
// Bounds: a listener runs at most MaxConnections client threads (further connections are closed
// as soon as they are accepted); every read of a client waits at most the read time-out of its
// data type, the blocking kinds included, so a silent peer holds its thread for that long only;
// a client's read buffer is allocated when its first bytes arrive. An empty or failed datagram is
// skipped; only a listening socket that is no longer a socket ends the UDP side.
//
// Messages posted to Parent (WParam and LParam 0): 1028 when a connection was accepted; 1026 when
// a connection ended without a socket error (the peer closed, or it was silent beyond its read
// time-out); 1027 when a read failed with a socket error, and when the UDP side ended because its
// socket failed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "network/ZNUCmd.h"
#include "network/ZNUConnectionProp.h"
#include "network/ZNUSocketList.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/ThreadSafety.h"

// Read buffer of a connection and of the datagram reader; the read size while throttled; the pause
// after each throttled read; the packets in processing beyond which datagrams are dropped.
inline constexpr int32_t cZNRecvBufferSize = 665600;
inline constexpr int32_t cZNThrottledReadSize = 8192;
inline constexpr int32_t cZNThrottlePause = 200;
inline constexpr int32_t cZNMaxPacketsInProcessing = 100;
// Client threads a listener runs at most, unless its owner sets another bound.
inline constexpr int32_t cZNMaxListenerConnections = 500;
// Bit of the data-type word that marks a relay client of the media server.
inline constexpr uint16_t cZNRelayClientFlag = 0x8000;

// The read buffer of a socket thread: storage allocated once (on first use), shown to the readers
// as a stream over the bytes of the last read, position 0.
class TZNRecvBuffer : public vcl::TCustomMemoryStream {
 public:
  // Storage for Size bytes (kept once allocated, grown when a larger size comes).
  uint8_t* Reserve(int32_t Size);
  // The stream := the first Count bytes of the storage, position 0.
  void Fill(int32_t Count);
  void SetSize(int64_t NewSize) override;

 private:
  std::vector<uint8_t> FStorage;
};

class TZNReceiverCustomThread : public TZNBaseThread {
 public:
  explicit TZNReceiverCustomThread(bool CreateSuspended);
  // Frees the socket list under its lock (the list frees its items).
  ~TZNReceiverCustomThread() override;

  // Main thread, after the packet counter changed; nothing here.
  virtual void DoPacketProcessing();
  // Takes received bytes from Stream's position; True when the caller is to stop calling for
  // these bytes. DataType and ClientError are the connection's state kept by the caller between
  // calls: DataType the data-type word of the connection (cZNRelayClientFlag marks a relay client
  // of the media server); bit 0 of ClientError set means the owner's buffer for it is full. Here:
  // True at once. Called on the socket threads, several at once.
  virtual bool DoRead(vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack, TZNProtocol Protocol,
                      uint16_t& DataType, int32_t& ClientError);
  // Unless the application or this thread is terminating: deletes the socket's items (the item of
  // Socket and GUID) from the socket list under its lock.
  virtual void DeleteSocket(TZNSocket Socket);
  virtual void DeleteSocketGUID(TZNSocket Socket, const vcl::TGUID& GUID);
  // A TCP connection ended without a socket error, before its items leave the socket list;
  // HeaderPack is the connection's last. On its client thread; nothing here.
  virtual void DoConnectionEnd(TZNSocket Socket, const TZNHeaderPack& HeaderPack);
  // The owner's own GUID; here the null GUID.
  virtual vcl::TGUID GetGUIDMy();
  // Sends a command to a peer; here nothing is sent and the result is False.
  virtual bool SendCommandToGUID(TZNCmd& Cmd, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                                 const vcl::TGUID& GUIDGroup);

  // Enters the socket-list lock and gives the list; UnlockSocketList leaves it.
  TZNSocketList* LockSocketList() ZN_ACQUIRE(FSocketListCS);
  void UnlockSocketList() ZN_RELEASE(FSocketListCS);

  // Whether the application or this thread is terminating: the socket threads then stop calling.
  bool IsStopping() const;

  // Counts a packet into processing (False: dropped, when Limit is above 0 and more than Limit are
  // in processing already) and out of it again.
  bool CountPacket(int32_t Limit);
  void UncountPacket();
  int32_t GetPacketCount();

  TZNProtocol FProtocol = znpTCP;
  int64_t OldIndex = 0;
  uint16_t wPort = 0;
  TZNSocket hReceiver = -1;  // the listening socket, set up and closed by the subclass
  vcl::TComponent* Parent = nullptr;  // the receiver or media server; not owned
  // Main thread: the number of open TCP connections.
  TZNCountConnectedChange ConnectionCountChange;
  // When set, packets are counted, datagrams are dropped beyond cZNMaxPacketsInProcessing in
  // processing, and every TCP packet is announced to DoPacketProcessing on the main thread.
  std::atomic<bool> IsPacketProcessing{false};

 protected:
  TZNCriticalSection FSocketListCS;
  std::unique_ptr<TZNSocketList> FSocketList ZN_PT_GUARDED_BY(FSocketListCS);

 private:
  TZNCriticalSection CriticalSectionPacket;
  int32_t PacketCount ZN_GUARDED_BY(CriticalSectionPacket) = 0;
};

class TCPClientThread;

class TZNListenerThread : public TZNBaseThread {
 public:
  // The creator sets hReceiver, FReceiver, Protocol, Parent and both connection-property objects
  // before it starts the thread.
  explicit TZNListenerThread(bool CreateSuspended);
  // Main thread. Stops the listener, shuts down the connection of every client thread (each then
  // ends, closing its own socket) and waits, servicing the main thread, until every client thread
  // has ended and the listener has finished. The listening socket stays its owner's to close.
  ~TZNListenerThread() override;

  bool IsSynchronize = true;
  // Client threads between accept and the end of their termination handler.
  std::atomic<int32_t> ConnectedCount{0};
  int32_t CountConnect = 0;
  int64_t Index = 0;
  TZNReceiverCustomThread* FReceiver = nullptr;  // the owner; not owned
  TZNSocket hReceiver = -1;                      // not owned
  TZNProtocol Protocol = znpTCP;
  vcl::TComponent* Parent = nullptr;                                 // not owned
  TZNConnectionProperties* SenderConnectionProperties = nullptr;    // not owned
  TZNConnectionProperties* ReceiverConnectionProperties = nullptr;  // not owned
  TZNBufferOptions* BufferOptions = nullptr;                         // not owned
  // Client threads run at once at most; set before the start.
  int32_t MaxConnections = cZNMaxListenerConnections;

  // Connections closed at accept because MaxConnections client threads were running.
  int64_t GetRefusedCount() const { return FRefused.load(); }
  // Datagrams skipped because they were empty or their read failed.
  int64_t GetSkippedDatagrams() const { return FSkipped.load(); }

 protected:
  void Execute() override;

 private:
  friend class TCPClientThread;

  bool Stopping() const;
  void AcceptOne();
  // Reads one datagram; False when the listening socket can no longer be used.
  bool ReadDatagram();
  void UDPRead(TZNSocket Socket);
  void Announce(int32_t Count);
  // The termination handler of a client thread, on the main thread.
  void DoneTerminate(vcl::TObject* Sender);

  TZNCriticalSection FCriticalSection;
  std::vector<TCPClientThread*> Clients ZN_GUARDED_BY(FCriticalSection);
  TZNRecvBuffer FBuffer;  // the datagram buffer; listener thread only
  std::atomic<int64_t> FRefused{0};
  std::atomic<int64_t> FSkipped{0};
};

class TCPClientThread : public TZNBaseThread {
 public:
  // Frees itself when it ends; its termination handler runs on the main thread.
  explicit TCPClientThread(bool CreateSuspended);

  uint16_t ADataType = 0;
  TZNHeaderPack HeaderPack;
  bool IsSynchronize = true;
  TZNSocket ClientSocket = -1;  // owned: closed by this thread when it ends
  TZNSocket ServerSocket = -1;  // not owned
  int32_t ClientError = 0;
  TZNReceiverCustomThread* Receiver = nullptr;                       // not owned
  vcl::TComponent* Parent = nullptr;                                 // not owned
  TZNConnectionProperties* SenderConnectionProperties = nullptr;    // not owned
  TZNConnectionProperties* ReceiverConnectionProperties = nullptr;  // not owned

  // Any thread: wakes the thread from its read by shutting the connection down; the thread then
  // ends and closes the socket itself.
  void ShutdownConnection();

 protected:
  void Execute() override;

 private:
  bool Stopping() const;
  // The read time-out and blocking flag of the connection's current data type.
  void ReadSettings(int32_t& TimeOut, bool& Blocking) const;
  // Waits until the connection is readable: True; False after TimeOut ms or once stopping.
  bool WaitReadable(int32_t TimeOut);
  void TCPRead();
  void SendLimitNotice(const char* Name);

  TZNRecvBuffer FBuffer;
  TZNCriticalSection FSocketLock;  // ShutdownConnection against the close at the end
  bool FSocketOpen ZN_GUARDED_BY(FSocketLock) = false;
};
