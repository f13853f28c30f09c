#pragma once
// The receiver component: it takes in what senders and the media server send (video, sound, user
// data, files, commands) and feeds its views, senders and recorders, telling senders apart by
// their GUID and media index.
//
// Push mode (the default): the receiver listens on Port (TCP, UDP, or TCP behind an HTTP request
// head) and senders connect to it. Its working thread, TZNReceiverThread, sets up the listening
// socket and the listener of the socket threads; every chunk the socket threads receive goes to
// the thread's DoRead, which hands it to the packet reader attached to the receiver
// (IZNReceiverPacketReader; by default its own TZNReceiverPacketReader, which hands complete
// blocks to the block sink). Pull mode (TCPConnectionType zntcpReceiverToSender): the receiver
// connects to each entry of its Senders (SenderHost, SenderPort), one connection per wanted data
// type, over TCP (Protocol znpHTTP puts an HTTP request head in front), through the proxy when one
// is set, and asks for pending data (TRecvConnect, network/ZNUReceiverPull.h); every packet of the
// replies goes through the same DoRead and packet reader as in push mode. The end of one pull
// channel closes that channel only; the receiver stays active until it is switched off.
//
// The receiver's state and its events follow what the socket threads and the packet reader post
// to it (messages 1025 to 1036, handled on the main thread). Commands whose names begin with "ZN_"
// or "ZNS_" are system commands: they go to the dispatcher, which fires the group, user and
// server events; "ZNSU_" commands are user commands.
//
// The protocol carries no authentication: a sender's identity is the GUID it writes itself. The
// Senders list restricts which of them are accepted, and nothing more.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUFuncImg.h"
#include "core/ZNUStreamFuncs.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "network/ZNUCmd.h"
#include "network/ZNUConnectionProp.h"
#include "network/ZNUCustomReceiver.h"
#include "network/ZNUReceiverThread.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Strings.h"
#include "platform/win/Windows.h"

class TZNCamReceiver;
class TZNPlaySound;
class TZNXBitmap;
class TWavelet;
class TZNReceiverThread;
class TZNReceivePipeline;
class TZNPullChannels;

// The ids of the messages the receiver's threads post to it.
namespace ZNUReceiverMessages {
enum : uint32_t {
  cMsgConnected = 1025,
  cMsgDisconnect = 1026,
  cMsgConnectError = 1027,
  cMsgConnecting = 1028,
  cMsgOpenChannel = 1029,
  cMsgCloseChannel = 1030,
  cMsgCommand = 1031,
  cMsgDebug = 1034,
  cMsgUserData = 1035,
  cMsgFileData = 1036,
};
}  // namespace ZNUReceiverMessages

// ---------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------
// GUIDs travel as their braced texts. Sender is the receiver.

// A received frame about to go to the views (the draw thread of the receive pipeline); hClient is
// the client handle the frame was read with.
using TZNGetImageEvent = std::function<void(vcl::TObject* Sender, TZNXBitmap* AImage, int32_t hClient,
                                            const vcl::TGUID& AGUIDFrom, const vcl::TGUID& AGUIDTo,
                                            uint16_t AVideoIndex)>;

using TZNCmdReadEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey, TZNCmd* ACmd,
                                           int32_t hClient, const vcl::TGUID& AGUIDFrom, const vcl::TGUID& AGUIDTo,
                                           const vcl::TGUID& AGUIDGroup, uint16_t AMediaIndex)>;
using TZNGroupEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                         const std::string& GUIDGroup, const std::string& GUIDUser)>;
using TZNJoinGroupEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                             const std::string& GUIDGroup, bool AAccess, int32_t AError)>;
using TZNGroupInfoEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                             const std::string& GUIDGroup, const std::string& AGUIDOwner,
                                             const std::string& AGroupName, TZNCmd* ACmd)>;
using TZNCmdEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey, const std::string& GUIDGroup,
                                       const std::string& GUIDUser, TZNCmd* ACmd)>;
using TZNServerBufferEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                                const std::string& GUIDTo, uint16_t ADataType)>;
// AFileName as the peer wrote it; ASafeFileName its base name with folder parts, drive letters,
// "..", NUL and control characters removed (ZNSafeFileName), the one to use as a path.
using TZNGettingFileEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                               const std::string& AGUIDFrom, const std::string& AFileName,
                                               const std::string& ASafeFileName, int64_t AFileSize,
                                               int64_t AFileOffs)>;
using TZNFileReceivedEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                                const std::string& AGUIDFrom, const std::string& AFileName,
                                                const std::string& ASafeFileName, int64_t AFileSize)>;
using TZNMediaAccessRequestEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                                      const std::string& GUIDGroup, const std::string& GUIDUser,
                                                      bool& Request, uint16_t ADataType)>;
using TZNMediaAccessCancelRequestEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                                            const std::string& GUIDGroup,
                                                            const std::string& GUIDUser, uint16_t ADataType)>;
using TZNUserEvent =
    std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey, const std::string& GUIDUser)>;
using TZNGetGroupUsersEvent = std::function<void(TZNCamReceiver* Sender, TZNSessionKey SessionKey,
                                                 const std::string& GUIDGroup, vcl::TStrings* GUIDUsers)>;

// The base name of a file name that came from a peer: every folder part (either separator), a
// drive letter, "." and "..", NUL and control characters removed. "" when nothing is left.
std::string ZNSafeFileName(const std::string& Name);

// ---------------------------------------------------------------------------------------------
// Sender entries
// ---------------------------------------------------------------------------------------------

class TZNSenderCollection;

// One sender GUID of a per-media list.
class TZNSenderItem : public vcl::TCollectionItem {
 public:
  explicit TZNSenderItem(vcl::TCollection* Collection);
  ~TZNSenderItem() override;

  void Assign(vcl::TPersistent* Source) override;
  std::string GetDisplayName() const override { return FGUIDFrom; }

  const std::string& GetGUIDFrom() const { return FGUIDFrom; }
  // Stores the text and its GUID (the null GUID for ""); raises EConvertError for a text that is
  // no GUID. Fires the collection's modify hook.
  void SetGUIDFrom(const std::string& Value);
  const vcl::TGUID& GetGUID() const { return FGUID; }

 protected:
  void FireModify();
  std::string FGUIDFrom;
  vcl::TGUID FGUID{};
};

using TZNSenderHook = std::function<void(vcl::TCollectionItem* Item)>;

// A list of sender GUIDs; an item with the null GUID stands for every sender.
class TZNSenderCollection : public vcl::TCollection {
 public:
  explicit TZNSenderCollection(vcl::TPersistent* AOwner);
  vcl::TPersistent* GetOwner() const override { return FOwner; }
  TZNSenderItem* GetItems(int Index) const { return static_cast<TZNSenderItem*>(GetItem(Index)); }

  // The index of the first item whose GUID is null or equal to GUID; -1 when none.
  int FindGUID(const vcl::TGUID& GUID) const;
  int FindGUID(const std::string& GUID) const;
  // Appends an item of that GUID when FindGUID finds none; True when it appended.
  bool AddGUID(const std::string& GUID);
  // Deletes the item FindGUID finds; True when it deleted.
  bool DeleteGUID(const std::string& GUID);

  TZNSenderHook OnAdd, OnModify, OnRemove;

 protected:
  void Notify(vcl::TCollectionItem* Item, vcl::TCollectionNotification Action) override;
  // To a TStrings: every item's GUIDFrom text.
  void AssignTo(vcl::TPersistent* Dest) override;

 private:
  vcl::TPersistent* FOwner;  // not owned
};

class TZNSenderCollectionEx;

// One sender entry of the receiver: a GUID (null: any sender, judged by the per-media lists), the
// sender's address for pull mode, and per media type a list and its accept-all default.
class TZNSenderItemEx : public TZNSenderItem {
 public:
  explicit TZNSenderItemEx(vcl::TCollection* Collection);
  ~TZNSenderItemEx() override;

  // Every field, the parsed GUID included.
  void Assign(vcl::TPersistent* Source) override;

  std::string SenderHost;
  uint16_t SenderPort = 0;
  bool VideoDefaultAcceptAll = true;
  bool AudioDefaultAcceptAll = true;
  bool UserDefaultAcceptAll = true;
  bool FileDefaultAcceptAll = true;
  bool CmdDefaultAcceptAll = true;

  TZNSenderCollection* GetVideoSenders() const { return FVideoSenders.get(); }
  TZNSenderCollection* GetAudioSenders() const { return FAudioSenders.get(); }
  TZNSenderCollection* GetUserDataSenders() const { return FUserDataSenders.get(); }
  TZNSenderCollection* GetFileSenders() const { return FFileSenders.get(); }
  TZNSenderCollection* GetCmdSenders() const { return FCmdSenders.get(); }
  // Copy the given list (nothing for nullptr) and install the entry collection's hooks again.
  void SetVideoSenders(TZNSenderCollection* Value) { SetList(*FVideoSenders, Value); }
  void SetAudioSenders(TZNSenderCollection* Value) { SetList(*FAudioSenders, Value); }
  void SetUserDataSenders(TZNSenderCollection* Value) { SetList(*FUserDataSenders, Value); }
  void SetFileSenders(TZNSenderCollection* Value) { SetList(*FFileSenders, Value); }
  void SetCmdSenders(TZNSenderCollection* Value) { SetList(*FCmdSenders, Value); }

