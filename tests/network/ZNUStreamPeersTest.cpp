// The packetiser and the readers against peers that are not the library: an independent decoder
// in Python (tests/peers/zn_stream_decoder.py), socat forwarding one byte per write, tinyproxy.
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUCmd.h"
#include "network/ZNUSenderThread.h"
#include "network/ZNUSocketList.h"
#include "network/ZNUSocketUtil.h"
// The system's socket headers come after the library's.
#include "camera/InetPeers.h"

using namespace nettest;
using inet_test::TProcess;
using inet_test::TPythonPeer;

namespace {

// The three GUIDs differ in every field, so a swapped sender, receiver or group, or a wrong byte
// order, shows up in the comparison.
const vcl::TGUID kFrom{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
const vcl::TGUID kTo{0xCAFEBABE, 0xBEEF, 0xF00D, {1, 1, 2, 3, 5, 8, 13, 21}};
const vcl::TGUID kGroup{0x77, 0, 0x88, {0, 0, 0, 0, 0, 0, 0, 0x99}};

struct TBlock {
  uint16_t Type;
  TZNCompressionType Compression;
  uint32_t BufferSize;
  std::vector<uint8_t> Data;
};

// Fills the fields of several block types at once; ExpectBlocks looks at those belonging to the
// type sent. The media index is derived from the type, so it differs between types.
TZNInfo InfoFor(uint16_t Type) {
  TZNInfo info;
  info.MediaIndex = static_cast<uint16_t>(Type + 1);
  info.VideoInfo.Encoding = znetPNG;
  info.AudioInfo.SamplesPerSec = 44100;
  info.AudioInfo.BitsPerSample = znbps16;
  info.AudioInfo.Channels = 2;
  info.FileInfo.FileName = "dir/report.txt";
  info.FileInfo.FileGUID = kGroup;
  return info;
}

std::vector<uint8_t> CommandPayload() {
  TZNCmd c;
  c.Cmd = "ZNS_TEST";
  auto* p = c.GetParams().Add();
  p->Name = "Value";
  p->ParamType = znptInteger;
  p->SetInteger(-42);
  vcl::TMemoryStream s;
  // The command is preceded by one byte of value 1. Tests that read a command back skip it by
  // starting at data() + 1.
  const uint8_t n = 1;
  s.WriteBuffer(&n, 1);
  c.SaveToStream(s);
  return Bytes(s);
}

// The order matters to the callers: the command must stay at index 4, and resize(6) and resize(3)
// keep the leading entries. Five of the seven payloads exceed their BufferSize; the 3000-byte one
// and the command do not.
std::vector<TBlock> Blocks() {
  std::vector<uint8_t> text(30000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("streaming "[i % 10]);
  return {{1, zntcNone, 8192, Pattern(20000, 1)},   {2, zntcParts, 4096, text},
          {4, zntcFully, 8192, text},               {4, zntcFully, 8192, Pattern(3000, 2)},
          {8, zntcParts, 8192, CommandPayload()},   {16, zntcParts, 1500, Pattern(7000, 3)},
          {16, zntcNone, 65536, Pattern(100000, 4)}};
}

bool Send(TZNSocket Sock, TZNProtocol Protocol, const TBlock& B, winsock::sockaddr_in& Addr) {
  vcl::TMemoryStream s;
  s.WriteBuffer(B.Data.data(), static_cast<int64_t>(B.Data.size()));
  // Writing left the position at the end, so without the rewind there would be nothing ahead of it
  // to send.
  s.SetPosition(0);
  TZNSendParam p;
  p.BufferSize = B.BufferSize;
  TZNInfo info = InfoFor(B.Type);
  uint16_t part = 0;
  return ZNSendStream(nullptr, nullptr, 0, s, B.Type, B.Compression, Protocol, p, true, kFrom, kTo, kGroup, Sock,
                      Addr, 0, false, nullptr, info, part, nullptr) > 0;
}

std::string Hex16(const vcl::TGUID& G) {
  std::vector<uint8_t> b(16);
  vcl::GUIDToBytes(G, b.data());
  return ToHex(b);
}

// Lines of a decoder up to "END".
std::vector<std::string> Output(TProcess& P) {
  std::vector<std::string> out;
  for (std::string l = P.ReadLine(30000); l != "END"; l = P.ReadLine(30000)) {
    // An empty line is taken as the end of the decoder's output. Without the break the loop would
    // go on, since an empty string never equals "END". ADD_FAILURE is used because the ASSERT
    // macros cannot return from a function with a result.
    if (l.empty()) {
      ADD_FAILURE() << "decoder ended without END";
      break;
    }
    EXPECT_EQ(l.find("\"error\""), std::string::npos) << l;
    out.push_back(l);
  }
  return out;
}

void ExpectBlocks(const std::vector<std::string>& Lines, const std::vector<TBlock>& Sent) {
  // A fatal check, because the loop indexes Lines by the position in Sent and would run past the
  // end if a block were lost.
  ASSERT_EQ(Lines.size(), Sent.size());
  for (size_t i = 0; i < Sent.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& l = Lines[i];
    EXPECT_EQ(JsonField(l, "type"), std::to_string(Sent[i].Type));
    EXPECT_EQ(JsonField(l, "payload"), ToHex(Sent[i].Data));
    EXPECT_EQ(JsonField(l, "from"), Hex16(kFrom));
    EXPECT_EQ(JsonField(l, "to"), Hex16(kTo));
    EXPECT_EQ(JsonField(l, "group"), Hex16(kGroup));
    EXPECT_EQ(JsonField(l, "media"), std::to_string(Sent[i].Type + 1));
    const uint16_t word = static_cast<uint16_t>(std::stoi(JsonField(l, "word")));
    if (Sent[i].Compression == zntcParts) {
      EXPECT_TRUE(word & 0x1000);
    }
    if (Sent[i].Type == 1) {
      EXPECT_EQ(JsonField(l, "encoding"), std::to_string(znetPNG));
    }
    if (Sent[i].Type == 2) {
      EXPECT_EQ(JsonField(l, "rate"), "44100");
      // The decoder reports the raw field, so 16-bit samples appear as the code 1 and not as the
      // number 16.
      EXPECT_EQ(JsonField(l, "bits"), "1");
      EXPECT_EQ(JsonField(l, "channels"), "2");
    }
    if (Sent[i].Type == 16) {
      // InfoFor set "dir/report.txt"; the directory is not transmitted.
      EXPECT_EQ(JsonField(l, "name"), "report.txt");
      EXPECT_EQ(JsonField(l, "total"), std::to_string(Sent[i].Data.size()));
    }
  }
}

// Reassembles blocks from bytes in whatever pieces they come, with the library's socket item.
class TReassembler {
 public:
  std::vector<std::vector<uint8_t>> Done;

  // Works as a two-state machine: DataLen 0 means a header is awaited, any other value means a
  // payload is. Each pass either completes one block and loops for the next, or returns and keeps
  // the partial bytes for a later call, so the pieces may be of any size.
  void Feed(const uint8_t* P, size_t N) {
    FItem.RecvStream.Seek(0, vcl::soEnd);
    FItem.RecvStream.WriteBuffer(P, static_cast<int64_t>(N));
    for (bool progress = true; progress;) {
      progress = false;
      if (FItem.DataLen == 0) {
        THeader h;
        if (!ReadHeader(FItem.RecvStream.Memory(), static_cast<size_t>(FItem.RecvStream.GetSize()), h)) return;
        FItem.DataLen = static_cast<int64_t>(h.Size);
        // 0x1000 is tested first, so a word carrying both flags is unpacked as framed parts and
        // not as one deflated block.
        FItem.TypeCompression = (h.Word & 0x1000) ? zntcParts : (h.Word & 0x0800) ? zntcFully : zntcNone;
        ZNXRemoveFromBeginning(FItem.RecvStream, static_cast<uint64_t>(h.Length));
        FItem.RecvStream.SetPosition(0);
      }
      if (FItem.TypeCompression == zntcParts) {
        FItem.RecvStream.SetPosition(0);
        EXPECT_TRUE(FItem.UnPackPackage());
        // Compared with the unpacked total, not with the bytes received: tmp and LoadData grow
        // from call to call until the block is complete.
        if (FItem.LoadData < FItem.DataLen) return;
        Finish(Bytes(FItem.tmp));
      } else {
        if (FItem.RecvStream.GetSize() < FItem.DataLen) return;
        vcl::TMemoryStream block;
        FItem.RecvStream.SetPosition(0);
        // Copies exactly DataLen bytes, since the stream may already hold the start of the
        // following block, which must stay behind.
        block.CopyFrom(&FItem.RecvStream, FItem.DataLen);
        ZNXRemoveFromBeginning(FItem.RecvStream, static_cast<uint64_t>(FItem.DataLen));
        if (FItem.TypeCompression == zntcFully) {
          block.SetPosition(0);
          int32_t out = 0;
          EXPECT_TRUE(UnPackStream(block, out, 0, static_cast<uint64_t>(block.GetSize())));
        }
        Finish(Bytes(block));
      }
      progress = true;
    }
  }

 private:
  void Finish(std::vector<uint8_t> Block) {
    Done.push_back(std::move(Block));
    // Clear(false) resets DataLen, which puts Feed back to awaiting a header, and keeps the
    // received bytes. tmp is emptied separately so the next block does not begin with this one's
    // data.
    FItem.Clear(false);
    FItem.tmp.Clear();
  }
  TZNSocketItem FItem{-1};
};

TZNConnectParams To(TZNProtocol Protocol, uint16_t Port) {
  TZNConnectParams p;
  p.Protocol = Protocol;
  p.Host = "127.0.0.1";
  p.Port = Port;
  p.ConnectTimeOut = 5000;
  return p;
}

void SendAllAndClose(TZNProtocol Protocol, uint16_t Port, const std::vector<TBlock>& Blocks,
                     const TZNConnectParams* Params = nullptr) {
  TZNSocket s = -1;
  winsock::sockaddr_in a{};
  // When Params is given, Port is ignored but Protocol still chooses how the blocks are sent, so
  // both must name the same protocol. A failed ASSERT leaves this helper and not the calling test.
  ASSERT_TRUE(ZNXOpenConnection(Params ? *Params : To(Protocol, Port), s, a));
  for (const TBlock& b : Blocks) EXPECT_TRUE(Send(s, Protocol, b, a));
  ZNXRemoveSocket(s);
}

}  // namespace

TEST(ZNUStreamPeers, PythonDecoderReadsTcpAndHttpStreams) {
  for (TZNProtocol proto : {znpTCP, znpHTTP}) {
    SCOPED_TRACE(proto);
    TPythonPeer peer("zn_stream_decoder.py", {proto == znpTCP ? "tcp" : "http"});
    SendAllAndClose(proto, peer.Port(), Blocks());
    std::vector<std::string> lines = Output(peer.Process());
    if (proto == znpHTTP) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(JsonField(lines[0], "head"), "POST http://127.0.0.1 HTTP/1.1");
      // The HTTP decoder prints the request head as its first line; it is removed so that line i
      // matches block i again.
      lines.erase(lines.begin());
    }
    ExpectBlocks(lines, Blocks());
  }
}

TEST(ZNUStreamPeers, PythonDecoderReadsUdpDatagrams) {
  TPythonPeer peer("zn_stream_decoder.py", {"udp"});
  TZNSocket s = -1;
  winsock::sockaddr_in a{};
  ASSERT_TRUE(ZNXOpenConnection(To(znpUDP, peer.Port()), s, a));
  std::vector<uint8_t> text(20000, 'u');
  const std::vector<TBlock> blocks = {{4, zntcFully, 1400, text}, {2, zntcNone, 1400, Pattern(5000)}};
  vcl::TMemoryStream s1;
  for (const TBlock& b : blocks) {
    ASSERT_TRUE(Send(s, znpUDP, b, a));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // loopback queue room for the peer
  }
  // UDP has no end of stream, so a datagram with a fixed word tells the decoder to finish and
  // print what it has.
  ZNXSendTo(s, "QUIT", 4, 0, a, 16);
  ZNXCloseSocket(s);
  const std::vector<std::string> lines = Output(peer.Process());
  std::vector<uint8_t> got[2];
  for (const std::string& l : lines) {
    const uint16_t word = static_cast<uint16_t>(std::stoi(JsonField(l, "word")));
    // The low five bits of the word hold the block type: 4 selects the first block, anything else
    // the second. The parts are joined in the order the decoder printed them.
    const int idx = (word & 0x1F) == 4 ? 0 : 1;
    const auto chunk = FromHex(JsonField(l, "payload"));
    got[idx].insert(got[idx].end(), chunk.begin(), chunk.end());
    if (idx == 0) {
      // The mask covers both compression flags, so this also proves that 0x1000 is clear, although
      // the payload was carried in frames.
      EXPECT_EQ(word & 0x1800, 0x0800);  // the configured kind's flag, carried out per part
      EXPECT_NE(l.find("\"frames\""), std::string::npos);
    }
  }
  EXPECT_EQ(got[0], blocks[0].Data);
  EXPECT_EQ(got[1], blocks[1].Data);
}

TEST(ZNUStreamPeers, CraftedBlocksReadBackThroughTheLibrary) {
  TProcess craft({inet_test::FindProgram("python3"), inet_test::PeerScript("zn_stream_decoder.py"), "craft"});
  for (std::string l = craft.ReadLine(10000); l != "END" && !l.empty(); l = craft.ReadLine(10000)) {
    const std::string name = JsonField(l, "name");
    SCOPED_TRACE(name);
    const auto stream = FromHex(JsonField(l, "stream"));
    if (name == "command") {
      vcl::TMemoryStream s;
      // The leading byte is left out because LoadFromStream starts at the command itself; the
      // position check further down proves that it consumes everything to the end.
      s.WriteBuffer(stream.data() + 1, static_cast<int64_t>(stream.size()) - 1);
      s.SetPosition(0);
      EXPECT_EQ(stream[0], 1);
      TZNCmd c;
      c.LoadFromStream(s);
      EXPECT_EQ(c.Cmd, "ZN_TEST");
      EXPECT_EQ(c.GetAsIntegerSafe("Count", 0), -5);
      EXPECT_EQ(c.GetAsStringSafe("Text"), "h\xc3\xa9");
      EXPECT_TRUE(c.GetAsBooleanSafe("Flag", false));
      ASSERT_NE(c.ParamByName("F"), nullptr);
      EXPECT_DOUBLE_EQ(c.ParamByName("F")->AsFloat(), 2.5);
      EXPECT_EQ(s.GetPosition(), s.GetSize());
      continue;
    }
    const auto payload = FromHex(JsonField(l, "payload"));
    THeader h;
    ASSERT_TRUE(ReadHeader(stream.data(), stream.size(), h));
    EXPECT_EQ(std::to_string(h.Length), JsonField(l, "header_len"));
    if (name == "audio") {
      vcl::TMemoryStream s;
      s.WriteBuffer(stream.data(), static_cast<int64_t>(stream.size()));
      // The audio fields come right after the base header, so the stream is placed there. The
      // payload follows at h.Length, which counts both.
      s.SetPosition(cZNDataHeaderBaseSize);
      TZNInfo info;
      uint32_t count = 0;
      ASSERT_TRUE(LoadAudioInfo(info, s, count));
      EXPECT_EQ(info.AudioInfo.SamplesPerSec, 44100);
      EXPECT_EQ(info.AudioInfo.BitsPerSample, znbps16);
      EXPECT_EQ(info.AudioInfo.Channels, 2);
      EXPECT_EQ(std::vector<uint8_t>(stream.begin() + h.Length, stream.end()), payload);
      continue;
    }
    TReassembler r;
    r.Feed(stream.data(), stream.size());
    ASSERT_EQ(r.Done.size(), 1u);
    EXPECT_EQ(r.Done[0], payload);
  }
}

TEST(ZNUStreamPeers, EveryBlockAndCommandReassemblesThroughOneByteWrites) {
  const std::string socat = inet_test::FindProgram("socat");
  if (socat.empty()) GTEST_FAIL() << "socat is not installed (scripts/deps installs it)";
  TListener l;
  std::unique_ptr<TProcess> relay;
  uint16_t port = 0;
  // Another process can take the free port before socat binds it, so a relay that dies is dropped
  // and a new port tried, up to five times.
  for (int attempt = 0; attempt < 5 && !relay; ++attempt) {
    port = inet_test::FreePort();
    relay = std::make_unique<TProcess>(std::vector<std::string>{
        socat, "-b", "1", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
        "TCP:127.0.0.1:" + std::to_string(l.Port)});
    if (!inet_test::WaitUntil([&] { return inet_test::ListeningOn(port) || !relay->Running(); }, 10000) ||
        !relay->Running())
      relay.reset();
  }
  ASSERT_TRUE(relay);
  std::vector<TBlock> blocks = Blocks();
  blocks.resize(6);  // keep the byte-by-byte run short
  blocks[0].Data.resize(3000);
  // Sending runs on its own thread because the relay passes one byte at a time; this thread has to
  // accept and drain the far end meanwhile.
  std::thread sender([&] { SendAllAndClose(znpTCP, port, blocks); });
  const int32_t server = l.Accept();
  TReassembler r;
  SetRecvTimeout(server, 20000);
  uint8_t buf[4096];
  size_t reads = 0, total = 0;
  for (int32_t n; (n = ZNXRecv(server, buf, sizeof buf, 0)) > 0; ++reads) {
    r.Feed(buf, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
  }
  sender.join();
  int32_t s = server;
  ZNXRemoveSocket(s);
  // TCP may merge neighbouring one-byte writes, so one read per byte cannot be demanded. The check
  // asks for an average below about 64 bytes per read, far under the 4096-byte buffer.
  EXPECT_GT(reads, total / 64);  // the bytes came in many small pieces
  ASSERT_EQ(r.Done.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(r.Done[i], blocks[i].Data) << i;
  // The command block reads back as the command.
  vcl::TMemoryStream cmd;
  cmd.WriteBuffer(r.Done[4].data() + 1, static_cast<int64_t>(r.Done[4].size()) - 1);
  cmd.SetPosition(0);
  TZNCmd c;
  c.LoadFromStream(cmd);
  EXPECT_EQ(c.Cmd, "ZNS_TEST");
  EXPECT_EQ(c.GetAsIntegerSafe("Value", 0), -42);
}

TEST(ZNUStreamPeers, ProxyModeConnectsAndSendsThroughTinyproxy) {
  inet_test::TTinyproxy proxy("", "");
  for (TZNProtocol proto : {znpTCP, znpHTTP}) {
    SCOPED_TRACE(proto);
    TPythonPeer peer("zn_stream_decoder.py", {proto == znpTCP ? "tcp" : "http"});
    // Host and port remain those of the decoder, the final target; the proxy fields name the
    // machine that is actually dialled.
    TZNConnectParams p = To(proto, peer.Port());
    p.UseProxy = true;
    p.ProxyHost = "127.0.0.1";
    p.ProxyPort = proxy.Port();
    std::vector<TBlock> blocks = Blocks();
    blocks.resize(3);
    SendAllAndClose(proto, peer.Port(), blocks, &p);
    std::vector<std::string> lines = Output(peer.Process());
    if (proto == znpHTTP && !lines.empty()) lines.erase(lines.begin());
    ExpectBlocks(lines, blocks);
  }
}
