#pragma once
// The sender component: takes frames from video sources, encodes them into video blocks and
// sends them to receivers or a media server, pushing over TCP, UDP or TCP behind an HTTP head
// (one push thread per data type and media index), or serving them to receivers that pull
// (a listener on SenderPort).
//
// Video blocks, little-endian:
//   full frame:   begin marker "JGB"/"HWB"/"BMB"/"PNB" | n (u32) | time (i64) | interval (i64)
//                 | n image bytes | n (u32) | end marker "JGE"/"HWE"/"BME"/"PNE"
//   change block: "DMIB" | CRC-32 (u32, over the block with this and the next field 0)
//                 | total size (u32) | width (u16) | height (u16) | time (i64) | interval (i64)
//                 | frame number (u8) | region records | "DMIE"
//   region:       X, Y, W, H (u16 each) | format (u8: 1 JPEG, 2 HWL, 3 BMP, 4 PNG)
//                 | difference mode (u16; 0 plain pixels) | m (u32) | m image bytes
// A difference image holds (F - R + 255) div 2 per colour byte against the picture the receiver
// shows (alpha 255); the receiver restores R + 2 * D - 255, clipped.
//
// The protocol is unauthenticated cleartext, for trusted networks.
//
// Threads: properties, activation and the message handlers belong to the main thread. Sources
// call SenderGetImage on their own threads. Lock order: an image record's lock, then the image
// lock; the registry lock is held for array operations only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUFuncImg.h"
#include "core/ZNUImg.h"
#include "core/ZNUMediaSource.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "core/ZNUWavelet.h"
#include "network/ZNUConnectionProp.h"
#include "network/ZNUSenderThread.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/PngImage.h"
#include "platform/vcl/Streams.h"
#include "platform/win/Windows.h"

enum TZNModeSend : uint8_t { znmsSpeedUp, znmsSpeedDown };

class TZNCmd;
// A command about to go, or gone, with its addresses and media index.
using TZNSendCmdEvent = std::function<void(vcl::TObject* Sender, TZNSessionKey SessionKey, TZNCmd* ACmd,
                                           const vcl::TGUID& AGUIDFrom, const vcl::TGUID& AGUIDTo,
                                           const vcl::TGUID& AGUIDGroup, uint16_t AMediaIndex)>;

// Why a command may not go (IsAllowedSendCmd, OnLostCommand): 0 allowed; 1 its push thread has
// no connection; 3 commands are not among the media types sent; 4 the sender is not active;
// 5 BeginCmd is in force.
inline constexpr int32_t cZNCmdAllowed = 0;
inline constexpr int32_t cZNCmdNoSocket = 1;
inline constexpr int32_t cZNCmdNotSent = 3;
inline constexpr int32_t cZNCmdInactive = 4;
inline constexpr int32_t cZNCmdLocked = 5;

// Per data type how push threads keep their connection.
class TZNSendOptions : public vcl::TPersistent, public TZNPerDataType<TZNXSendType, znxvstStream> {
 public:
  explicit TZNSendOptions(vcl::TPersistent* Owner) : FOwner(Owner) {}
  void Assign(vcl::TPersistent* Source) override;
  vcl::TPersistent* GetOwner() const override { return FOwner; }
  // The send type of a data-type bit; znxvstStream for any other value.
  TZNXSendType GetSendType(uint16_t DataType) const { return Get(DataType); }

 private:
  vcl::TPersistent* FOwner;  // not owned
};

class TZNCamSender;

// An extra source of the sender: media index = its position + 1.
class TZNMediaSourceItem {
 public:
  TZNMediaSourceItem(TZNCamSender* Sender, int32_t Position);
  ~TZNMediaSourceItem();
  void Assign(const TZNMediaSourceItem& Source);

  TZNVideoSource* GetVideoSource() const { return FVideoSource; }
  void SetVideoSource(TZNVideoSource* Value);
  TZNAudioSource* GetAudioSource() const { return FAudioSource; }
  void SetAudioSource(TZNAudioSource* Value);

  std::string Name;
  std::string SourceGUID;
  int32_t SourceVideoIndex = 0;
  int32_t SourceAudioIndex = 0;

 private:
  friend class TZNCamSender;
  friend class TZNMediaSourceCollection;
  TZNCamSender* FSender;                   // not owned
  TZNVideoSource* FVideoSource = nullptr;  // not owned
  TZNAudioSource* FAudioSource = nullptr;  // not owned
};

