// Pull mode through a real HTTP proxy (tinyproxy): the channels ask it to CONNECT to the sender's
// pull listener and pull through the tunnel.

#include <gtest/gtest.h>

#include <mutex>

#include "core/ZNUBitmap.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUImg.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSender.h"
#include "support/Pump.h"

namespace {

const vcl::TGUID kFrom{0x0000000A, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};

uint32_t LoopbackAddress() { return winsock::inet_addr("127.0.0.1"); }

// Keeps the frames the receiver hands to its views.
class TFrames : public vcl::TComponent, public IZNCamViewer {
 public:
  TFrames() : vcl::TComponent(nullptr) {}
  // Copies the picture under M, the lock the comparison below also takes, so a frame is not
  // compared while it is being replaced.
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap* Image, const vcl::TGUID&, uint16_t, bool) override {
    std::lock_guard<std::mutex> l(M);
    Last.Assign(Image);
    ++Count;
  }
  void ClearLastFrame(bool) override {}
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return false; }
  std::mutex M;
  TZNXBitmap Last;
  int Count = 0;
};

}  // namespace

#include "camera/InetPeers.h"

TEST(PullThroughProxy, FramesArriveThroughTinyproxy) {
  inet_test::TTinyproxy proxy("", "");
  TFrames frames;  // outlives the receiver's threads
  TZNCamSender s(nullptr);
  s.SetGUIDFrom(GUIDToStringA(kFrom));
  s.SetEncoding(znetBMP);
  s.SetTCPConnectionType(zntcpReceiverToSender);
  s.SenderBindAddress = LoopbackAddress();
  s.SetActive(true);
  // The port must be known here, because the receiver's sender entry copies it below; zero would
  // mean there is no listener to tunnel to.
  ASSERT_NE(s.GetListenPort(), 0);

  TZNCamReceiver r(nullptr);
  r.SetTCPConnectionType(zntcpReceiverToSender);
  r.SetProtocol(znpTCP);
  r.SetReceiveMediaTypes(TZNMediaTypes{znmtVideo, znmtUserData});
  r.SetVideoLatency(0);
  TZNSenderItemEx* entry = r.GetSenders()->AddSender();
  entry->SenderHost = "127.0.0.1";
  entry->SenderPort = s.GetListenPort();
  r.GetProxyProperty()->SetProxyMode(znxManualSettings);
  r.GetProxyProperty()->SetHost("127.0.0.1");
  r.GetProxyProperty()->SetPort(proxy.Port());
  r.RegisterCamView(&frames);
  r.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return r.GetState() == znxsConnect; }, 15000));

  TZNXBitmap sent;
  sent.SetSize(32, 24);
  // Green is x * 8 and blue is y * 10, both within a byte, so each pixel of the picture differs:
  // at x 31, y 23 it is 0xFF00F8E6. A shifted or mirrored row cannot pass as equal.
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x) sent.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>(x * 8 << 8 | y * 10);
  bool same = false;
  // Offers the picture again until it shows, at most 50 times with 300 ms of waiting each, so
  // about 15 seconds in all.
  for (int i = 0; i < 50 && !same; ++i) {
    TZNImageWrapper w;
    w.GetBitmap()->Assign(&sent);
    s.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
    same = PumpUntil(
        [&] {
          std::lock_guard<std::mutex> l(frames.M);
          // The size is checked first, so that ScanLine is not read outside a smaller picture. The
          // mask further down leaves the top byte out of the comparison.
          if (frames.Count == 0 || frames.Last.GetWidth() != 32 || frames.Last.GetHeight() != 24) return false;
          for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 32; ++x)
              if ((frames.Last.ScanLine(y)[x] & 0xFFFFFF) != (sent.ScanLine(y)[x] & 0xFFFFFF)) return false;
          return true;
        },
        300);
  }
  EXPECT_TRUE(same);
  r.SetActive(false);
  r.UnRegisterCamView(&frames);

  // The channels go to the proxy, not to the sender: with no proxy there, nothing connects.
  TZNCamReceiver lost(nullptr);
  lost.SetTCPConnectionType(zntcpReceiverToSender);
  lost.SetReceiveMediaTypes(TZNMediaTypes{znmtVideo});
  lost.SetRetryCount(2);
  // The copied entry still names the live sender, which is stopped at the very end. A receiver
  // that went round the proxy would therefore connect and be noticed.
  lost.GetSenders()->Assign(r.GetSenders());
  lost.GetProxyProperty()->Assign(r.GetProxyProperty());
  uint16_t dead = 0;
  {
    // Starting a proxy yields a port that was free; leaving the block destroys it, so the port
    // should have no listener.
    inet_test::TTinyproxy gone("", "");
    dead = gone.Port();
  }
  // Must follow the Assign above, which brings the settings of the working proxy.
  lost.GetProxyProperty()->SetPort(dead);
  int errors = 0, connected = 0;
  lost.OnConnectError = [&](vcl::TObject*, TZNSessionKey, TZNMediaTypes, TZNSessionKey) { ++errors; };
  lost.OnConnected = [&](vcl::TObject*, TZNSessionKey, TZNMediaTypes, TZNSessionKey) { ++connected; };
  lost.SetActive(true);
  // Two retries are allowed, yet a single error is expected for the channel as a whole.
  EXPECT_TRUE(PumpUntil([&] { return errors == 1; }, 10000));
  EXPECT_EQ(connected, 0);
  lost.SetActive(false);
  s.SetActive(false);
}
