// The receiver's packet reader: data headers, compression, block reassembly and the hand-over to
// the receive pipeline.

#include <chrono>
#include <algorithm>
#include <cstring>
#include <thread>

#include "network/ZNUReceiver.h"
#include "network/ZNUSocketList.h"

namespace {

// The header word carries the data type in its low five bits. These three bits add a 16-byte GUID
// apiece, stored in the order from, to, group. A word of 0x0301 is therefore type 1 with two
// GUIDs, and its header is 32 bytes longer than the base size.
constexpr uint16_t kFlagGUIDFrom = 0x0100;
constexpr uint16_t kFlagGUIDTo = 0x0200;
constexpr uint16_t kFlagGUIDGroup = 0x0400;
// This bit and the next exclude each other: a word with both set reads as uncompressed, just like
// one with neither.
constexpr uint16_t kFlagFully = 0x0800;
constexpr uint16_t kFlagParts = 0x1000;

// Assembled byte by byte, so the value is little-endian on any host and the pointer needs no
// alignment.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int64_t I64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}
// Copied with memcpy because a GUID can start at any offset inside a packet, where reading it
// through a cast pointer could be misaligned.
vcl::TGUID ReadGUID(const uint8_t* p) {
  vcl::TGUID g{};
  std::memcpy(&g, p, sizeof g);
  return g;
}

// Exactly one type bit must be set; a combination such as 3 is refused.
bool IsDataType(uint16_t T) { return T == 1 || T == 2 || T == 4 || T == 8 || T == 16; }

// The media type bit of a data type; 0 for another value.
uint8_t MediaBit(uint16_t DataType) {
  switch (DataType) {
    case 1: return 1u << znmtVideo;
    case 2: return 1u << znmtAudio;
    case 4: return 1u << znmtUserData;
    case 8: return 1u << znmtCmdData;
    case 16: return 1u << znmtFileData;
    default: return 0;
  }
}

// The memory stream behind Stream, or a copy of its bytes in Copy.
vcl::TMemoryStream& AsMemory(vcl::TStream& Stream, vcl::TMemoryStream& Copy) {
  // The result may refer to Copy, so Copy has to live as long as the returned reference is used.
  if (auto* m = dynamic_cast<vcl::TMemoryStream*>(&Stream)) return *m;
  const int64_t pos = Stream.GetPosition();
  Stream.SetPosition(0);
  Copy.CopyFrom(&Stream, Stream.GetSize());
  Copy.SetPosition(pos);
  return Copy;
}

// The complete per-part frames ("mcBD", signed 16-bit length L, L deflated or -L plain bytes,
// "mcED") from From up to the next data header or End, appended to Dest up to Cap bytes in all.
// Returns the offset after the last frame taken; Ok is False when a frame did not inflate or
// went beyond Cap.
int64_t UnpackParts(vcl::TMemoryStream& Datagram, int64_t From, int64_t End, vcl::TMemoryStream& Dest, uint64_t Cap,
                    bool& Ok) {
  const uint8_t* p = Datagram.Memory();
  Ok = true;
  int64_t at = From;
  int64_t taken = From;
  // The next data header is looked up once, before the loop. A frame that begins behind it belongs
  // to the next block and must not be appended to this one.
  const int64_t nextHeader = ZNXFindMarker(p, End, From, MARKER);
  while (at < End) {
    const int64_t begin = ZNXFindMarker(p, End, at, MARKER_COMPRESSION_BEGIN);
    if (begin < 0 || (nextHeader >= 0 && begin > nextHeader) || begin + 6 > End) break;
    // The sign selects the form: 0x000A is 10 deflated bytes, 0xFFF6 is -10 and means 10 plain
    // bytes. The value is widened before abs, so that -32768 gives 32768.
    const int16_t length = static_cast<int16_t>(U16(p + begin + 4));
    const int64_t n = std::abs(static_cast<int32_t>(length));
    const int64_t end = begin + 6 + n;
    // A frame cut off by End is left alone, and the returned offset stays behind the last complete
    // one.
    if (end + 4 > End) break;
    // Without the end marker where the length puts it, the begin marker was a chance match in the
    // data. The search resumes just behind those four bytes instead of trusting the length.
    if (std::memcmp(p + end, MARKER_COMPRESSION_END, 4) != 0) {
      at = begin + 4;
      continue;
    }
    if (length > 0) {
      Datagram.SetPosition(begin + 6);
      if (!UnPackStreamEx(Datagram, Dest, static_cast<uint64_t>(n), Cap)) Ok = false;
    } else if (static_cast<uint64_t>(Dest.GetSize() + n) <= Cap) {
      Dest.Seek(0, vcl::soEnd);
      if (n) Dest.WriteBuffer(p + begin + 6, n);
    } else {
      Ok = false;
    }
    at = taken = end + 4;
  }
  return taken;
}

}  // namespace

