// The receiver's packet reader: data headers, the TCP and UDP paths, compression, filters and
// hostile input, on a socket list and on a running receiver over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "ReceiverTestSupport.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUImg.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSender.h"
#include "platform/vcl/PngImage.h"
#include "network/ZNUSocketList.h"
#include "support/Pump.h"

using namespace rectest;

namespace {

const vcl::TGUID kOwn{0x0000AAAA, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const vcl::TGUID kA{0x0000000A, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
const vcl::TGUID kB{0x0000000B, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};

struct TGot {
  uint16_t DataType;
  vcl::TGUID From;
  uint16_t MediaIndex;
  std::vector<uint8_t> Data;
  TZNInfo Info;
};

// Records every block handed over.
class TSink : public IZNReceivedBlockSink {
 public:
  void LockPipeline() override { M.lock(); }
  void UnlockPipeline() override { M.unlock(); }
  void CopyFrom(uint16_t DataType, const TZNHeaderPack& HeaderPack, vcl::TMemoryStream& Data, int64_t Position,
                const TZNInfo& Info) override {
    TGot g{DataType, HeaderPack.GUIDFrom, Info.MediaIndex, {}, Info};
    g.Data.assign(Data.Memory() + Position, Data.Memory() + Data.GetSize());
    Got.push_back(std::move(g));
  }
  bool IsFileBufferTooLarge(const TZNHeaderPack&, uint64_t) override { return false; }
  std::vector<TGot> Take() {
    std::lock_guard<std::recursive_mutex> l(M);
    return Got;
  }
  size_t Count() {
    std::lock_guard<std::recursive_mutex> l(M);
    return Got.size();
  }
  std::recursive_mutex M;
  std::vector<TGot> Got;
};

struct THeader {
  uint16_t DataType = 4;
  TZNCompressionType Compression = zntcNone;
  int64_t Size = -1;  // -1: the payload's size
  vcl::TGUID From = kA, To{}, Group{};
  bool UseGUID = true;
  TZNInfo Info;
};

// A data header written by the packetiser's header routine, then the payload.
std::vector<uint8_t> Packet(const THeader& H, const std::vector<uint8_t>& Payload, TZNProtocol Protocol = znpTCP) {
  std::vector<uint8_t> out(512);
  const uint64_t size = H.Size < 0 ? Payload.size() : static_cast<uint64_t>(H.Size);
  const int32_t n = FillHeader(out.data(), 65507, H.DataType, H.Compression, 0, size, H.From, H.To, H.Group, H.Info,
                               0, H.UseGUID, Protocol);
  out.resize(static_cast<size_t>(n));
  if (H.Size < -1) {  // a negative size field
    const size_t at = static_cast<size_t>(n) - 8 - (H.DataType == 1 ? 1 : H.DataType == 2 ? 6 : 0);
    const int64_t v = H.Size;
    std::memcpy(out.data() + at, &v, 8);
  }
  out.insert(out.end(), Payload.begin(), Payload.end());
  return out;
}

// A block as the sender's packetiser puts it on a TCP connection.
std::vector<uint8_t> SendTcp(const std::vector<uint8_t>& Block, uint16_t DataType, TZNCompressionType Compression,
                             TZNInfo Info = {}, const vcl::TGUID& To = {}) {
  nettest::TTcpPair pair;
  vcl::TMemoryStream s;
  s.WriteBuffer(Block.data(), static_cast<int64_t>(Block.size()));
  TZNSendParam p;
  uint16_t part = 0;
  winsock::sockaddr_in addr{};
  ZNSendStream(nullptr, nullptr, 1, s, DataType, Compression, znpTCP, p, true, kA, To, vcl::TGUID{}, pair.Client,
               addr, 0, false, nullptr, Info, part, {});
  ZNXRemoveSocket(pair.Client);
  return nettest::ReadAll(pair.Server);
}

struct TReader {
  TReader() {
    R.Sink = &Sink;
    R.GUIDMy = kOwn;
  }
  // One chunk on connection 5.
  void Tcp(const std::vector<uint8_t>& Chunk, TZNProtocol Protocol = znpTCP) {
    vcl::TMemoryStream s;
    if (!Chunk.empty()) s.WriteBuffer(Chunk.data(), static_cast<int64_t>(Chunk.size()));
    s.SetPosition(0);
    TZNHeaderPack h;
    uint16_t type = 0;
    R.ReadTCPPacket(List, s, 5, h, Protocol, type);
  }
  void Udp(const std::vector<uint8_t>& Datagram) {
    vcl::TMemoryStream s;
    if (!Datagram.empty()) s.WriteBuffer(Datagram.data(), static_cast<int64_t>(Datagram.size()));
    TZNHeaderPack h;
    uint16_t type = 0;
    R.ReadUDPPacket(List, s, 9, h, type);
  }
  int64_t Buffered() {
    TZNSocketItem* i = List.GetSocket(5);
    return i ? i->RecvStream.GetSize() : 0;
  }
  TZNReceiverPacketReader R;
  TSink Sink;
  TZNSocketList List;
};

// Starts R on 127.0.0.1 and a free port with its own packet reader handing blocks to Sink.
bool StartReceiver(TZNCamReceiver& R, TZNProtocol Protocol, IZNReceivedBlockSink& Sink) {
  R.SetBindAddress(winsock::inet_addr("127.0.0.1"));
  R.SetPort(0);
  R.SetProtocol(Protocol);
  R.SetGUIDMy(GUIDToStringA(kOwn));
  R.SetBlockSink(&Sink);
  R.SetActive(true);
  return PumpUntil([&] { return R.GetState() == znxsConnect && R.GetBoundPort() != 0; }, 10000);
}

// A sender pushing to R as kA.
void PushTo(TZNCamSender& S, TZNProtocol Protocol, TZNCamReceiver& R, uint32_t BufferSize) {
  S.SetProtocol(Protocol);
  S.ReceiverHost = "127.0.0.1";
  S.ReceiverPort = R.GetBoundPort();
  S.SetGUIDFrom(GUIDToStringA(kA));
  S.SetBufferSize(BufferSize);
}

std::vector<uint8_t> Cat(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// A header of Type whose size field says Size.
THeader Head(uint16_t Type, int64_t Size, TZNInfo Info = {}) {
  THeader x;
  x.DataType = Type;
  x.Size = Size;
  x.Info = Info;
  return x;
}

TZNInfo Audio(int32_t Rate, int32_t Channels) {
  TZNInfo i;
  i.AudioInfo.SamplesPerSec = Rate;
  i.AudioInfo.Channels = Channels;
  i.AudioInfo.BitsPerSample = znbps16;
  return i;
}

}  // namespace

// What the sender's packetiser sends, in every compression mode and cut at every byte, arrives
// as the one block it was, with its type block and sender.
TEST(ReceiverReadTest, PacketisedBlocksReassembleWhateverTheSegmentation) {
  const auto block = nettest::Pattern(40000, 7);
  TZNInfo video;
  video.VideoInfo.Encoding = znetPNG;
  video.MediaIndex = 2;
  for (TZNCompressionType c : {zntcNone, zntcParts, zntcFully}) {
    for (uint16_t type : {uint16_t{1}, uint16_t{4}}) {
      SCOPED_TRACE(testing::Message() << "compression " << int(c) << " type " << type);
      const auto wire = SendTcp(block, type, c, video);
      for (size_t cut : {size_t{1}, size_t{5}, size_t{17}, size_t{30}, size_t{1000}, wire.size()}) {
        TReader t;
        for (size_t at = 0; at < wire.size(); at += cut)
          t.Tcp({wire.begin() + at, wire.begin() + std::min(wire.size(), at + cut)});
        const auto got = t.Sink.Take();
        ASSERT_EQ(got.size(), 1u) << "cut " << cut;
        EXPECT_EQ(got[0].Data, block);
        EXPECT_EQ(got[0].DataType, type);
        EXPECT_EQ(got[0].From, kA);
        if (type == 1) {
          EXPECT_EQ(got[0].Info.VideoInfo.Encoding, znetPNG);
          EXPECT_EQ(got[0].MediaIndex, 2);
        }
        EXPECT_EQ(t.Buffered(), 0);
      }
    }
  }
}

// Two blocks back to back in one chunk, keep-alives between them, and junk in front of a header.
TEST(ReceiverReadTest, BackToBackBlocksKeepAlivesAndJunk) {
  TReader t;
  const std::vector<uint8_t> keep(MARKER_NULL, MARKER_NULL + 8);
  const auto a = Packet({}, {1, 2, 3});
  THeader hb;
  hb.From = kB;
  const auto b = Packet(hb, {4, 5});
  t.Tcp(Cat(Cat(Cat(std::vector<uint8_t>{'x', 'y'}, a), keep), b));
  const auto got = t.Sink.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(got[1].Data, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(got[1].From, kB);
  EXPECT_EQ(t.Buffered(), 0);
}

// Sizes at the caps, negative sizes, unknown types, out-of-range audio and blocks addressed to
// another receiver: refused ones cost what that connection had buffered, and a fresh block on
// the same connection goes through afterwards.
TEST(ReceiverReadTest, HostileHeadersClearOnlyTheirConnection) {
  struct TCase {
    const char* Name;
    THeader H;
    size_t Payload;
    bool Kept;  // the header is accepted (the block waits for its payload or is handed over)
  };
  THeader other = Head(4, 3), own = Head(4, 3), null = Head(4, 3);
  other.To = kB;
  own.To = kOwn;
  const std::vector<TCase> cases = {
      {"video at the cap", Head(1, 9999999), 10, true},
      {"video above the cap", Head(1, 10000000), 10, false},
      {"audio above the cap", Head(2, 1000000, Audio(8000, 1)), 10, false},
      {"audio at the cap", Head(2, 999999, Audio(8000, 1)), 10, true},
      {"negative size", Head(4, -5), 10, false},
      {"negative file size", Head(16, -100), 10, false},
      {"audio, 0 channels", Head(2, 4, Audio(8000, 0)), 4, false},
      {"audio, rate 0", Head(2, 4, Audio(0, 1)), 4, false},
      {"audio, 9 channels", Head(2, 4, Audio(8000, 9)), 4, false},
      {"to another receiver", other, 3, false},
      {"to this receiver", own, 3, true},
      {"to anyone", null, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TReader t;
    const auto wire = Packet(c.H, nettest::Pattern(c.Payload));
    t.Tcp(wire);
    EXPECT_EQ(t.Buffered() > 0 || t.Sink.Count() > 0, c.Kept);
    if (!c.Kept) {
      EXPECT_EQ(t.Buffered(), 0);
      t.Tcp(Packet({}, {9}));
      const auto got = t.Sink.Take();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].Data, std::vector<uint8_t>{9});
    }
  }
}

// Data type 3 is no type: over TCP it clears the connection; behind an HTTP head it is parsed
// and dropped as unwanted, and the next block still arrives.
TEST(ReceiverReadTest, UnknownTypeOverTcpAndHttp) {
  THeader h;
  h.DataType = 3;
  const auto bad = Packet(h, {1, 2});
  const auto good = Packet({}, {7});
  TReader tcp;
  tcp.Tcp(Cat(bad, good));
  EXPECT_EQ(tcp.Sink.Count(), 0u);
  EXPECT_EQ(tcp.Buffered(), 0);
  TReader http;
  http.Tcp(Cat(bad, good), znpHTTP);
  const auto got = http.Sink.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Data, std::vector<uint8_t>{7});
}

// A file block arriving in three chunks reaches the pipeline as three pieces, each with the file
// header in front and its own offset.
TEST(ReceiverReadTest, FileArrivesPieceByPieceWithHeaders) {
  TZNInfo info;
  info.FileInfo.FileName = "clip.bin";
  info.FileInfo.TotalFileSize = 30;
  const auto payload = nettest::Pattern(30, 3);
  THeader h;
  h.DataType = 16;
  h.Info = info;
  const auto wire = Packet(h, payload);
  const size_t head = wire.size() - payload.size();
  TReader t;
  t.Tcp({wire.begin(), wire.begin() + static_cast<long>(head) + 10});
  t.Tcp({wire.begin() + static_cast<long>(head) + 10, wire.begin() + static_cast<long>(head) + 20});
  t.Tcp({wire.begin() + static_cast<long>(head) + 20, wire.end()});
  const auto got = t.Sink.Take();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    vcl::TMemoryStream s;
    s.WriteBuffer(got[i].Data.data(), static_cast<int64_t>(got[i].Data.size()));
    s.SetPosition(0);
    TZNFileInfo fi;
    uint32_t n = 0;
    ASSERT_TRUE(LoadFileInfo(fi, s, n));
    EXPECT_EQ(fi.FileName, "clip.bin");
    EXPECT_EQ(fi.FileOffs, static_cast<int64_t>(10 * i));
    int64_t len = 0;
    s.ReadBuffer(&len, 8);
    ASSERT_EQ(len, 10);
    EXPECT_EQ(std::vector<uint8_t>(got[i].Data.end() - 10, got[i].Data.end()),
              std::vector<uint8_t>(payload.begin() + static_cast<long>(10 * i),
                                   payload.begin() + static_cast<long>(10 * i + 10)));
  }
  EXPECT_EQ(t.Buffered(), 0);
}

// A datagram with two packets of one sender and type gives one piece; packets of two senders in
// one datagram stay apart; file data over UDP carries the file header too.
TEST(ReceiverReadTest, UdpGathersPerSenderAndType) {
  TReader t;
  THeader a, b;
  b.From = kB;
  t.Udp(Cat(Packet(a, {1, 2}, znpUDP), Packet(a, {3}, znpUDP)));
  t.Udp(Cat(Packet(a, {4}, znpUDP), Packet(b, {5}, znpUDP)));
  THeader f;
  f.DataType = 16;
  f.Info.FileInfo.FileName = "a.txt";
  f.Info.FileInfo.TotalFileSize = 2;
  t.Udp(Packet(f, {'h', 'i'}, znpUDP));
  t.Udp({});
  t.Udp({'m', 'd', 'B', 'D', 0});
  const auto got = t.Sink.Take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(got[1].Data, std::vector<uint8_t>{4});
  EXPECT_EQ(got[2].Data, std::vector<uint8_t>{5});
  EXPECT_EQ(got[2].From, kB);
  vcl::TMemoryStream s;
  s.WriteBuffer(got[3].Data.data(), static_cast<int64_t>(got[3].Data.size()));
  s.SetPosition(0);
  TZNFileInfo fi;
  uint32_t n = 0;
  ASSERT_TRUE(LoadFileInfo(fi, s, n));
  EXPECT_EQ(fi.FileName, "a.txt");
  EXPECT_EQ(std::vector<uint8_t>(got[3].Data.end() - 2, got[3].Data.end()), (std::vector<uint8_t>{'h', 'i'}));
}

// Unwanted media types are consumed and dropped; the rest of the same sender still flows. The
// acceptance rule applies to blocks with and without GUIDs.
TEST(ReceiverReadTest, MediaTypesAndSenderFilter) {
  TReader t;
  t.R.SetReceiveMediaTypes(TZNMediaTypes{znmtVideo});
  THeader audio;
  audio.DataType = 2;
  audio.Info = Audio(8000, 1);
  THeader video;
  video.DataType = 1;
  t.Tcp(Cat(Packet(audio, {1, 1}), Packet(video, {2})));
  t.Udp(Packet(audio, {3}, znpUDP));
  t.Udp(Packet(video, {4}, znpUDP));
  auto got = t.Sink.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Data, std::vector<uint8_t>{2});
  EXPECT_EQ(got[1].Data, std::vector<uint8_t>{4});

