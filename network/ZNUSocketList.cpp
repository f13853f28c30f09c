/*
 * Collects the bytes received per socket and unpacks the marked frames found in them. Data enters
 * through the list's add methods, which append it to the RecvStream of the matching item or create
 * one; UnPackPackage then moves complete frames from there into tmp and leaves a partial one for
 * the next call. The list owns its items and drops the oldest beyond cMaxItems, so an item pointer
 * kept across an add may no longer be valid. No method here takes a lock, so calls from several
 * threads must be serialised by the caller.
 */
#include "network/ZNUSocketList.h"

#include <cstring>
#include <cstdlib>

#include "core/ZNUSocket.h"

// Copies from From's current position, not its start, and leaves To positioned at its end.
void ZNXAppendRest(vcl::TStream& From, vcl::TMemoryStream& To) {
  const int64_t n = From.GetSize() - From.GetPosition();
  if (n <= 0) return;
  To.Seek(0, vcl::soEnd);
  To.CopyFrom(&From, n);
}

int64_t ZNXFindMarker(const uint8_t* Bytes, int64_t End, int64_t From, const char* Marker) {
  for (int64_t i = std::max<int64_t>(From, 0); i + 4 <= End; ++i) {
    // The search length leaves room for a whole marker: with End = 10 and i = 0 it covers offsets
    // 0 to 6, and 6 + 4 is still within 10.
    const void* hit = std::memchr(Bytes + i, Marker[0], static_cast<size_t>(End - i - 3));
    if (!hit) return -1;
    i = static_cast<const uint8_t*>(hit) - Bytes;
    if (std::memcmp(Bytes + i, Marker, 4) == 0) return i;
  }
  return -1;
}

TZNSocketItem::TZNSocketItem(TZNSocket Socket) : vSocket(Socket) {}

TZNSocketItem::TZNSocketItem(TZNSocket Socket, const vcl::TGUID& GUIDFrom) : vSocket(Socket), vGUIDFrom(GUIDFrom) {}

TZNSocketItem::~TZNSocketItem() {
  // Raised before the callback, so a DeleteIndex reached from it skips this item if it is still
  // listed.
  FDestroying = true;
  if (OnDestroy) OnDestroy(this);
}

// Resets the state of one transfer but keeps vSocket and vGUIDFrom, by which the list finds the
// item. Without All the received bytes stay, as they may belong to the next transfer; only leading
// 8-byte null markers go. Of 20 bytes that start with two of them, 4 remain.
void TZNSocketItem::Clear(bool All) {
  OldIndex = 0;
  UseGUID = false;
  vGUIDTo = vcl::TGUID{};
  HeaderSize = 0;
  DataSize = 0;
  tData = 0;
  IndxPart = 0;
  DataLen = 0;
  LoadData = 0;
  DataPos = 0;
  Info.FileInfo.FileName.clear();
  Info.FileInfo.FileOffs = 0;
  Info.FileInfo.TotalFileSize = 0;
  TypeCompression = zntcNone;
  if (All) {
    RecvStream.Clear();
    return;
  }
  uint64_t lead = 0;
  const uint64_t size = static_cast<uint64_t>(RecvStream.GetSize());
  while (lead + 8 <= size && std::memcmp(RecvStream.Memory() + lead, MARKER_NULL, 8) == 0) lead += 8;
  if (lead) ZNXRemoveFromBeginning(RecvStream, lead);
}

bool TZNSocketItem::UnPack(int64_t Pos, int64_t Count) {
  if (Pos < 0 || Count < 0 || Pos > RecvStream.GetSize()) return false;
  RecvStream.SetPosition(Pos);
  int32_t out = 0;
  if (!UnPackStream(RecvStream, out, 0, static_cast<uint64_t>(Count), MaxUnpackSize)) {
    // Puts the position back so the same bytes can be tried again.
    RecvStream.SetPosition(Pos);
    return false;
  }
  LoadData += out;
  return true;
}

// A frame is a 4-byte begin marker, a signed 16-bit length, the data and a 4-byte end marker. A
// positive length means packed data, zero or negative means stored as is: -100 is 100 plain bytes
// in a frame of 110.
bool TZNSocketItem::UnPackPackage() {
  DataPos = RecvStream.GetPosition();
  tmp.Seek(0, vcl::soEnd);
  bool result = true;
  // Pointer and size are read once, so RecvStream must not be resized inside the loop; consumed
  // bytes are removed after it.
  const uint8_t* p = RecvStream.Memory();
  const int64_t size = RecvStream.GetSize();
  const uint64_t cap = static_cast<uint64_t>(std::max<int64_t>(DataLen, 0));
  int64_t at = DataPos;
  while (at < size && LoadData < DataLen) {
    const int64_t begin = ZNXFindMarker(p, size, at, MARKER_COMPRESSION_BEGIN);
    if (begin < 0) break;
    if (begin + 6 > size) break;  // the length has not arrived
    const int16_t length = static_cast<int16_t>(p[begin + 4] | (p[begin + 5] << 8));
    const int64_t n = std::abs(static_cast<int32_t>(length));
    const int64_t end = begin + 6 + n;
    if (end + 4 > size) break;  // incomplete: it waits for more bytes
    if (std::memcmp(p + end, MARKER_COMPRESSION_END, 4) != 0) {
      at = begin + 1;  // misplaced end marker: not a frame; look for the next one
      continue;
    }
    bool ok = true;
    if (length > 0) {
      RecvStream.SetPosition(begin + 6);
      ok = UnPackStreamEx(RecvStream, tmp, static_cast<uint64_t>(n), std::min<uint64_t>(cap, MaxUnpackSize));
    } else if (static_cast<uint64_t>(tmp.GetSize() + n) <= cap) {
      tmp.Seek(0, vcl::soEnd);
      if (n) tmp.WriteBuffer(p + begin + 6, n);
    } else {
      ok = false;
    }
    result = ok;
    // Only a frame with both markers moves DataPos, so an incomplete one stays in RecvStream.
    DataPos = end + 4;
    LoadData = tmp.GetSize();
    at = DataPos;
  }
  // Also drops whatever lay before the consumed frames. What is left starts at 0, where the next
  // call begins.
  if (DataPos > 0) ZNXRemoveFromBeginning(RecvStream, static_cast<uint64_t>(DataPos));
  DataPos = 0;
  RecvStream.SetPosition(0);
  return result;
}