// Serves as the bound for an announced block length and also for the unpacked size. Type 1, and
// any value not listed, gets the larger one.
uint32_t GetBufferSize(uint16_t DataType) {
  switch (DataType) {
    case 2:
    case 4:
    case 8:
    case 16: return 999999;
    default: return 9999999;
  }
}

// The set is gathered in a local value and stored once, so a concurrent Wanted sees the old set or
// the new one, not a mixture.
void TZNReceiverPacketReader::SetReceiveMediaTypes(TZNMediaTypes Types) {
  uint8_t bits = 0;
  for (TZNMediaType t : {znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData})
    if (Types.Contains(t)) bits |= static_cast<uint8_t>(1u << t);
  ReceiveMediaTypes.store(bits);
}

// An unknown data type maps to no bit and so counts as not wanted.
bool TZNReceiverPacketReader::Wanted(uint16_t DataType) const {
  return (ReceiveMediaTypes.load() & MediaBit(DataType)) != 0;
}

// Finds and reads one data header with its type block. 1 means Item is filled and the stream
// stands at the payload; 0 means no complete header yet, so a connection retries with more bytes;
// -1 means refused. Stream must really be a memory stream, since it is cast unchecked. For UDP the
// item is chosen here; otherwise the caller passes it in.
int TZNReceiverPacketReader::ParseDataHeader(TZNSocketList& List, TZNSocketItem*& Item, vcl::TStream& Stream,
                                             TZNSocket /*Socket*/, TZNHeaderPack& HeaderPack, TZNProtocol Protocol,
                                             uint16_t& DataType) {
  const bool udp = Protocol == znpUDP;
  vcl::TMemoryStream& m = static_cast<vcl::TMemoryStream&>(Stream);
  const int64_t size = m.GetSize();
  const int64_t pos = m.GetPosition();
  if (size - pos < cZNDataHeaderBaseSize) return 0;
  int64_t at = ZNXFindMarker(m.Memory(), size, pos, MARKER);
  if (at < 0) {
    // No header in what came: on a connection the bytes are junk, except a marker's start.
    if (!udp && size - pos > 3) ZNXRemoveFromBeginning(m, static_cast<uint64_t>(size - 3));
    return 0;
  }
  if (!udp && at > 0) {
    // Bytes in front of a header belong to no block.
    ZNXRemoveFromBeginning(m, static_cast<uint64_t>(at));
    at = 0;
  }
  const int64_t counted = m.GetSize() - at;
  if (counted < cZNDataHeaderBaseSize) return 0;
  // Taken after the removal above, which shifts the contents; a pointer into the earlier layout
  // would read the wrong bytes.
  const uint8_t* p = m.Memory() + at;
  const uint16_t word = U16(p + 4);
  int32_t length = cZNDataHeaderBaseSize;
  for (uint16_t f : {kFlagGUIDFrom, kFlagGUIDTo, kFlagGUIDGroup})
    if (word & f) length += 16;
  if (length > counted) {
    if (!udp) return 0;  // the rest of the header is on its way
    // A datagram has no continuation, so a header that is cut off is refused rather than waited
    // for.
    return -1;
  }
  const uint16_t type = word & 0x1F;
  if (Protocol == znpTCP && !IsDataType(type)) {
    Item->Clear(true);
    return -1;
  }
  int32_t off = 6;
  vcl::TGUID from{}, to{}, group{};
  if (word & kFlagGUIDFrom) from = ReadGUID(p + off), off += 16;
  if (word & kFlagGUIDTo) to = ReadGUID(p + off), off += 16;
  if (word & kFlagGUIDGroup) group = ReadGUID(p + off), off += 16;
  // Behind the GUIDs come two bytes of media index, two of part index and eight of payload length.
  const uint16_t mediaIndex = U16(p + off);
  const uint16_t partIndex = U16(p + off + 2);
  const int64_t dataLen = I64(p + off + 4);
  const bool fully = (word & kFlagFully) != 0, parts = (word & kFlagParts) != 0;
  const TZNCompressionType compression = fully == parts ? zntcNone : fully ? zntcFully : zntcParts;
  // In pull mode HeaderPack keeps the GUIDs it came with, and the item below takes its sender and
  // group from there, not from the block.
  if (!PullMode) {
    HeaderPack.GUIDFrom = from;
    HeaderPack.GUIDTo = to;
    HeaderPack.GUIDGroup = group;
  }
  // Has to follow the assignment above, because the sender GUID is half of the lookup key. Blocks
  // of one type and sender in a datagram thus share an item.
  if (udp) Item = List.CreateGUID(type, HeaderPack.GUIDFrom);
  if (Item == nullptr) return -1;
  // The type block. A block that has not arrived waits (a connection); one that is there and
  // malformed costs the item.
  const int64_t typeAt = at + length;
  const int64_t rest = m.GetSize() - typeAt;
  m.SetPosition(typeAt);
  uint32_t count = 0;
  TZNInfo& info = Item->Info;
  if (type == 1) {
    if (!LoadVideoInfo(info, m, count)) {
      if (rest < 1 && !udp) return 0;
      Item->Clear(true);
      return -1;
    }
  } else if (type == 2) {
    if (!LoadAudioInfo(info, m, count)) {
      if (rest < 6 && !udp) return 0;
      Item->Clear(true);
      return -1;
    }
  } else if (type == 16) {
    // The file block is a length byte n, n bytes, then 32 more. With n = 10 it needs 43 bytes; a
    // failed load with fewer than that on a connection means wait, with enough it means malformed.
    const int64_t need = rest >= 1 ? 1 + static_cast<int64_t>(m.Memory()[typeAt]) + 32 : 1;
    if (!LoadFileInfo(info.FileInfo, m, count)) {
      if (rest < need && !udp) return 0;
      Item->Clear(true);
      return -1;
    }
    Item->OldFileGUID = info.FileInfo.FileGUID;
  }
  length += static_cast<int32_t>(count);
  Item->UseGUID = (word & kFlagGUIDFrom) != 0;
  Item->vGUIDFrom = HeaderPack.GUIDFrom;
  Item->vGUIDTo = to;
  Item->vGUIDGroup = HeaderPack.GUIDGroup;
  Item->HeaderSize = length;
  Item->DataSize = 0;
  Item->tData = type;
  Item->IndxPart = partIndex;
  Item->DataLen = dataLen;
  Item->LoadData = 0;
  Item->TypeCompression = compression;
  // Payload offset from the current start of the stream. It goes stale when bytes are removed from
  // the front, so the callers reset it after consuming.
  Item->DataPos = at + length;
  Item->Info.MediaIndex = mediaIndex;
  Item->MaxUnpackSize = GetBufferSize(type);
  DataType = type;
  m.SetPosition(at + length);
  return 1;
}

