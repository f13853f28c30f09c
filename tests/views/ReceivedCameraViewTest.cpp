// A sender's frames shown by a camera view fed by a receiver: sender -> receiver (own receive
// pipeline) -> camera view, over TCP and UDP, full frames and change blocks.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/ZNUBitmap.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUImg.h"
#include "core/ZNUSocket.h"
#include "network/ZNUReceivePipeline.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSender.h"
#include "platform/vcl/Forms.h"
#include "support/PixelCompare.h"
#include "support/Pump.h"
#include "views/ZNUCamView.h"

namespace {

const vcl::TGUID kOwn{0x0000AAAA, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const vcl::TGUID kFrom{0x0000000A, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};

void Gradient(TZNXBitmap& B, int Shift) {
  B.SetSize(96, 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 96; ++x)
      B.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>((x * 2 + Shift) & 0xFF) << 16 |
                         static_cast<uint32_t>(y * 3) << 8 | static_cast<uint32_t>(128);
}

// Sends gradient frames until the view shows the last one sent within JPEG tolerance (a lossy
// road may lose a frame); the last difference.
double FeedUntilShown(TZNCamSender& S, TZNCamView& View) {
  TZNXBitmap sent;
  double diff = 1e9;
  for (int i = 0; i < 40 && diff > 6; ++i) {
    Gradient(sent, i * 5);
    TZNImageWrapper w;
    w.GetBitmap()->Assign(&sent);
    S.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
    PumpUntil(
        [&] {
          vcl::TCriticalSectionGuard lock(View.GetFrameLock());
          diff = pixels::MeanDiff(*View.GetLastFrame(), sent);
          return diff <= 6;
        },
        1500);
  }
  return diff;
}

}  // namespace

TEST(ReceivedCameraView, SenderFramesShowInTheViewWithinJpegTolerance) {
  struct TCase {
    TZNProtocol Protocol;
    TZNEncodingType Encoding;
  } cases[] = {{znpTCP, znetJPEG}, {znpUDP, znetJPEG}, {znpTCP, znetJPEGChange}, {znpUDP, znetBMPChange}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "protocol " << c.Protocol << " encoding " << c.Encoding);
    vcl::TForm form(nullptr);
    form.SetBounds(0, 0, 200, 160);
    auto* view = new TZNCamView(&form);
    view->SetBounds(0, 0, 200, 160);
    form.Show();

    TZNCamReceiver r(nullptr);
    r.SetBindAddress(winsock::inet_addr("127.0.0.1"));
    r.SetPort(0);
    r.SetProtocol(c.Protocol);
    r.SetGUIDMy(GUIDToStringA(kOwn));
    r.SetVideoLatency(0);
    r.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return r.GetState() == znxsConnect && r.GetBoundPort() != 0; }, 10000));
    ASSERT_NE(r.GetPipeline(), nullptr);
    view->SetVideoSource(&r);

    TZNCamSender s(nullptr);
    s.SetProtocol(c.Protocol);
    s.ReceiverHost = "127.0.0.1";
    s.ReceiverPort = r.GetBoundPort();
    s.SetGUIDFrom(GUIDToStringA(kFrom));
    s.SetBufferSize(4096);
    s.SetEncoding(c.Encoding);
    s.SetActive(true);

    // Frames go until the view shows the last one sent (UDP may lose a datagram).
    const double diff = FeedUntilShown(s, *view);
    EXPECT_LE(diff, 6.0);
    view->SetVideoSource(nullptr);
    s.SetActive(false);
    r.SetActive(false);
  }
}

// Pull mode: the receiver asks the sender's pull listener for frames, over TCP and behind an HTTP
// head, and the view shows them.
TEST(ReceivedCameraView, PulledFramesShowInTheView) {
  for (TZNProtocol protocol : {znpTCP, znpHTTP}) {
    SCOPED_TRACE(testing::Message() << "protocol " << protocol);
    vcl::TForm form(nullptr);
    form.SetBounds(0, 0, 200, 160);
    auto* view = new TZNCamView(&form);
    view->SetBounds(0, 0, 200, 160);
    form.Show();

    TZNCamSender s(nullptr);
    s.SetGUIDFrom(GUIDToStringA(kFrom));
    s.SetEncoding(znetJPEG);
    s.SetTCPConnectionType(zntcpReceiverToSender);
    s.SenderBindAddress = winsock::inet_addr("127.0.0.1");
    s.SetActive(true);
    ASSERT_NE(s.GetListenPort(), 0);

    TZNCamReceiver r(nullptr);
    r.SetTCPConnectionType(zntcpReceiverToSender);
    r.SetProtocol(protocol);
    r.SetGUIDMy(GUIDToStringA(kOwn));
    r.SetReceiveMediaTypes(TZNMediaTypes{znmtVideo});
    r.SetVideoLatency(0);
    TZNSenderItemEx* entry = r.GetSenders()->AddSender();
    entry->SenderHost = "127.0.0.1";
    entry->SenderPort = s.GetListenPort();
    view->SetVideoSource(&r);
    r.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return r.GetState() == znxsConnect; }, 10000));

    const double diff = FeedUntilShown(s, *view);
    EXPECT_LE(diff, 6.0);
    r.SetActive(false);
    view->SetVideoSource(nullptr);
    s.SetActive(false);
  }
}
