#pragma once
// The packetiser through which every block goes on the wire: ZNSendStream writes the data header,
// cuts the block into packets of the configured size, compresses the whole block or each packet's
// chunk with zlib, and hands every packet to the socket with a bounded number of send calls.
//
// Per-part frame, in place of a packet's raw chunk under per-part compression (10 bytes more):
//   "mcBD" | Length (i16): > 0 zlib bytes follow, <= 0 the raw chunk of -Length bytes | "mcED"
// TCP and HTTP: the first packet begins with the data header, later packets hold payload only.
// UDP: every datagram begins with its own data header; datagrams keep to 65507 bytes whatever the
// packet size.

#include <atomic>
#include <cstdint>

#include "core/ZNUType.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/Thread.h"
#include "platform/winsock/Winsock.h"

// The send parameters of one data type. The sender changes them while it runs (flow control); the
// packetiser reads both again before every packet.
class TZNSendParam : public vcl::TObject {
 public:
  std::atomic<uint32_t> BufferSize{8192};  // bytes per packet: header, framing and chunk together
  std::atomic<uint32_t> Interval{0};       // ms slept after each send call that succeeded
};

// The largest chunk a per-part frame carries: its signed 16-bit length bounds it.
inline constexpr int32_t cZNMaxPartChunk = 32767;

// Sends the block Stream (always from its start) as packets of DataType. Returns the bytes handed
// to the socket, headers and framing included; -1 when a packet failed (the connection error of
// DataType is then posted to Owner) and when nothing was sent (an empty block, or Thread
// terminated before the first packet). Termination between packets ends the block quietly.
// Info's FileOffs and TotalFileSize are set for files; PartIndex advances once per packet.
int32_t ZNSendStream(vcl::TObject* Owner, vcl::TThread* Thread, TZNSessionKey SessionKey, vcl::TStream& Stream,
                     uint16_t DataType, TZNCompressionType Compression, TZNProtocol Protocol,
                     const TZNSendParam& SendParam, bool UseGUID, const vcl::TGUID& GUIDFrom,
                     const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup, TZNSocket Socket,
                     winsock::sockaddr_in& SockAddr, int32_t UDPPause, bool PostDebug, vcl::TMemoryStream* Dump,
                     TZNInfo& Info, uint16_t& PartIndex, const TZNSendDataEvent& OnSendData);