  TReader f;
  f.R.Accepts = [](uint16_t, const vcl::TGUID& G) { return G == kB; };
  THeader none;
  none.UseGUID = false;
  THeader fromB;
  fromB.From = kB;
  f.Tcp(Cat(Cat(Packet({}, {1}), Packet(none, {2})), Packet(fromB, {3})));
  got = f.Sink.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Data, std::vector<uint8_t>{3});
}

// Without a pipeline every packet clears its item.
TEST(ReceiverReadTest, NoPipelineClearsTheItem) {
  TReader t;
  t.R.Sink = nullptr;
  t.Tcp(Packet({}, {1, 2, 3}));
  EXPECT_EQ(t.Buffered(), 0);
}

// A running receiver over loopback, TCP and UDP: blocks from the sender's packetiser reach the
// block sink through the socket threads and the receiver's own packet reader.
TEST(ReceiverReadTest, RunningReceiverHandsOverOverLoopback) {
  for (TZNProtocol protocol : {znpTCP, znpUDP}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    TSink sink;
    TZNCamReceiver r(nullptr);
    ASSERT_TRUE(StartReceiver(r, protocol, sink));
    const auto block = nettest::Pattern(protocol == znpTCP ? 100000 : 3000, 11);
    if (protocol == znpTCP) {
      int32_t c = nettest::ConnectTo(r.GetBoundPort());
      ASSERT_GT(SendAll(c, SendTcp(block, 4, zntcParts)), 0);
      ASSERT_TRUE(PumpUntil([&] { return sink.Count() == 1; }, 10000));
      ZNXRemoveSocket(c);
    } else {
      int32_t s = ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
      ASSERT_GT(SendUdpBlock(s, r.GetBoundPort(), block, 8192, kA), 0);
      ASSERT_TRUE(PumpUntil([&] { return sink.Count() == 1; }, 10000));
      ZNXRemoveSocket(s);
    }
    const auto got = sink.Take();
    EXPECT_EQ(got[0].Data, block);
    EXPECT_EQ(got[0].From, kA);
    r.SetActive(false);
  }
}

