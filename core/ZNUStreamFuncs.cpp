/*
 * Turns the packet headers, session records and data headers of the streaming protocol into
 * little-endian bytes and back, finds their markers in streams, and packs or inflates block
 * content with zlib. Each field is written at a fixed or running offset through the small Put and
 * Get helpers, so the in-memory layout of the structs never reaches the wire. The length
 * functions, the Fill functions and the Load functions describe the same layouts and have to
 * change together. Searches all run through SearchStream with a matcher object, and inflation
 * through Inflate with a callable that supplies input, which keeps bounds and end conditions in
 * one place. Nothing is shared between calls except the streams passed in, whose position is often
 * part of the result.
 */
#include "core/ZNUStreamFuncs.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUStrFuncs.h"

namespace {

// All bits set lies beyond any stream size, so it cannot be mistaken for an offset. Passed on as a
// start position, it makes the next search fail at once.
constexpr uint64_t cNotFound = ~uint64_t(0);
constexpr uint64_t cSearchWindow = 1048576;  // bytes read at a time by the marker search
constexpr uint64_t cMovePiece = 10485760;     // bytes moved at a time by ZNXRemoveFromBeginning
constexpr size_t cNoMatch = ~size_t(0);

// Little-endian writers and readers.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one: the bytes 01 02
  // followed by six zeros give 0x0201, which is 513.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint8_t* Mem(vcl::TMemoryStream& S) { return static_cast<uint8_t*>(S.Memory()); }

// A negative size counts as 0; cast directly it would become a huge unsigned number and pass the
// range checks built on it.
uint64_t SizeOf(vcl::TStream& S) { return static_cast<uint64_t>(std::max<int64_t>(S.GetSize(), 0)); }
uint64_t PositionOf(vcl::TStream& S) {
  return static_cast<uint64_t>(std::max<int64_t>(S.GetPosition(), 0));
}

// Bytes from the stream's position up to its end.
uint64_t Remaining(vcl::TStream& S) {
  uint64_t size = SizeOf(S), pos = PositionOf(S);
  // A position beyond the end gives 0 instead of a difference that wraps around.
  return pos < size ? size - pos : 0;
}

// Reads up to Count bytes, as many as the stream gives.
uint64_t ReadSome(vcl::TStream& S, uint8_t* Buffer, uint64_t Count) {
  uint64_t done = 0;
  while (done < Count) {
    // One Read may give less than asked, so the loop goes on until the count is reached or a call
    // gives nothing or fails.
    int64_t n = S.Read(Buffer + done, static_cast<int64_t>(Count - done));
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

// Reads exactly Count bytes; False when the stream gives fewer.
bool ReadExact(vcl::TStream& S, uint8_t* Buffer, uint64_t Count) {
  return ReadSome(S, Buffer, Count) == Count;
}

// ---------------------------------------------------------------------------------------------
// Marker search

// Looks for a marker in data[0, len): the offset where it starts, or cNoMatch.
struct TSingleMatch {
  const char* Marker;
  // The markers have no terminator, so the length has to travel with the pointer.
  size_t Length;
  size_t operator()(const uint8_t* data, size_t len) const {
    const void* p = ::memmem(data, len, Marker, Length);
    return p ? static_cast<size_t>(static_cast<const uint8_t*>(p) - data) : cNoMatch;
  }
};

// Looks for "hmHT" or "hmHU", whichever comes first.
struct TProtocolMatch {
  size_t operator()(const uint8_t* data, size_t len) const {
    size_t from = 0;
    while (from + 4 <= len) {
      // Looks for the three characters both markers share and then tests the fourth, so one pass
      // finds the earlier of the two.
      const void* p = ::memmem(data + from, len - from, "hmH", 3);
      if (p == nullptr) return cNoMatch;
      size_t at = static_cast<size_t>(static_cast<const uint8_t*>(p) - data);
      // The shared part stands at the very end and its fourth byte is not here. In a windowed
      // search the next window starts three bytes earlier than this end and sees the marker whole.
      if (at + 4 > len) return cNoMatch;
      if (data[at + 3] == 'T' || data[at + 3] == 'U') return at;
      // Steps on by one byte, not by three or four, so that no later start is skipped. In
      // "hmHhmHT" the match at 0 fails on 'h' and the next one, at 3, succeeds.
      from = at + 1;
    }
    return cNoMatch;
  }
};

// Searches from StartPos: a memory stream in place, any other in windows of 1 MiB that overlap by
// the marker's length - 1, so that a marker across two windows is found. On success the stream is
// left after the marker, else at its end.
template <typename TMatch>
uint64_t SearchStream(vcl::TStream& Stream, uint64_t StartPos, size_t Length, const TMatch& Match) {
  const uint64_t size = SizeOf(Stream);
  // The order matters: StartPos is compared with the size before it is subtracted, so the
  // difference cannot wrap. An empty marker counts as not found.
  if (Length == 0 || StartPos > size || size - StartPos < Length) {
    Stream.SetPosition(static_cast<int64_t>(size));
    return cNotFound;
  }
  if (auto* ms = dynamic_cast<vcl::TMemoryStream*>(&Stream)) {
    size_t at = Match(Mem(*ms) + StartPos, static_cast<size_t>(size - StartPos));
    if (at == cNoMatch) {
      Stream.SetPosition(static_cast<int64_t>(size));
      return cNotFound;
    }
    Stream.SetPosition(static_cast<int64_t>(StartPos + at + Length));
    return StartPos + at;
  }
  std::vector<uint8_t> window(static_cast<size_t>(std::min(cSearchWindow, size - StartPos)));
  uint64_t from = StartPos;
  for (;;) {
    Stream.SetPosition(static_cast<int64_t>(from));
    uint64_t got = ReadSome(Stream, window.data(), std::min<uint64_t>(window.size(), size - from));
    // Too few bytes for a marker, which also ends the search when the stream gives less than its
    // size promised.
    if (got < Length) break;
    size_t at = Match(window.data(), static_cast<size_t>(got));
    if (at != cNoMatch) {
      Stream.SetPosition(static_cast<int64_t>(from + at + Length));
      return from + at;
    }
    if (from + got >= size) break;
    // Steps back by Length - 1 bytes: with a 4-byte marker and a full first window from 0, the
    // next one starts at 1048573. Since got is at least Length here, from grows by at least 1 and
    // the loop ends.
    from += got - (Length - 1);
  }
  Stream.SetPosition(static_cast<int64_t>(size));
  return cNotFound;
}

// High is the highest index, so 3 means four characters. A null marker or a negative index gives
// length 0, which the searches and IsMarkerAt answer with "not there".
size_t MarkerLength(const char* Marker, int32_t High) {
  return (Marker == nullptr || High < 0) ? 0 : static_cast<size_t>(High) + 1;
}

// ---------------------------------------------------------------------------------------------
// Inflation

// Inflates the zlib data that Next hands out piece by piece (Next returns False when there is no
// more) and appends at most Limit bytes to Out. False when the data is corrupt or truncated or
// holds more than Limit bytes; Out then holds an unspecified part of the result.
template <typename TNext>
bool Inflate(TNext&& Next, std::vector<uint8_t>& Out, uint64_t Limit) {
  // inflateInit reads the allocator and input fields, so they must be zero beforehand; zero
  // selects zlib's own allocator.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  // One byte beyond the limit is room enough to see that the data goes beyond it.
  const uint64_t cap = std::min<uint64_t>(Limit, SIZE_MAX / 2) + 1;
  bool ok = false;
  bool inputLeft = true;
  for (;;) {
    // New input is fetched only when the last piece is used up. UnPackStreamEx depends on this,
    // because it hands out the same buffer each time.
    if (z.avail_in == 0 && inputLeft) {
      const uint8_t* p = nullptr;
      uInt n = 0;
      inputLeft = Next(p, n);
      z.next_in = const_cast<Bytef*>(p);
      z.avail_in = n;
    }
    size_t produced = Out.size();
    if (produced >= cap) break;  // beyond the limit
    // The output grows by its own size, by 64 KiB at least, but never past cap or zlib's 32-bit
    // counter. From empty it goes to 65536, 131072, 262144 and so on. The limit is measured on the
    // whole of Out, which both callers pass in empty.
    size_t room = static_cast<size_t>(
        std::min<uint64_t>({std::max<uint64_t>(produced, 65536), cap - produced, UINT_MAX}));
    Out.resize(produced + room);
    z.next_out = Out.data() + produced;
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    // Cuts off the room that inflate did not fill, so that Out.size() is again the number of bytes
    // produced.
    Out.resize(Out.size() - z.avail_out);
    // Only this code means success: zlib has then seen the end of the data and verified its
    // checksum. Input after that end is ignored.
    if (rc == Z_STREAM_END) {
      ok = Out.size() <= Limit;
      break;
    }
    // Z_BUF_ERROR only says that no progress was possible with the present input and room; the
    // next round supplies more of either.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // corrupt data, a dictionary, no memory
    // No more input and room left over: the data ends before its end.
    if (z.avail_in == 0 && !inputLeft && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return ok;
}

// Hands out a buffer in pieces that zlib's 32-bit counters can take.
struct TBufferInput {
  // Points into the caller's memory without owning it, so that memory must stay in place while
  // Inflate runs.
  const uint8_t* Data;
  uint64_t Left;
  bool operator()(const uint8_t*& p, uInt& n) {
    n = static_cast<uInt>(std::min<uint64_t>(Left, UINT_MAX));
    p = Data;
    Data += n;
    Left -= n;
    // False comes together with the last piece, not after it: for 100 bytes the first call sets n
    // to 100 and already returns False. Inflate therefore uses the piece whatever the result.
    return Left > 0;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

void WriteHeaderPack(const TZNHeaderPack& Header, uint8_t* Out) {
  std::memcpy(Out, Header.MARKER, 4);
  // The offsets follow from the field sizes: 4 for the marker, 8 for the length, then three GUIDs
  // at 12, 28 and 44, which end at 60.
  PutU64(Out + 4, static_cast<uint64_t>(Header.LenPack));
  vcl::GUIDToBytes(Header.GUIDTo, Out + 12);
  vcl::GUIDToBytes(Header.GUIDFrom, Out + 28);
  vcl::GUIDToBytes(Header.GUIDGroup, Out + 44);
}

bool ReadHeaderPack(const uint8_t* In, uint64_t Size, TZNHeaderPack& Header) {
  if (In == nullptr || Size < static_cast<uint64_t>(cZNHeaderPackSize)) return false;
  int64_t len = static_cast<int64_t>(GetU64(In + 4));
  // A length with its top bit set reads as negative. It is refused before anything is stored, so a
  // failed call leaves Header as it was.
  if (len < 0) return false;
  std::memcpy(Header.MARKER, In, 4);
  Header.LenPack = len;
  Header.GUIDTo = vcl::GUIDFromBytes(In + 12);
  Header.GUIDFrom = vcl::GUIDFromBytes(In + 28);
  Header.GUIDGroup = vcl::GUIDFromBytes(In + 44);
  return true;
}

void WriteSessionPack(const TZNSessionPack& Pack, uint8_t* Out) {
  std::memcpy(Out, Pack.MARKER, 4);
  PutU32(Out + 4, Pack.SessionKey);
  PutU64(Out + 8, static_cast<uint64_t>(Pack.DataLen));
}

bool ReadSessionPack(const uint8_t* In, uint64_t Size, TZNSessionPack& Pack) {
  if (In == nullptr || Size < static_cast<uint64_t>(cZNSessionPackSize)) return false;
  int64_t len = static_cast<int64_t>(GetU64(In + 8));
  // As in ReadHeaderPack, the check comes before the first assignment, so Pack is either filled
  // completely or not touched.
  if (len < 0) return false;
  std::memcpy(Pack.MARKER, In, 4);
  Pack.SessionKey = GetU32(In + 4);
  Pack.DataLen = len;
  return true;
}

void SetBeginMarker(TZNHeaderPack& Header, TZNProtocol Protocol) {
  std::memcpy(Header.MARKER, Protocol == znpUDP ? HEADER_MARKER_UDP : HEADER_MARKER_TCP, 4);
}

// ---------------------------------------------------------------------------------------------
// File names

namespace ZNUStreamFuncs {

std::string BaseName(const std::string& FileName) {
  // The cut is after the last separator of any kind: "C:\clips\a.avi" gives "a.avi", and a name
  // that ends in a separator gives an empty string.
  size_t cut = FileName.find_last_of("\\/:");
  return cut == std::string::npos ? FileName : FileName.substr(cut + 1);
}

std::u16string WireFileName(const std::string& FileName) {
  std::u16string name = ZNUtf8ToUtf16(FileName);
  const size_t max = cZNMaxFileNameUnits;
  if (name.size() <= max) return name;
  std::u16string ext;
  size_t dot = name.rfind(u'.');
  // A dot at the very start does not begin an extension, and an extension that would leave no room
  // for the name is treated as part of the name. A name of 200 units ending in ".jpeg" keeps its
  // 5-unit extension and 122 units before it, 127 in all.
  if (dot != std::u16string::npos && dot > 0 && name.size() - dot < max) {
    ext = name.substr(dot);
    name.resize(dot);
  }
  size_t room = max - ext.size();
  if (name.size() > room) {
    // Never keep the first half of a surrogate pair without the second.
    if (room > 0 && name[room - 1] >= 0xD800 && name[room - 1] <= 0xDBFF) --room;
    name.resize(room);
  }
  return name + ext;
}

}  // namespace ZNUStreamFuncs

namespace {

// The name length byte and the UTF-16LE name.
uint64_t PutName(uint8_t* p, const std::u16string& name) {
  // The name must have come through WireFileName: 127 units make 254 bytes, the most that fits
  // this byte with an even count.
  p[0] = static_cast<uint8_t>(name.size() * 2);
  for (size_t i = 0; i < name.size(); ++i) PutU16(p + 1 + 2 * i, name[i]);
  return 1 + 2 * name.size();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Data header

uint64_t FillVideoToBuffer(void* Buffer, uint64_t Offset, const TZNInfo& Info) {
  static_cast<uint8_t*>(Buffer)[Offset] = static_cast<uint8_t>(Info.VideoInfo.Encoding);
  return Offset + 1;
}

uint64_t FillAudioToBuffer(void* Buffer, uint64_t Offset, const TZNInfo& Info) {
  uint8_t* p = static_cast<uint8_t*>(Buffer) + Offset;
  PutU32(p, static_cast<uint32_t>(Info.AudioInfo.SamplesPerSec));
  p[4] = static_cast<uint8_t>(Info.AudioInfo.BitsPerSample);
  p[5] = static_cast<uint8_t>(Info.AudioInfo.Channels);
  return Offset + 6;
}

uint64_t FillFileToBuffer(void* Buffer, uint64_t Offset, const TZNInfo& Info) {
  uint8_t* p = static_cast<uint8_t*>(Buffer) + Offset;
  // PutName returns where the GUID starts. For "a.avi" that is 1 + 10 = 11, so the offset stands
  // at 27, the total size at 35, and the block ends at 43, as GetLengthFileHeader computes.
  uint64_t n = PutName(p, ZNUStreamFuncs::WireFileName(ZNUStreamFuncs::BaseName(Info.FileInfo.FileName)));
  vcl::GUIDToBytes(Info.FileInfo.FileGUID, p + n);
  PutU64(p + n + 16, static_cast<uint64_t>(Info.FileInfo.FileOffs));
  PutU64(p + n + 24, static_cast<uint64_t>(Info.FileInfo.TotalFileSize));
  return Offset + n + 32;
}

int32_t FillHeader(void* Buffer, uint32_t PacketSize, uint16_t DataType,
                   TZNCompressionType Compression, uint16_t PartIndex, uint64_t Size,
                   const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                   const vcl::TGUID& GUIDGroup, const TZNInfo& Info, uint64_t Offset, bool UseGUID,
                   TZNProtocol Protocol) {
  uint8_t* b = static_cast<uint8_t*>(Buffer);
  uint64_t p = Offset;
  std::memcpy(b + p, MARKER, 4);
  p += 4;

  // The server flag is masked off here and so never goes out, whatever the caller passes.
  uint16_t word = DataType & static_cast<uint16_t>(~cZNFlagServer);
  if (Compression == zntcParts) word |= cZNFlagParts;
  if (Compression == zntcFully) word |= cZNFlagFully;
  if (UseGUID) {
    if (!IsNull(GUIDFrom)) word |= cZNFlagGUIDFrom;
    if (!IsNull(GUIDTo)) word |= cZNFlagGUIDTo;
    if (!IsNull(GUIDGroup)) word |= cZNFlagGUIDGroup;
  }
  PutU16(b + p, word);
  p += 2;
  const vcl::TGUID* guids[3] = {&GUIDFrom, &GUIDTo, &GUIDGroup};
  const uint16_t flags[3] = {cZNFlagGUIDFrom, cZNFlagGUIDTo, cZNFlagGUIDGroup};
  for (int i = 0; i < 3; ++i) {
    // The finished word decides, not UseGUID, so a GUID flag already set in DataType has its GUID
    // written too. A reader can rely on flags and bytes agreeing.
    if (word & flags[i]) {
      vcl::GUIDToBytes(*guids[i], b + p);
      p += 16;
    }
  }
  PutU16(b + p, Info.MediaIndex);
  PutU16(b + p + 2, PartIndex);
  p += 4;

  uint64_t size = Size;
  if (Protocol == znpUDP) {
    // The length of the datagram up to the end of its payload, at most the packet.
    uint64_t headEnd = p + 8;
    // Testing Size alone first keeps headEnd + Size from wrapping. With Offset 60 and no GUIDs the
    // size field is at 70 and headEnd is 78: in a packet of 1000, Size 500 gives 578 and Size 950
    // gives 1000.
    size = (Size >= PacketSize || headEnd + Size > PacketSize) ? PacketSize : headEnd + Size;
  }
  PutU64(b + p, size);
  p += 8;

  // At most one type block is written, for the first matching bit. GetLengthHeader tests the bits
  // in the same order; if the two differ, the length no longer fits what is written.
  if (word & cZNDataTypeVideo)
    p = FillVideoToBuffer(b, p, Info);
  else if (word & cZNDataTypeAudio)
    p = FillAudioToBuffer(b, p, Info);
  else if (word & cZNDataTypeFile)
    p = FillFileToBuffer(b, p, Info);
  return static_cast<int32_t>(p);
}

int32_t GetLengthVideoHeader(const TZNInfo& /*Info*/) { return 1; }

int32_t GetLengthAudioHeader(const TZNInfo& /*Info*/) { return 6; }

int32_t GetLengthFileHeader(const TZNInfo& Info) {
  // 33 is the length byte, the GUID and two 8-byte numbers. The name is shortened exactly as in
  // FillFileToBuffer, since measuring the raw name would give another length.
  return 33 + 2 * static_cast<int32_t>(
                      ZNUStreamFuncs::WireFileName(ZNUStreamFuncs::BaseName(Info.FileInfo.FileName)).size());
}

int32_t GetLengthHeader(uint16_t DataType, const TZNInfo& Info, bool UseGUID,
                        const vcl::TGUID& GUIDFrom, const vcl::TGUID& VideoTo,
                        const vcl::TGUID& VideoGroup, const vcl::TGUID& UserTo,
                        const vcl::TGUID& UserGroup, const vcl::TGUID& FileTo,
                        const vcl::TGUID& FileGroup, const vcl::TGUID& CmdTo,
                        const vcl::TGUID& CmdGroup) {
  vcl::TGUID to, group;
  // The base of 18 is marker 4, word 2, media index 2, part index 2 and size 8. GetGUIDs returns
  // the bytes the GUIDs take; the chosen receivers in to and group are not needed for the length.
  int32_t len = cZNDataHeaderBaseSize + GetGUIDs(DataType, UseGUID, GUIDFrom, VideoTo, VideoGroup,
                                                 UserTo, UserGroup, FileTo, FileGroup, CmdTo,
                                                 CmdGroup, to, group);
  if (DataType & cZNDataTypeVideo) return len + GetLengthVideoHeader(Info);
  if (DataType & cZNDataTypeAudio) return len + GetLengthAudioHeader(Info);
  if (DataType & cZNDataTypeFile) return len + GetLengthFileHeader(Info);
  return len;
}

bool LoadVideoInfo(TZNInfo& Info, vcl::TStream& Stream, uint32_t& Count) {
  if (Remaining(Stream) < 1) return false;
  int64_t start = Stream.GetPosition();
  uint8_t encoding;
  // The byte is checked against the last encoding before it is cast, so Info never holds a value
  // outside the enumeration's range.
  if (!ReadExact(Stream, &encoding, 1) || encoding > znetMixFormatChange) {
    Stream.SetPosition(start);
    return false;
  }
  Info.VideoInfo.Encoding = static_cast<TZNEncodingType>(encoding);
  // Count is added to, not set, so a caller can sum up several parts of a header; a failed load
  // adds nothing.
  Count += 1;
  return true;
}

bool LoadAudioInfo(TZNInfo& Info, vcl::TStream& Stream, uint32_t& Count) {
  if (Remaining(Stream) < 6) return false;
  int64_t start = Stream.GetPosition();
  uint8_t block[6];
  if (!ReadExact(Stream, block, 6)) {
    Stream.SetPosition(start);
    return false;
  }
  uint32_t rate = GetU32(block);
  uint8_t bits = block[4], channels = block[5];
  // Here bits is the ordinal of the enumeration, not a number such as 16, so the test is against
  // znbps16. The rate is compared unsigned, so a value with its top bit set is refused as too
  // large.
  if (rate < 1 || rate > 384000 || bits > znbps16 || channels < 1 || channels > 8) {
    Stream.SetPosition(start);
    return false;
  }
  Info.AudioInfo.SamplesPerSec = static_cast<int32_t>(rate);
  Info.AudioInfo.BitsPerSample = static_cast<TZNBitsPerSample>(bits);
  Info.AudioInfo.Channels = channels;
  Count += 6;
  return true;
}

bool LoadFileInfo(TZNFileInfo& FileInfo, vcl::TStream& Stream, uint32_t& Count) {
  if (Remaining(Stream) < 1) return false;
  int64_t start = Stream.GetPosition();
  uint8_t len;
  // Sized for the largest value the length byte can hold, so the read below cannot overrun it.
  uint8_t block[255 + 32];
  // The length byte is read first and everything else is measured by it. For "a.avi" it is 10, so
  // 42 more bytes must remain; the offset is then at block + 26, the total size at block + 34, and
  // Count grows by 43.
  bool ok = ReadExact(Stream, &len, 1) && len % 2 == 0 && Remaining(Stream) >= len + 32u &&
            ReadExact(Stream, block, len + 32u);
  int64_t offs = 0, total = 0;
  if (ok) {
    offs = static_cast<int64_t>(GetU64(block + len + 16));
    total = static_cast<int64_t>(GetU64(block + len + 24));
    ok = offs >= 0 && total >= 0;
  }
  if (!ok) {
    Stream.SetPosition(start);
    return false;
  }
  // Two bytes make one unit, low byte first. A length of 0 is accepted and gives an empty name.
  std::u16string name(len / 2, u'\0');
  for (size_t i = 0; i < name.size(); ++i)
    name[i] = static_cast<char16_t>(block[2 * i] | (block[2 * i + 1] << 8));
  FileInfo.FileName = ZNUtf16ToUtf8(name);
  FileInfo.FileGUID = vcl::GUIDFromBytes(block + len);
  FileInfo.FileOffs = offs;
  FileInfo.TotalFileSize = total;
  Count += 1 + len + 32u;
  return true;
}

bool CompareInfo(uint16_t DataType, const TZNInfo& A, const TZNInfo& B) {
  switch (DataType & cZNDataTypeMask) {
    case cZNDataTypeVideo: return A.VideoInfo.Encoding == B.VideoInfo.Encoding;
    case cZNDataTypeAudio:
      return A.AudioInfo.SamplesPerSec == B.AudioInfo.SamplesPerSec &&
             A.AudioInfo.BitsPerSample == B.AudioInfo.BitsPerSample &&
             A.AudioInfo.Channels == B.AudioInfo.Channels;
    case cZNDataTypeFile:
      // Offset and total size are left out, so two blocks of one file at different offsets count
      // as equal.
      return A.FileInfo.FileName == B.FileInfo.FileName && A.FileInfo.FileGUID == B.FileInfo.FileGUID;
    default: return true;
  }
}

void WriteFileHeader(vcl::TMemoryStream& Stream, const TZNFileInfo& FileInfo) {
  // Unlike the data header, the name is not passed through BaseName here, so folders in it are
  // kept.
  std::u16string name = ZNUStreamFuncs::WireFileName(FileInfo.FileName);
  const uint64_t oldSize = SizeOf(Stream);
  // 40 is the GUID and three 8-byte numbers, the last being the former size. For "a.avi" the
  // header takes 51 bytes, so a stream of 1000 bytes grows to 1051.
  std::vector<uint8_t> head(1 + 2 * name.size() + 40);
  uint64_t n = PutName(head.data(), name);
  vcl::GUIDToBytes(FileInfo.FileGUID, head.data() + n);
  PutU64(head.data() + n + 16, static_cast<uint64_t>(FileInfo.FileOffs));
  PutU64(head.data() + n + 24, static_cast<uint64_t>(FileInfo.TotalFileSize));
  PutU64(head.data() + n + 32, oldSize);
  Stream.SetSize(static_cast<int64_t>(oldSize + head.size()));
  // The memory is fetched after SetSize because growing the stream may move it. Old and new place
  // of the content overlap, hence memmove, and it has to be moved before the header is copied over
  // its start.
  uint8_t* mem = Mem(Stream);
  std::memmove(mem + head.size(), mem, oldSize);
  std::memcpy(mem, head.data(), head.size());
  Stream.SetPosition(0);
}

// ---------------------------------------------------------------------------------------------
// Marker search

uint64_t SearchMarkerSingle(uint64_t StartPos, vcl::TStream& Stream, const char* Marker, int32_t High) {
  size_t len = MarkerLength(Marker, High);
  return SearchStream(Stream, StartPos, len, TSingleMatch{Marker, len});
}

bool SearchMarkerFast(uint64_t StartPos, vcl::TStream& Stream, const char* Marker, int32_t High) {
  return SearchMarkerSingle(StartPos, Stream, Marker, High) != cNotFound;
}

uint64_t SearchMarkerProtocol(uint64_t StartPos, vcl::TStream& Stream, TZNProtocol& Protocol) {
  uint64_t at = SearchStream(Stream, StartPos, 4, TProtocolMatch{});
  if (at == cNotFound) return cNotFound;
  // The stream stands after the marker: its last byte tells the protocol.
  uint8_t last = 0;
  // Only the last byte tells the two markers apart. Reading it from at + 3 also brings the stream
  // back to just after the marker.
  Stream.SetPosition(static_cast<int64_t>(at + 3));
  ReadExact(Stream, &last, 1);
  Protocol = last == 'U' ? znpUDP : znpTCP;
  return at;
}

bool GetMarkerOffs(vcl::TMemoryStream& Stream, uint64_t& Offs1, uint64_t& Offs2, bool Search) {
  // Without Search, Offs1 is taken as given and not checked for a marker.
  if (Search) {
    uint64_t at = SearchMarkerSingle(Offs1, Stream, MARKER, 3);
    if (at == cNotFound) return false;
    Offs1 = at;
  }
  // Adding 4 near the top of the range would wrap to a small offset and search from the front. The
  // substitute lies beyond any size, so the search below finds nothing.
  uint64_t next = Offs1 > cNotFound - 4 ? cNotFound : Offs1 + 4;
  uint64_t at = SearchMarkerSingle(next, Stream, MARKER, 3);
  // The block runs from Offs1 up to Offs2: with markers at 0 and 500 the result is 0 and 500, and
  // with none after the first it reaches to the end of the stream.
  Offs2 = at == cNotFound ? SizeOf(Stream) : at;
  return true;
}

bool IsMarkerAt(vcl::TStream& Stream, uint64_t Pos, const char* Marker, int32_t High) {
  size_t len = MarkerLength(Marker, High);
  uint64_t size = SizeOf(Stream);
  // Returns before the stream is touched; comparing Pos with the size first keeps the subtraction
  // from wrapping.
  if (len == 0 || Pos > size || size - Pos < len) return false;
  int64_t saved = Stream.GetPosition();
  std::vector<uint8_t> bytes(len);
  Stream.SetPosition(static_cast<int64_t>(Pos));
  bool ok = ReadExact(Stream, bytes.data(), len) && std::memcmp(bytes.data(), Marker, len) == 0;
  Stream.SetPosition(saved);
  return ok;
}

void ZNXRemoveFromBeginning(vcl::TStream& Stream, uint64_t Count) {
  if (Count == 0) return;
  const uint64_t size = SizeOf(Stream);
  const uint64_t pos = PositionOf(Stream);
  if (Count >= size) {
    Stream.SetSize(0);
    Stream.SetPosition(0);
    return;
  }
  const uint64_t rest = size - Count;
  if (auto* ms = dynamic_cast<vcl::TMemoryStream*>(&Stream)) {
    std::memmove(Mem(*ms), Mem(*ms) + Count, rest);
  } else {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min(cMovePiece, rest)));
    // Works from front to back. A piece is written Count bytes before the place it was read from,
    // so it never covers bytes still to be read. Removing 1 MiB from 25 MiB moves pieces of 10, 10
    // and 4 MiB.
    for (uint64_t done = 0; done < rest;) {
      uint64_t n = std::min<uint64_t>(piece.size(), rest - done);
      Stream.SetPosition(static_cast<int64_t>(Count + done));
      // The read may give less than asked; n becomes the real number, and both the write and the
      // advance go by it.
      n = ReadSome(Stream, piece.data(), n);
      if (n == 0) break;
      Stream.SetPosition(static_cast<int64_t>(done));
      Stream.WriteBuffer(piece.data(), static_cast<int64_t>(n));
      done += n;
    }
  }
  // The end is cut off only after the move, since the last bytes to be kept lie there until then.
  Stream.SetSize(static_cast<int64_t>(rest));
  // With Count 40, position 100 becomes 60, while position 30 was inside the removed part and
  // becomes 0.
  Stream.SetPosition(static_cast<int64_t>(pos > Count ? pos - Count : 0));
}

// ---------------------------------------------------------------------------------------------
// zlib

void PackStream(vcl::TMemoryStream& Stream) {
  const uint64_t size = SizeOf(Stream);
  // compressBound gives the worst case, which is larger than the input, so data that does not
  // compress still fits.
  uLongf outLen = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> out(outLen);
  // The packed form is built in a separate buffer because it cannot overwrite its own input. The
  // stream is changed only on success; otherwise it keeps its content and is just rewound.
  if (compress2(out.data(), &outLen, Mem(Stream), static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) ==
      Z_OK) {
    Stream.SetSize(static_cast<int64_t>(outLen));
    std::memcpy(Mem(Stream), out.data(), outLen);
  }
  Stream.SetPosition(0);
}

bool UnPackStream(vcl::TMemoryStream& Stream, int32_t& OutSize, uint64_t Offs, uint64_t Count,
                  uint64_t MaxSize) {
  OutSize = 0;
  const uint64_t size = SizeOf(Stream);
  const uint64_t pos = PositionOf(Stream);
  // Each test makes the subtraction in the next one valid. Adding pos, Offs and Count first could
  // wrap and let a bad range pass.
  if (Count == 0 || pos > size || Offs > size - pos || Count > size - pos - Offs) return false;
  std::vector<uint8_t> out;
  // Inflates into a separate buffer, which leaves the stream unchanged on failure. The limit is
  // also held to INT32_MAX because OutSize is a signed 32-bit number.
  if (!Inflate(TBufferInput{Mem(Stream) + pos + Offs, Count}, out,
               std::min<uint64_t>(MaxSize, INT32_MAX)) ||
      out.empty())
    return false;

  const uint64_t regionEnd = pos + Offs + Count;
  const uint64_t tail = size - regionEnd;
  // For size 100, pos 10, Offs 4 and Count 50 the region ends at 64 and the tail is 36. A result
  // of 200 bytes makes the size 246, with the tail moved from 64 to 210.
  const uint64_t newSize = pos + out.size() + tail;
  if (tail == 0) {
    Stream.SetSize(static_cast<int64_t>(newSize));
  } else if (newSize > size) {
    // When growing, the room must exist before the tail is moved into it.
    Stream.SetSize(static_cast<int64_t>(newSize));
    std::memmove(Mem(Stream) + pos + out.size(), Mem(Stream) + regionEnd, tail);
  } else {
    // When not growing, the tail is moved first, because cutting the size first would drop its
    // end.
    std::memmove(Mem(Stream) + pos + out.size(), Mem(Stream) + regionEnd, tail);
    Stream.SetSize(static_cast<int64_t>(newSize));
  }
  // Comes after the tail has moved, since a result longer than the region would overwrite it.
  std::memcpy(Mem(Stream) + pos, out.data(), out.size());
  Stream.SetPosition(static_cast<int64_t>(pos + out.size()));
  OutSize = static_cast<int32_t>(out.size());
  return true;
}

bool UnPackStreamEx(vcl::TStream& Source, vcl::TMemoryStream& Dest, uint64_t Count, uint64_t MaxSize) {
  const int64_t start = Source.GetPosition();
  if (Count == 0 || Remaining(Source) < Count) return false;
  const uint64_t destSize = SizeOf(Dest);
  // MaxSize bounds the whole of Dest, not this result alone: with 6 MiB in Dest and a limit of 10
  // MiB, 4 MiB may be added. This test keeps that subtraction from wrapping.
  if (destSize > MaxSize) return false;
  std::vector<uint8_t> out;
  bool ok;
  if (auto* ms = dynamic_cast<vcl::TMemoryStream*>(&Source)) {
    ok = Inflate(TBufferInput{Mem(*ms) + start, Count}, out, MaxSize - destSize);
  } else {
    // Through a copy, one piece at a time.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(Count, 65536)));
    uint64_t left = Count;
    bool readFailed = false;
    ok = Inflate(
        [&](const uint8_t*& p, uInt& n) {
          uint64_t want = std::min<uint64_t>(left, piece.size());
          uint64_t got = ReadSome(Source, piece.data(), want);
          // A short read is remembered and ends the input. The result is refused below even if the
          // zlib data happened to be complete by then.
          if (got < want) readFailed = true;
          left -= want;
          p = piece.data();
          n = static_cast<uInt>(got);
          return left > 0 && !readFailed;
        },
        out, MaxSize - destSize);
    ok = ok && !readFailed;
  }
  Source.SetPosition(start);
  if (!ok) return false;
  // Appends at the end wherever Dest stood before, and leaves it there. An empty result is a
  // success here, unlike in UnPackStream.
  Dest.Seek(0, vcl::soEnd);
  if (!out.empty()) Dest.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
  return true;
}
