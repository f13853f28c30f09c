#pragma once
// The framing of the streaming protocol: the packet header and the session record, the markers,
// the data header in front of each block's payload and the file header in front of stored file
// data, the search for markers in streams, and the zlib packing of blocks.
//
// All of it is a wire format: integers are little-endian, GUIDs are 16 bytes in the Windows layout
// (32-bit, 16-bit, 16-bit, then 8 bytes), records are packed without padding. The records below
// are in-memory forms; their bytes are written and read only by the writers and readers here.
//
// Data header, written at an offset of a buffer:
//   "mdBD" | data-type word (u16) | GUIDFrom, GUIDTo, GUIDGroup (16 each, when flagged)
//   | media index (u16) | part index (u16) | size (u64) | type block
// Type blocks: video 1 byte (encoding); audio 6 (rate u32, bits ordinal u8, channels u8); files
// 33 + 2n (name length in bytes u8, the name without folders in UTF-16LE, file GUID, offset i64,
// total size i64); none for user data and commands.
// File names are cut to 127 UTF-16 units (the extension kept, no surrogate pair split) wherever
// they are measured or written, so that the length byte always holds the name's byte count.

#include <cstdint>
#include <string>
#include <vector>

#include "core/ZNUMediaTypeFuncs.h"
#include "core/ZNUType.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"

// Markers: 8-bit characters without terminator.
inline constexpr char HEADER_MARKER_TCP[4] = {'h', 'm', 'H', 'T'};  // TZNHeaderPack on TCP, HTTP
inline constexpr char HEADER_MARKER_UDP[4] = {'h', 'm', 'H', 'U'};  // TZNHeaderPack on UDP
inline constexpr char MARKER[4] = {'m', 'd', 'B', 'D'};             // start of a data header
inline constexpr char MARKER_COMPRESSION_BEGIN[4] = {'m', 'c', 'B', 'D'};
inline constexpr char MARKER_COMPRESSION_END[4] = {'m', 'c', 'E', 'D'};
inline constexpr char MARKER_SESSION_NODATA[4] = {'h', 'm', 'S', 'N'};
inline constexpr char MARKER_SESSION_BEGIN[4] = {'h', 'm', 'S', 'B'};
inline constexpr char MARKER_SESSION_END[4] = {'h', 'm', 'S', 'E'};
inline constexpr char MARKER_SESSION_DATA[4] = {'h', 'm', 'S', 'D'};
inline constexpr char MARKER_NULL[8] = {'C', 'O', 'N', '_', 'N', 'U', 'L', 'L'};  // keep-alive

// Begin and end markers of the video and audio blocks, 3 characters each as written; change
// blocks are framed by the 4-character ZNU_BEGINIMG and ZNU_ENDIMG.
inline constexpr char SOI_JPEG[3] = {'J', 'G', 'B'};
inline constexpr char EOI_JPEG[3] = {'J', 'G', 'E'};
inline constexpr char SOI_HWL[3] = {'H', 'W', 'B'};
inline constexpr char EOI_HWL[3] = {'H', 'W', 'E'};
inline constexpr char SOI_BMP[3] = {'B', 'M', 'B'};
inline constexpr char EOI_BMP[3] = {'B', 'M', 'E'};
inline constexpr char SOI_PNG[3] = {'P', 'N', 'B'};
inline constexpr char EOI_PNG[3] = {'P', 'N', 'E'};
inline constexpr char SOI_AUDIO[3] = {'A', 'U', 'B'};
inline constexpr char EOI_AUDIO[3] = {'A', 'U', 'E'};
inline constexpr char ZNU_BEGINIMG[4] = {'D', 'M', 'I', 'B'};
inline constexpr char ZNU_ENDIMG[4] = {'D', 'M', 'I', 'E'};

// The packet header, 60 bytes on the wire: MARKER, LenPack, GUIDTo, GUIDFrom, GUIDGroup.
struct TZNHeaderPack {
  char MARKER[4] = {};
  int64_t LenPack = 0;  // length of what follows
  vcl::TGUID GUIDTo{};
  vcl::TGUID GUIDFrom{};  // the key of the data and frame queues
  vcl::TGUID GUIDGroup{};
};
inline constexpr int32_t cZNHeaderPackSize = 60;