// The keyed list: items per key and GUID, appends, clears, deletes and the cap on items.
TEST(ReceiverReadTest, KeyList) {
  TZNKeyList l;
  vcl::TMemoryStream s;
  const uint8_t bytes[] = {1, 2, 3, 4};
  s.WriteBuffer(bytes, 4);
  s.SetPosition(1);
  TZNKeyItem* a = l.AddData(7, s);
  s.SetPosition(2);
  EXPECT_EQ(l.AddData(7, s), a);
  EXPECT_EQ(a->RecvStream.GetSize(), 5);
  s.SetPosition(0);
  TZNKeyItem* g = l.AddDataGUID(7, kA, s);
  EXPECT_NE(g, a);
  EXPECT_EQ(l.GetKeyGUID(7, kA), g);
  EXPECT_EQ(l.GetKeyGUID(7, kB), nullptr);
  g->IsFirst = false;
  g->IndexPart = 3;
  l.ClearDataGUID(7, kA);
  EXPECT_TRUE(g->IsFirst);
  EXPECT_EQ(g->IndexPart, 0);
  EXPECT_EQ(g->RecvStream.GetSize(), 0);
  EXPECT_EQ(a->RecvStream.GetSize(), 5);
  l.DeleteKey(7);
  EXPECT_EQ(l.Count(), 0);
  for (int64_t k = 0; k < TZNKeyList::cMaxItems + 5; ++k) l.AddKey(k, s);
  EXPECT_EQ(l.Count(), TZNKeyList::cMaxItems);
  EXPECT_EQ(l.Item(0)->Key, 5);
  EXPECT_EQ(l.GetKey(4), nullptr);
}

