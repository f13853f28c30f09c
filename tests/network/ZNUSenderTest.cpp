// The sender component, its push threads, its pull listener and its video blocks, against the
// independent decoder in Python (tests/peers/zn_stream_decoder.py), plain loopback sockets and a
// camera playing ffmpeg's Motion-JPEG stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <thread>

#include <unistd.h>
#include <zlib.h>

#include "NetTestSupport.h"
#include "SenderTestSupport.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUCmd.h"
#include "network/ZNUSender.h"
#include "platform/vcl/PngImage.h"
#include "camera/ZNUCameraComponent.h"
#include "support/Pump.h"

namespace {
// Socket helpers written before the system's socket headers come in (their macros clash).
uint32_t LoopbackAddress() { return winsock::inet_addr("127.0.0.1"); }
// Asks the system for the local address of a bound socket, which is how a caller that bound to
// port 0 learns the port it was given. The address starts zeroed, so a failed query yields port 0.
// The port is stored in network byte order and must pass through ntohs before it is usable as a
// number.
uint16_t BoundPort(int32_t Sock) {
  winsock::sockaddr_in a{};
  int len = sizeof a;
  winsock::getsockname(static_cast<winsock::SOCKET>(Sock), reinterpret_cast<winsock::sockaddr*>(&a), &len);
  return winsock::ntohs(a.sin_port);
}
int32_t UdpSocket() { return ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP); }
int32_t TcpSocket() { return ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0); }
// Closing the socket then resets the connection.
void ResetOnClose(int32_t Sock) {
  // Linger switched on with a time of zero seconds: on close the system throws away unsent data
  // and sends RST instead of the usual FIN, so the peer sees an error and not an orderly end.
  const winsock::linger lg{1, 0};
  ZNXSetSockOpt(Sock, winsock::SOL_SOCKET, winsock::SO_LINGER, &lg, sizeof lg);
}
}  // namespace

// The system's socket headers come after the library's.
#include "camera/InetPeers.h"

using namespace nettest;
using inet_test::TProcess;
using inet_test::TPythonPeer;