// The session record, 16 bytes on the wire: MARKER, SessionKey, DataLen.
struct TZNSessionPack {
  char MARKER[4] = {};
  TZNSessionKey SessionKey = 0;
  int64_t DataLen = 0;
};
inline constexpr int32_t cZNSessionPackSize = 16;

// The fixed part of a data header without GUIDs, and the longest file name in UTF-16 units.
inline constexpr int32_t cZNDataHeaderBaseSize = 18;
inline constexpr int32_t cZNMaxFileNameUnits = 127;

// The bound of inflation when the caller gives none: the largest of the default buffer sizes.
inline constexpr uint64_t cZNDefaultInflateLimit = 10485760;

// Packet header and session record bytes. The readers refuse fewer bytes than the record and a
// negative length; the marker is the caller's to check.
void WriteHeaderPack(const TZNHeaderPack& Header, uint8_t* Out);
bool ReadHeaderPack(const uint8_t* In, uint64_t Size, TZNHeaderPack& Header);
void WriteSessionPack(const TZNSessionPack& Pack, uint8_t* Out);
bool ReadSessionPack(const uint8_t* In, uint64_t Size, TZNSessionPack& Pack);

// MARKER := "hmHU" for znpUDP, "hmHT" for any other protocol.
void SetBeginMarker(TZNHeaderPack& Header, TZNProtocol Protocol);

// Writes a data header at Buffer + Offset and returns the offset just after it. The word written
// is DataType without the server flag, with 0x1000 for zntcParts or 0x0800 for zntcFully, and with
// UseGUID the flag of each of GUIDFrom, GUIDTo, GUIDGroup that is not null; the flagged GUIDs
// follow it. The size field is Size, for znpUDP the offset of the size field (from Buffer) + 8 +
// Size, at most PacketSize. The buffer must hold GetLengthHeader bytes from Offset.
int32_t FillHeader(void* Buffer, uint32_t PacketSize, uint16_t DataType,
                   TZNCompressionType Compression, uint16_t PartIndex, uint64_t Size,
                   const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                   const vcl::TGUID& GUIDGroup, const TZNInfo& Info, uint64_t Offset, bool UseGUID,
                   TZNProtocol Protocol);
// One type block at Buffer + Offset; the offset after it.
uint64_t FillVideoToBuffer(void* Buffer, uint64_t Offset, const TZNInfo& Info);
uint64_t FillAudioToBuffer(void* Buffer, uint64_t Offset, const TZNInfo& Info);
uint64_t FillFileToBuffer(void* Buffer, uint64_t Offset, const TZNInfo& Info);

// The length FillHeader writes for the block: 18, 16 per GUID flag as GetGUIDs sets them, and the
// type block of the first of the bits 1, 2, 16 that DataType has.
int32_t GetLengthHeader(uint16_t DataType, const TZNInfo& Info, bool UseGUID,
                        const vcl::TGUID& GUIDFrom, const vcl::TGUID& VideoTo,
                        const vcl::TGUID& VideoGroup, const vcl::TGUID& UserTo,
                        const vcl::TGUID& UserGroup, const vcl::TGUID& FileTo,
                        const vcl::TGUID& FileGroup, const vcl::TGUID& CmdTo,
                        const vcl::TGUID& CmdGroup);
int32_t GetLengthVideoHeader(const TZNInfo& Info);  // 1
int32_t GetLengthAudioHeader(const TZNInfo& Info);  // 6
int32_t GetLengthFileHeader(const TZNInfo& Info);   // 33 + 2n