// Pull mode: one connection carries the blocks of the sender its pack names; the pack's GUIDs
// stay as given and the bytes are gathered per (connection, sender). Headers addressed to another
// receiver are still refused.
TEST(ReceiverReadTest, PullModeKeepsThePackAndGathersPerSender) {
  TReader t;
  t.R.PullMode = true;
  TZNHeaderPack packA, packB;
  packA.GUIDFrom = kA;
  packB.GUIDFrom = kB;
  THeader h;
  h.From = kB;  // what the header says does not replace the pack
  const auto wire = Packet(h, nettest::Pattern(50, 2));
  auto feed = [&](TZNHeaderPack& Pack, size_t From, size_t To) {
    vcl::TMemoryStream s;
    s.WriteBuffer(wire.data() + From, static_cast<int64_t>(To - From));
    s.SetPosition(0);
    uint16_t type = 0;
    t.R.ReadTCPPacket(t.List, s, 5, Pack, znpTCP, type);
  };
  feed(packA, 0, 20);
  feed(packB, 0, wire.size());
  feed(packA, 20, wire.size());
  const auto got = t.Sink.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].From, kB);
  EXPECT_EQ(got[1].From, kA);
  EXPECT_EQ(got[1].Data, nettest::Pattern(50, 2));
  EXPECT_EQ(packA.GUIDFrom, kA);
  EXPECT_EQ(t.List.Count(), 2);
}