  // The list and the accept-all flag of data type 1, 2, 4, 8 or 16; nullptr for another value.
  TZNSenderCollection* ListOf(uint16_t DataType) const;
  bool DefaultAcceptAllOf(uint16_t DataType) const;
  // Gives the five lists the hooks of the entry's collection.
  void InstallHooks();

 private:
  void SetList(TZNSenderCollection& List, TZNSenderCollection* Value);

  std::unique_ptr<TZNSenderCollection> FVideoSenders;
  std::unique_ptr<TZNSenderCollection> FAudioSenders;
  std::unique_ptr<TZNSenderCollection> FUserDataSenders;
  std::unique_ptr<TZNSenderCollection> FFileSenders;
  std::unique_ptr<TZNSenderCollection> FCmdSenders;
};

class TZNSenderCollectionEx : public vcl::TCollection {
 public:
  explicit TZNSenderCollectionEx(vcl::TPersistent* AOwner);
  vcl::TPersistent* GetOwner() const override { return FOwner; }
  TZNSenderItemEx* GetItems(int Index) const { return static_cast<TZNSenderItemEx*>(GetItem(Index)); }
  TZNSenderItemEx* AddSender() { return static_cast<TZNSenderItemEx*>(Add()); }

  // Whether a packet of data type DataType from the sender GUID is accepted: some entry, in
  // order, accepts it. An entry with a GUID accepts exactly that sender; an entry with the null
  // GUID judges by its list for the data type: an empty list by its accept-all flag, a list with
  // items when it holds the null GUID or GUID. An empty collection accepts everything; a packet
  // without GUIDs is judged as the null GUID.
  bool Accepts(uint16_t DataType, const vcl::TGUID& GUID) const;

  TZNSenderHook OnAdd, OnModify, OnRemove;

 protected:
  void Notify(vcl::TCollectionItem* Item, vcl::TCollectionNotification Action) override;
  void AssignTo(vcl::TPersistent* Dest) override;

 private:
  vcl::TPersistent* FOwner;  // not owned
};

// A view that shows the frames of one sender only says which (StopVideo uses it); views that do not
// implement it show every sender.
class IZNReceiverViewFilter {
 public:
  // The braced GUID text of the sender shown; "" for every sender.
  virtual std::string GetReceiverGUIDFrom() const = 0;

 protected:
  ~IZNReceiverViewFilter() = default;
};

// ---------------------------------------------------------------------------------------------
// The packet reader
// ---------------------------------------------------------------------------------------------

// Reads the chunks the socket threads receive for an active push receiver (the arguments of
// TZNReceiverCustomThread::DoRead). Called on the socket threads, several at once, while the
// receiver thread runs; it may use the thread's socket list (LockSocketList) and the receiver's
// acceptance rule (TZNCamReceiver::AcceptsSender).
class IZNReceiverPacketReader {
 public:
  virtual bool ReadPacket(TZNReceiverThread& Thread, vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack,
                          TZNProtocol Protocol, uint16_t& DataType, int32_t& ClientError) = 0;

 protected:
  ~IZNReceiverPacketReader() = default;
};

// The receive caps per data type: 999 999 bytes for audio, user data, commands and files;
// 9 999 999 for video and any other value.
uint32_t GetBufferSize(uint16_t DataType);

// Where the packet reader hands each complete block (for files: each piece, with the file header
// in front). Called on the socket threads under the sink's own lock (LockPipeline).
class IZNReceivedBlockSink {
 public:
  // The pipeline lock: every hand-over and the file check run inside it.
  virtual void LockPipeline() = 0;
  virtual void UnlockPipeline() = 0;
  // Takes a copy of Data from Position on; DataType 1, 2, 4, 8 or 16.
  virtual void CopyFrom(uint16_t DataType, const TZNHeaderPack& HeaderPack, vcl::TMemoryStream& Data,
                        int64_t Position, const TZNInfo& Info) = 0;
  // Whether more than Limit bytes of files of that sender wait in the pipeline.
  virtual bool IsFileBufferTooLarge(const TZNHeaderPack& HeaderPack, uint64_t Limit) = 0;

 protected:
  ~IZNReceivedBlockSink() = default;
};

// The packet reader of the receiver: parses the data headers of what the socket threads receive,
// undoes the compression of the packetiser, reassembles blocks per connection (TCP) or per
// sender and data type (UDP), applies the wanted media types, the GUIDTo filter and the Senders
// acceptance rule, and hands each block to the sink. Everything a peer sends is bounded: a block
// size below 0 or above its type's cap, an over-long header, a data type that does not exist
// (TCP), an audio description out of range or a failed or over-long inflation drops what is
// buffered for that connection and nothing else.
class TZNReceiverPacketReader final : public IZNReceiverPacketReader {
 public:
  static constexpr uint64_t cFileBufferLimit = 0x2000000;  // files waiting before the reader slows
  static constexpr uint32_t cFileWaitMs = 500;