// Passes one block to the pipeline. The lock spans the acceptance check and the copy, so the calls
// on the sink form one step. NoSink tells the caller that there was nobody to take the data, which
// differs from a sender that was not accepted.
void TZNReceiverPacketReader::HandOver(uint16_t DataType, TZNHeaderPack& HeaderPack, vcl::TMemoryStream& Data,
                                       const TZNInfo& Info, const TZNCamReceiver* Receiver, bool& NoSink) {
  NoSink = Sink == nullptr;
  if (NoSink) return;
  Sink->LockPipeline();
  if (DataType == 16) WriteFileHeader(Data, Info.FileInfo);
  // The Accepts callback takes precedence over the receiver's own check; with neither present the
  // block is accepted.
  const bool accepted = Accepts    ? Accepts(DataType, HeaderPack.GUIDFrom)
                        : Receiver ? Receiver->AcceptsSender(DataType, HeaderPack.GUIDFrom)
                                   : true;
  if (accepted) Sink->CopyFrom(DataType, HeaderPack, Data, 0, Info);
  Sink->UnlockPipeline();
}

// Adds the new bytes to the connection's item and takes blocks from it until one is incomplete or
// refused. The parse state stays in the item, so a block may arrive over many calls. True means
// the item was found, not that a block was handed over.
bool TZNReceiverPacketReader::ReadTCPPacket(TZNSocketList& List, vcl::TStream& Stream, TZNSocket Socket,
                                            TZNHeaderPack& HeaderPack, TZNProtocol Protocol, uint16_t& DataType,
                                            const TZNCamReceiver* Receiver) {
  // Pull mode tells items apart by sender GUID as well as by socket.
  TZNSocketItem* item =
      PullMode ? List.AddDataGUID(Socket, HeaderPack.GUIDFrom, Stream) : List.AddData(Socket, Stream);
  Stream.Seek(0, vcl::soEnd);
  if (item == nullptr) return false;
  vcl::TMemoryStream& r = item->RecvStream;
  r.SetPosition(0);
  while (r.GetPosition() < r.GetSize()) {
    // A nonzero DataLen means the header was parsed by an earlier call or pass, and the bytes at
    // DataPos are payload.
    if (item->DataLen == 0) {
      if (ParseDataHeader(List, item, r, Socket, HeaderPack, Protocol, DataType) != 1) break;
      if (item->DataLen == 0) {
        // An empty block: nothing to hand over.
        ZNXRemoveFromBeginning(r, static_cast<uint64_t>(item->DataPos));
        item->Clear(false);
        r.SetPosition(0);
        continue;
      }
    }
    const uint16_t type = static_cast<uint16_t>(item->tData);
    const bool file = type == 16;
    const bool wholeBlock = item->TypeCompression == zntcFully;
    // Uncompressed files are exempt from the upper bound because they leave in pieces. A length of
    // 1000000 is refused for audio but accepted for such a file.
    if (item->DataLen < 0 || ((!file || wholeBlock) && item->DataLen > static_cast<int64_t>(GetBufferSize(type)))) {
      item->Clear(true);
      break;
    }
    // A block that names a destination must name this receiver; one with an empty destination GUID
    // passes.
    if (item->vGUIDTo != vcl::TGUID{} && item->vGUIDTo != GUIDMy) {
      item->Clear(true);
      break;
    }
    if (item->TypeCompression == zntcParts) {
      r.SetPosition(item->DataPos);
      if (!item->UnPackPackage()) {
        item->Clear(true);
        break;
      }
    } else if (wholeBlock) {
      // Inflating needs the complete deflated block, so nothing is consumed until all of it is
      // there.
      if (r.GetSize() - item->DataPos < item->DataLen) break;
      if (!item->UnPack(item->DataPos, item->DataLen)) {
        item->Clear(true);
        break;
      }
      item->DataLen = item->LoadData;  // the block is what inflated
    } else {
      item->LoadData = std::min<int64_t>(item->DataLen, r.GetSize() - item->DataPos);
    }
    if (item->LoadData <= 0) break;
    // Files go on with whatever has arrived, other types wait for the full block. With DataLen
    // 5000 and 3000 bytes received, audio waits, while a file hands over 3000 and continues with
    // DataLen 2000 and its offset raised by 3000.
    if (!file && item->DataLen > item->LoadData) break;
    if (item->TypeCompression != zntcParts) {
      // The payload moves to tmp; what was consumed leaves the receive stream.
      item->tmp.Clear();
      item->tmp.WriteBuffer(r.Memory() + item->DataPos, item->LoadData);
      ZNXRemoveFromBeginning(r, static_cast<uint64_t>(item->DataPos + item->LoadData));
    }
    item->tmp.SetPosition(0);
    Key.store(type);
    bool noSink = false;
    // An unwanted block skips the hand-over but still passes through the steps below, which keeps
    // the stream in step with the next header.
    if (Wanted(type)) {
      TZNHeaderPack header = HeaderPack;
      header.GUIDFrom = item->vGUIDFrom;
      header.GUIDTo = item->vGUIDTo;
      header.GUIDGroup = item->vGUIDGroup;
      if (!PullMode) HeaderPack = header;
      const TZNInfo info = item->Info;
      HandOver(type, header, item->tmp, info, Receiver, noSink);
      if (noSink) {
        item->Clear(true);
        break;
      }
    }
    if (file) {
      // The rest of a file block follows in later chunks: each piece carries its own offset.
      item->DataLen -= item->LoadData;
      item->Info.FileInfo.FileOffs += item->LoadData;
      item->LoadData = 0;
      item->DataPos = 0;
      item->tmp.Clear();
    }
    item->HeaderSize = 0;
    // For a file LoadData is 0 by now, so this holds once no bytes remain. For other types it
    // holds after the hand-over, since incomplete blocks left the loop earlier.
    if (item->DataLen <= item->LoadData) {
      item->Clear(false);
      item->tmp.Clear();
    }
    item->DataPos = 0;
    r.SetPosition(0);
  }
  return true;
}