// The real sender pushes PNG frames over TCP and UDP to a running receiver: the video blocks
// that reach the block sink, joined per sender, frame the sender's pictures to the pixel.
TEST(ReceiverReadTest, SenderToReceiverVideoBlocks) {
  TZNXBitmap frame;
  frame.SetSize(96, 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 96; ++x)
      frame.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>(x * 2) << 16 | static_cast<uint32_t>(y * 3) << 8 |
                             static_cast<uint32_t>((x ^ y) & 0xFF);
  for (TZNProtocol protocol : {znpTCP, znpUDP}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    TSink sink;
    TZNCamReceiver r(nullptr);
    ASSERT_TRUE(StartReceiver(r, protocol, sink));
    TZNCamSender s(nullptr);
    PushTo(s, protocol, r, 4096);  // a frame spans several packets
    s.SetEncoding(znetPNG);
    s.SetActive(true);
    std::vector<uint8_t> joined;
    auto blocks = [&] {
      joined.clear();
      for (const auto& g : sink.Take())
        if (g.DataType == 1 && g.From == kA) joined.insert(joined.end(), g.Data.begin(), g.Data.end());
      int n = 0;
      for (size_t i = 0; i + 3 <= joined.size(); ++i)
        if (std::memcmp(joined.data() + i, "PNE", 3) == 0) ++n;
      return n;
    };
    for (int i = 0; i < 2; ++i) {
      TZNImageWrapper w;
      w.GetBitmap()->Assign(&frame);
      s.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
      ASSERT_TRUE(PumpUntil([&] { return blocks() >= i + 1; }, 20000));
    }
    s.SetActive(false);
    r.SetActive(false);
    ASSERT_GE(joined.size(), 31u);
    ASSERT_EQ(std::memcmp(joined.data(), "PNB", 3), 0);
    uint32_t n = 0;
    std::memcpy(&n, joined.data() + 3, 4);
    ASSERT_LE(3 + 4 + 16 + n + 4 + 3, joined.size());
    uint32_t n2 = 0;
    std::memcpy(&n2, joined.data() + 23 + n, 4);
    EXPECT_EQ(n2, n);
    EXPECT_EQ(std::memcmp(joined.data() + 27 + n, "PNE", 3), 0);
    vcl::TMemoryStream png;
    png.WriteBuffer(joined.data() + 23, n);
    png.SetPosition(0);
    vcl::TPngImage image;
    image.LoadFromStream(&png);
    vcl::TBitmap bmp;
    bmp.Assign(&image);
    TZNXBitmap got;
    got.AssignBitmap(&bmp);
    ASSERT_EQ(got.GetWidth(), 96);
    ASSERT_EQ(got.GetHeight(), 64);
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 96; ++x)
        ASSERT_EQ(got.ScanLine(y)[x] & 0xFFFFFF, frame.ScanLine(y)[x] & 0xFFFFFF) << x << "," << y;
  }
}