class TZNMediaSourceCollection {
 public:
  explicit TZNMediaSourceCollection(TZNCamSender* Sender) : FSender(Sender) {}
  TZNMediaSourceItem* Add();
  int32_t Count() const;
  TZNMediaSourceItem* Items(int32_t Index) const;
  void Clear();
  // Copies the other collection's items (sources, filters, names).
  void Assign(const TZNMediaSourceCollection& Source);
  // Position of the first item whose video (audio) source is Source, -1 when none.
  int32_t IndexOfVideo(const vcl::TObject* Source) const;
  int32_t IndexOfAudio(const vcl::TObject* Source) const;

 private:
  friend class TZNCamSender;
  TZNCamSender* FSender;  // not owned
  mutable std::mutex FLock;  // the list, against source threads looking up media indexes
  std::vector<std::unique_ptr<TZNMediaSourceItem>> FItems;
};

// The video state of one (GUID, media index).
class TZNImageInfo {
 public:
  TZNImageInfo(const vcl::TGUID& GUID, uint16_t VideoIndex);

  // Re-entrant record lock.
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  // The full-frame decision: True when a full frame is due. Always clears IsNeedSendFullFrame.
  bool IsSendFullImage(uint32_t FullFrameInterval, uint16_t FrameDifferenceInterval);
  void ResetCounter();
  void IncCounter(uint32_t FullFrameInterval, uint16_t FrameDifferenceInterval);

  const vcl::TGUID nGUID;
  const uint16_t VideoIndex;
  TZNXBitmap OldSendBt;   // the motion detector's reference
  TZNXBitmap RealSendBt;  // what the receiver shows after the last block
  TZNXBitmap GetBt;       // the rescaled frame
  int32_t NumFrame = 0;
  int64_t OldBufferSingleFrame = 0;
  std::atomic<bool> IsNeedSendFullFrame{true};
  int32_t OldWidth = -1;
  int32_t OldHeight = -1;
  uint32_t FullFrameCounter = 0;
  uint16_t FrameDifferenceCounter = 0;
  int64_t LastTime = 0;
  TZNMotionDetector MotionDetector;
  TZNImageWrapper Jpg;
  TWavelet Wavelet;
  vcl::TMemoryStream AData;
  vcl::TMemoryStream SingleImageStream;

 private:
  std::recursive_mutex FLock;
};

class TZNImageInfoList {
 public:
  // The record of (GUID, Index), made with the list's detector settings when absent.
  TZNImageInfo* GetImageInfo(const vcl::TGUID& GUID, uint16_t Index);
  int32_t IndexOf(const vcl::TGUID& GUID, uint16_t Index);
  int32_t Count();
  void SetNeedSendFullFrame();
  void SetNeedSendFullFrameByGUID(const std::string& GUID);
  // Stores the detector settings and hands them to every record's detector.
  void SetParameters(const TZNMotionDetectorParameters& Value);
  TZNMotionDetectorParameters GetParameters();

 private:
  std::mutex FLock;
  TZNMotionDetectorParameters FParams;
  std::vector<std::unique_ptr<TZNImageInfo>> FItems;
};

class TZNCamSender : public TCustomZNSender, public IProxyProperty, public IZNSenderHost {
 public:
  explicit TZNCamSender(vcl::TComponent* AOwner);
  ~TZNCamSender() override;

  // ---- Settings objects (main thread) ----
  TZNConnectionProperties* GetConnectionProperties() { return FConnectionProperties.get(); }
  void SetConnectionProperties(TZNConnectionProperties* Value);
  TZNCompressionOptions* GetCompressionOptions() { return FCompressionOptions.get(); }
  void SetCompressionOptions(TZNCompressionOptions* Value);
  TZNSendOptions* GetSendOptions() { return FSendOptions.get(); }
  void SetSendOptions(TZNSendOptions* Value);
  TZNProxyProperty* GetProxyProperty() { return FProxyProperty.get(); }
  void SetProxyProperty(TZNProxyProperty* Value);
  // The push queue caps (the size per data type).
  TZNBufferOptions* GetBufferOptions() { return FBufferOptions.get(); }