  bool ReadPacket(TZNReceiverThread& Thread, vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack,
                  TZNProtocol Protocol, uint16_t& DataType, int32_t& ClientError) override;

  // The paths on a socket list the caller has locked. Pull: the item of (Socket, HeaderPack's
  // GUIDFrom), HeaderPack kept. Receiver (when given and Accepts is unset) gives the acceptance
  // rule. False when nothing was read (the file check is then skipped).
  bool ReadTCPPacket(TZNSocketList& List, vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack,
                     TZNProtocol Protocol, uint16_t& DataType, const TZNCamReceiver* Receiver = nullptr);
  bool ReadUDPPacket(TZNSocketList& List, vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack,
                     uint16_t& DataType, const TZNCamReceiver* Receiver = nullptr);
  // The file check: for files, sleeps once when the sink holds too much of that sender.
  void ThrottleFileData(uint16_t DataType, const TZNHeaderPack& HeaderPack);

  // Set before the receiver starts (or guarded by the caller).
  IZNReceivedBlockSink* Sink = nullptr;  // not owned; nullptr: every packet clears its item
  std::atomic<uint8_t> ReceiveMediaTypes{0x1F};  // bit n: TZNMediaType n wanted
  vcl::TGUID GUIDMy{};
  bool PullMode = false;
  // The acceptance rule (DataType, sender GUID); unset accepts every sender.
  std::function<bool(uint16_t, const vcl::TGUID&)> Accepts;
  std::atomic<uint16_t> Key{0};  // the data type handed over last

  void SetReceiveMediaTypes(TZNMediaTypes Types);
  bool Wanted(uint16_t DataType) const;

 private:
  // 1: parsed; 0: not yet (more bytes needed); -1: the item was cleared.
  int ParseDataHeader(TZNSocketList& List, TZNSocketItem*& Item, vcl::TStream& Stream, TZNSocket Socket,
                      TZNHeaderPack& HeaderPack, TZNProtocol Protocol, uint16_t& DataType);
  void HandOver(uint16_t DataType, TZNHeaderPack& HeaderPack, vcl::TMemoryStream& Data, const TZNInfo& Info,
                const TZNCamReceiver* Receiver, bool& NoSink);
};

// A keyed list of receive states: per Int64 key (and optionally a sender GUID) a receive stream,
// a JPEG stream, decoders made on first use, and counters. It has its own lock (Lock/Unlock) for
// callers that share it between threads; the operations themselves do not take it. It keeps at
// most cMaxItems items, dropping the oldest.
class TZNKeyItem : public vcl::TObject {
 public:
  TZNKeyItem(int64_t AKey, const vcl::TGUID& AGUID);
  ~TZNKeyItem() override;
  // Resets the counters and empties both streams.
  void Clear();
  TZNImageWrapper& GetImage();
  TZNXBitmap& GetBitmap();
  TWavelet& GetWavelet();

  int64_t Key = 0;
  vcl::TGUID nGUIDFrom{};
  vcl::TMemoryStream RecvStream;
  vcl::TMemoryStream JpegStream;
  uint16_t OldChangedImg = 0;
  uint32_t PartStart = 0;
  uint16_t IndexPart = 0;
  bool IsFirst = true;

 private:
  std::unique_ptr<TZNImageWrapper> FImage;
  std::unique_ptr<TZNXBitmap> FBitmap;
  std::unique_ptr<TWavelet> FWavelet;
};

class TZNKeyList : public vcl::TObject {
 public:
  static constexpr int32_t cMaxItems = 9999;

  void Lock() ZN_ACQUIRE(FSection) { FSection.Enter(); }
  void Unlock() ZN_RELEASE(FSection) { FSection.Leave(); }
  // A new item with a copy of Stream's bytes from its position.
  TZNKeyItem* AddKey(int64_t Key, vcl::TStream& Stream);
  TZNKeyItem* AddKeyGUID(int64_t Key, const vcl::TGUID& GUID, vcl::TStream& Stream);
  // Appends Stream's bytes from its position to the item of the key, making it when absent.
  TZNKeyItem* AddData(int64_t Key, vcl::TStream& Stream);
  TZNKeyItem* AddDataGUID(int64_t Key, const vcl::TGUID& GUID, vcl::TStream& Stream);
  // The first item of the key (and GUID); nullptr when none.
  TZNKeyItem* GetKey(int64_t Key) const;
  TZNKeyItem* GetKeyGUID(int64_t Key, const vcl::TGUID& GUID) const;
  // Every item of the key; the first item of key and GUID.
  void DeleteKey(int64_t Key);
  void DeleteKeyGUID(int64_t Key, const vcl::TGUID& GUID);
  // Clears the item of the key (and GUID); every item.
  void ClearData(int64_t Key);
  void ClearDataGUID(int64_t Key, const vcl::TGUID& GUID);
  void Clear();
  void DeleteIndex(int32_t Index);
  // Deletes from the front while more than cMaxItems remain.
  void CutKey();
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  TZNKeyItem* Item(int32_t Index) const { return FList.at(static_cast<size_t>(Index)).get(); }