// A file sent by the real sender's file thread over TCP reaches the sink piece by piece; each
// piece's header names the file and its offset, and the pieces join to the file.
TEST(ReceiverReadTest, SenderToReceiverFilePieces) {
  const std::string path = testing::TempDir() + "/receiver_read_file.bin";
  const auto content = nettest::Pattern(300000, 9);
  {
    vcl::TFileStream f(path, vcl::fmCreate);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  }
  TSink sink;
  TZNCamReceiver r(nullptr);
  ASSERT_TRUE(StartReceiver(r, znpTCP, sink));
  TZNCamSender s(nullptr);
  PushTo(s, znpTCP, r, 16384);
  s.SetActive(true);
  TZNSendStreamThread* t = s.GetSendStreamThreadByIndex(16, 0, true);
  ASSERT_NE(t, nullptr);
  TZNInfo info;
  ASSERT_EQ(t->SetFile(std::make_unique<TZNUFileStream>(path, vcl::fmOpenRead | vcl::fmShareDenyNone), path, kA,
                       vcl::TGUID{}, vcl::TGUID{}, info),
            0);
  StartThread(t);
  std::vector<uint8_t> joined;
  int64_t expectOffs = 0;
  size_t seen = 0;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto got = sink.Take();
        for (; seen < got.size(); ++seen) {
          const auto& g = got[seen];
          EXPECT_EQ(g.DataType, 16);
          vcl::TMemoryStream m;
          m.WriteBuffer(g.Data.data(), static_cast<int64_t>(g.Data.size()));
          m.SetPosition(0);
          TZNFileInfo fi;
          uint32_t n = 0;
          EXPECT_TRUE(LoadFileInfo(fi, m, n));
          EXPECT_EQ(fi.FileName, "receiver_read_file.bin");
          EXPECT_EQ(fi.TotalFileSize, static_cast<int64_t>(content.size()));
          EXPECT_EQ(fi.FileOffs, expectOffs);
          int64_t len = 0;
          m.ReadBuffer(&len, 8);
          EXPECT_EQ(len, m.GetSize() - m.GetPosition());
          joined.insert(joined.end(), g.Data.begin() + m.GetPosition(), g.Data.end());
          expectOffs += len;
        }
        return joined.size() >= content.size();
      },
      20000));
  s.SetActive(false);
  r.SetActive(false);
  EXPECT_EQ(joined, content);
  EXPECT_GT(seen, 1u);
}