// Read a type block at the stream's position into Info and add the bytes read to Count. False,
// with nothing stored and the position unchanged, when fewer bytes remain than the block or when
// the block is not well formed: an encoding that does not exist; bits other than 8 or 16, a
// rate outside 1..384000, channels outside 1..8; an odd name length, a negative offset or size.
bool LoadVideoInfo(TZNInfo& Info, vcl::TStream& Stream, uint32_t& Count);
bool LoadAudioInfo(TZNInfo& Info, vcl::TStream& Stream, uint32_t& Count);
// The file name is stored as the peer wrote it; it is not fit to be used as a path.
bool LoadFileInfo(TZNFileInfo& FileInfo, vcl::TStream& Stream, uint32_t& Count);

// Video: equal encodings. Audio: equal rate, bits and channels. Files: equal names and file
// GUIDs. Any other data type: True.
bool CompareInfo(uint16_t DataType, const TZNInfo& A, const TZNInfo& B);

// Puts the file header (name length, the name as given in UTF-16LE, file GUID, offset, total
// size, the size of the stream's former content) in front of the stream's content; rewinds it.
void WriteFileHeader(vcl::TMemoryStream& Stream, const TZNFileInfo& FileInfo);

namespace ZNUStreamFuncs {
// The name as it goes on the wire: UTF-16, cut to 127 units with the extension kept. The data
// header carries it without folders (BaseName), the file header as given.
std::u16string WireFileName(const std::string& FileName);
// The part after the last "\\", "/" or ":".
std::string BaseName(const std::string& FileName);
}  // namespace ZNUStreamFuncs

// Marker search. A marker is passed as its characters and its highest index (3 for the
// four-character markers). The stream is read in windows of at most 1 MiB (a memory stream is
// searched in place); on success it is left just after the marker, else at its end.
// The offset of the first occurrence at or after StartPos; all bits set when there is none.
uint64_t SearchMarkerSingle(uint64_t StartPos, vcl::TStream& Stream, const char* Marker, int32_t High);
bool SearchMarkerFast(uint64_t StartPos, vcl::TStream& Stream, const char* Marker, int32_t High);
// The first "hmHT" or "hmHU" at or after StartPos; Protocol := znpTCP or znpUDP (unchanged when
// there is none).
uint64_t SearchMarkerProtocol(uint64_t StartPos, vcl::TStream& Stream, TZNProtocol& Protocol);
// With Search, Offs1 := the first "mdBD" at or after Offs1 (False when there is none). Then
// Offs2 := the next "mdBD" at or after Offs1 + 4, or the stream's size; True.
bool GetMarkerOffs(vcl::TMemoryStream& Stream, uint64_t& Offs1, uint64_t& Offs2, bool Search);
// Whether the marker's bytes stand at Pos; the position is kept. False when fewer bytes remain.
bool IsMarkerAt(vcl::TStream& Stream, uint64_t Pos, const char* Marker, int32_t High);

// Removes the first Count bytes of the stream (all of it when Count reaches its size), moving the
// rest to the front in pieces of at most 10 MiB. The position keeps to the byte it was on (0 when
// that byte was removed).
void ZNXRemoveFromBeginning(vcl::TStream& Stream, uint64_t Count);

// zlib (zlib format, with header and checksum).
// Replaces the stream's content by its compressed form at the default level; position 0.
void PackStream(vcl::TMemoryStream& Stream);
// Inflates the Count bytes that start Offs bytes after the stream's position and puts the result
// in place of those Offs + Count bytes; OutSize := its size; the position is left after it.
// False, with the stream unchanged and OutSize 0, when the bytes are not all there, do not
// inflate (corrupt, truncated), inflate to nothing, or would inflate beyond MaxSize bytes.
bool UnPackStream(vcl::TMemoryStream& Stream, int32_t& OutSize, uint64_t Offs, uint64_t Count,
                  uint64_t MaxSize = cZNDefaultInflateLimit);
// Inflates Count bytes at Source's position (Source's position is kept) and appends the result to
// Dest. False, with Dest unchanged, when fewer than Count bytes remain, when they do not inflate,
// or when Dest would grow beyond MaxSize bytes.
bool UnPackStreamEx(vcl::TStream& Source, vcl::TMemoryStream& Dest, uint64_t Count,
                    uint64_t MaxSize = cZNDefaultInflateLimit);
