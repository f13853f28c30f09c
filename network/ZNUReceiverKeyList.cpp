// The receiver's keyed list of receive states.

#include "core/ZNUBitmap.h"
#include "core/ZNUImg.h"
#include "core/ZNUWavelet.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSocketList.h"

// Keeps receive states in FList in arrival order, each under a key and a GUID, with RecvStream
// collecting the bytes that come in for it. The AddData calls look an item up first and extend its
// stream, creating an item when none matches. New items go to the back through Append, which then
// trims the front, so the oldest are lost when the list is over cMaxItems. FList owns the items:
// pointers handed out die when their item is deleted or trimmed.
TZNKeyItem::TZNKeyItem(int64_t AKey, const vcl::TGUID& AGUID) : Key(AKey), nGUIDFrom(AGUID) {}

TZNKeyItem::~TZNKeyItem() = default;

// Resets progress and both streams but keeps Key, nGUIDFrom and the image, bitmap and wavelet
// objects already made by the getters.
void TZNKeyItem::Clear() {
  OldChangedImg = 0;
  PartStart = 0;
  IndexPart = 0;
  IsFirst = true;
  RecvStream.Clear();
  JpegStream.Clear();
}

TZNImageWrapper& TZNKeyItem::GetImage() {
  if (!FImage) FImage = std::make_unique<TZNImageWrapper>();
  return *FImage;
}

TZNXBitmap& TZNKeyItem::GetBitmap() {
  if (!FBitmap) FBitmap = std::make_unique<TZNXBitmap>();
  return *FBitmap;
}

TWavelet& TZNKeyItem::GetWavelet() {
  if (!FWavelet) FWavelet = std::make_unique<TWavelet>();
  return *FWavelet;
}

TZNKeyItem* TZNKeyList::Append(int64_t Key, const vcl::TGUID& GUID, vcl::TStream* Stream) {
  auto item = std::make_unique<TZNKeyItem>(Key, GUID);
  if (Stream) ZNXAppendRest(*Stream, item->RecvStream);
  TZNKeyItem* raw = item.get();
  FList.push_back(std::move(item));
  CutKey();
  return raw;
}

TZNKeyItem* TZNKeyList::AddKey(int64_t Key, vcl::TStream& Stream) { return Append(Key, vcl::TGUID{}, &Stream); }

TZNKeyItem* TZNKeyList::AddKeyGUID(int64_t Key, const vcl::TGUID& GUID, vcl::TStream& Stream) {
  return Append(Key, GUID, &Stream);
}

TZNKeyItem* TZNKeyList::AddData(int64_t Key, vcl::TStream& Stream) {
  TZNKeyItem* item = GetKey(Key);
  if (!item) return AddKey(Key, Stream);
  ZNXAppendRest(Stream, item->RecvStream);
  return item;
}

TZNKeyItem* TZNKeyList::AddDataGUID(int64_t Key, const vcl::TGUID& GUID, vcl::TStream& Stream) {
  TZNKeyItem* item = GetKeyGUID(Key, GUID);
  if (!item) return AddKeyGUID(Key, GUID, Stream);
  ZNXAppendRest(Stream, item->RecvStream);
  return item;
}

// Ignores the GUID: when several senders share a key, the oldest item wins.
TZNKeyItem* TZNKeyList::GetKey(int64_t Key) const {
  for (const auto& item : FList)
    if (item->Key == Key) return item.get();
  return nullptr;
}

TZNKeyItem* TZNKeyList::GetKeyGUID(int64_t Key, const vcl::TGUID& GUID) const {
  for (const auto& item : FList)
    if (item->Key == Key && item->nGUIDFrom == GUID) return item.get();
  return nullptr;
}

void TZNKeyList::DeleteKey(int64_t Key) {
  std::erase_if(FList, [Key](const auto& item) { return item->Key == Key; });
}

// Removes the first match and stops, whereas DeleteKey removes every item with the key.
void TZNKeyList::DeleteKeyGUID(int64_t Key, const vcl::TGUID& GUID) {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i]->Key == Key && FList[i]->nGUIDFrom == GUID) {
      FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void TZNKeyList::ClearData(int64_t Key) {
  if (TZNKeyItem* item = GetKey(Key)) item->Clear();
}

void TZNKeyList::ClearDataGUID(int64_t Key, const vcl::TGUID& GUID) {
  if (TZNKeyItem* item = GetKeyGUID(Key, GUID)) item->Clear();
}

void TZNKeyList::Clear() {
  for (auto& item : FList) item->Clear();
}

void TZNKeyList::DeleteIndex(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  FList.erase(FList.begin() + Index);
}

// With two items over cMaxItems, the two at the front go and the newest stay.
void TZNKeyList::CutKey() {
  if (Count() <= cMaxItems) return;
  FList.erase(FList.begin(), FList.begin() + (Count() - cMaxItems));
}