// ---------------------------------------------------------------------------------------------

void TZNSocketList::Clear() {
  for (auto& item : List) item->Clear(true);
}

void TZNSocketList::CloseSockets() {
  for (auto& item : List) ZNXRemoveSocket(item->vSocket);
}

TZNSocketItem* TZNSocketList::GetSocket(TZNSocket Socket) const {
  for (auto& item : List)
    if (item->vSocket == Socket) return item.get();
  return nullptr;
}

TZNSocketItem* TZNSocketList::GetSocketGUID(TZNSocket Socket, const vcl::TGUID& GUID) const {
  for (auto& item : List)
    if (item->vSocket == Socket && item->vGUIDFrom == GUID) return item.get();
  return nullptr;
}

// The new item goes to the back and CutSocket takes from the front, so the item just added is the
// last to be dropped.
TZNSocketItem* TZNSocketList::Append(std::unique_ptr<TZNSocketItem> Item, vcl::TStream* Stream) {
  if (Stream) ZNXAppendRest(*Stream, Item->RecvStream);
  TZNSocketItem* raw = Item.get();
  List.push_back(std::move(Item));
  CutSocket();
  return raw;
}

TZNSocketItem* TZNSocketList::AddSocket(TZNSocket Socket, vcl::TStream* Stream) {
  return Append(std::make_unique<TZNSocketItem>(Socket), Stream);
}

TZNSocketItem* TZNSocketList::AddSocketGUID(TZNSocket Socket, const vcl::TGUID& GUID, vcl::TStream* Stream) {
  return Append(std::make_unique<TZNSocketItem>(Socket, GUID), Stream);
}

// Returns null when Stream has nothing left to read, even if the socket is already listed.
TZNSocketItem* TZNSocketList::AddData(TZNSocket Socket, vcl::TStream& Stream) {
  if (Stream.GetSize() - Stream.GetPosition() <= 0) return nullptr;
  TZNSocketItem* item = GetSocket(Socket);
  if (!item) return AddSocket(Socket, &Stream);
  ZNXAppendRest(Stream, item->RecvStream);
  return item;
}

TZNSocketItem* TZNSocketList::AddDataGUID(TZNSocket Socket, const vcl::TGUID& GUID, vcl::TStream& Stream) {
  if (Stream.GetSize() - Stream.GetPosition() <= 0) return nullptr;
  TZNSocketItem* item = GetSocketGUID(Socket, GUID);
  if (!item) return AddSocketGUID(Socket, GUID, &Stream);
  ZNXAppendRest(Stream, item->RecvStream);
  return item;
}

TZNSocketItem* TZNSocketList::CreateGUID(TZNSocket Socket, const vcl::TGUID& GUID) {
  TZNSocketItem* item = GetSocketGUID(Socket, GUID);
  return item ? item : AddSocketGUID(Socket, GUID, nullptr);
}

void TZNSocketList::DeleteIndex(int32_t Index) {
  if (Index < 0 || Index >= Count() || List[static_cast<size_t>(Index)]->FDestroying) return;
  // Taken out of the list before it is destroyed, so an OnDestroy handler that calls back finds
  // the list consistent and without this item.
  auto item = std::move(List[static_cast<size_t>(Index)]);
  List.erase(List.begin() + Index);
  item.reset();
}

void TZNSocketList::DeleteSocket(TZNSocket Socket) {
  // Runs backwards so that erasing does not shift items still to be visited. The index is tested
  // again because an OnDestroy handler may have removed more: if 6 items shrink to 3, indexes 4
  // and 3 are passed over.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (i < Count() && List[static_cast<size_t>(i)]->vSocket == Socket) DeleteIndex(i);
}

void TZNSocketList::DeleteSocketGUID(TZNSocket Socket, const vcl::TGUID& GUID) {
  for (int32_t i = 0; i < Count(); ++i)
    if (List[static_cast<size_t>(i)]->vSocket == Socket && List[static_cast<size_t>(i)]->vGUIDFrom == GUID) {
      DeleteIndex(i);
      return;
    }
}

void TZNSocketList::CutSocket() {
  while (Count() > cMaxItems) DeleteIndex(0);
}