 private:
  TZNKeyItem* Append(int64_t Key, const vcl::TGUID& GUID, vcl::TStream* Stream);
  std::vector<std::unique_ptr<TZNKeyItem>> FList;
  vcl::TCriticalSection FSection;
};

// ---------------------------------------------------------------------------------------------
// The receiver's working thread (push set-up)
// ---------------------------------------------------------------------------------------------

class TZNReceiverThread : public TZNReceiverCustomThread {
 public:
  explicit TZNReceiverThread(bool CreateSuspended);
  ~TZNReceiverThread() override;

  // The common frame of a read: False once the thread has been told to terminate (nothing is
  // read then); otherwise the packet reader (when there is none the bytes are consumed unread),
  // the raw-packet hook (on the calling socket thread) and the debug notice; True.
  bool DoRead(vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack, TZNProtocol Protocol,
              uint16_t& DataType, int32_t& ClientError) override;
  vcl::TGUID GetGUIDMy() override { return GUIDMy; }
  // A video connection whose pack announced a length ends: the views of the receiver drop their
  // last frame.
  void DoConnectionEnd(TZNSocket Socket, const TZNHeaderPack& HeaderPack) override;

  // Wakes the thread; closes down the listener (main thread). The receiver calls it after the
  // thread has ended; the destructor calls it again.
  void DestroyThread();

  // Set by the receiver before the start.
  TZNCamReceiver* CamReceiver = nullptr;  // the owner; not owned
  vcl::TGUID GUIDMy{};
  std::atomic<uint32_t> BufferSize{8192};  // the receiver passes changes while it runs
  TZNTCPConnectionType TCPConnectionType = zntcpSenderToReceiver;
  TZNDataReadEvent FOnDataRead;  // set before the start only
  TZNDataReadDebugEvent FDebugReadEvent;
  IZNReceiverPacketReader* PacketReader = nullptr;  // not owned; set before the start
  // The address the listening socket binds to (network byte order); INADDR_ANY unless set.
  uint32_t BindAddress = 0;

  // The port the listening socket is bound to (its own when Port was 0); 0 before.
  uint16_t GetBoundPort() const { return FBoundPort.load(); }
  TZNListenerThread* GetListener() const { return ListenServer.get(); }

  // Pull mode: the channels, made and filled by the receiver before the start; nullptr in push
  // mode. The thread opens the wanted ones when it starts; DestroyThread closes them all.
  std::unique_ptr<TZNPullChannels> PullChannels;

 protected:
  void Execute() override;

 private:
  // Creates, binds and (TCP) listens the socket; False, the socket closed, on any failure.
  bool OpenListeningSocket();

  std::unique_ptr<TZNListenerThread> ListenServer;  // created on this thread, freed on the main thread
  std::atomic<uint16_t> FBoundPort{0};
  std::atomic<bool> FListenerStarted{false};
};

// ---------------------------------------------------------------------------------------------
// The receiver
// ---------------------------------------------------------------------------------------------

class TZNCamReceiver : public TCustomZNReceiver {
 public:
  explicit TZNCamReceiver(vcl::TComponent* AOwner);
  ~TZNCamReceiver() override;