namespace {

// The bytes of this GUID all differ, so a swapped byte order shows. In memory the first three
// groups are little-endian: 01020304-0506-0708 becomes 04030201 0605 0807, while the last eight
// bytes keep their order. The checks of the "from" field expect that form.
const std::string kFrom = "{01020304-0506-0708-090A-0B0C0D0E0F10}";
const std::string kTo = "{CAFEBABE-BEEF-F00D-0101-020305080D15}";

// ---- Frames -----------------------------------------------------------------------------------

// A picture with smooth gradients and a solid square at (SX, SY): what a camera shows, with a
// moving object in it.
void Paint(TZNXBitmap& B, int32_t W, int32_t H, int32_t SX = -1, int32_t SY = -1, int32_t Side = 40) {
  // A negative SX leaves out the square. Only SX is tested, so a caller that gives SX must give an
  // SY of zero or more as well. The square is clipped at the right and bottom edges, so it may
  // hang over them.
  B.SetSize(W, H);
  for (int32_t y = 0; y < H; ++y) {
    uint32_t* row = B.ScanLine(y);
    for (int32_t x = 0; x < W; ++x) {
      // Scales the column to 0..255: for W = 320, x = 160 gives 160 * 255 / 319 = 127 and x = 319
      // gives 255. The max keeps a picture one pixel wide from dividing by zero.
      const uint32_t r = static_cast<uint32_t>(x * 255 / std::max(W - 1, 1));
      const uint32_t g = static_cast<uint32_t>(y * 255 / std::max(H - 1, 1));
      // x + y stays below W + H, so the quotient is at most 126 and blue runs from 64 to 190. It
      // never passes 255, which would spill into the green bits of the pixel put together below.
      const uint32_t b = static_cast<uint32_t>((x + y) * 127 / std::max(W + H, 1)) + 64;
      row[x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  // The square is painted over the gradient in one flat colour. Two frames that differ only in SX
  // or SY therefore differ only inside the two squares, which is what the change tests build on.
  if (SX >= 0)
    for (int32_t y = SY; y < std::min(SY + Side, H); ++y)
      for (int32_t x = SX; x < std::min(SX + Side, W); ++x) B.ScanLine(y)[x] = 0xFF10E030u;
}

// Peak signal-to-noise ratio over the three colour bytes, in decibels: 10 * log10(255² / mean
// squared error). If each byte is off by 1 the result is about 48.1; the limit of 35 used by the
// tests stands for a mean squared error of about 20.6, or roughly 4.5 steps per byte. Pictures of
// different size give 0, so a comparison against a limit fails instead of reading out of bounds.
double PSNR(const TZNXBitmap& A, const TZNXBitmap& B) {
  if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return 0;
  double se = 0;
  const uint8_t* a = A.Bytes();
  const uint8_t* b = B.Bytes();
  const size_t n = static_cast<size_t>(A.GetWidth()) * A.GetHeight();
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      // Pixels are four bytes apart and c stops at 2, so the alpha byte is left out. Coders
      // without alpha would otherwise look worse than they are.
      const double d = static_cast<double>(a[i * 4 + c]) - b[i * 4 + c];
      se += d * d;
    }
  // Identical pictures have no error to divide by. 99 stands in for infinity and passes any limit
  // used here.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / (static_cast<double>(n) * 3)));
}

// The PSNR of the luma (BT.601), as video coders report it: chroma is subsampled by design.
double PSNRLuma(const TZNXBitmap& A, const TZNXBitmap& B) {
  // Works like PSNR but on one brightness value per pixel, so the mean is taken over n and not
  // over 3n. Colour errors that leave the brightness alone hardly count.
  if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return 0;
  double se = 0;
  const uint8_t* a = A.Bytes();
  const uint8_t* b = B.Bytes();
  const size_t n = static_cast<size_t>(A.GetWidth()) * A.GetHeight();
  // The bytes lie in memory as blue, green, red, hence the smallest weight on p[0] and the largest
  // on p[1]. The weights add up to 1, so the result stays in 0..255 and the same peak value
  // applies.
  auto y = [](const uint8_t* p) { return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]; };
  for (size_t i = 0; i < n; ++i) {
    const double d = y(a + i * 4) - y(b + i * 4);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
}

// Equal colour bytes (alpha aside).
bool SamePixels(const TZNXBitmap& A, const TZNXBitmap& B) {
  // The size check comes first because the loops index both pictures with the bounds of A.
  if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return false;
  for (int32_t y = 0; y < A.GetHeight(); ++y)
    for (int32_t x = 0; x < A.GetWidth(); ++x)
      if ((A.ScanLine(y)[x] & 0xFFFFFF) != (B.ScanLine(y)[x] & 0xFFFFFF)) return false;
  return true;
}

// An image of a video block, decoded by the library's readers: 1 JPEG, 2 HWL, 3 BMP, 4 PNG.
bool DecodeImage(uint8_t Format, const std::vector<uint8_t>& Bytes, TZNXBitmap& Out) {
  // Writes the bytes to a stream, rewinds it and lets the reader for the format fill Out. An
  // exception from a reader, an unknown format number and a failed load all come back as false, so
  // callers only need to assert the result. Out may hold anything after a false.
  vcl::TMemoryStream s;
  s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  // Writing leaves the position at the end; without the rewind the readers would find nothing left
  // to read.
  s.SetPosition(0);
  try {
    switch (Format) {
      case 1: {
        TZNImageWrapper w;
        return w.LoadFromStream(&s, static_cast<int32_t>(Bytes.size()), &Out);
      }
      case 2: {
        TWavelet hwl;
        hwl.ReadHWLFromStream(&s);
        // The picture is copied out, since the wavelet object that holds the source goes away at
        // the end of this block.
        Out.Assign(hwl.GetBitmapHWL());
        return !Out.IsEmpty();
      }
      case 3: Out.LoadFromStream(&s); return true;
      case 4: {
        // The PNG reader has no direct way into Out here, so the picture goes through a plain
        // bitmap: PNG object, then TBitmap, then Out. Each step copies, so the locals may be
        // destroyed afterwards.
        vcl::TPngImage png;
        png.LoadFromStream(&s);
        vcl::TBitmap bmp;
        bmp.Assign(&png);
        Out.AssignBitmap(&bmp);
        return true;
      }
    }
  } catch (...) {
  }
  return false;
}

// Maps the block's three-letter tag, as the decoder reports it, to the numbers DecodeImage takes.
// An unknown tag gives 0, which matches no format in the test tables, so the comparison with the
// expected format fails.
uint8_t FormatOfKind(const std::string& Kind) {
  if (Kind == "JGB") return 1;
  if (Kind == "HWB") return 2;
  if (Kind == "BMB") return 3;
  if (Kind == "PNB") return 4;
  return 0;
}

// ---- The decoder's output ---------------------------------------------------------------------

std::vector<std::string> Output(TProcess& P, int TimeoutMs = 60000) {
  // Collects the decoder's lines up to its "END" line, which is not returned. The time limit is
  // handed to each ReadLine, so it bounds the wait for one line and not for the whole output.
  std::vector<std::string> out;
  for (std::string l = P.ReadLine(TimeoutMs); l != "END"; l = P.ReadLine(TimeoutMs)) {
    // An empty line counts as the decoder having stopped early. The loop must break here: it waits
    // for "END", which would then not come.
    if (l.empty()) {
      ADD_FAILURE() << "decoder ended without END";
      break;
    }
    // A line with an error field fails the test but is kept, so the later checks still see it. The
    // message is cut to 300 characters because a line can carry a whole payload in hex.
    EXPECT_EQ(l.find("\"error\""), std::string::npos) << l.substr(0, 300);
    out.push_back(l);
  }
  return out;
}

// Keeps the order of arrival, which the callers use to match the block at index i with the frame
// at index i.
std::vector<std::string> VideoLines(const std::vector<std::string>& Lines) {
  std::vector<std::string> v;
  for (const auto& l : Lines)
    if (l.find("\"video\"") != std::string::npos) v.push_back(l);
  return v;
}

// ---- A sender under test ----------------------------------------------------------------------

// A sender that keeps a copy of every frame a source hands it.
class TRecordingSender : public TZNCamSender {
 public:
  using TZNCamSender::TZNCamSender;
  // Copies the picture before the base class sees it, because the sender may rescale the image in
  // place and a later copy would no longer be the source's frame. The lock ends with the inner
  // block, so a test thread looking at Frames does not wait for the sender's own work.
  void SenderGetImage(vcl::TObject* Sender, TZNImageWrapper* Image, const vcl::TGUID& GUID, uint16_t Index) override {
    {
      std::lock_guard<std::mutex> lock(FramesLock);
      Frames.emplace_back(std::make_unique<TZNXBitmap>(Image->GetBitmap()));
      // Bounds the memory by dropping the oldest copy once there are more than 200. A test that
      // compares against Frames must do so before its frame falls out.
      if (Frames.size() > 200) Frames.erase(Frames.begin());
    }
    TZNCamSender::SenderGetImage(Sender, Image, GUID, Index);
  }
  // Guards Frames: frames can arrive on a feeder thread while the test thread reads the list.
  std::mutex FramesLock;
  std::vector<std::unique_ptr<TZNXBitmap>> Frames;
};

// Counts the sender's notices so that tests can wait for a number and then check that it did not
// grow further. The counters are atomic because a notice and the test that polls it need not share
// a thread. The handlers hold a pointer to this object, so it must be alive whenever a notice
// comes.
struct TNotices {
  std::atomic<int> Connected{0}, Connecting{0}, Disconnect{0}, ConnectError{0}, Cleared{0};
  TZNMediaTypes LastConnectedTypes;
  void Attach(TZNCamSender& S) {
    S.OnConnected = [this](vcl::TObject*, TZNSessionKey, TZNMediaTypes T, TZNSessionKey) {
      // The types are stored before the counter rises. A test that has seen Connected reach 1 can
      // then read the plain, unlocked field, as the atomic increment orders the two.
      LastConnectedTypes = T;
      ++Connected;
    };
    S.OnConnecting = [this](vcl::TObject*, TZNSessionKey, TZNMediaTypes, TZNSessionKey) { ++Connecting; };
    S.OnDisconnect = [this](vcl::TObject*, TZNSessionKey, TZNMediaTypes, TZNSessionKey) { ++Disconnect; };
    S.OnConnectError = [this](vcl::TObject*, TZNSessionKey, TZNMediaTypes, TZNSessionKey) { ++ConnectError; };
    S.OnSendClearBuffer = [this](vcl::TObject*, TZNSessionKey, TZNMediaType, const vcl::TGUID&) { ++Cleared; };
  }
};

// Sets the fields that the push tests share and leaves the sender inactive, so that a test can
// still change options before SetActive. A test that wants its own buffer size sets it after this
// call, since the protocol decides the upper limit: a new sender starts as UDP, where 100000 would
// be cut to 65507.
void Push(TZNCamSender& S, TZNProtocol Protocol, uint16_t Port, TZNEncodingType Encoding) {
  S.SetProtocol(Protocol);
  S.ReceiverHost = "127.0.0.1";
  S.ReceiverPort = Port;
  S.SetEncoding(Encoding);
  S.SetGUIDFrom(kFrom);
}

// Hands a frame to the sender as a source would, on this thread.
void Feed(TZNCamSender& S, const TZNXBitmap& Frame) {
  // The frame is copied into a wrapper because SenderGetImage may change the image it is given;
  // the caller's frame must stay intact for later comparison. The const_cast only satisfies the
  // parameter type of Assign, which reads from it.
  TZNImageWrapper w;
  w.GetBitmap()->Assign(const_cast<TZNXBitmap*>(&Frame));
  S.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
}

// Waits until the video thread of media index 0 has sent everything queued.
bool Drained(TZNCamSender& S) {
  // Type 1 is video, and the false asks for an existing thread without making one. No thread
  // counts as drained, so a true result says that nothing is waiting here, not that the data
  // arrived; the tests check arrival at the peer. Waiting between frames keeps one frame from
  // meeting the next in the queue, which makes block counts predictable.
  return PumpUntil(
      [&] {
        TZNSendStreamThread* t = S.GetSendStreamThreadByIndex(1, 0, false);
        return t == nullptr || !t->HasPendingData();
      },
      20000);
}

// ---- Full frames pushed -----------------------------------------------------------------------

struct TFullCase {
  // Format is the number of the image inside the block, as DecodeImage takes it. HeaderEncoding is
  // the number in the stream header, a different numbering: a BMP is 3 in the first and 4 in the
  // second, a PNG 4 and 6, a JPEG 1 and 0, and only HWL has 2 in both. Exact marks the lossless
  // coders, whose pictures are compared pixel by pixel.
  const char* Name;
  TZNProtocol Protocol;
  TZNEncodingType Encoding;
  uint8_t Format;
  uint8_t HeaderEncoding;
  bool Exact;
};

class SenderPushesFullFrames : public ::testing::TestWithParam<TFullCase> {};

// Three frames go through the whole path: Feed hands one over, Drained waits until it has left,
// and the peer decodes what came over the connection. After deactivation the decoder's lines are
// compared with the frames kept here.
TEST_P(SenderPushesFullFrames, EveryBlockParsesAndDecodesToTheSourceFrame) {
  const TFullCase c = GetParam();
  TPythonPeer peer("zn_stream_decoder.py", {c.Protocol == znpHTTP ? "http" : "tcp"});
  TZNCamSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  Push(sender, c.Protocol, peer.Port(), c.Encoding);
  sender.CompressionQuality = 90;
  sender.SetActive(true);
  std::vector<std::unique_ptr<TZNXBitmap>> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(std::make_unique<TZNXBitmap>());
    // The square moves by 60 pixels per frame, to x = 20, 80 and 140, so a repeated or swapped
    // frame would not match its source.
    Paint(*frames[i], 320, 240, 20 + 60 * i, 30);
    Feed(sender, *frames[i]);
    ASSERT_TRUE(Drained(sender));
  }
  ASSERT_TRUE(PumpUntil([&] { return notices.Connected.load() == 1; }, 10000));
  // Idle: keep-alives once a second.
  PumpFor(2600);
  sender.SetActive(false);
  // Read without any wait: SetActive(false) must have ended the send threads before it returns.
  EXPECT_EQ(sender.GetSendThreadCount(), 0);
  const auto lines = Output(peer.Process());
  const auto video = VideoLines(lines);
  ASSERT_EQ(video.size(), 3u);
  int64_t lastTime = -1;
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(JsonField(video[i], "encoding"), std::to_string(c.HeaderEncoding));
    EXPECT_EQ(FormatOfKind(JsonField(video[i], "kind")), c.Format);
    EXPECT_EQ(JsonField(video[i], "from"), "0403020106050807090a0b0c0d0e0f10");
    const int64_t t = std::stoll(JsonField(video[i], "time"));
    // Time stamps may repeat but must not run backwards. Starting from -1 lets the first one be 0.
    EXPECT_GE(t, lastTime);
    lastTime = t;
    TZNXBitmap got;
    ASSERT_TRUE(DecodeImage(c.Format, FromHex(JsonField(video[i], "image")), got));
    // The wavelet picture can be larger than the source, and PSNR returns 0 for unequal sizes, so
    // the pixel comparison is skipped for this format and only the width is checked.
    if (c.Format == 2) {
      EXPECT_GE(got.GetWidth(), 320);  // the coder's extra column and row
      continue;
    }
    if (c.Exact)
      EXPECT_TRUE(SamePixels(got, *frames[i])) << i;
    else
      EXPECT_GT(PSNR(got, *frames[i]), 35.0) << i;
  }
  // The decoder's last line carries the count. An idle time of 2.6 s at one keep-alive a second
  // should give two or three; the range 1 to 4 leaves room for slow machines and for timing at
  // both ends.
  const int keepalives = std::stoi(JsonField(lines.back(), "keepalives"));
  EXPECT_GE(keepalives, 1);
  EXPECT_LE(keepalives, 4);
  // The notice may still be under way when SetActive returns, so the events are pumped for a
  // while. The result is not asserted because the exact count is checked just below.
  PumpUntil([&] { return notices.Disconnect.load() == 1; }, 2000);
  EXPECT_EQ(notices.Connecting.load(), 1);
  EXPECT_EQ(notices.Disconnect.load(), 1);
  EXPECT_EQ(notices.ConnectError.load(), 0);
}

// The lambda supplies the suffix of each test's name. GoogleTest needs these names to be unique
// and made of letters, digits and underscores, so a new case needs a Name of that kind.
INSTANTIATE_TEST_SUITE_P(
    Encodings, SenderPushesFullFrames,
    ::testing::Values(TFullCase{"TcpJpeg", znpTCP, znetJPEG, 1, 0, false}, TFullCase{"HttpBmp", znpHTTP, znetBMP, 3, 4, true},
                      TFullCase{"TcpPng", znpTCP, znetPNG, 4, 6, true}, TFullCase{"TcpHwl", znpTCP, znetHWL, 2, 2, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The peer cannot see an end of stream over UDP, so the test sends the frames, gives the datagrams
// time to arrive and then tells the decoder to stop.
TEST(Sender, UdpPushSendsEachSmallFrameInOneDatagramAndNeverConnects) {
  TPythonPeer peer("zn_stream_decoder.py", {"udp"});
  TZNCamSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  Push(sender, znpUDP, peer.Port(), znetPNG);
  // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
  // header. The frame is 64 by 48 pixels, 12288 bytes even when raw, so its PNG fits in one
  // datagram.
  sender.SetBufferSize(65507);
  sender.SetActive(true);
  TZNXBitmap frame;
  Paint(frame, 64, 48, 5, 5, 10);
  for (int i = 0; i < 2; ++i) {
    Feed(sender, frame);
    ASSERT_TRUE(Drained(sender));
  }
  PumpFor(300);
  sender.SetActive(false);
  {
    // The decoder stops on "QUIT".
    TZNSocket s = UdpSocket();
    winsock::sockaddr_in a = Loopback(peer.Port());
    ZNXSendTo(s, "QUIT", 4, 0, a, sizeof a);
    ZNXRemoveSocket(s);
  }
  const auto video = VideoLines(Output(peer.Process()));
  ASSERT_EQ(video.size(), 2u);
  TZNXBitmap got;
  ASSERT_TRUE(DecodeImage(4, FromHex(JsonField(video[0], "image")), got));
  EXPECT_TRUE(SamePixels(got, frame));
  // Gives a late notice the chance to be delivered before the zero is checked. UDP has no
  // handshake, so Connecting is told once when sending starts and Connected not at all.
  PumpFor(100);
  EXPECT_EQ(notices.Connected.load(), 0);
  EXPECT_EQ(notices.Connecting.load(), 1);
}

// ---- Pull mode --------------------------------------------------------------------------------

struct TPullCase {
  const char* Name;
  bool Http;      // a request head before the first request
  bool OneByte;   // through socat forwarding one byte per write, both ways
};

class SenderServesPullClients : public ::testing::TestWithParam<TPullCase> {};

// Here the roles turn round: the sender listens, and the client connects and asks for frames. A
// second thread keeps feeding frames meanwhile, so each request finds something recent, and the
// images that the client got are looked up among the frames recorded by the sender.
TEST_P(SenderServesPullClients, ThePythonClientPullsWholeSessions) {
  const TPullCase c = GetParam();
  TRecordingSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  sender.SetGUIDFrom(kFrom);
  sender.SetEncoding(znetBMP);
  sender.SetTCPConnectionType(zntcpReceiverToSender);
  sender.SenderBindAddress = LoopbackAddress();
  sender.SetActive(true);
  ASSERT_TRUE(sender.GetActive());
  uint16_t port = sender.GetListenPort();
  ASSERT_NE(port, 0);
  std::unique_ptr<TProcess> relay;
  if (c.OneByte) {
    const std::string socat = inet_test::FindProgram("socat");
    if (socat.empty()) GTEST_FAIL() << "socat is not installed (scripts/deps installs it)";
    // Keeps the sender's own port for socat to forward to. StartListening then puts the relay's
    // port into the variable port, so the client below connects to the relay without knowing about
    // it.
    const uint16_t target = port;
    relay = inet_test::StartListening(
        [&](uint16_t Port) {
          return std::make_unique<TProcess>(std::vector<std::string>{
              socat, "-b", "1", "TCP-LISTEN:" + std::to_string(Port) + ",bind=127.0.0.1,reuseaddr",
              "TCP:127.0.0.1:" + std::to_string(target)});
        },
        port);
    ASSERT_TRUE(relay);
  }
  TPythonPeer client("zn_stream_decoder.py", {"pull", std::to_string(port), "3", c.Http ? "http" : ""});
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    TZNXBitmap f;
    for (int i = 0; !stop.load(); ++i) {
      // The square starts at (i * 7) % 50, which visits 50 different places before it repeats,
      // about 1.5 s at 30 ms a frame. Its right edge is at most 49 + 12 = 61, well inside the 96
      // pixels.
      Paint(f, 96, 64, (i * 7) % 50, 10, 12);
      Feed(sender, f);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  const auto lines = Output(client.Process());
  stop = true;
  // The thread must be joined before the next ASSERT: a failed one returns from the test, and
  // destroying a std::thread that is still joinable ends the whole program.
  feeder.join();
  const auto video = VideoLines(lines);
  ASSERT_EQ(video.size(), 3u);
  for (const auto& v : video) {
    // Session keys count activations from 1, and this sender was activated once.
    EXPECT_EQ(JsonField(v, "session_key"), "1");
    TZNXBitmap got;
    ASSERT_TRUE(DecodeImage(3, FromHex(JsonField(v, "image")), got));
    // Frames are fed faster than they need to be asked for and some go unsent, so which three
    // arrive is not fixed. Each image must equal some recorded frame exactly, which BMP as a
    // lossless format allows.
    bool found = false;
    std::lock_guard<std::mutex> lock(sender.FramesLock);
    for (auto& f : sender.Frames) found = found || SamePixels(got, *f);
    EXPECT_TRUE(found);
  }
  ASSERT_TRUE(PumpUntil([&] { return notices.Connected.load() == 1 && notices.Disconnect.load() == 1; }, 10000));
  EXPECT_TRUE(notices.LastConnectedTypes.Contains(znmtVideo));
  sender.SetActive(false);
}

INSTANTIATE_TEST_SUITE_P(Roads, SenderServesPullClients,
                         ::testing::Values(TPullCase{"Plain", false, false}, TPullCase{"BehindHttpHead", true, false},
                                           TPullCase{"ThroughOneByteWrites", true, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A raw pull connection: 25-byte requests, replies read as they come.
struct TPullConn {
  // Speaks the pull protocol by hand, so a test can send odd requests and count the exact bytes of
  // a reply. The object owns its socket: the constructor connects and the destructor closes, which
  // means that leaving the scope also ends the connection at the sender.
  int32_t Sock;
  explicit TPullConn(uint16_t Port) : Sock(ConnectTo(Port)) {}
  ~TPullConn() { ZNXRemoveSocket(Sock); }
  void Request(const char* Word, uint32_t Key = 7) {
    // The 25 bytes are a five-letter word, a 16-byte identifier filled with 0x40 to 0x4F and a
    // four-byte key, low byte first, so key 7 goes out as 07 00 00 00. The word is copied without
    // looking for its end and must have at least five characters.
    uint8_t r[25] = {};
    std::memcpy(r, Word, 5);
    for (int i = 0; i < 16; ++i) r[5 + i] = static_cast<uint8_t>(0x40 + i);
    for (int i = 0; i < 4; ++i) r[21 + i] = static_cast<uint8_t>(Key >> (8 * i));
    ZNXSend(Sock, r, 25, 0);
  }
  // Bytes that arrive within Ms.
  std::vector<uint8_t> Read(size_t Want, int Ms = 5000) {
    // Stops at Want bytes, at the time-out or when the peer closes, whichever comes first, and
    // returns what it has. It never takes more than Want, so the rest of a reply stays in the
    // socket for the next call. An empty result does not tell silence from a closed connection.
    std::vector<uint8_t> out;
    SetRecvTimeout(Sock, Ms);
    uint8_t buf[65536];
    while (out.size() < Want) {
      const int32_t n = ZNXRecv(Sock, buf, static_cast<int32_t>(std::min(sizeof buf, Want - out.size())), 0);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
};

// Walks one connection through its states: no frame pending, two frames offered, the second one
// gone, an unknown word and the closing request. The steps build on each other, so their order
// matters.
TEST(Sender, PullConnectionKeepsTheFirstPendingFrameAndAnswersEachRequestOnce) {
  TZNCamSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  sender.SetEncoding(znetPNG);
  sender.SetTCPConnectionType(zntcpReceiverToSender);
  sender.SenderBindAddress = LoopbackAddress();
  sender.SetActive(true);
  const uint16_t port = sender.GetListenPort();
  TPullConn c(port);
  c.Request("CLRVD");
  std::vector<uint8_t> r = c.Read(16);
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "hmSN");
  // Nothing pending: exactly 16 bytes, the sender's key and DataLen 0.
  c.Request("VDGET");
  // Asks for one byte more than expected. The call then waits out its second, and a size of 16
  // shows that nothing followed the reply.
  r = c.Read(17, 1000);
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "hmSN");
  // The low byte of the sender's session key, 1 after the first activation. It is not the key 7
  // that the client put in its request.
  EXPECT_EQ(r[4], 1);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 8, r.end()), std::vector<uint8_t>(8, 0));
  ASSERT_TRUE(PumpUntil([&] { return notices.Connected.load() == 1; }));
  // Two frames before the next request: the first is the one sent.
  TZNXBitmap a, b;
  Paint(a, 40, 30, 1, 1, 5);
  Paint(b, 40, 30, 20, 20, 5);
  // Both frames arrive with no request in between, so the sender has to choose. The squares sit in
  // different corners to make clear which frame comes out.
  Feed(sender, a);
  Feed(sender, b);
  c.Request("VDGET");
  r = c.Read(16);
  ASSERT_EQ(std::string(r.begin(), r.begin() + 4), "hmSB");
  int64_t dataLen = 0;
  // Builds the 64-bit length from bytes 15 down to 8, the low byte being stored first: 2C 01
  // followed by six zeros gives 0x012C = 300.
  for (int i = 7; i >= 0; --i) dataLen = dataLen << 8 | r[8 + static_cast<size_t>(i)];
  // After the 16-byte start mark come dataLen bytes and then an end mark of 16 bytes. The dataLen
  // bytes hold a 60-byte head that begins with "hmHT", the stream header and the payload.
  std::vector<uint8_t> body = c.Read(static_cast<size_t>(dataLen) + 16);
  ASSERT_EQ(body.size(), static_cast<size_t>(dataLen) + 16);
  EXPECT_EQ(std::string(body.begin(), body.begin() + 4), "hmHT");
  EXPECT_EQ(std::string(body.end() - 16, body.end() - 12), "hmSE");
  THeader h;
  // 76 is the 60-byte head in front plus the 16-byte end mark behind, so the parser sees the
  // stream header and payload and nothing else.
  ASSERT_TRUE(ReadHeader(body.data() + 60, body.size() - 76, h));
  const uint8_t* payload = body.data() + 60 + h.Length;
  ASSERT_EQ(static_cast<int64_t>(h.Size), dataLen - 60 - h.Length);
  // The image's length sits at byte 3 of the payload, low byte first, and the image itself starts
  // at byte 23. The top byte is widened to unsigned before the shift so that a value of 0x80 or
  // more does not overflow a signed int.
  const uint32_t n = payload[3] | payload[4] << 8 | payload[5] << 16 | static_cast<uint32_t>(payload[6]) << 24;
  TZNXBitmap got;
  ASSERT_TRUE(DecodeImage(4, std::vector<uint8_t>(payload + 23, payload + 23 + n), got));
  EXPECT_TRUE(SamePixels(got, a));
  c.Request("VDGET");
  r = c.Read(17, 1000);
  EXPECT_EQ(r.size(), 16u) << "the second frame was dropped";
  // An unknown word gets no answer and keeps the connection.
  c.Request("XXGET");
  // Silence alone could also mean a closed connection, so the request that follows has to be
  // answered before the connection counts as kept.
  EXPECT_TRUE(c.Read(1, 500).empty());
  c.Request("VDGET");
  EXPECT_EQ(c.Read(16).size(), 16u);
  // A request of zero bytes ends the connection.
  uint8_t zero[25] = {};
  ZNXSend(c.Sock, zero, 25, 0);
  // The read comes back empty once the sender closes; the Disconnect notice waited for next rules
  // out that it was merely slow.
  EXPECT_TRUE(c.Read(1, 5000).empty());
  ASSERT_TRUE(PumpUntil([&] { return notices.Disconnect.load() == 1; }));
  sender.SetActive(false);
}

// One client sends a word that gets no reply and the other a known one, so the stop has to reach
// both kinds of connection.
TEST(Sender, StoppingTheListenerEndsEveryConnectionWithOneDisconnectEach) {
  TZNCamSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  sender.SetTCPConnectionType(zntcpReceiverToSender);
  sender.SenderBindAddress = LoopbackAddress();
  sender.SetActive(true);
  TPullConn a(sender.GetListenPort()), b(sender.GetListenPort());
  // The first request may be an unknown word: connected with no data type.
  a.Request("HELLO");
  b.Request("CLRVD");
  ASSERT_EQ(b.Read(16).size(), 16u);
  ASSERT_TRUE(PumpUntil([&] { return notices.Connected.load() == 2; }));
  sender.SetActive(false);
  ASSERT_TRUE(PumpUntil([&] { return notices.Disconnect.load() == 2; }));
  EXPECT_TRUE(a.Read(1, 2000).empty());
  // Two notices are already in. This extra time lets a doubled one turn up before the exact count
  // is checked.
  PumpFor(100);
  EXPECT_EQ(notices.Disconnect.load(), 2);
}

// ---- The change path --------------------------------------------------------------------------

// The video blocks of a TCP stream read to its end.
struct TVideoBlock {
  // The encoding byte from the stream header, kept apart from the payload because the payload does
  // not repeat it in this form.
  uint8_t Encoding;
  std::vector<uint8_t> Payload;
};

// Cuts the received bytes into blocks by the lengths in each header. A block that does not parse
// or would reach past the end fails the test with its offset and stops the loop, since the start
// of the next block could no longer be found.
std::vector<TVideoBlock> ReadVideoBlocks(const std::vector<uint8_t>& Wire) {
  std::vector<TVideoBlock> out;
  size_t p = 0;
  while (p < Wire.size()) {
    // Keep-alives are the eight bytes "CON_NULL" with no header, and they can stand between
    // blocks. They must be skipped before the header is parsed.
    if (Wire.size() - p >= 8 && std::memcmp(Wire.data() + p, "CON_NULL", 8) == 0) {
      p += 8;
      continue;
    }
    THeader h;
    if (!ReadHeader(Wire.data() + p, Wire.size() - p, h) || p + h.Length + h.Size > Wire.size()) {
      ADD_FAILURE() << "stream broken at " << p;
      break;
    }
    TVideoBlock b;
    // The encoding is the last byte of the header. The header's length varies, so the byte is
    // found from its end.
    b.Encoding = Wire[p + static_cast<size_t>(h.Length) - 1];
    b.Payload.assign(Wire.begin() + static_cast<std::ptrdiff_t>(p + h.Length),
                     Wire.begin() + static_cast<std::ptrdiff_t>(p + h.Length + h.Size));
    out.push_back(std::move(b));
    p += static_cast<size_t>(h.Length) + h.Size;
  }
  return out;
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Low byte first whatever the host's order. The top byte is cast before the shift, because 0xFF <<
// 24 does not fit in a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// One changed rectangle of the picture. Format uses DecodeImage's numbers. Mode 0 means the pixels
// replace those in the picture; other values mean they are differences to be added to it.
struct TRegion {
  int32_t X, Y, W, H;
  uint8_t Format;
  uint16_t Mode;
};

// Applies a change block to Picture as a receiver does; the regions and the frame number.
bool ApplyChangeBlock(const std::vector<uint8_t>& B, TZNXBitmap& Picture, std::vector<TRegion>& Regions,
                      uint8_t& FrameNo) {
  // The smallest block is a 33-byte head and the four bytes "DMIE" that close the list, 37 in all.
  // Shorter input is refused before any fixed offset is read.
  if (B.size() < 37 || std::memcmp(B.data(), "DMIB", 4) != 0) return false;
  std::vector<uint8_t> z = B;
  // The checksum is taken over the block with bytes 4 to 11 set to zero, which covers both the
  // checksum itself and the length behind it. The work is done on a copy, as the original values
  // are compared next.
  std::memset(z.data() + 4, 0, 8);
  EXPECT_EQ(U32(B.data() + 4), Crc32(reinterpret_cast<const char*>(z.data()), static_cast<uint32_t>(z.size())));
  EXPECT_EQ(U32(B.data() + 8), B.size());
  const int32_t w = U16(B.data() + 12), h = U16(B.data() + 14);
  FrameNo = B[32];
  // Resized only when the size differs. Otherwise the picture keeps what the blocks before it
  // painted, and a change block is meaningful only on top of that.
  if (Picture.GetWidth() != w || Picture.GetHeight() != h) Picture.SetSize(w, h);
  size_t p = 33;
  Regions.clear();
  // The list ends at the four bytes "DMIE". A region begins with X and Y, and read as coordinates
  // those letters would be 19780 and 17737, far outside the pictures used here, so the two cannot
  // be confused.
  while (p + 4 <= B.size() && std::memcmp(B.data() + p, "DMIE", 4) != 0) {
    // A region's head takes 15 bytes: X, Y, W and H at two bytes each, the format in one, the mode
    // in two and the image's length in four. The image follows directly, so the next region starts
    // 15 + m bytes on.
    TRegion r{U16(&B[p]), U16(&B[p + 2]), U16(&B[p + 4]), U16(&B[p + 6]), B[p + 8], U16(&B[p + 9])};
    const uint32_t m = U32(&B[p + 11]);
    EXPECT_LE(r.X + r.W, w);
    EXPECT_LE(r.Y + r.H, h);
    EXPECT_GE(r.W, 2);
    EXPECT_GE(r.H, 2);
    TZNXBitmap img;
    EXPECT_TRUE(DecodeImage(r.Format, std::vector<uint8_t>(&B[p + 15], &B[p + 15] + m), img));
    // Painting stops at the smaller of the region and the decoded image, because a coder may
    // return a picture with an extra column or row.
    for (int32_t y = 0; y < std::min(r.H, img.GetHeight()); ++y)
      for (int32_t x = 0; x < std::min(r.W, img.GetWidth()); ++x) {
        uint8_t* d = reinterpret_cast<uint8_t*>(&Picture.ScanLine(r.Y + y)[r.X + x]);
        const uint8_t* s = reinterpret_cast<const uint8_t*>(&img.ScanLine(y)[x]);
        // A difference is halved and centred to fit a byte, and 2 * s - 255 undoes that. With d =
        // 100, s = 150 gives 100 + 300 - 255 = 145 and s = 128 gives 101. The added value is
        // always odd, so even an unchanged byte moves by at least 1; results from this mode can
        // only be compared by PSNR.
        for (int c = 0; c < 3; ++c) d[c] = r.Mode ? static_cast<uint8_t>(std::clamp(d[c] + 2 * s[c] - 255, 0, 255)) : s[c];
      }
    Regions.push_back(r);
    p += 15 + m;
  }
  // True only if the closing mark was found and is the last thing in the block. Running out of
  // bytes without the mark, or bytes after it, both give false.
  return p + 4 == B.size();
}

// A DifferenceInterval of 0 keeps to regions that replace pixels; a larger one lets regions carry
// differences. Exact may be set only when the coder is lossless and no differences are used.
struct TChangeCase {
  const char* Name;
  TZNEncodingType Encoding;
  uint16_t DifferenceInterval;
  bool Exact;
};

class SenderChangePath : public ::testing::TestWithParam<TChangeCase> {};

// Plays the receiver: one picture is carried through all the blocks, each block paints its regions
// on it, and at the end it must look like the last frame fed. An error in any earlier block that
// is not painted over shows up there or in the checks on the regions.
TEST_P(SenderChangePath, RegionsStayInsideAndTheReceiversPictureFollowsTheFrames) {
  const TChangeCase c = GetParam();
  TListener l;
  TZNCamSender sender(nullptr);
  Push(sender, znpTCP, l.Port, c.Encoding);
  sender.FrameDifferenceInterval = c.DifferenceInterval;
  sender.FullFrameInterval = 6;
  sender.SetActive(true);
  // Frame table: the first, one square moving, two squares, nothing changed, the size changed.
  struct TStep {
    int32_t W, H, X1, Y1, X2, Y2;
  };
  // X2 = -1 leaves out the second square. It appears in the third step at (150, 100), stays for
  // two more and then moves to (10, 100). The last step shrinks the picture to 160 by 120, where
  // old regions would no longer fit.
  const TStep steps[] = {{200, 150, 10, 10, -1, 0}, {200, 150, 40, 12, -1, 0},  {200, 150, 40, 12, 150, 100},
                         {200, 150, 40, 12, 150, 100}, {200, 150, 70, 60, 150, 100}, {200, 150, 100, 60, 10, 100},
                         {200, 150, 130, 60, 10, 100}, {200, 150, 150, 90, 10, 100}, {160, 120, 10, 10, -1, 0}};
  std::vector<std::unique_ptr<TZNXBitmap>> frames;
  for (const TStep& s : steps) {
    frames.push_back(std::make_unique<TZNXBitmap>());
    TZNXBitmap& f = *frames.back();
    Paint(f, s.W, s.H, s.X1, s.Y1, 30);
    if (s.X2 >= 0)
      for (int32_t y = s.Y2; y < std::min(s.Y2 + 20, s.H); ++y)
        for (int32_t x = s.X2; x < std::min(s.X2 + 20, s.W); ++x) f.ScanLine(y)[x] = 0xFFF02020u;
    Feed(sender, f);
    ASSERT_TRUE(Drained(sender));
  }
  // Accepting this late is fine: the system completes the handshake for the listener, and the
  // blocks wait in the socket buffers. Nobody reads during the loop above, so the frames must stay
  // small enough for those buffers or Drained would time out.
  int32_t peer = l.Accept();
  PumpFor(200);
  sender.SetActive(false);
  // Deactivation comes first because ReadAll reads until the sender's end of the connection
  // closes.
  const auto blocks = ReadVideoBlocks(ReadAll(peer, 5000));
  ZNXRemoveSocket(peer);
  // The unchanged frame sends at most the rectangles the detector remembers from the frame before.
  ASSERT_GE(blocks.size(), frames.size() - 1);
  // Nine frames give eight or nine blocks, depending on whether the unchanged one sends anything.
  // The checks below therefore use indexes from the front only up to 2 and reach the last block
  // through back().
  ASSERT_LE(blocks.size(), frames.size());
  TZNXBitmap picture;
  std::vector<uint8_t> frameNos;
  std::vector<std::vector<TRegion>> regions;
  for (const auto& b : blocks) {
    EXPECT_EQ(b.Encoding, static_cast<uint8_t>(c.Encoding));
    std::vector<TRegion> r;
    uint8_t no = 0;
    ASSERT_TRUE(ApplyChangeBlock(b.Payload, picture, r, no));
    frameNos.push_back(no);
    regions.push_back(r);
  }
  // Block 0 is the first full frame (number 1), block 1 a change list on it; block 2 has two
  // regions. The last block follows the size change: a full frame again.
  EXPECT_EQ(frameNos[0], 1);
  EXPECT_EQ(regions[0].size(), 1u);
  EXPECT_EQ(regions[0][0].W, 200);
  // A change list carries the number of the full frame it builds on, so block 1 still says 1. The
  // number rises only with a new full frame, which is why the last one must be greater.
  EXPECT_EQ(frameNos[1], 1);
  EXPECT_GE(regions[2].size(), 2u);
  EXPECT_EQ(regions.back().size(), 1u);
  EXPECT_EQ(regions.back()[0].W, 160);
  EXPECT_GT(frameNos.back(), frameNos[1]);
  if (c.DifferenceInterval > 0) {
    // Difference modes count up after the full frame.
    EXPECT_EQ(regions[1][0].Mode, 1);
    EXPECT_EQ(regions[2][0].Mode, 2);
  } else {
    // The first and last blocks are left out, being full frames that are checked on their own
    // above.
    for (size_t i = 1; i + 1 < regions.size(); ++i)
      for (const auto& r : regions[i]) EXPECT_EQ(r.Mode, 0);
  }
  if (c.Exact)
    EXPECT_TRUE(SamePixels(picture, *frames.back()));
  else
    EXPECT_GT(PSNR(picture, *frames.back()), 35.0);
}

// JPEG loses detail, the mixed case may pick JPEG for a region, and differences are rounded; these
// three cases are held to a PSNR limit and not to equality.
INSTANTIATE_TEST_SUITE_P(Encodings, SenderChangePath,
                         ::testing::Values(TChangeCase{"Bmp", znetBMPChange, 0, true},
                                           TChangeCase{"Png", znetPNGChange, 0, true},
                                           TChangeCase{"Jpeg", znetJPEGChange, 0, false},
                                           TChangeCase{"Mixed", znetMixFormatChange, 0, false},
                                           TChangeCase{"BmpDifferences", znetBMPChange, 5, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Peers that misbehave ---------------------------------------------------------------------

TEST(Sender, AReceiverThatStopsReadingCapsTheQueueAndDeactivationReturns) {
  TListener l;
  TZNCamSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  Push(sender, znpTCP, l.Port, znetBMP);
  // Room for four chunks of 16 KiB. The loop below offers 600 of them, over 9 MiB, so the limit is
  // certain to be reached once the peer's socket buffers are full.
  sender.GetBufferOptions()->SetUserDataBufferSize(64 * 1024);
  sender.SetActive(true);
  // Type 4 is user data, and the true makes the thread if there is none. It does not run until
  // StartThread, so the first block is queued before any connection exists.
  TZNSendStreamThread* t = sender.GetSendStreamThreadByIndex(4, 0, true);
  ASSERT_NE(t, nullptr);
  const std::vector<uint8_t> chunk = Pattern(16 * 1024);
  vcl::TGUID from = StringToGUIDA(kFrom);
  TZNInfo info;
  vcl::TMemoryStream block;
  block.WriteBuffer(chunk.data(), static_cast<int64_t>(chunk.size()));
  block.SetPosition(0);
  ASSERT_EQ(t->CopyStream(block, from, vcl::TGUID{}, vcl::TGUID{}, info), 0);
  StartThread(t);
  int32_t peer = l.Accept();  // accepted, never read
  uint64_t most = 0;
  for (int i = 0; i < 600; ++i) {
    block.SetPosition(0);
    // The result is ignored on purpose: with the queue full the sender clears it and reports that,
    // and only the greatest size reached matters.
    t->CopyStream(block, from, vcl::TGUID{}, vcl::TGUID{}, info);
    most = std::max(most, t->GetQueuedBytes());
  }
  EXPECT_LE(most, 64u * 1024);
  ASSERT_TRUE(PumpUntil([&] { return notices.Cleared.load() > 0; }));
  const auto start = std::chrono::steady_clock::now();
  sender.SetActive(false);
  // The thread may sit in a send that cannot finish, as nobody reads. Deactivation has to break
  // that off and not wait for the peer, hence a limit on the time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(sender.GetSendThreadCount(), 0);
  ZNXRemoveSocket(peer);
}

TEST(Sender, ABlackHoledConnectEndsWithinItsTimeOut) {
  // A listener whose backlog is full and that never accepts drops further handshakes.
  TZNSocket hole = TcpSocket();
  winsock::sockaddr_in a = Loopback(0);
  ZNXBind(hole, a, sizeof a);
  ZNXListen(hole, 0);
  const uint16_t port = BoundPort(hole);
  std::vector<int32_t> fill;
  // These connections take up the places in the backlog. The sockets do not block, so each attempt
  // returns at once although its handshake may never finish; they stay open until the end because
  // closing one would free its place.
  for (int i = 0; i < 3; ++i) {
    int32_t s = TcpSocket();
    int32_t mode = 0;
    ZNXSetNotBlockSocket(s, mode);
    winsock::sockaddr_in to = Loopback(port);
    ZNXConnect(s, to, sizeof to);
    fill.push_back(s);
  }
  TZNCamSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  Push(sender, znpTCP, port, znetBMP);
  sender.GetConnectionProperties()->UseBlockingSocketsForConnect = true;
  sender.GetConnectionProperties()->ConnectTimeout = 1000;
  sender.SetActive(true);
  TZNXBitmap f;
  Paint(f, 32, 32);
  Feed(sender, f);
  // Deactivating before the thread has begun to connect would test nothing, so the test waits for
  // the Connecting notice first.
  ASSERT_TRUE(PumpUntil([&] { return notices.Connecting.load() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  sender.SetActive(false);
  // The connect may use its full 1000 ms before it gives up; the other 1500 ms are slack. Without
  // the time-out the wait would last as long as the system keeps repeating the handshake.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(sender.GetSendThreadCount(), 0);
  PumpUntil([&] { return notices.ConnectError.load() == 1; }, 2000);
  EXPECT_EQ(notices.Connected.load(), 0);
  for (int32_t& s : fill) ZNXRemoveSocket(s);
  ZNXRemoveSocket(hole);
}

TEST(Sender, APeerThatResetsEndsTheThreadWithAnErrorAndTheNextFrameConnectsAnew) {
  TListener l;
  TZNCamSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  Push(sender, znpTCP, l.Port, znetBMP);
  sender.SetActive(true);
  TZNXBitmap f;
  Paint(f, 320, 240);
  Feed(sender, f);
  int32_t peer = l.Accept();
  ASSERT_TRUE(PumpUntil([&] { return notices.Connected.load() == 1; }));
  ResetOnClose(peer);
  ZNXRemoveSocket(peer);
  // Frames go on until the thread finds the reset (keep-alive or frame), ends and says so.
  ASSERT_TRUE(PumpUntil(
      [&] {
        // The wait condition feeds a frame each time it is polled. A sender learns of a reset only
        // when it uses the socket, so without new data the error might not be noticed.
        Feed(sender, f);
        return notices.ConnectError.load() >= 1 && notices.Disconnect.load() >= 1;
      },
      10000));
  // A second Connecting notice means that a later frame started a fresh connection. The same
  // listener accepts it, so nothing had to be set up again.
  ASSERT_TRUE(PumpUntil([&] {
    Feed(sender, f);
    return notices.Connecting.load() >= 2;
  }));
  int32_t again = l.Accept();
  EXPECT_GE(again, 0);
  sender.SetActive(false);
  ZNXRemoveSocket(again);
}

// ---- The push queue ---------------------------------------------------------------------------

TEST(Sender, BlocksForOneDestinationShareAQueueEntryAndGoOutAsOneBlock) {
  TPythonPeer peer("zn_stream_decoder.py", {"tcp"});
  TZNCamSender sender(nullptr);
  Push(sender, znpTCP, peer.Port(), znetJPEG);
  sender.SetActive(true);
  TZNSendStreamThread* t = sender.GetSendStreamThreadByIndex(4, 0, true);
  ASSERT_NE(t, nullptr);
  const vcl::TGUID from = StringToGUIDA(kFrom), userA = StringToGUIDA(kTo), userB{7, 7, 7, {7}};
  const std::vector<uint8_t> a = Pattern(3000, 1), b = Pattern(2000, 2), c = Pattern(1000, 3);
  TZNInfo info;
  // The stream is local to the loop and gone before the thread starts, so CopyStream has to take
  // its own copy of the bytes, as its name says.
  for (const auto& [bytes, to] : {std::pair{&a, userA}, std::pair{&b, userA}, std::pair{&c, userB}}) {
    vcl::TMemoryStream block;
    block.WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
    block.SetPosition(0);
    ASSERT_EQ(t->CopyStream(block, from, to, vcl::TGUID{}, info), 0);
  }
  EXPECT_EQ(t->GetQueuedBytes(), 6000u);
  // Started only now, when the three blocks, 6000 bytes together, are in the queue. Had the thread
  // been running, the first block could have left alone before the second arrived.
  StartThread(t);
  ASSERT_TRUE(PumpUntil([&] { return t->GetQueuedBytes() == 0; }));
  // An empty queue only shows that the thread has taken the last block; this leaves it time to
  // send it before the sender is stopped.
  PumpFor(200);
  sender.SetActive(false);
  std::vector<std::string> blocks;
  for (const auto& l : Output(peer.Process()))
    if (JsonField(l, "type") == "4") blocks.push_back(l);
  ASSERT_EQ(blocks.size(), 2u);
  std::vector<uint8_t> ab = a;
  // The joined payload is the two blocks end to end in the order given, 3000 + 2000 bytes, with
  // nothing between them.
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(FromHex(JsonField(blocks[0], "payload")), ab);
  EXPECT_EQ(FromHex(JsonField(blocks[1], "payload")), c);
  EXPECT_NE(JsonField(blocks[0], "to"), JsonField(blocks[1], "to"));
}

// ---- Files ------------------------------------------------------------------------------------

TEST(Sender, AFileThreadSendsAWholeFileInOneCallAndTellsItsStartAndEnd) {
  const std::string dir = testing::TempDir();
  const std::string path = dir + "/sender_file.bin";
  const std::vector<uint8_t> content = Pattern(100000, 3);
  {
    vcl::TFileStream f(path, vcl::fmCreate);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  }
  struct TCase {
    // The start offset decides about the notices: OnSendingFile is expected only for a file sent
    // from byte 0, OnSentFile in both cases.
    int64_t Start;
    bool WantSending;
  };
  for (const TCase& c : {TCase{0, true}, TCase{40000, false}}) {
    SCOPED_TRACE(c.Start);
    TPythonPeer peer("zn_stream_decoder.py", {"tcp"});
    TZNCamSender sender(nullptr);
    Push(sender, znpTCP, peer.Port(), znetJPEG);
    sender.SetBufferSize(16384);
    std::atomic<int> sending{0}, sent{0};
    std::atomic<int64_t> sentSize{0};
    sender.OnSendingFile = [&](vcl::TObject*, TZNSessionKey, const std::string&, int64_t, TZNSocket, const vcl::TGUID&,
                               const vcl::TGUID&, const vcl::TGUID&) { ++sending; };
    sender.OnSentFile = [&](vcl::TObject*, TZNSessionKey, const std::string& Name, int64_t Size, TZNSocket,
                            const vcl::TGUID&, const vcl::TGUID&, const vcl::TGUID&) {
      EXPECT_EQ(Name, path);
      sentSize = Size;
      ++sent;
    };
    sender.SetActive(true);
    TZNSendStreamThread* t = sender.GetSendStreamThreadByIndex(16, 0, true);
    ASSERT_NE(t, nullptr);
    auto file = std::make_unique<TZNUFileStream>(path, vcl::fmOpenRead | vcl::fmShareDenyNone);
    // The thread starts at the stream's position, so it has to be set before the stream is moved
    // into SetFile. After that call the thread owns the file and the local pointer is empty.
    file->SetPosition(c.Start);
    TZNInfo info;
    ASSERT_EQ(t->SetFile(std::move(file), path, StringToGUIDA(kFrom), vcl::TGUID{}, vcl::TGUID{}, info), 0);
    StartThread(t);
    ASSERT_TRUE(PumpUntil([&] { return sent.load() == 1; }, 10000));
    sender.SetActive(false);
    EXPECT_EQ(sending.load(), c.WantSending ? 1 : 0);
    // The notice reports the size of the whole file even when sending began at 40000. The number
    // of bytes sent, 60000 in that case, is in the block's size field checked below.
    EXPECT_EQ(sentSize.load(), static_cast<int64_t>(content.size()));
    std::vector<std::string> blocks;
    for (const auto& l : Output(peer.Process()))
      if (JsonField(l, "type") == "16") blocks.push_back(l);
    ASSERT_EQ(blocks.size(), 1u);
    // Only the file's own name travels; the folder on the sending machine is cut off.
    EXPECT_EQ(JsonField(blocks[0], "name"), "sender_file.bin");
    EXPECT_EQ(JsonField(blocks[0], "offs"), std::to_string(c.Start));
    EXPECT_EQ(JsonField(blocks[0], "total"), std::to_string(content.size()));
    // The bytes from the offset on, counted by the size field.
    EXPECT_EQ(FromHex(JsonField(blocks[0], "payload")),
              std::vector<uint8_t>(content.begin() + c.Start, content.end()));
    EXPECT_EQ(JsonField(blocks[0], "size"), std::to_string(content.size() - c.Start));
  }
}

// ---- Properties -------------------------------------------------------------------------------

TEST(Sender, PropertiesAndTheirRules) {
  TZNCamSender s(nullptr);
  EXPECT_EQ(s.GetProtocol(), znpUDP);
  s.SetBufferSize(100000);
  EXPECT_EQ(s.GetBufferSize(), 65507u);
  s.SetProtocol(znpTCP);
  s.SetBufferSize(100000);
  EXPECT_EQ(s.GetBufferSize(), 100000u);
  // Changing the protocol applies the limit again: the 100000 accepted under TCP falls back to
  // 65507 under UDP.
  s.SetProtocol(znpUDP);
  EXPECT_EQ(s.GetBufferSize(), 65507u);
  // Media types are single bits: 1, 2, 4, 8 and 16. The value 3 is none of them, so SpeedDown
  // refuses it and UpdateSendParam returns null for it further down.
  EXPECT_FALSE(s.SpeedDown(3));
  EXPECT_TRUE(s.SpeedDown(1));
  EXPECT_EQ(s.UpdateSendParam(1)->BufferSize.load(), 16384u);
  EXPECT_EQ(s.UpdateSendParam(1)->Interval.load(), 100u);
  s.RestoreSpeed();
  EXPECT_EQ(s.UpdateSendParam(1)->Interval.load(), 0u);
  EXPECT_EQ(s.UpdateSendParam(3), nullptr);
  // The key is 0 while the sender is inactive and counts activations otherwise: 1 for the first,
  // then 2 for the second, not 1 again.
  EXPECT_EQ(s.GetSessionKey(), 0u);
  s.SetProtocol(znpTCP);
  s.ReceiverHost = "127.0.0.1";
  s.SetActive(true);
  EXPECT_EQ(s.GetSessionKey(), 1u);
  s.SetActive(false);
  EXPECT_EQ(s.GetSessionKey(), 0u);
  s.SetActive(true);
  EXPECT_EQ(s.GetSessionKey(), 2u);
  s.SetActive(false);
  // Addresses: exactly one of To and Group.
  struct TGuidCase {
    std::string ATo, AGroup, PropTo, PropGroup;
    bool WantTo, WantGroup;
  };
  const std::string g1 = "{00000001-0000-0000-0000-000000000000}", g2 = "{00000002-0000-0000-0000-000000000000}";
  // Arguments win over properties, and To wins over Group within each pair. In the second case the
  // argument g2 for the group beats the property g1 for To; in the third, with no arguments, the
  // property To beats the property Group. The last case has no address at all and leaves both
  // null.
  for (const TGuidCase& c : {TGuidCase{g1, g2, "", "", true, false}, TGuidCase{"", g2, g1, "", false, true},
                             TGuidCase{"", "", g1, g2, true, false}, TGuidCase{"", "", "", g2, false, true},
                             TGuidCase{"", "", "", "", false, false}}) {
    s.SetGUIDTo(c.PropTo);
    s.SetGUIDGroup(c.PropGroup);
    vcl::TGUID from, to, group;
    s.GetGuids(c.ATo, c.AGroup, from, to, group);
    EXPECT_EQ(!IsNull(to), c.WantTo);
    EXPECT_EQ(!IsNull(group), c.WantGroup);
  }
  // A pull listener that cannot bind leaves the sender inactive.
  TListener taken;
  s.SetTCPConnectionType(zntcpReceiverToSender);
  s.SenderBindAddress = LoopbackAddress();
  // The listener above still holds this port, so the bind must fail. SetActive reports that only
  // through GetActive, which is why the tests that listen check it or the port after activation.
  s.SetSenderPort(taken.Port);
  s.SetActive(true);
  EXPECT_FALSE(s.GetActive());
}

TEST(Sender, MixedFormatPicksTheSmallestAndOnEncodeVideoReplacesTheImage) {
  TZNCamSender s(nullptr);
  TZNImageInfo info(vcl::TGUID{}, 0);
  TZNXBitmap flat;
  flat.SetSize(64, 64);
  flat.FillData(0x80);
  const uint8_t best = s.BestSize(&flat, &info);
  // A picture of one value compresses well in both coders, and which of them is smaller is left
  // open; raw BMP must not win.
  EXPECT_TRUE(best == 1 || best == 4);
  // Four by four pixels of noise: both coders' headers outweigh the raw pixels.
  TZNXBitmap noise;
  noise.SetSize(4, 4);
  const auto bytes = Pattern(4 * 4 * 4, 9);
  std::memcpy(noise.Bytes(), bytes.data(), bytes.size());
  s.CompressionQuality = 100;
  EXPECT_EQ(s.BestSize(&noise, &info), 3);
  // An encoder hook that empties the image: length 0 on the wire.
  TPythonPeer peer("zn_stream_decoder.py", {"tcp"});
  Push(s, znpTCP, peer.Port(), znetPNG);
  // The hook gets the encoded size by reference and sets it to 0. The block is still sent, with
  // its head and an empty image, so the peer reports one video line and not none.
  s.OnEncodeVideo = [](vcl::TObject*, vcl::TMemoryStream*, int32_t& Size, uint16_t, uint8_t Type) {
    EXPECT_EQ(Type, 4);
    Size = 0;
  };
  s.SetActive(true);
  Feed(s, flat);
  ASSERT_TRUE(Drained(s));
  s.SetActive(false);
  const auto video = VideoLines(Output(peer.Process()));
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(JsonField(video[0], "image"), "");
}

// A smaller resolution shrinks the frame and keeps its proportions. For 1000 by 400 into 320 by
// 240 the factors are 0.32 and 0.6; the smaller one gives 320 by 128. 640 by 480 asked to become
// 1024 by 768 stays as it is, and so does 400 by 100, although it is wider than 320.
TEST(Sender, RescalingNeverEnlarges) {
  struct TCase {
    int32_t W, H;
    TZNVideoResolution Res;
    int32_t WantW, WantH;
  };
  TZNCamera cam(nullptr);
  for (const TCase& c : {TCase{640, 480, zn320_240, 320, 240}, TCase{640, 480, zn1024_768, 640, 480},
                         TCase{1000, 400, zn320_240, 320, 128}, TCase{400, 100, zn320_240, 400, 100}}) {
    TListener l;
    TZNCamSender s(nullptr);
    Push(s, znpTCP, l.Port, znetBMP);
    s.SetVideoSource(&cam);
    s.VideoResolution = c.Res;
    s.SetActive(true);
    TZNXBitmap f;
    Paint(f, c.W, c.H);
    TZNImageWrapper w;
    w.GetBitmap()->Assign(&f);
    // The frame is handed over in the name of the attached camera. The sender rescales the
    // wrapper's own bitmap, so the result can be read from w without looking at the stream.
    s.SenderGetImage(&cam, &w, vcl::TGUID{}, 0);
    EXPECT_EQ(w.GetBitmap()->GetWidth(), c.WantW);
    EXPECT_EQ(w.GetBitmap()->GetHeight(), c.WantH);
    s.SetActive(false);
    // The camera outlives each sender in this loop, so it is detached before the sender goes away.
    s.SetVideoSource(nullptr);
  }
}

// ---- A camera streams through the sender ------------------------------------------------------

TEST(Sender, ACameraPlayingFFmpegsMotionJpegStreamsThroughTheSender) {
  const std::string ffmpeg = inet_test::FindProgram("ffmpeg");
  if (ffmpeg.empty()) GTEST_FAIL() << "ffmpeg is not installed (scripts/deps installs it)";
  uint16_t port = 0;
  auto server = inet_test::StartListening(
      [&](uint16_t Port) {
        // ffmpeg acts as the HTTP server here: "-listen 1" makes it wait for one client, and "-re"
        // plays the generated test picture at its real 15 frames a second and not as fast as it
        // can encode.
        return std::make_unique<TProcess>(std::vector<std::string>{
            ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
            "testsrc=size=320x240:rate=15", "-c:v", "mjpeg", "-q:v", "3", "-f", "mpjpeg", "-listen", "1",
            "http://127.0.0.1:" + std::to_string(Port) + "/v.mjpg"});
      },
      port);
  ASSERT_TRUE(server);
  TPythonPeer peer("zn_stream_decoder.py", {"tcp"});
  TRecordingSender sender(nullptr);
  Push(sender, znpTCP, peer.Port(), znetJPEG);
  TZNCamera cam(nullptr);
  // Makes the camera use its own reader for the stream, so that ffmpeg is only the far end of the
  // test.
  cam.GetFFMpegProperty()->SetUseFFMpeg(false);
  cam.SetURL("http://127.0.0.1:" + std::to_string(port) + "/v.mjpg");
  sender.SetVideoSource(&cam);
  sender.SetActive(true);
  cam.PlayVideoStream();
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> lock(sender.FramesLock);
        return sender.Frames.size() >= 8;
      },
      20000));
  // The camera stops first, then pending frames get time to pass through, and only then does the
  // sender close the connection. The other way round, frames would still arrive at an inactive
  // sender.
  cam.Abort();
  PumpFor(300);
  sender.SetActive(false);
  sender.SetVideoSource(nullptr);
  const auto video = VideoLines(Output(peer.Process()));
  // Fewer than the eight frames recorded, because a frame that comes while another is still going
  // out need not be sent.
  ASSERT_GE(video.size(), 4u);
  std::lock_guard<std::mutex> lock(sender.FramesLock);
  for (const auto& v : video) {
    TZNXBitmap got;
    ASSERT_TRUE(DecodeImage(1, FromHex(JsonField(v, "image")), got));
    // The sender encodes the frame as JPEG again and may skip some, so neither equality nor
    // position can be used. The best match among the recorded frames has to pass the limit.
    double best = 0;
    for (auto& f : sender.Frames) best = std::max(best, PSNRLuma(got, *f));
    EXPECT_GT(best, 35.0);
  }
}

}  // namespace

// ---- Sound, user data, commands and files -----------------------------------------------------

namespace {

// Gives a GUID's bytes in memory order as lower-case hex, the form in which the decoder prints
// addresses. The first three groups come out byte-swapped on a little-endian machine:
// {CAFEBABE-BEEF-... starts with bebafecaefbe.
std::string GuidHex(const std::string& Text) {
  const vcl::TGUID g = StringToGUIDA(Text);
  const auto* p = reinterpret_cast<const uint8_t*>(&g);
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < sizeof g; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// Compares the whole type field, so type 1 does not also pick up 16. The order of arrival is kept.
std::vector<std::string> OfType(const std::vector<std::string>& Lines, int Type) {
  std::vector<std::string> out;
  for (const auto& l : Lines)
    if (JsonField(l, "type") == std::to_string(Type)) out.push_back(l);
  return out;
}

// UDP has no end of connection that the decoder could see. This must come after the sender has
// been deactivated, or the decoder could stop before the last data.
void QuitUdpDecoder(uint16_t Port) {
  TZNSocket s = UdpSocket();
  winsock::sockaddr_in a = Loopback(Port);
  ZNXSendTo(s, "QUIT", 4, 0, a, sizeof a);
  ZNXRemoveSocket(s);
}

struct TDataRoad {
  const char* Name;
  TZNProtocol Protocol;
};

}  // namespace

class SenderDataTypes : public ::testing::TestWithParam<TDataRoad> {};

// Sends one of each kind of data through one sender and checks at the peer that each arrived
// whole, with its own fields. TCP, HTTP and UDP run through the same checks; only the peer's
// start, the buffer size and the way to end the decoder differ.
TEST_P(SenderDataTypes, SoundUserDataCommandsAndAFileArriveWholeAndInOrder) {
  const TDataRoad c = GetParam();
  const bool udp = c.Protocol == znpUDP;
  // One connection for each of sound, user data, commands and files.
  TPythonPeer peer("zn_stream_decoder.py", udp ? std::vector<std::string>{"udp"}
                                               : std::vector<std::string>{c.Protocol == znpHTTP ? "http" : "tcp", "4"});
  const int64_t fileSize = 200000, offset = 1000;
  // The checksum kept in file.Crc covers the bytes from the offset on, since it is compared with a
  // checksum of just the part that was sent.
  TTempFile file(testing::TempDir(), "sender_data_file.bin", fileSize, 11, offset);
  TZNCamSender sender(nullptr);
  Push(sender, c.Protocol, peer.Port(), znetJPEG);
  // Under UDP the file's 199000 bytes cannot fit in one datagram of at most 65507, so at least
  // four blocks arrive. TCP's smaller buffer only sets how much is handled at a time.
  sender.SetBufferSize(udp ? 65507 : 16384);
  TZNCompressionOptions compression(nullptr);
  compression.Cmd = zntcFully;
  sender.SetCompressionOptions(&compression);
  sender.ShowCmd = true;
  std::atomic<int> stacked{0}, sentCmds{0}, sentFiles{0};
  std::vector<int32_t> order;  // the numbers of the commands reported sent
  // The handler may run on another thread than the test, so the list needs a lock; the counters
  // are atomic for the same reason. The count rises after the entry is stored, so a count of 3
  // means three entries.
  std::mutex orderLock;
  sender.OnSendCmd = [&](vcl::TObject*, TZNSessionKey, TZNCmd*, const vcl::TGUID&, const vcl::TGUID&,
                         const vcl::TGUID&, uint16_t) { ++stacked; };
  sender.OnSentCmd = [&](vcl::TObject*, TZNSessionKey, TZNCmd* Cmd, const vcl::TGUID&, const vcl::TGUID&,
                         const vcl::TGUID&, uint16_t) {
    std::lock_guard<std::mutex> lock(orderLock);
    order.push_back(static_cast<int32_t>(Cmd->GetAsIntegerSafe("Level", -1)));
    ++sentCmds;
  };
  sender.OnSentFile = [&](vcl::TObject*, TZNSessionKey, const std::string&, int64_t, TZNSocket, const vcl::TGUID&,
                          const vcl::TGUID&, const vcl::TGUID&) { ++sentFiles; };
  sender.SetActive(true);

  // Sound as a source hands it: 1764 bytes of 16-bit mono at 44100/s last 20 ms.
  const auto sound = Pattern(1764, 5);
  vcl::TMemoryStream pcm;
  pcm.WriteBuffer(sound.data(), static_cast<int64_t>(sound.size()));
  sender.SenderGetAudio(nullptr, &pcm, 1764, vcl::TGUID{}, 0, 123456, 0, 44100, znbps16, 1);
  const auto user = Pattern(3000, 6);
  vcl::TMemoryStream userStream;
  userStream.WriteBuffer(user.data(), static_cast<int64_t>(user.size()));
  EXPECT_TRUE(sender.SendUserData(userStream, kTo, "", 2));
  // The middle name has the prefix of a system command, and the levels 1, 2, 3 give the order
  // sent. The checks below use both.
  for (auto [name, level] : {std::pair<const char*, int>{"APP_ZOOM", 1}, {"ZNSU_PING", 2}, {"APP_PAN", 3}}) {
    auto cmd = MakeCmd(name, level);
    EXPECT_TRUE(sender.SendCmd(cmd, "", "", 0));
    EXPECT_EQ(cmd, nullptr);  // the sender owns it now
  }
  EXPECT_EQ(stacked.load(), 3);
  EXPECT_TRUE(sender.SendFile(file.Path, offset, "", "", 0));
  ASSERT_TRUE(PumpUntil([&] { return sentCmds.load() == 3 && sentFiles.load() == 1; }, 30000));
  sender.WaitSendUserData(2);
  // The wait above covers commands and the file only. Sound, type 2 on index 0, and user data,
  // type 4 on index 2, have no counter here and must be seen to have left before deactivation.
  ASSERT_TRUE(NothingPending(sender, 2, 0));
  ASSERT_TRUE(NothingPending(sender, 4, 2));
  EXPECT_EQ(sender.GetCmdStackCount(0), 0);
  sender.SetActive(false);
  if (udp) QuitUdpDecoder(peer.Port());
  const auto lines = Output(peer.Process());
  {
    std::lock_guard<std::mutex> lock(orderLock);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3}));
  }

  const auto audio = OfType(lines, 2);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(JsonField(audio[0], "audio_start"), "123456");
  EXPECT_EQ(JsonField(audio[0], "audio_duration"), "20");
  EXPECT_EQ(JsonField(audio[0], "audio_n"), "1764");
  EXPECT_EQ(JsonField(audio[0], "rate"), "44100");
  // The field holds a code and not a number of bits: 1 stands for 16 bits, and 0 for 8 as the test
  // of the encoder hook shows.
  EXPECT_EQ(JsonField(audio[0], "bits"), "1");
  EXPECT_EQ(JsonField(audio[0], "channels"), "1");
  const auto block = FromHex(JsonField(audio[0], "payload"));
  // The block puts 26 bytes around the sound: 19 in front and 7 behind.
  ASSERT_EQ(block.size(), 1764u + 26);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), block.begin() + 19));

  const auto users = OfType(lines, 4);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(FromHex(JsonField(users[0], "payload")), user);
  EXPECT_EQ(JsonField(users[0], "media"), "2");
  EXPECT_EQ(JsonField(users[0], "to"), GuidHex(kTo));

  const auto cmds = OfType(lines, 8);
  ASSERT_EQ(cmds.size(), 3u);
  const char* names[] = {"APP_ZOOM", "ZNSU_PING", "APP_PAN"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(JsonField(cmds[i], "cmd_count"), "1");
    EXPECT_EQ(JsonField(cmds[i], "cmd_name"), names[i]);
    // Parameters are written as name=type:value, where type 2 is a whole number and 1 is text. The
    // note of 400 equal letters gives the compressor something to shrink.
    EXPECT_EQ(JsonField(cmds[i], "cmd_params"), "Level=2:" + std::to_string(i + 1) + ";Note=1:" + std::string(400, 'n'));
    // Application commands go compressed, system commands never.
    const int word = std::stoi(JsonField(cmds[i], "word"));
    // These two bits of the header's word tell how the data is compressed; both clear means not at
    // all. Index 1 is ZNSU_PING.
    EXPECT_EQ((word & 0x1800) != 0, i != 1);
  }

  const auto files = OfType(lines, 16);
  ASSERT_FALSE(files.empty());
  uLong crc = crc32(0, nullptr, 0);
  int64_t length = 0;
  // TCP and HTTP bring the file in one block, UDP in several. The running length and checksum
  // treat both alike, and the offset check catches a piece that is missing or out of order.
  for (const auto& f : files) {
    EXPECT_EQ(JsonField(f, "name"), file.Name);
    // Each datagram of a file tells where its piece begins.
    EXPECT_EQ(JsonField(f, "offs"), std::to_string(offset + length));
    EXPECT_EQ(JsonField(f, "total"), std::to_string(fileSize));
    const auto bytes = FromHex(JsonField(f, "payload"));
    crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
    length += static_cast<int64_t>(bytes.size());
  }
  EXPECT_EQ(length, fileSize - offset);
  EXPECT_EQ(static_cast<uint32_t>(crc), file.Crc);
}

INSTANTIATE_TEST_SUITE_P(Roads, SenderDataTypes,
                         ::testing::Values(TDataRoad{"Tcp", znpTCP}, TDataRoad{"Http", znpHTTP}, TDataRoad{"Udp", znpUDP}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TBigFileCase {
  const char* Name;
  TZNProtocol Protocol;
  int64_t Offset;
};

class SenderBigFile : public ::testing::TestWithParam<TBigFileCase> {};

TEST_P(SenderBigFile, A100MiBFileArrivesCompleteAndInOrder) {
  const TBigFileCase c = GetParam();
  // 104857600 bytes. The int64_t keeps the arithmetic in 64 bits from the start.
  const int64_t size = int64_t{100} << 20;
  TTempFile file(testing::TempDir(), "sender_big_file.bin", size, 23, c.Offset);
  TPythonPeer peer("zn_stream_decoder.py", {c.Protocol == znpHTTP ? "http" : "tcp"});
  TZNCamSender sender(nullptr);
  Push(sender, c.Protocol, peer.Port(), znetJPEG);
  sender.SetBufferSize(65536);
  std::atomic<int> sent{0};
  sender.OnSentFile = [&](vcl::TObject*, TZNSessionKey, const std::string&, int64_t, TZNSocket, const vcl::TGUID&,
                          const vcl::TGUID&, const vcl::TGUID&) { ++sent; };
  sender.SetActive(true);
  ASSERT_TRUE(sender.SendFile(file.Path, c.Offset, kTo, "", 3));
  // A fast machine may have sent the file before this line runs, so a finished transfer is
  // accepted as well as a running one.
  EXPECT_TRUE(sender.IsSendingFile(3) || sent.load() == 1);
  // Waits for the data to go out; the notice may come later, so it is pumped for separately before
  // the sender is checked to be idle.
  sender.WaitSendFileData(3);
  ASSERT_TRUE(PumpUntil([&] { return sent.load() == 1; }, 120000));
  EXPECT_FALSE(sender.IsSendingFile(3));
  sender.SetActive(false);
  const auto files = OfType(Output(peer.Process(), 180000), 16);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(JsonField(files[0], "media"), "3");
  EXPECT_EQ(JsonField(files[0], "offs"), std::to_string(c.Offset));
  EXPECT_EQ(JsonField(files[0], "total"), std::to_string(size));
  EXPECT_EQ(JsonField(files[0], "length"), std::to_string(size - c.Offset));
  // For a block of this size the test uses the length and checksum that the decoder worked out,
  // and does not read the content back as hex.
  EXPECT_EQ(JsonField(files[0], "crc32"), std::to_string(file.Crc));
}

// The offset (37 << 20) + 3 is 38797315, which is no multiple of the 65536-byte buffer, so reading
// starts off any buffer boundary.
INSTANTIATE_TEST_SUITE_P(Roads, SenderBigFile,
                         ::testing::Values(TBigFileCase{"Tcp", znpTCP, 0}, TBigFileCase{"Http", znpHTTP, 0},
                                           TBigFileCase{"TcpFromAnOffset", znpTCP, (int64_t{37} << 20) + 3}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Follows a command through each way it can fail. Two outcomes must be told apart: false means
// refused, and the caller keeps the command; true means taken, after which a command that cannot
// go out is reported through OnLostCommand.
TEST(Sender, RefusedCommandsLeaveNothingOnTheStackAndTellTheirCode) {
  TZNCamSender sender(nullptr);
  sender.ShowCmd = true;
  std::vector<std::pair<int32_t, int32_t>> lost;  // (code, commands in the stack handed over)
  std::mutex lostLock;
  sender.OnLostCommand = [&](vcl::TObject*, vcl::TObjectList* Stack, int32_t Code) {
    std::lock_guard<std::mutex> lock(lostLock);
    lost.emplace_back(Code, Stack->Count());
  };
  std::atomic<int> stacked{0};
  sender.OnSendCmd = [&](vcl::TObject*, TZNSessionKey, TZNCmd*, const vcl::TGUID&, const vcl::TGUID&,
                         const vcl::TGUID&, uint16_t) { ++stacked; };
  // Nothing goes to a port where nobody listens.
  uint16_t closedPort = 0;
  {
    // The listener lives just long enough to get a port from the system. Once it is closed,
    // connecting to that port is refused.
    TListener l;
    closedPort = l.Port;
  }
  Push(sender, znpTCP, closedPort, znetJPEG);

  // Inactive: nothing is taken, stacked or told; every kind of data is refused.
  auto cmd = MakeCmd("APP_A", 1);
  EXPECT_FALSE(sender.SendCmd(cmd, "", "", 0));
  EXPECT_NE(cmd, nullptr);
  EXPECT_EQ(sender.IsAllowedSendCmd(0), cZNCmdInactive);
  vcl::TMemoryStream data;
  data.WriteBuffer("abc", 3);
  EXPECT_FALSE(sender.SendUserData(data, "", "", 0));
  EXPECT_FALSE(sender.SendAudioTrack(0, 0, TZNAudioInfo{44100, znbps16, 1}, data));
  EXPECT_FALSE(sender.SendFile("/nonexistent/file", 0, "", "", 0));

  sender.SetActive(true);
  // Between BeginCmd and EndCmd a command is dropped at once with code 5.
  sender.BeginCmd();
  EXPECT_EQ(sender.IsAllowedSendCmd(0), cZNCmdLocked);
  // True although the command is not sent: the sender has taken it and given it up, so the caller
  // no longer owns it, and the stack is empty again at once.
  EXPECT_TRUE(sender.SendCmd(cmd, "", "", 0));
  EXPECT_EQ(sender.GetCmdStackCount(0), 0);
  sender.EndCmd();
  EXPECT_EQ(sender.IsAllowedSendCmd(0), cZNCmdAllowed);
  // Commands not among the media types sent: refused, the caller keeps the command.
  sender.SetSendMediaTypes(TZNMediaTypes{znmtVideo, znmtAudio});
  auto kept = MakeCmd("APP_B", 2);
  EXPECT_FALSE(sender.SendCmd(kept, "", "", 0));
  EXPECT_NE(kept, nullptr);
  EXPECT_EQ(sender.IsAllowedSendCmd(0), cZNCmdNotSent);
  sender.SetSendMediaTypes(TZNMediaTypes{znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData});
  // A command thread that can't connect loses what it holds with code 1.
  EXPECT_TRUE(sender.SendCmd(kept, "", "", 1));
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> lock(lostLock);
        return lost.size() == 2;
      },
      20000));
  EXPECT_EQ(sender.GetCmdStackCount(1), 0);
  sender.SetActive(false);
  // Two commands were taken, the locked one and the one without a connection. The two refused
  // calls raised no notice and, as GetLastCmdIndex shows, used no number either.
  EXPECT_EQ(stacked.load(), 2);
  EXPECT_EQ(lost, (std::vector<std::pair<int32_t, int32_t>>{{cZNCmdLocked, 1}, {cZNCmdNoSocket, 1}}));
  EXPECT_EQ(sender.GetLastCmdIndex(), 2);

  // The name's prefix decides: "ZN_", "ZNS_" and "ZNSU_" mark system commands, which are not
  // compressed. The underscore and the capitals count, so "ZNSX" and "zns_lower" are treated like
  // application commands.
  struct TCompressionCase {
    const char* Name;
    TZNCompressionType Want;
  };
  TZNCompressionOptions fully(nullptr);
  fully.Cmd = zntcFully;
  sender.SetCompressionOptions(&fully);
  for (const auto& k : {TCompressionCase{"ZN_X", zntcNone}, TCompressionCase{"ZNS_CLEAR", zntcNone},
                        TCompressionCase{"ZNSU_PING", zntcNone}, TCompressionCase{"ZNSX", zntcFully},
                        TCompressionCase{"zns_lower", zntcFully}, TCompressionCase{"APP", zntcFully}}) {
    TZNCmd c;
    c.Cmd = k.Name;
    EXPECT_EQ(sender.GetCmdTypeCompression(&c), k.Want) << k.Name;
  }
}

TEST(Sender, AFileStillGoingOutRefusesTheNextOnItsMediaIndexOnly) {
  // A receiver that never reads: the first file's thread stays busy.
  TListener stalled;
  // 32 MiB is far more than the socket buffers take in, so with nobody reading the first send
  // cannot finish during the test.
  TTempFile file(testing::TempDir(), "sender_busy_file.bin", 32 << 20, 5);
  TZNCamSender sender(nullptr);
  Push(sender, znpTCP, stalled.Port, znetJPEG);
  sender.SetActive(true);
  ASSERT_TRUE(sender.SendFile(file.Path, 0, "", "", 0));
  EXPECT_TRUE(sender.IsSendingFile(0));
  EXPECT_FALSE(sender.SendFile(file.Path, 0, "", "", 0));
  // Each media index has a thread of its own, so the busy one on index 0 does not stand in the way
  // of index 1.
  EXPECT_TRUE(sender.SendFile(file.Path, 0, "", "", 1));
  // Offsets outside the file have nothing to send.
  EXPECT_FALSE(sender.SendFile(file.Path, -1, "", "", 2));
  EXPECT_FALSE(sender.SendFile(file.Path, (32 << 20) + 1, "", "", 2));
  // Deactivation ends the stalled sends at once.
  sender.SetActive(false);
  EXPECT_EQ(sender.GetSendThreadCount(), 0);
}

TEST(Sender, SoundStampsFollowUseUserStartTimeAndOnEncodeAudioSetsTheBlock) {
  TPythonPeer peer("zn_stream_decoder.py", {"tcp"});
  TZNCamSender sender(nullptr);
  Push(sender, znpTCP, peer.Port(), znetJPEG);
  // The handler keeps the first half of the sound and tells 8 bits stereo at 8000/s.
  sender.OnEncodeAudio = [](vcl::TObject*, vcl::TMemoryStream* S, int32_t& Size, uint16_t, int64_t& Start,
                            uint32_t& Duration, int32_t& Rate, TZNBitsPerSample& Bits, int32_t& Channels) {
    // Half of the 800 bytes, so 400 are sent. The size is passed by reference, and the values set
    // here must appear in the block in place of those given to SendAudioTrack.
    Size = static_cast<int32_t>(S->GetSize() / 2);
    Start += 1;
    Duration = 7;
    Rate = 8000;
    Bits = znbps8;
    Channels = 2;
  };
  sender.SetActive(true);
  const auto sound = Pattern(800, 9);
  vcl::TMemoryStream pcm;
  pcm.WriteBuffer(sound.data(), static_cast<int64_t>(sound.size()));
  EXPECT_TRUE(sender.SendAudioTrack(0, 5000, TZNAudioInfo{44100, znbps16, 1}, pcm));
  ASSERT_TRUE(NothingPending(sender, 2, 0));
  // From here on the sender stamps the sound with its own clock. The 5000000 passed next is meant
  // to be ignored: had it been used, the block would say 5000001, far above the limit of 60000
  // checked below.
  sender.UseUserStartTime = false;
  EXPECT_TRUE(sender.SendAudioTrack(0, 5000000, TZNAudioInfo{44100, znbps16, 1}, pcm));
  ASSERT_TRUE(NothingPending(sender, 2, 0));
  sender.SetActive(false);
  const auto audio = OfType(Output(peer.Process()), 2);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(JsonField(audio[0], "audio_start"), "5001");
  EXPECT_LT(std::stoll(JsonField(audio[1], "audio_start")), 60000);  // the sender's clock
  for (const auto& a : audio) {
    EXPECT_EQ(JsonField(a, "audio_n"), "400");
    EXPECT_EQ(JsonField(a, "audio_duration"), "7");
    EXPECT_EQ(JsonField(a, "rate"), "8000");
    EXPECT_EQ(JsonField(a, "bits"), "0");
    EXPECT_EQ(JsonField(a, "channels"), "2");
    const auto block = FromHex(JsonField(a, "payload"));
    ASSERT_EQ(block.size(), 400u + 26);
    EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + 400, block.begin() + 19));
  }
}

TEST(Sender, SystemCommandsCarryTheirNamesParametersAndAddresses) {
  // Media indexes 0, 1 and 2 each have a command connection.
  TPythonPeer peer("zn_stream_decoder.py", {"tcp", "3"});
  TZNCamSender sender(nullptr);
  Push(sender, znpTCP, peer.Port(), znetJPEG);
  sender.SetGUIDGroup(kFrom);
  const std::string g1 = "{11111111-2222-3333-4444-555555555555}";
  const std::string g2 = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
  const std::string g3 = "{BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF}";
  sender.SetActive(true);
  // Each call below builds one command from its arguments. Six go out on media index 0, one on
  // index 1 and one on index 2, and each index has its own connection.
  sender.AddAllowedSenders({StringToGUIDA(g1), StringToGUIDA(g2), StringToGUIDA(g3)}, 3);
  sender.JoinGroup(StringToGUIDA(g1), true, "", "", false);
  sender.JoinGroup(StringToGUIDA(g2), false, "me", "secret", true);
  sender.GetUsersFromGroup(StringToGUIDA(g3), true);
  sender.ClearAllowedSenders(true);
  sender.GettingFile("/some/folder/report.pdf", 5, 10, kTo, 1);
  sender.ClearAudioBuffer(StringToGUIDA(g2), 2);
  sender.SendMediaAccessRequest(kTo, 1);  // sent by the handler of 1032
  // The eighth command is sent only when the event loop runs the handler, so the test has to pump
  // until the number reaches 8. Stopping earlier would lose it.
  ASSERT_TRUE(PumpUntil([&] { return sender.GetLastCmdIndex() == 8; }, 10000));
  sender.WaitForSendCmd(true, 0, false);
  sender.SetActive(false);
  struct TWant {
    const char* Name;
    std::string Params;
    std::string To;  // empty: to the sender's group
    int Media;
  };
  // Listed in the order of the calls above. Type 6 in the parameters is a truth value, 1 or 0. The
  // empty name and password of the first join are left out of its parameters, and the path in the
  // file command is reduced to the file's name.
  const TWant want[] = {
      {"ZNS_ADD_RECV_USERS", "GUIDCount=2:3;GUIDUser1=1:" + g1 + ";GUIDUser2=1:" + g2 + ";GUIDUser3=1:" + g3, "", 0},
      {"ZNS_GROUP_JOIN", "STATUS=2:0;GUIDGroup=1:" + g1 + ";Permanent=6:1;OnlyExistingGroup=6:0", "", 0},
      {"ZNS_GROUP_JOIN",
       "STATUS=2:0;GUIDGroup=1:" + g2 + ";Permanent=6:0;USERDATA1=1:me;Password=1:secret;OnlyExistingGroup=6:1", "", 0},
      {"ZNS_LIST_USER_GROUP_ONLINE", "GUIDGroup=1:" + g3, "", 0},
      {"ZNS_DEL_RECV_ALL", "AllowAll=2:1", "", 0},
      {"ZNS_GETTING_FILE", "FILE_NAME=1:report.pdf;FILE_OFFS=2:5;FILE_SIZE=2:10", kTo, 1},
      {"ZNS_CLEAR_AUDIOBUFFER", "", g2, 2},
      {"ZNS_REQUEST_ACCESS_MEDIA", "DATA_TYPE=2:1", kTo, 0},
  };
  const auto lines = OfType(Output(peer.Process()), 8);
  ASSERT_EQ(lines.size(), std::size(want));
  // In the order sent on each media index.
  std::vector<std::string> cmds;
  // Nothing fixes the order between separate connections, so the lines are grouped by media index
  // first. Within a group the order of arrival is kept and checked.
  for (int m = 0; m < 3; ++m)
    for (const auto& l : lines)
      if (JsonField(l, "media") == std::to_string(m)) cmds.push_back(l);
  // Maps the grouped lines back to the table: entries 0 to 4 and 7 belong to index 0, entry 5 to
  // index 1 and entry 6 to index 2. A new entry in the table needs its place here.
  const size_t order[] = {0, 1, 2, 3, 4, 7, 5, 6};
  for (size_t k = 0; k < cmds.size(); ++k) {
    const size_t i = order[k];
    SCOPED_TRACE(want[i].Name);
    EXPECT_EQ(JsonField(cmds[k], "cmd_name"), want[i].Name);
    EXPECT_EQ(JsonField(cmds[k], "cmd_params"), want[i].Params);
    EXPECT_EQ(JsonField(cmds[k], "media"), std::to_string(want[i].Media));
    // With no address of its own a command goes to the group set on the sender, and the "to" field
    // stays empty; a given address fills "to".
    if (want[i].To.empty()) {
      EXPECT_EQ(JsonField(cmds[k], "group"), GuidHex(kFrom));
      EXPECT_EQ(JsonField(cmds[k], "to"), "");
    } else {
      EXPECT_EQ(JsonField(cmds[k], "to"), GuidHex(want[i].To));
    }
    EXPECT_EQ(std::stoi(JsonField(cmds[k], "word")) & 0x1800, 0);  // system commands go uncompressed
  }
}

TEST(Sender, PullReceiversFetchAFileWholeAndACommand) {
  TTempFile file(testing::TempDir(), "sender_pulled_file.bin", 3 << 20, 17);
  TZNCamSender sender(nullptr);
  TNotices notices;
  notices.Attach(sender);
  sender.SetGUIDFrom(kFrom);
  sender.SetTCPConnectionType(zntcpReceiverToSender);
  sender.SenderBindAddress = LoopbackAddress();
  sender.ShowCmd = true;
  std::atomic<int> sentFiles{0}, sentCmds{0}, lostCmds{0};
  std::atomic<int64_t> sentSize{0};
  sender.OnSentFile = [&](vcl::TObject*, TZNSessionKey Key, const std::string& Name, int64_t Size, TZNSocket,
                          const vcl::TGUID&, const vcl::TGUID&, const vcl::TGUID&) {
    EXPECT_EQ(Name, file.Path);
    EXPECT_EQ(Key, 1u);
    sentSize = Size;
    ++sentFiles;
  };
  sender.OnSentCmd = [&](vcl::TObject*, TZNSessionKey, TZNCmd*, const vcl::TGUID&, const vcl::TGUID&,
                         const vcl::TGUID&, uint16_t) { ++sentCmds; };
  sender.OnLostCommand = [&](vcl::TObject*, vcl::TObjectList*, int32_t Code) {
    EXPECT_EQ(Code, cZNCmdNoSocket);
    ++lostCmds;
  };
  sender.SetActive(true);
  const uint16_t port = sender.GetListenPort();
  ASSERT_NE(port, 0);
  // No connection takes it: the command is lost.
  auto early = MakeCmd("APP_EARLY", 1);
  EXPECT_TRUE(sender.SendCmd(early, "", "", 0));
  // Checked without pumping: with no connection to take the command, the loss is reported before
  // SendCmd returns.
  EXPECT_EQ(lostCmds.load(), 1);
  TPythonPeer files("zn_stream_decoder.py", {"pull", std::to_string(port), "1", "tcp", "FDGET"});
  TPythonPeer cmds("zn_stream_decoder.py", {"pull", std::to_string(port), "1", "http", "CDGET"});
  // Both connections must be known to the sender before anything is sent, or the command would be
  // lost like the one above.
  ASSERT_TRUE(PumpUntil([&] { return notices.Connected.load() == 2; }, 10000));
  // Pulled files go whole, from the first byte, whatever offset was asked for.
  EXPECT_FALSE(sender.SendFile(file.Path, 1000, "", "", 0));
  auto cmd = MakeCmd("APP_PULLED", 2);
  EXPECT_TRUE(sender.SendCmd(cmd, "", "", 0));
  const auto fileLines = OfType(Output(files.Process()), 16);
  const auto cmdLines = OfType(Output(cmds.Process()), 8);
  ASSERT_EQ(fileLines.size(), 1u);
  EXPECT_EQ(JsonField(fileLines[0], "offs"), "0");
  EXPECT_EQ(JsonField(fileLines[0], "total"), std::to_string(3 << 20));
  EXPECT_EQ(JsonField(fileLines[0], "crc32"), std::to_string(file.Crc));
  ASSERT_EQ(cmdLines.size(), 1u);
  EXPECT_EQ(JsonField(cmdLines[0], "cmd_name"), "APP_PULLED");
  // The client can have the whole file before the sender's notice is delivered, so the count is
  // waited for and not read straight away.
  ASSERT_TRUE(PumpUntil([&] { return sentFiles.load() == 1; }, 10000));
  EXPECT_EQ(sentSize.load(), 3 << 20);
  EXPECT_EQ(sentCmds.load(), 1);
  EXPECT_EQ(sender.GetCmdStackCount(0), 0);
  sender.SetActive(false);
}