// Works in two passes: the first gathers the payloads of all blocks in the datagram into their
// items, the second hands each gathered item over once and clears it. False means that no header
// could be parsed.
bool TZNReceiverPacketReader::ReadUDPPacket(TZNSocketList& List, vcl::TStream& Stream, TZNSocket Socket,
                                            TZNHeaderPack& HeaderPack, uint16_t& DataType,
                                            const TZNCamReceiver* Receiver) {
  vcl::TMemoryStream copy;
  vcl::TMemoryStream& m = AsMemory(Stream, copy);
  m.SetPosition(0);
  std::vector<TZNSocketItem*> touched;
  TZNSocketItem* item = nullptr;
  uint16_t lastType = 0;
  bool parsed = false;
  for (;;) {
    // Cleared so that a failed parse does not leave the previous block's item behind.
    item = nullptr;
    if (ParseDataHeader(List, item, m, Socket, HeaderPack, znpUDP, DataType) != 1) break;
    parsed = true;
    lastType = DataType;
    const int64_t from = item->DataPos;
    const int64_t end = m.GetSize();
    if (item->vGUIDTo != vcl::TGUID{} && item->vGUIDTo != GUIDMy) {
      // Left at the start of the payload: the next parse searches forward from there to the
      // following marker.
      m.SetPosition(from);
      continue;
    }
    const uint64_t cap = GetBufferSize(DataType);
    if (item->DataLen < 0 || (DataType != 16 && static_cast<uint64_t>(item->DataLen) > cap)) {
      // A size no block can have: this block goes, the datagram's next one is read.
      item->Clear(true);
      const int64_t next = ZNXFindMarker(m.Memory(), end, from, MARKER);
      m.SetPosition(next < 0 ? end : next);
      continue;
    }
    if (item->TypeCompression == zntcNone) {
      // The payload runs to the next header or the end of the datagram.
      int64_t next = ZNXFindMarker(m.Memory(), end, from, MARKER);
      if (next < 0) next = end;
      // A payload that would take the item beyond the cap is left out, yet the position still
      // moves past it so that later blocks are read.
      if (static_cast<uint64_t>(item->RecvStream.GetSize() + (next - from)) <= cap) {
        item->RecvStream.Seek(0, vcl::soEnd);
        item->RecvStream.WriteBuffer(m.Memory() + from, next - from);
      }
      m.SetPosition(next);
    } else {
      bool ok = true;
      const int64_t after = UnpackParts(m, from, end, item->RecvStream, cap, ok);
      m.SetPosition(after > from ? after : from);
    }
    // An item fed by several blocks is listed once, otherwise its data would be handled twice.
    if (std::find(touched.begin(), touched.end(), item) == touched.end()) touched.push_back(item);
  }
  if (!parsed) return false;
  if (!Wanted(lastType)) {
    if (item) item->Clear(true);
    for (TZNSocketItem* t : touched) t->Clear(true);
    return true;
  }
  Key.store(lastType);
  for (TZNSocketItem* t : touched) {
    const uint16_t type = static_cast<uint16_t>(t->tData);
    if (!Wanted(type)) {
      t->Clear(true);
      continue;
    }
    TZNInfo info;
    // Just the part of the info that belongs to the type is copied; the rest keeps its defaults.
    info.MediaIndex = t->Info.MediaIndex;
    if (type == 1) info.VideoInfo = t->Info.VideoInfo;
    if (type == 2) info.AudioInfo = t->Info.AudioInfo;
    if (type == 16) {
      info.FileInfo = t->Info.FileInfo;
      t->Info.FileInfo.FileName.clear();
    }
    if (t->RecvStream.GetSize() > 0) {
      TZNHeaderPack header = HeaderPack;
      header.GUIDFrom = t->vGUIDFrom;
      header.GUIDTo = t->vGUIDTo;
      header.GUIDGroup = t->vGUIDGroup;
      t->RecvStream.SetPosition(0);
      bool noSink = false;
      HandOver(type, header, t->RecvStream, info, Receiver, noSink);
    }
    // Nothing gathered is kept for the next datagram.
    t->Clear(true);
  }
  return true;
}