  // ---- Properties ----
  uint16_t GetPort() const { return FPort; }
  // Stores; when active, restarts if it differs from the running thread's port.
  void SetPort(uint16_t Value);
  uint32_t GetBufferSize() const { return FBufferSize; }
  // Stores, at most 65507 with znpUDP; the running thread gets it.
  void SetBufferSize(uint32_t Value);
  uint16_t GetBufferDuration() const { return FBufferDuration; }
  // Stores; the built-in playback takes it.
  void SetBufferDuration(uint16_t Value);
  uint16_t GetVideoLatency() const { return FVideoLatency; }
  // Stores; the running receive pipeline takes it.
  void SetVideoLatency(uint16_t Value);
  uint16_t GetAudioLatency() const { return FAudioLatency; }
  // Stores; the built-in playback takes it.
  void SetAudioLatency(uint16_t Value);
  int32_t GetRetryCount() const { return FRetryCount; }
  // Stores; the running pull channels take it.
  void SetRetryCount(int32_t Value);
  TZNConnectionProperties* GetConnectionProperties() const { return FConnectionProperties.get(); }
  void SetConnectionProperties(TZNConnectionProperties* Value);
  TZNProtocol GetProtocol() const { return FProtocol; }
  // Stores (clamping BufferSize to 65507 for znpUDP); when active, restarts if it differs from the
  // running thread's protocol.
  void SetProtocol(TZNProtocol Value);
  TZNTCPConnectionType GetTCPConnectionType() const { return FTCPConnectionType; }
  void SetTCPConnectionType(TZNTCPConnectionType Value);
  bool GetSmoothImage() const { return FSmoothImage; }
  // Stores; the running receive pipeline takes it.
  void SetSmoothImage(bool Value);
  bool GetIgnoreCorruptedFrames() const { return FIgnoreCorruptedFrames; }
  void SetIgnoreCorruptedFrames(bool Value) { FIgnoreCorruptedFrames = Value; }
  bool GetActive() const { return FActive.load(); }
  // Stores; unless the form is loading, starts or stops the receiver.
  void SetActive(bool Value);
  vcl::TColor GetColor() const { return FColor; }
  void SetColor(vcl::TColor Value) { FColor = Value; }
  const std::string& GetGUIDMy() const { return FGUIDMy; }
  // Stores; EConvertError for a text that is no GUID. When active, restarts if the GUID differs.
  void SetGUIDMy(const std::string& Value);
  // The GUID GUIDMy spells (the null GUID for "").
  vcl::TGUID GetOwnGUID() const { return FOwnGUID; }
  TZNSenderCollectionEx* GetSenders() const { return FSenders.get(); }
  // Copies the given collection (nothing for nullptr) and installs the receiver's hooks again.
  void SetSenders(TZNSenderCollectionEx* Value);
  TZNMediaTypes GetReceiveMediaTypes() const { return FReceiveMediaTypes; }
  // Stores; the receiver's own packet reader takes the set at once.
  void SetReceiveMediaTypes(TZNMediaTypes Value);
  TZNProxyProperty* GetProxyProperty() const { return FProxyProperty.get(); }
  void SetProxyProperty(TZNProxyProperty* Value);
  TZNJpegIntegrity GetJpegIntegrity() const { return FJpegIntegrity; }
  void SetJpegIntegrity(TZNJpegIntegrity Value) { FJpegIntegrity = Value; }
  bool SynchonizedReceiveUserData = true;
  bool FilterSystemCmd = true;
  bool GetUseDumpMemory() const;
  // True creates the dump stream, False frees it.
  void SetUseDumpMemory(bool Value);
  TZNMultiMotionDetectorProperties* GetMotionDetectorProperties() const { return FMotionDetectorProperties.get(); }
  void SetMotionDetectorProperties(TZNMultiMotionDetectorProperties* Value);
  bool UseTempFiles = true;
  bool GetMute() const { return FMute; }
  // Stores; the built-in playback is muted with it.
  void SetMute(bool Value);
  // The volume of device 0 of the built-in playback's output devices; 0 when the device call fails.
  uint16_t GetVolume();
  void SetVolume(uint16_t Value);
  // The built-in playback on the default output device: the receive pipeline plays the sound it
  // decodes there.
  TZNPlaySound* GetPlaySound() const { return PlaySound.get(); }
  // The packet reader handed to every receiver thread started from now on; not owned. nullptr
  // (the default): the receiver's own TZNReceiverPacketReader.
  void SetPacketReader(IZNReceiverPacketReader* Reader) { FPacketReader = Reader; }
  // Where the receiver's own packet reader hands complete blocks; taken at the next start; not
  // owned. Without one every block is dropped.
  void SetBlockSink(IZNReceivedBlockSink* Sink) { FBlockSink = Sink; }
  TZNReceiverPacketReader* GetOwnPacketReader() const { return FOwnReader.get(); }
  // The receive pipeline the receiver made at its start when no block sink was set; nullptr
  // otherwise and while inactive.
  TZNReceivePipeline* GetPipeline() const { return FPipeline.get(); }
  // The address the listening socket binds to (network byte order), INADDR_ANY by default; taken
  // at the next start.
  void SetBindAddress(uint32_t Address) { FBindAddress = Address; }
  void SetDataRead(TZNDataReadEvent Event) override;
  void SetDebugDataRead(TZNDataReadDebugEvent Event) override;

