/*
 * Turns one stream into packets and either sends them on a socket or appends them to a vector,
 * with one loop serving both public functions. Before the loop, the start offset, the compression
 * and the source of the bytes are settled, because the data header reports them. Each pass then
 * builds a packet in a reused buffer, delivers it, and advances the block position, the stream
 * position and PartIndex together. Info and PartIndex belong to the caller and are changed in
 * place. Exceptions stop at the shared body and come back as -1.
 */
#include "network/ZNUSenderThread.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ZNUMessages.h"
#include "core/ZNUSocket.h"
#include "core/ZNUStreamFuncs.h"
#include "platform/win/Windows.h"

namespace {

constexpr int32_t cFrameBytes = 10;          // "mcBD", the length, "mcED"
constexpr uint32_t cZNMaxDatagram = 65507;  // the largest UDP payload over IPv4

// zlib at best compression of Count bytes into Out; false when zlib fails.
bool Compress9(const uint8_t* In, size_t Count, std::vector<uint8_t>& Out, uLongf& OutLen) {
  // compressBound gives the worst-case size, so compress2 can't run out of room. Out only grows
  // and is reused between calls, so OutLen, not Out.size(), is the compressed length.
  OutLen = compressBound(static_cast<uLong>(Count));
  if (Out.size() < OutLen) Out.resize(OutLen);
  return compress2(Out.data(), &OutLen, In, static_cast<uLong>(Count), Z_BEST_COMPRESSION) == Z_OK;
}

// Writes the low byte first whatever the host's byte order. Going through uint16_t keeps the two's
// complement pattern of negative lengths: -1000 becomes 0xFC18, stored as 18 FC.
void Put16(uint8_t* p, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// The whole stream from its start as one piece of memory: a memory stream's own, else a copy.
const uint8_t* StreamBytes(vcl::TStream& Stream, std::vector<uint8_t>& Copy) {
  if (auto* m = dynamic_cast<vcl::TCustomMemoryStream*>(&Stream)) return m->Memory();
  Copy.resize(static_cast<size_t>(Stream.GetSize()));
  // Reading the copy moves the stream's position, so a caller that needs the old position must
  // take it before this call.
  Stream.SetPosition(0);
  if (!Copy.empty()) Stream.ReadBuffer(Copy.data(), static_cast<int64_t>(Copy.size()));
  return Copy.data();
}

// The packetiser's body. Memory: the packets are appended there instead of going to the socket
// (no pauses, no notices).
int32_t PacketiseStream(vcl::TObject* Owner, vcl::TThread* Thread, TZNSessionKey SessionKey, vcl::TStream& Stream,
                        uint16_t DataType, TZNCompressionType Compression, TZNProtocol Protocol,
                        const TZNSendParam& SendParam, bool UseGUID, const vcl::TGUID& GUIDFrom,
                        const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup, TZNSocket Socket,
                        winsock::sockaddr_in& SockAddr, int32_t UDPPause, bool PostDebug, vcl::TMemoryStream* Dump,
                        TZNInfo& Info, uint16_t& PartIndex, const TZNSendDataEvent& OnSendData,
                        std::vector<uint8_t>* Memory) {
  try {
    const bool udp = Protocol == znpUDP;
    const bool isFile = DataType == 16;
    const int64_t blockSize = Stream.GetSize();
    if (blockSize <= 0) return -1;

    // Over UDP, whole-block compression also becomes per-part, so each datagram's chunk can be
    // unpacked without the others.
    const bool perPart = Compression == zntcParts || (udp && Compression != zntcNone);
    const int32_t reserve = perPart ? cFrameBytes : 0;

    // A file goes from the caller's position in it to its end: the headers carry that position
    // as the offset, the size field counts the bytes that follow. Any other block goes whole.
    const int64_t start = isFile ? std::clamp<int64_t>(Stream.GetPosition(), 0, blockSize) : 0;
    // A file from an offset goes uncompressed, so that offset, size and bytes always agree.
    if (start > 0 && Compression == zntcFully) Compression = zntcNone;
    // Whole-block compression: kept only when it shrinks the block.
    std::vector<uint8_t> blockCopy;
    std::vector<uint8_t> whole;
    const uint8_t* data = nullptr;
    int64_t dataSize = 0;
    if (Compression == zntcFully && !udp) {
      const uint8_t* src = StreamBytes(Stream, blockCopy);
      uLongf len = 0;
      // A compressed result of equal or greater size is discarded; data then stays null and the
      // raw source is picked below.
      if (Compress9(src, static_cast<size_t>(blockSize), whole, len) &&
          static_cast<int64_t>(len) < blockSize) {
        data = whole.data();
        dataSize = static_cast<int64_t>(len);
      } else {
        // The header lambda captures Compression by reference, so this must be settled before the
        // first header is built.
        Compression = zntcNone;
      }
    }
    // Streams that are not in memory (files) are read packet by packet.
    std::vector<uint8_t> piece;
    if (!data) {
      // Points straight into the stream's memory without a copy, so the stream must not be resized
      // or freed during the call.
      if (auto* m = dynamic_cast<vcl::TCustomMemoryStream*>(&Stream)) data = m->Memory() + start;
      dataSize = blockSize - start;
    }
    // Pos counts from the start of what is sent, not of the stream. The pointer may refer to
    // piece, which the next call overwrites, so use it before asking for more bytes.
    auto bytesAt = [&](int64_t Pos, int64_t Count) -> const uint8_t* {
      if (data) return data + Pos;
      piece.resize(static_cast<size_t>(Count));
      Stream.SetPosition(start + Pos);
      Stream.ReadBuffer(piece.data(), Count);
      return piece.data();
    };
    const int64_t fileOffs = start;
    if (isFile) {
      Info.FileInfo.FileOffs = fileOffs;
      Info.FileInfo.TotalFileSize = blockSize;
    }

    uint32_t packetSize = std::max<uint32_t>(SendParam.BufferSize.load(), 1);
    if (udp) packetSize = std::min(packetSize, cZNMaxDatagram);
    // Sized by the smaller of packet and block, so a small block with a huge packet size doesn't
    // allocate a huge buffer; later steps enlarge it when needed.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(packetSize, blockSize + 300)));
    // Measures the header first and grows the buffer to fit, then writes it at the front. The
    // returned length is where the payload begins.
    auto header = [&](uint64_t size) {
      const int32_t need = GetLengthHeader(DataType, Info, UseGUID, GUIDFrom, GUIDTo, GUIDGroup, GUIDTo,
                                           GUIDGroup, GUIDTo, GUIDGroup, GUIDTo, GUIDGroup);
      if (buffer.size() < static_cast<size_t>(need)) buffer.resize(static_cast<size_t>(need));
      return FillHeader(buffer.data(), packetSize, DataType, Compression, PartIndex, size, GUIDFrom, GUIDTo,
                        GUIDGroup, Info, 0, UseGUID, Protocol);
    };
    int32_t headerLen = udp ? 0 : header(static_cast<uint64_t>(dataSize));

    std::vector<uint8_t> packed;
    int64_t pos = 0;
    int64_t total = 0;
    bool sentAny = false;
    while (!(Thread && Thread->Terminated()) && pos < dataSize) {
      packetSize = std::max<uint32_t>(SendParam.BufferSize.load(), 1);
      if (udp) packetSize = std::min(packetSize, cZNMaxDatagram);
      if (isFile && udp) {
        Info.FileInfo.FileOffs = fileOffs + pos;
        Info.FileInfo.TotalFileSize = blockSize;
      }
      // Each datagram's size field holds the bytes still to go, this chunk included: for 3000
      // bytes in chunks of 1000 it reads 3000, 2000, 1000.
      if (udp) headerLen = header(static_cast<uint64_t>(dataSize - pos));
      // At least one byte per packet, even when the packet size leaves no room beside the header.
      int64_t chunk = std::min<int64_t>(dataSize - pos,
                                        std::max<int64_t>(1, static_cast<int64_t>(packetSize) - headerLen - reserve));
      if (perPart) chunk = std::min<int64_t>(chunk, cZNMaxPartChunk);
      const size_t need = static_cast<size_t>(headerLen + reserve + chunk);
      if (buffer.size() < need) buffer.resize(need);
      uint8_t* out = buffer.data() + headerLen;
      const uint8_t* src = bytesAt(pos, chunk);
      if (perPart) {
        uLongf len = 0;
        std::memcpy(out, MARKER_COMPRESSION_BEGIN, 4);
        // The frame's sign tells the two forms apart. A 1000-byte chunk that packs to 400 is
        // written with length 400 and takes 410 bytes; one that doesn't shrink is written with
        // -1000 and takes 1010. Neither exceeds the space reserved above.
        if (Compress9(src, static_cast<size_t>(chunk), packed, len) && static_cast<int64_t>(len) < chunk) {
          Put16(out + 4, static_cast<int16_t>(len));
          std::memcpy(out + 6, packed.data(), len);
          out += 6 + len;
        } else {
          Put16(out + 4, static_cast<int16_t>(-chunk));
          std::memcpy(out + 6, src, static_cast<size_t>(chunk));
          out += 6 + chunk;
        }
        std::memcpy(out, MARKER_COMPRESSION_END, 4);
        out += 4;
      } else {
        std::memcpy(out, src, static_cast<size_t>(chunk));
        out += chunk;
      }
      const int32_t packetLen = static_cast<int32_t>(out - buffer.data());

      if (Memory) {
        Memory->insert(Memory->end(), buffer.data(), buffer.data() + packetLen);
        total += packetLen;
        pos += chunk;
        // When the compressed copy is being sent, pos counts compressed bytes and means nothing as
        // a stream position, so the stream is left alone.
        if (whole.empty() || data != whole.data()) Stream.SetPosition(start + pos);
        PartIndex = static_cast<uint16_t>(PartIndex + 1);
        // Over TCP only the first packet carries the header; over UDP the next pass builds a new
        // one.
        headerLen = 0;
        sentAny = true;
        continue;
      }
      int32_t sent = 0;
      bool failed = false;
      // A send may accept only part of the packet, so the rest is offered again, in at most six
      // calls. A packet still incomplete after them counts as failed.
      for (int calls = 0; calls < 6 && sent < packetLen; ++calls) {
        const int32_t n = udp ? ZNXSendTo(Socket, buffer.data() + sent, packetLen - sent, 0, SockAddr, 16)
                              : ZNXSend(Socket, buffer.data() + sent, packetLen - sent, 0);
        if (n < 0) {
          failed = true;
          break;
        }
        sent += n;
        const uint32_t interval = SendParam.Interval.load();
        if (interval > 0) win::Sleep(interval);
      }
      // Runs before the failure check, so the dump also keeps the part of a failed packet that
      // went out.
      if (Dump && sent > 0) {
        Dump->Seek(0, vcl::soEnd);
        Dump->WriteBuffer(buffer.data(), sent);
      }
      if (failed || sent < packetLen) {
        ZNErrorConnectedEvent(Owner, DataType);
        return -1;
      }
      sentAny = true;
      if (OnSendData) OnSendData(Owner, SessionKey, DataType, Info, Socket, GUIDFrom, GUIDTo, GUIDGroup);
      total += sent;
      if (udp && UDPPause > 0) win::Sleep(static_cast<uint32_t>(UDPPause));
      pos += chunk;
      if (whole.empty() || data != whole.data()) Stream.SetPosition(start + pos);
      PartIndex = static_cast<uint16_t>(PartIndex + 1);
      headerLen = 0;
    }
    // Reached without a packet when the thread was terminated first, or when a file's position was
    // already at its end, which leaves dataSize 0.
    if (!sentAny) return -1;
    if (PostDebug && !Memory) ZNDebug(Owner, static_cast<uint64_t>(total), GUIDTo);
    // The total is counted in 64 bits and capped, so a block over 2 GB can't come back as a
    // negative number and look like a failure.
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  } catch (...) {
    // Stream reads and allocations can throw; the caller sees the same result as for a failed
    // send.
    if (!Memory) ZNErrorConnectedEvent(Owner, DataType);
    return -1;
  }
}

}  // namespace

int32_t ZNSendStream(vcl::TObject* Owner, vcl::TThread* Thread, TZNSessionKey SessionKey, vcl::TStream& Stream,
                     uint16_t DataType, TZNCompressionType Compression, TZNProtocol Protocol,
                     const TZNSendParam& SendParam, bool UseGUID, const vcl::TGUID& GUIDFrom,
                     const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup, TZNSocket Socket,
                     winsock::sockaddr_in& SockAddr, int32_t UDPPause, bool PostDebug, vcl::TMemoryStream* Dump,
                     TZNInfo& Info, uint16_t& PartIndex, const TZNSendDataEvent& OnSendData) {
  return PacketiseStream(Owner, Thread, SessionKey, Stream, DataType, Compression, Protocol, SendParam, UseGUID,
                         GUIDFrom, GUIDTo, GUIDGroup, Socket, SockAddr, UDPPause, PostDebug, Dump, Info, PartIndex,
                         OnSendData, nullptr);
}

int32_t ZNPacketiseStream(vcl::TStream& Stream, uint16_t DataType, TZNCompressionType Compression,
                          uint32_t PacketSize, bool UseGUID, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                          const vcl::TGUID& GUIDGroup, TZNInfo& Info, uint16_t& PartIndex,
                          std::vector<uint8_t>& Out) {
  TZNSendParam param;
  param.BufferSize = PacketSize;
  winsock::sockaddr_in addr{};
  // With a vector given, the loop leaves before any socket call, so the socket -1 and the empty
  // address go unused. Without a thread, nothing ends the loop early, and the whole block is
  // packetised.
  return PacketiseStream(nullptr, nullptr, 0, Stream, DataType, Compression, znpTCP, param, UseGUID, GUIDFrom, GUIDTo,
                         GUIDGroup, -1, addr, 0, false, nullptr, Info, PartIndex, {}, &Out);
}