// Slows the reading thread by one wait when the pipeline holds more file data than the limit;
// other types pass straight through.
void TZNReceiverPacketReader::ThrottleFileData(uint16_t DataType, const TZNHeaderPack& HeaderPack) {
  if (DataType != 16 || Sink == nullptr) return;
  Sink->LockPipeline();
  if (Sink->IsFileBufferTooLarge(HeaderPack, cFileBufferLimit))
    std::this_thread::sleep_for(std::chrono::milliseconds(cFileWaitMs));
  Sink->UnlockPipeline();
}

bool TZNReceiverPacketReader::ReadPacket(TZNReceiverThread& Thread, vcl::TStream& Stream, TZNSocket Socket,
                                         TZNHeaderPack& HeaderPack, TZNProtocol Protocol, uint16_t& DataType,
                                         int32_t& /*ClientError*/) {
  TZNSocketList* list = Thread.LockSocketList();
  bool check = false;
  if (list != nullptr) {
    check = Protocol == znpUDP
                ? ReadUDPPacket(*list, Stream, Socket, HeaderPack, DataType, Thread.CamReceiver)
                : ReadTCPPacket(*list, Stream, Socket, HeaderPack, Protocol, DataType, Thread.CamReceiver);
  } else {
    // Without a list the packet is dropped, and the stream is moved to its end as if it had been
    // read.
    Stream.Seek(0, vcl::soEnd);
  }
  Thread.UnlockSocketList();
  // Runs after the socket list is unlocked, so a wait does not hold up other users of the list.
  // Key holds the type last stored by the read functions.
  if (check) ThrottleFileData(Key.load(), HeaderPack);
  return true;
}