  // ---- Operations ----
  // When active: off, then on.
  void Restart();
  void UpdateProxy() override;
  // The session key while active and connected, else 0.
  TZNSessionKey GetSessionKey() const;
  TZNXState GetState() const { return FState.load(); }
  // Push: 1; pull: the media types in ReceiveMediaTypes.
  int32_t GetMaxChannelCount() const;
  // 0 while inactive; push 1; pull: the media types of ReceiveMediaTypes whose channels exist and
  // are all connected.
  int32_t GetOpenChannelCount() const;
  // Push: 0; pull: the data-type bit of the first of commands, files, user data, audio, video
  // that ReceiveMediaTypes holds.
  uint16_t LastMediaType() const;
  // Adds GUID to the list of MediaType of every entry whose GUID is null or GUID, stopping at the
  // first list that already admits it; True when an entry was considered.
  bool AddSender(TZNMediaType MediaType, const std::string& GUID);
  // Deletes the first item of GUID from the list of MediaType of those entries; True when any went.
  bool RemoveSender(TZNMediaType MediaType, const std::string& GUID);
  // The acceptance rule of the Senders list for a packet (DataType, sender GUID; without GUIDs the
  // null GUID). Any thread while the list is not changed.
  bool AcceptsSender(uint16_t DataType, const vcl::TGUID& GUID) const;
  void CloseVideoChannel() { CloseChannel(znmtVideo); }
  void CloseAudioChannel() { CloseChannel(znmtAudio); }
  void CloseUserChannel() { CloseChannel(znmtUserData); }
  void CloseFileChannel() { CloseChannel(znmtFileData); }
  void CloseCmdChannel() { CloseChannel(znmtCmdData); }
  // The registered views drop their last frame: for "" every view; for a GUID text the views
  // that show that sender or no sender in particular.
  void StopVideo(const std::string& GUID);
  void SaveDump(const std::string& FileName);
  void ClearDump();
  // Any thread: appends raw bytes read to the dump stream while UseDumpMemory is on.
  void AppendDump(const void* Data, int64_t Size);
  // Posts (this, Id, WParam, LParam). A payload is passed through PostPayload instead.
  void DoPostMessage(uint32_t Id, win::WPARAM WParam, win::LPARAM LParam);
  void Abort() override;

  // The receiver's thread while active (nullptr otherwise); main thread.
  TZNReceiverThread* GetReceiverThread() const { return ReceiverThread.get(); }
  // The port the running thread listens on; 0 while inactive or not yet bound.
  uint16_t GetBoundPort() const;

  void RegisterCamView(vcl::TComponent* AComponent) override;
  void UnRegisterCamView(vcl::TComponent* AComponent) override;
  void RegisterCamSender(vcl::TComponent* AComponent) override;
  void UnRegisterCamSender(vcl::TComponent* AComponent) override;

  // ---- Records posted with messages (each owned by its message) ----
  struct TCmdRecord {
    int32_t hClient = 0;
    TZNHeaderPack HeaderPack;
    uint16_t MediaIndex = 0;
    std::unique_ptr<TZNCmd> Cmd;
  };
  struct TUserDataRecord {
    TZNSessionKey SessionKey = 0;
    vcl::TMemoryStream Data;
    int32_t hClient = 0;
    TZNHeaderPack HeaderPack;
    uint16_t MediaIndex = 0;
  };
  struct TFileRecord {
    TZNSessionKey SessionKey = 0;
    int32_t hClient = 0;
    std::string FileName;
    int64_t TotalFileSize = 0;
    TZNHeaderPack HeaderPack;
    bool Complete = false;
  };
  // Any thread: message 1031 / 1035 / 1036 with its record; 1034 with a text.
  void PostCommand(std::unique_ptr<TCmdRecord> Record);
  void PostUserData(std::unique_ptr<TUserDataRecord> Record);
  void PostFile(std::unique_ptr<TFileRecord> Record);

