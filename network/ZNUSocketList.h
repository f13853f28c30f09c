#pragma once
// Per connection (and for datagrams per connection and sender GUID) the bytes that have arrived
// but are not consumed yet and the state of the block being reassembled. The list has no lock of
// its own: its owner's socket-list lock guards every use.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "core/ZNUType.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"

// Appends From's bytes after its position to the end of To.
void ZNXAppendRest(vcl::TStream& From, vcl::TMemoryStream& To);
// The offset of the first four-character marker at or after From whose bytes end by End; -1 when
// there is none.
int64_t ZNXFindMarker(const uint8_t* Bytes, int64_t End, int64_t From, const char* Marker);

class TZNSocketItem : public vcl::TObject {
 public:
  explicit TZNSocketItem(TZNSocket Socket);
  TZNSocketItem(TZNSocket Socket, const vcl::TGUID& GUIDFrom);
  // Runs OnDestroy (the pull server's connection ends there) with FDestroying set.
  ~TZNSocketItem() override;

  // Resets the block state. With All the receive stream is emptied; without, only keep-alives
  // ("CON_NULL") are cut from its start.
  void Clear(bool All);
  // Replaces the Count bytes at Pos of the receive stream by their inflated bytes (at most
  // MaxUnpackSize); LoadData grows by the inflated size. False, the stream unchanged, on failure.
  bool UnPack(int64_t Pos, int64_t Count);
  // Takes the complete per-part frames from the receive stream's position and appends their
  // payload to tmp, stopping once LoadData reaches DataLen; the consumed bytes leave the stream.
  // False when a frame did not inflate or would take the block beyond DataLen (the frame is
  // skipped; a later good frame makes the result True again).
  bool UnPackPackage();

  int64_t MinIndex = -1;
  int64_t MaxIndex = -1;
  int64_t OldIndex = 0;
  vcl::TGUID OldFileGUID{};
  vcl::TObject* Owner = nullptr;  // the thread that serves this socket; not owned
  TZNSocket vSocket = -1;
  bool UseGUID = false;
  vcl::TGUID vGUIDFrom{};
  vcl::TGUID vGUIDTo{};
  vcl::TGUID vGUIDGroup{};
  int32_t HeaderSize = 0;
  uint32_t DataSize = 0;
  int32_t tData = 0;
  int32_t IndxPart = 0;
  int64_t DataLen = 0;   // bytes of the current block once reassembled
  int64_t LoadData = 0;  // bytes of the current block reassembled so far
  int64_t DataPos = 0;   // bytes of the receive stream before it are consumed
  TZNInfo Info;
  TZNCompressionType TypeCompression = zntcNone;
  vcl::TMemoryStream RecvStream;  // received and not yet removed
  vcl::TMemoryStream tmp;         // the block being reassembled
  int32_t LockCount = 0;
  bool FDestroying = false;
  // The bound of inflation: the readers set the data type's buffer size.
  uint64_t MaxUnpackSize = cZNDefaultInflateLimit;
  std::function<void(TZNSocketItem*)> OnDestroy;
};

class TZNSocketList : public vcl::TObject {
 public:
  static constexpr int32_t cMaxItems = 9999;

  void Clear();
  // Shuts down and closes the socket of every item.
  void CloseSockets();
  TZNSocketItem* GetSocket(TZNSocket Socket) const;
  TZNSocketItem* GetSocketGUID(TZNSocket Socket, const vcl::TGUID& GUID) const;
  // Appends a new item; its receive stream gets Stream's bytes from its position (when given).
  TZNSocketItem* AddSocket(TZNSocket Socket, vcl::TStream* Stream);
  TZNSocketItem* AddSocketGUID(TZNSocket Socket, const vcl::TGUID& GUID, vcl::TStream* Stream);
  // Appends Stream's bytes from its position to the item of the socket (and GUID), adding one
  // when there is none. Nothing and nullptr when no bytes follow the position.
  TZNSocketItem* AddData(TZNSocket Socket, vcl::TStream& Stream);
  TZNSocketItem* AddDataGUID(TZNSocket Socket, const vcl::TGUID& GUID, vcl::TStream& Stream);
  TZNSocketItem* CreateGUID(TZNSocket Socket, const vcl::TGUID& GUID);
  void DeleteIndex(int32_t Index);
  void DeleteSocket(TZNSocket Socket);
  void DeleteSocketGUID(TZNSocket Socket, const vcl::TGUID& GUID);
  // Deletes the oldest items while more than cMaxItems remain.
  void CutSocket();

  int32_t Count() const { return static_cast<int32_t>(List.size()); }
  TZNSocketItem* Item(int32_t Index) const { return List.at(static_cast<size_t>(Index)).get(); }

 private:
  TZNSocketItem* Append(std::unique_ptr<TZNSocketItem> Item, vcl::TStream* Stream);
  std::vector<std::unique_ptr<TZNSocketItem>> List;
};