  // ---- Connection ----
  uint32_t GetBufferSize() const { return FBufferSize.load(); }
  // Under UDP cut to 65507; every video and audio thread takes it; then RestoreSpeed.
  void SetBufferSize(uint32_t Value);
  TZNProtocol GetProtocol() const { return FProtocol.load(); }
  // New threads connect with it; open connections stay as they are.
  void SetProtocol(TZNProtocol Value);
  TZNTCPConnectionType GetTCPConnectionType() const { return FTCPConnectionType.load(); }
  void SetTCPConnectionType(TZNTCPConnectionType Value);
  std::string ReceiverHost;
  uint16_t ReceiverPort = 7777;
  uint16_t GetSenderPort() const { return FSenderPort; }
  void SetSenderPort(uint16_t Value);
  // The address the pull listener binds to (IPv4, network order); 0 = any.
  uint32_t SenderBindAddress = 0;
  // The port the pull listener is bound to while active in pull mode, else 0.
  uint16_t GetListenPort();

  // ---- Change detection (main thread; each marks a full frame) ----
  int32_t GetMinChangeAreaSize();
  void SetMinChangeAreaSize(int32_t Value);
  int32_t GetMaxChangeAreaCount();
  void SetMaxChangeAreaCount(int32_t Value);
  TZNChangedAreaProcessingMode GetChangedAreaProcessingMode();
  void SetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Value);
  int32_t GetPixelColorThreshold();
  void SetPixelColorThreshold(int32_t Value);
  void SetPixelColorThresholdR(int32_t Value);
  void SetPixelColorThresholdG(int32_t Value);
  void SetPixelColorThresholdB(int32_t Value);
  TZNBoundsTestMode GetTestMode();
  void SetTestMode(TZNBoundsTestMode Value);

  // ---- Video ----
  TZNEncodingType GetEncoding() const { return FEncoding.load(); }
  // Waits for an encode in progress, then marks a full frame.
  void SetEncoding(TZNEncodingType Value);
  std::atomic<bool> FilterBlur{false};
  std::atomic<TZNVideoResolution> VideoResolution{znDefault};
  std::atomic<int32_t> CompressionQuality{90};
  std::atomic<uint32_t> FullFrameInterval{25};
  std::atomic<uint16_t> FrameDifferenceInterval{0};

  // ---- Activation ----
  bool GetActive() const { return FActive.load(); }
  void SetActive(bool Value);
  void Reconnect();
  void UpdateProxy() override;

  // ---- Sources ----
  TZNVideoSource* GetVideoSource() const { return FVideoSource.load(); }
  void SetVideoSource(TZNVideoSource* Value);
  TZNAudioSource* GetAudioSource() const { return FAudioSource; }
  void SetAudioSource(TZNAudioSource* Value);
  TZNMediaSourceCollection* GetExtraMediaSources() { return FExtraMediaSources.get(); }
  void SetExtraMediaSources(TZNMediaSourceCollection* Value);
  // 0 for VideoSource; 1 + the position of the first item with that video source; else 0.
  uint16_t FindVideoIndex(const vcl::TObject* Source) const;
  uint16_t FindAudioIndex(const vcl::TObject* Source) const;

  // ---- Addresses (set while inactive) ----
  std::atomic<bool> UseGUID{true};
  std::string GetGUIDFrom();
  void SetGUIDFrom(const std::string& Value);
  std::string GetGUIDTo();
  void SetGUIDTo(const std::string& Value);
  std::string GetGUIDGroup();
  void SetGUIDGroup(const std::string& Value);
  std::string SourceGUID;
  uint16_t SourceVideoIndex = 0;
  uint16_t SourceAudioIndex = 0;
  // The addresses of an outgoing block: exactly one of To and Group is set when any applies
  // (AGUIDTo, AGUIDGroup, then the properties GUIDTo and GUIDGroup).
  void GetGuids(const std::string& AGUIDTo, const std::string& AGUIDGroup, vcl::TGUID& OutFrom, vcl::TGUID& OutTo,
                vcl::TGUID& OutGroup);

  std::atomic<bool> ShowCmd{false};
  TZNMediaTypes GetSendMediaTypes();
  void SetSendMediaTypes(const TZNMediaTypes& Value);
  bool GetUseDumpMemory() const { return FUseDumpMemory.load(); }
  void SetUseDumpMemory(bool Value);
  std::atomic<bool> UsePostDebug{false};

  // ---- Operations ----
  TZNSessionKey GetSessionKey() const override;
  double GetFPS();
  int64_t GetStartTickCount();
  int64_t GetTickCountSinceStart() override;
  int64_t GetDiffTickCountVideo();
  void NeedSendFullFrame();
  void NeedSendFullFrameByGUID(const std::string& GUID);
  bool SaveDump(const std::string& FileName);
  void ClearDump();
  // Bytes of the dump (a copy).
  std::vector<uint8_t> GetDump();
  bool SpeedDown(uint16_t DataType);
  bool SpeedUp(uint16_t DataType);
  void RestoreSpeed();
  // The send parameters of data type 1, 2, 4, 8 or 16 brought up to date; nullptr otherwise.
  TZNSendParam* UpdateSendParam(uint16_t DataType);
  // The push thread of (data type, media index); made when Create is set and the slot is empty.
  // Only for inspection: the thread lives while the slot holds it.
  TZNSendStreamThread* GetSendStreamThreadByIndex(uint16_t DataType, int32_t MediaIndex, bool Create);
  // Push threads alive now.
  int32_t GetSendThreadCount();
  void DoPostMessage(uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam);
  void SetDebugDataSend(TZNDataReadDebugEvent Value) override;

  // ---- Entry points of the sources ----
  void SenderGetImage(vcl::TObject* Sender, TZNImageWrapper* Image, const vcl::TGUID& GUID, uint16_t Index) override;
  // One block of sound of an audio source (its thread): sent on the source's media index when
  // sound is sent, the source's GUID and index pass the filter and the sender is active.
  void SenderGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t ADataSize, const vcl::TGUID& AGUID,
                      uint16_t AAudioIndex, int64_t AStartTime, uint32_t ADuration, int32_t ASamplesPerSec,
                      TZNBitsPerSample ABitsPerSample, int32_t AChannels) override;

  // Hands one finished video block to the send path: False when it was not taken (inactive,
  // video not sent, the one-pass thread still busy, the push thread refused it, or in pull mode
  // no connection took it).
  bool SendVideoStream(uint16_t MediaIndex, TZNEncodingType Encoding, vcl::TMemoryStream& Block);
  // ---- Sound ----
  // The block's start time is the caller's when set, else the sender's clock.
  std::atomic<bool> UseUserStartTime{true};
  // Builds the sound block of Stream (its whole content) and sends it; False when not taken.
  bool SendAudioTrack(uint16_t MediaIndex, int64_t StartTime, const TZNAudioInfo& AudioInfo,
                      vcl::TMemoryStream& Stream);
  // Hands one finished sound block to the send path, as SendVideoStream does for video.
  bool SendAudioStream(uint16_t MediaIndex, const TZNAudioInfo& AudioInfo, vcl::TMemoryStream& Block,
                       int64_t StartTime);
  // Waits (servicing the main thread) while a sound thread of the media index exists.
  void WaitAudio_Stream(uint16_t MediaIndex);

  // ---- User data and files ----
  // Sends Stream from its start; push: True when queued. Pull: offered to the connections, False.
  bool SendUserData(vcl::TStream& Stream, const std::string& GUIDTo, const std::string& GUIDGroup,
                    uint16_t MediaIndex);
  void WaitSendUserData(uint16_t MediaIndex);
  // Sends the file from Offset; push: True when its thread took it (a file still going out on the
  // same media index refuses). Pull: offered to the connections, which send it whole; False.
  bool SendFile(const std::string& FileName, int64_t Offset, const std::string& GUIDTo,
                const std::string& GUIDGroup, uint16_t MediaIndex);
  bool IsSendingFile(uint16_t MediaIndex);
  void WaitSendFileData(uint16_t MediaIndex);

  // ---- Commands ----
  // Takes the command (Cmd becomes null) when commands are sent and the sender is active; it is
  // numbered and kept on the media index's stack until it went out. False leaves it to the caller.
  bool SendCmd(std::unique_ptr<TZNCmd>& Cmd, const std::string& GUIDTo, const std::string& GUIDGroup,
               uint16_t MediaIndex);
  void BeginCmd() { ++FCmdLockCount; }
  void EndCmd() { --FCmdLockCount; }
  // Waits while the media index's commands have not gone out (push). While the sender is being
  // destroyed only with WhileDestroying.
  void WaitForSendCmd(bool First, uint16_t MediaIndex, bool WhileDestroying);
  int32_t IsAllowedSendCmd(uint16_t MediaIndex);
  // System commands ("ZN_", "ZNS_", "ZNSU_") go uncompressed, others as CompressionOptions.Cmd.
  TZNCompressionType GetCmdTypeCompression(const TZNCmd* Cmd);
  // Commands of the media index still on its stack.
  int32_t GetCmdStackCount(uint16_t MediaIndex);
  // The last command number given out (numbers start at 1).
  int32_t GetLastCmdIndex();
  void ClearCmdStack(uint16_t MediaIndex);
  bool IsWaitCmd(uint16_t MediaIndex, bool Flag);
  bool IsWaitUser(uint16_t MediaIndex);
  bool IsWaitFile(uint16_t MediaIndex);

  // ---- System commands to a media server and receivers (main thread) ----
  void ClearAudioBuffer(const vcl::TGUID& GUID, uint16_t MediaIndex);
  void GetGroupInfo(const vcl::TGUID& GUIDGroup);
  void GetAllGroups();
  void GetAllUsers();
  void GetAllOnlineUsers();
  void RestartServer();
  void GetUsersFromGroup(const vcl::TGUID& GUIDGroup, bool OnlyOnline);
  void AddAllowedSender(const vcl::TGUID& GUID);
  void AddAllowedSenders(const std::vector<vcl::TGUID>& GUIDs, int32_t Count);
  void ClearAllowedSenders(bool AllowAll);
  void RemoveAllowedSender(const vcl::TGUID& GUID);
  void AddDefaultReceiver(const vcl::TGUID& GUID);
  void RemoveDefaultReceiver(const vcl::TGUID& GUID);
  void HelloToAllowedSenders();
  void GoodbyeToAllowedSenders();
  void HelloToDefaultReceivers();
  void GoodbyeToDefaultReceivers();
  void JoinGroup(const vcl::TGUID& GUIDGroup, bool Permanent, const std::string& UserData,
                 const std::string& Password, bool OnlyExistingGroup);
  void LeaveGroup(const vcl::TGUID& GUIDGroup);
  void GettingFile(const std::string& FileName, int64_t Offset, int64_t Size, const std::string& GUIDTo,
                   uint16_t MediaIndex);
  void FileReceived(const std::string& FileName, const std::string& GUIDTo, uint16_t MediaIndex);
  // Posted to the sender itself and sent from the main thread's message handler.
  void SendMediaAccessRequest(const std::string& GUID, uint16_t DataType);
  void SendMediaAccessCancelRequest(const std::string& GUID, uint16_t DataType);
  void AllowMediaAccess(const std::string& GUID);
  void CancelMediaAccess(const std::string& GUID);

  // The smallest of JPEG (1), BMP (3) and PNG (4) for the frame; ties keep the earlier.
  uint8_t BestSize(TZNXBitmap* Frame, TZNImageInfo* Info);

  // ---- Events (set on the main thread while inactive) ----
  TZNSocketEvent OnConnected;
  TZNSocketEvent OnConnecting;
  TZNSocketEvent OnDisconnect;
  TZNSocketEvent OnConnectError;
  TZNEncodeVideoEvent OnEncodeVideo;
  TZNFileEvent OnSendingFile;  // push: on the file thread
  TZNFileEvent OnSentFile;     // push: on the file thread
  TZNClientEvent OnSendClearBuffer;
  // May replace the sound of a block and change its description (the audio source's thread).
  TZNAudioEvent OnEncodeAudio;
  // With ShowCmd: a command was stacked (caller's thread), went out (its thread), or was lost
  // with its whole stack (the stack and the code).
  TZNSendCmdEvent OnSendCmd;
  TZNSendCmdEvent OnSentCmd;
  TZNLostCommandEvent OnLostCommand;

  // ---- IZNSenderHost ----
  vcl::TObject* GetHostObject() override { return this; }
  bool IsHostActive() const override { return FActive.load(); }
  const TZNSendParam& GetSendParam(uint16_t DataType) override;
  TZNConnectParams GetConnectParams(TZNProtocol Protocol, uint16_t DataType) override;
  int32_t GetReadTimeOut(uint16_t DataType) override;
  TZNCompressionType GetCompression(uint16_t DataType) override;
  uint64_t GetQueueLimit(uint16_t DataType) override;
  bool GetPostDebug() const override;
  bool GetDumpEnabled() const override { return FUseDumpMemory.load(); }
  void AppendDump(const uint8_t* Data, int64_t Size) override;
  void CountVideoFrames(int32_t Count) override;
  void FileSending(const TZNFileInfo& File, TZNSocket Socket, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                   const vcl::TGUID& GUIDGroup) override;
  void FileSent(const TZNFileInfo& File, TZNSocket Socket, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                const vcl::TGUID& GUIDGroup) override;
  void CommandsDone(uint16_t MediaIndex, int32_t LastIndex, bool Sent) override;

  TZNImageInfoList& GetImageInfoList() { return FImageInfoList; }

 protected:
  void Loaded() override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  friend class TZNMediaSourceItem;
  struct TSettings;

  bool IsDesigning() const { return ComponentState().Contains(vcl::csDesigning); }
  void DoSetActive(bool Value);
  // Waits, per media index, until the commands queued have gone out.
  void WaitForPendingCommands();
  void StopStreamThreads();
  void StopListener();
  void ReapFinished(uint16_t DataType, int32_t MediaIndex);
  int SlotOf(uint16_t DataType) const;
  void RegisterHandlers();
  void HandleSocketMessage(win::TMessage& Message);
  void SetSpeed(uint16_t DataType, TZNModeSend Mode);
  void ResizeChangeDetection(const std::function<void(TZNMotionDetectorParameters&)>& Change);

  // Encoders (video source's thread, under the record lock and the image lock).
  void RescaleFrame(TZNXBitmap* Frame, TZNImageInfo* Info);
  // JPEG goes through Coder when it holds Frame (no copy), else through the record's coder.
  bool EncodeImage(uint8_t Format, TZNXBitmap* Frame, TZNImageInfo* Info, vcl::TMemoryStream& Out, uint16_t Index,
                   TZNImageWrapper* Coder = nullptr);
  void SendVideoFull(uint8_t Format, TZNImageWrapper* Image, TZNImageInfo* Info, uint16_t Index);
  void SendImageEx(TZNXBitmap* Frame, TZNImageInfo* Info, uint16_t Index);
  bool BreakImage(TZNXBitmap* Frame, TZNImageInfo* Info, uint16_t Index);
  // One region record of the rectangle into Out: plain pixels when Whole or while no difference
  // block is due, else the difference image. False (nothing written) under 2 x 2 pixels.
  bool AddToBufferRegion(TZNImageInfo* Info, int32_t X, int32_t Y, int32_t W, int32_t H, TZNXBitmap* Frame,
                         vcl::TMemoryStream& Out, uint16_t Index, bool Whole);
  void DecodeRegions(TZNImageInfo* Info, vcl::TMemoryStream& Block);
  uint8_t FormatOf(TZNEncodingType Encoding) const;

  // Commands and the pull hand-over.
  vcl::TObjectList* StackOf(uint16_t MediaIndex);  // under FCmdLock
  int32_t AddCmdToStack(std::unique_ptr<TZNCmd> Cmd, uint16_t MediaIndex, const vcl::TGUID& From,
                        const vcl::TGUID& To, const vcl::TGUID& Group);
  void CheckSendCmd(int32_t Number, uint16_t MediaIndex);
  void LoseStack(uint16_t MediaIndex, int32_t Code, bool Notify);  // under FCmdLock
  // The push thread of the type and media index, made when absent; nullptr under the one-pass
  // send type while the previous pass still runs. Under FRegistryLock.
  TZNSendStreamThread* FetchThread(uint16_t DataType, uint16_t MediaIndex, bool OnePassRefuses);
  // State(thread) under the registry lock for the live push thread of the type and media index;
  // False when there is none.
  bool ThreadState(uint16_t DataType, uint16_t MediaIndex, const std::function<bool(TZNSendStreamThread&)>& State);
  // A block of sound, user data or commands to the pull listener (False) or its push thread.
  bool QueueBlock(uint16_t DataType, vcl::TMemoryStream& Block, const TZNInfo& Info, const vcl::TGUID& From,
                  const vcl::TGUID& To, const vcl::TGUID& Group);
  // The source filter of media index m (SourceGUID and the video or audio index of the sender or
  // of its item m): a set GUID must equal the block's, and the index must match.
  bool PassesSourceFilter(uint16_t MediaIndex, const vcl::TGUID& GUID, uint16_t Index, bool Audio) const;
  void HandleAccessMessage(win::TMessage& Message);
  void HandleSentFileMessage(win::TMessage& Message);
  bool IsPull() const { return FTCPConnectionType.load() == zntcpReceiverToSender; }
  bool PullHasPending(uint16_t DataType);
  // Hands a block to the pull listener; its size when a connection took it.
  int32_t SendData_ReceiverToSender(uint16_t DataType, vcl::TMemoryStream& Block, const TZNCmd* Cmd,
                                    const TZNInfo& Info, const vcl::TGUID& From, const vcl::TGUID& To,
                                    const vcl::TGUID& Group);
  // Sends a system command (while active) and waits for it to go.
  void SendSystemCmd(std::unique_ptr<TZNCmd> Cmd, const std::string& GUIDTo, uint16_t MediaIndex,
                     uint16_t WaitIndex);
  void PostAccessCmd(uint32_t Msg, const std::string& Name, const std::string& GUID, uint16_t DataType);
  // Polls in 50 ms steps (servicing the main thread) while Busy holds.
  static void WaitWhile(const std::function<bool()>& Busy);

  // Main thread.
  std::unique_ptr<TZNConnectionProperties> FConnectionProperties;
  std::unique_ptr<TZNCompressionOptions> FCompressionOptions;
  std::unique_ptr<TZNSendOptions> FSendOptions;
  std::unique_ptr<TZNProxyProperty> FProxyProperty;
  std::unique_ptr<TZNBufferOptions> FBufferOptions;
  std::unique_ptr<TZNMediaSourceCollection> FExtraMediaSources;
  std::atomic<TZNTCPConnectionType> FTCPConnectionType{zntcpSenderToReceiver};
  uint16_t FSenderPort = 0;
  std::atomic<TZNVideoSource*> FVideoSource{nullptr};  // not owned; read by source threads
  TZNAudioSource* FAudioSource = nullptr;  // not owned
  bool FActiveStored = false;              // the value set while loading

  // Read by workers; written on the main thread while no worker runs, or atomic.
  std::atomic<bool> FActive{false};
  std::atomic<TZNSessionKey> FSessionKey{0};
  std::atomic<uint32_t> FBufferSize{8192};
  std::atomic<TZNProtocol> FProtocol{znpUDP};
  std::atomic<TZNEncodingType> FEncoding{znetJPEG};
  std::atomic<bool> FUseDumpMemory{false};
  std::mutex FGuidLock;  // the address texts and the media types sent
  TZNMediaTypes FSendMediaTypes{znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData};
  std::string FGUIDFrom;
  std::string FGUIDTo;
  std::string FGUIDGroup;

  // Flow control, per data type (video, audio, user data, commands, files).
  TZNSendParam FSendParam[5];
  std::atomic<TZNModeSend> FModeSend[5];

  // The registry of push threads and their part indexes, by data type and media index.
  std::mutex FRegistryLock;
  std::vector<std::unique_ptr<TZNSendStreamThread>> FSendThreads[5];
  std::vector<uint16_t> FIndexPart[5];

  std::mutex FListenerLock;  // the listener pointer, against source threads
  std::unique_ptr<TZNSenderListenerThread> FSenderListen;

  std::mutex FClockLock;
  int64_t FStartTickCount = 0;
  int64_t FLastTickCountVideo = 0;

  std::mutex FFPSLock;
  TZNFPS _FPS;

  std::mutex FDumpLock;
  vcl::TMemoryStream FDumpMemory;

  // The command lock: the stacks (by media index; owning lists of TZNCmdInfo) and the counter.
  std::recursive_mutex FCmdLock;
  std::vector<std::unique_ptr<vcl::TObjectList>> FCmdStack;
  int32_t FIndexCMD = 0;
  std::atomic<int32_t> FCmdLockCount{0};
  std::atomic<bool> FDestroying{false};

  std::mutex FCSSendImage;  // the image lock: one encode at a time
  TZNImageInfoList FImageInfoList;
  vcl::TPngImage FPng;  // under the image lock
};