  // ---- Events ----
  TZNDataReadEvent OnReceiveUserData;
  TZNFileReadEvent OnReceiveFileData;  // fired by the receive pipeline
  TZNCmdReadEvent OnReceiveCmdData;
  TZNFileEvent OnReceivingFile, OnReceivedFile;
  TZNGroupEvent OnUserJoinsGroup, OnGroupUserOffline, OnUserLeavesGroup, OnRestartServer;
  TZNJoinGroupEvent OnRequestJoinGroup;
  TZNGroupInfoEvent OnGetGroupInfo;
  TZNCmdEvent OnGetAllGroups, OnGetAllUsers, OnGetAllOnlineUsers;
  TZNServerBufferEvent OnServerLimitBuffer, OnServerNotLimitBuffer, OnServerClearBuffer;
  TZNGettingFileEvent OnGettingFile;
  TZNFileReceivedEvent OnFileReceived;
  TZNMediaAccessRequestEvent OnMediaAccessRequest;
  TZNMediaAccessCancelRequestEvent OnMediaAccessCancelRequest;
  TZNUserEvent OnUserEnter, OnUserExit;
  TZNGetGroupUsersEvent OnGetGroupUsers;
  TZNSocketEvent OnConnected, OnConnecting, OnDisconnect, OnConnectError, OnOpenChannel, OnCloseChannel;
  TZNSessionEvent OnSessionConnected, OnSessionDisconnected;
  // Stores; the running receive pipeline takes it at once.
  void SetOnGetImage(TZNGetImageEvent Event);
  const TZNGetImageEvent& GetOnGetImage() const { return FOnGetImage; }
  // Fired by the receive pipeline after motion detection on each frame going out, when the
  // MotionDetectorProperties (or the source's item) ask for regions; set while inactive.
  TZNGetRegionsEventEx OnGetRegions;
  TZNDecodeAudioEvent OnDecodeAudio;    // fired by the receive pipeline
  TZNDecodeVideoEvent OnDecodeVideo;    // fired by the receive pipeline

 protected:
  void Loaded() override;

 private:
  friend class TZNReceiverThread;

  void DoSetActive(bool Value);
  void CreateReceiverThread();
  void StopReceiverThread();
  void CloseChannel(TZNMediaType MediaType);
  bool Destroying() const;
  void InstallSenderHooks();
  // Sets the state the receiver thread reports (only while active and not already in it).
  void ThreadState(TZNXState Value);

  // Message handlers (main thread).
  void ZNConnected(win::TMessage& Msg);
  void ZNDisconnect(win::TMessage& Msg);
  void ZNConnectError(win::TMessage& Msg);
  void ZNConnecting(win::TMessage& Msg);
  void ZNOpenChannelConnection(win::TMessage& Msg);
  void ZNCloseChannelConnection(win::TMessage& Msg);
  void ZNMessageCommand(win::TMessage& Msg);
  void ZNDebugMessage(win::TMessage& Msg);
  void ZNMessageUserData(win::TMessage& Msg);
  void ZNMessageFileData(win::TMessage& Msg);
  void FireSocketEvent(const TZNSocketEvent& Event, win::TMessage& Msg);
  void DispatchSystemCommand(TZNCmd& Cmd, const TZNHeaderPack& Header);

  // Main thread only.
  uint16_t FPort = 7777;
  uint32_t FBufferSize = 8192;
  uint16_t FBufferDuration = 1000;
  uint16_t FVideoLatency = 1000;
  uint16_t FAudioLatency = 1000;
  int32_t FRetryCount = 5;
  TZNProtocol FProtocol = znpUDP;
  TZNTCPConnectionType FTCPConnectionType = zntcpSenderToReceiver;
  bool FSmoothImage = false;
  bool FIgnoreCorruptedFrames = false;
  vcl::TColor FColor = vcl::clNone;
  std::string FGUIDMy;
  vcl::TGUID FOwnGUID{};
  TZNMediaTypes FReceiveMediaTypes{znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData};
  TZNJpegIntegrity FJpegIntegrity = znjiNone;
  bool FMute = false;
  IZNReceiverPacketReader* FPacketReader = nullptr;  // not owned
  IZNReceivedBlockSink* FBlockSink = nullptr;        // not owned
  std::unique_ptr<TZNReceiverPacketReader> FOwnReader = std::make_unique<TZNReceiverPacketReader>();
  uint32_t FBindAddress = 0;
  TZNSessionKey FSessionKey = 0;
  std::unique_ptr<TZNConnectionProperties> FConnectionProperties;
  std::unique_ptr<TZNProxyProperty> FProxyProperty;
  std::unique_ptr<TZNMultiMotionDetectorProperties> FMotionDetectorProperties;
  std::unique_ptr<TZNSenderCollectionEx> FSenders;
  mutable TZNCriticalSection FDumpLock;  // the dump stream against the pull channels' appends
  std::unique_ptr<vcl::TMemoryStream> FDumpMemory ZN_GUARDED_BY(FDumpLock);
  std::unique_ptr<TZNReceiverThread> ReceiverThread;
  std::unique_ptr<TZNReceivePipeline> FPipeline;
  std::unique_ptr<TZNPlaySound> PlaySound;
  TZNGetImageEvent FOnGetImage;

  // Written by the main thread and by the receiver thread (push set-up).
  std::atomic<bool> FActive{false};
  std::atomic<TZNXState> FState{znxsDisconnect};
  TZNCriticalSection FCriticalSection;  // the open-channel test and the state change of 1025 / 1030
};