// Hostile datagrams sent to a running receiver with its own pipeline: sound with no channels or a
// rate of 0, file data whose piece header is cut or missing, a negative size. None reaches an
// event or stops the receiver; the next good datagram of the same sender arrives.
TEST(ReceiverReadTest, HostileDatagramsReachNoEventAndTheNextOneArrives) {
  TZNInfo file;
  file.FileInfo.FileName = "a.bin";
  file.FileInfo.FileGUID = kB;
  file.FileInfo.TotalFileSize = 6;
  // A file header without its type block: the raw bytes follow the size field at once.
  std::vector<uint8_t> noPieceHeader = Packet(Head(16, 6, file), {}, znpUDP);
  noPieceHeader.resize(noPieceHeader.size() - (1 + 2 * file.FileInfo.FileName.size() + 32));
  noPieceHeader.insert(noPieceHeader.end(), {'r', 'a', 'w', 'r', 'a', 'w'});
  // A name length that runs past the end of the datagram.
  std::vector<uint8_t> cutName = Packet(Head(16, 6, file), {}, znpUDP);
  cutName.resize(cutName.size() - 30);
  cutName[cutName.size() - 2 * file.FileInfo.FileName.size() - 3] = 200;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"audio, 0 channels", Packet(Head(2, 4, Audio(8000, 0)), {1, 2, 3, 4}, znpUDP)},
      {"audio, rate 0", Packet(Head(2, 4, Audio(0, 1)), {1, 2, 3, 4}, znpUDP)},
      {"file data without a piece header", noPieceHeader},
      {"file name beyond the datagram", cutName},
      {"negative size", Packet(Head(4, -7), {1, 2, 3}, znpUDP)},
  };
  TZNCamReceiver r(nullptr);
  r.SetBindAddress(winsock::inet_addr("127.0.0.1"));
  r.SetPort(0);
  r.SetProtocol(znpUDP);
  r.SetGUIDMy(GUIDToStringA(kOwn));
  std::atomic<int> sound{0}, files{0};
  std::vector<std::vector<uint8_t>> user;
  r.OnDecodeAudio = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t&, uint16_t, int64_t&, uint32_t&, int32_t&,
                        TZNBitsPerSample&, int32_t&, bool&) { ++sound; };
  r.OnReceiveFileData = [&](vcl::TObject*, TZNSessionKey, const std::string&, int64_t, int64_t, vcl::TStream*,
                            TZNSocket, const vcl::TGUID&, const vcl::TGUID&, const vcl::TGUID&, uint16_t) { ++files; };
  r.OnReceiveUserData = [&](vcl::TObject*, TZNSessionKey, vcl::TStream* Data, TZNSocket, const vcl::TGUID&,
                            const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    std::vector<uint8_t> b(static_cast<size_t>(Data->GetSize()));
    Data->Read(b.data(), static_cast<int32_t>(b.size()));
    user.push_back(b);
  };
  r.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return r.GetState() == znxsConnect && r.GetBoundPort() != 0; }, 10000));
  int32_t sock = ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
  winsock::sockaddr_in to = nettest::Loopback(r.GetBoundPort());
  uint8_t n = 0;
  for (const auto& [name, datagram] : cases) {
    SCOPED_TRACE(name);
    ZNXSendTo(sock, datagram.data(), static_cast<int32_t>(datagram.size()), 0, to, sizeof to);
    const auto good = Packet(Head(4, -1), {++n}, znpUDP);
    ZNXSendTo(sock, good.data(), static_cast<int32_t>(good.size()), 0, to, sizeof to);
    ASSERT_TRUE(PumpUntil([&] { return user.size() == n; }, 10000));
    EXPECT_EQ(user.back(), std::vector<uint8_t>{n});
  }
  PumpFor(100);
  EXPECT_EQ(sound.load(), 0);
  EXPECT_EQ(files.load(), 0);
  EXPECT_EQ(r.GetState(), znxsConnect);
  ZNXRemoveSocket(sock);
  r.SetActive(false);
}
