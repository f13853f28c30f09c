// The capture engines behind the graph layer: V4L2 through a simulated device (the machines that
// run the tests have no /dev/video node), and GStreamer's test source.

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dshow/Capture.h"
#include "platform/dshow/DShow.h"
#include "support/Pump.h"

using namespace dshow;

namespace {

// One simulated V4L2 capture node at /dev/video7: YUYV and MJPG at 640x480 and 1280x720 (30 and
// 15 frames per second), an H264 format without a subtype, brightness and gain with auto gain,
// and memory-mapped streaming whose frames carry their sequence number in the first byte.
struct TFakeV4L2 {
  // Open hands out this one descriptor and Ioctl refuses any other with EBADF, so a call made on a
  // stale or uninitialised descriptor shows up as a failure.
  static constexpr int kFd = 77;
  // Guards the state below, because streaming may call in from a different thread than the test
  // body. The static entry points that touch the state take it; Handle relies on the caller
  // already holding it.
  std::mutex Lock;
  // Presence in this map is what makes a control exist: the query, get and set requests answer
  // EINVAL for an id that is not a key. No camera control is listed, which is why
  // HasControls(cgCameraControl) is expected to be false.
  std::map<uint32_t, int32_t> Controls{{V4L2_CID_BRIGHTNESS, 128}, {V4L2_CID_GAIN, 10}, {V4L2_CID_AUTOGAIN, 1}};
  uint32_t PixelFormat = 0, Width = 0, Height = 0;
  uint32_t IntervalNum = 0, IntervalDen = 0;
  std::vector<std::vector<uint8_t>> Buffers;
  // Indices of the buffers handed to the driver side, oldest first. VIDIOC_QBUF appends and
  // VIDIOC_DQBUF takes from the front, so buffers are filled in the order they were queued.
  std::deque<uint32_t> Queued;
  bool Streaming = false;
  // Counts dequeued frames over the whole life of the object; neither VIDIOC_REQBUFS nor
  // VIDIOC_STREAMON resets it.
  uint32_t Sequence = 0;
  int Opens = 0, Closes = 0;

  // The entry points have no context argument, so they find the current device through this
  // pointer. It must be set before the first call reaches them.
  static TFakeV4L2* Self;

  // The second node is listed but Open refuses it with ENOENT, so enumeration also has to get past
  // a node that cannot be opened.
  static std::vector<std::string> ListNodes() { return {"/dev/video7", "/dev/video8"}; }
  static int Open(const char* Path, int) {
    if (std::strcmp(Path, "/dev/video7") != 0) return errno = ENOENT, -1;
    std::lock_guard<std::mutex> l(Self->Lock);
    ++Self->Opens;
    return kFd;
  }
  static int Close(int) {
    std::lock_guard<std::mutex> l(Self->Lock);
    ++Self->Closes;
    return 0;
  }
  // Turns the offset reported by VIDIOC_QUERYBUF back into a buffer index, so offset 4096 is
  // buffer 1. The length must match the buffer exactly. The pointer leads into the vector's own
  // storage and stays valid until the next VIDIOC_REQBUFS replaces the buffers.
  static void* Mmap(void*, size_t Length, int, int, int, long Offset) {
    std::lock_guard<std::mutex> l(Self->Lock);
    const size_t i = static_cast<size_t>(Offset) / 4096;
    if (i >= Self->Buffers.size() || Self->Buffers[i].size() != Length) return MAP_FAILED;
    return Self->Buffers[i].data();
  }
  // Nothing to release: the mapped memory belongs to Buffers.
  static int Munmap(void*, size_t) { return 0; }
  // Answers at once instead of waiting for the timeout: 1 when a frame could be dequeued, 0 as for
  // an expired wait. Before VIDIOC_STREAMON it stays 0 even with buffers queued.
  static int WaitReadable(int, int) {
    std::lock_guard<std::mutex> l(Self->Lock);
    return Self->Streaming && !Self->Queued.empty() ? 1 : 0;
  }
  static int Ioctl(int Fd, unsigned long Request, void* Arg) {
    if (Fd != kFd) return errno = EBADF, -1;
    std::lock_guard<std::mutex> l(Self->Lock);
    return Self->Handle(Request, Arg);
  }

  // Follows the ioctl convention: 0 on success, -1 with errno set otherwise. The enumeration
  // requests end with EINVAL at the first index past the table, which is how a caller learns that
  // the list is complete.
  int Handle(unsigned long Request, void* Arg) {
    // H264 stands in the middle on purpose of the index order: the engine has to skip it and go on
    // to MJPG instead of stopping there.
    static const uint32_t kFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_H264, V4L2_PIX_FMT_MJPEG};
    static const uint32_t kSizes[][2] = {{640, 480}, {1280, 720}};
    switch (Request) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(Arg);
        *c = {};
        std::strcpy(reinterpret_cast<char*>(c->card), "Simulated Camera");
        // V4L2_CAP_DEVICE_CAPS announces that device_caps is filled in, so a caller may read the
        // abilities of this node from either field.
        c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(Arg);
        if (d->index >= 3) return errno = EINVAL, -1;
        d->pixelformat = kFormats[d->index];
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(Arg);
        if (s->index >= 2) return errno = EINVAL, -1;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = kSizes[s->index][0];
        s->discrete.height = kSizes[s->index][1];
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(Arg);
        if (iv->index >= 2) return errno = EINVAL, -1;
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // The interval is a fraction of a second, 1/30 for index 0 and 1/15 for index 1, whatever
        // format and size were asked about.
        iv->discrete = {1, iv->index == 0 ? 30u : 15u};
        return 0;
      }
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(Arg);
        if (!Controls.count(q->id)) return errno = EINVAL, -1;
        q->minimum = 0;
        q->maximum = q->id == V4L2_CID_AUTOGAIN ? 1 : 255;
        // Gain alone has a step other than 1, so the test can tell that the step comes from the
        // device.
        q->step = q->id == V4L2_CID_GAIN ? 5 : 1;
        q->default_value = q->id == V4L2_CID_BRIGHTNESS ? 128 : 0;
        q->flags = 0;
        return 0;
      }
      case VIDIOC_G_CTRL: {
        auto* c = static_cast<v4l2_control*>(Arg);
        if (!Controls.count(c->id)) return errno = EINVAL, -1;
        c->value = Controls[c->id];
        return 0;
      }
      case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(Arg);
        if (!Controls.count(c->id)) return errno = EINVAL, -1;
        Controls[c->id] = c->value;
        return 0;
      }
      // Takes what it is given without adjusting it, and counts two bytes per pixel for MJPG as
      // well. 640x480 gives 1280 bytes per line and 614400 bytes per image.
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(Arg);
        PixelFormat = f->fmt.pix.pixelformat;
        Width = f->fmt.pix.width;
        Height = f->fmt.pix.height;
        f->fmt.pix.bytesperline = Width * 2;
        f->fmt.pix.sizeimage = Width * Height * 2;
        return 0;
      }
      case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(Arg);
        IntervalNum = p->parm.capture.timeperframe.numerator;
        IntervalDen = p->parm.capture.timeperframe.denominator;
        return 0;
      }
      // The buffer size comes from Width and Height, so VIDIOC_S_FMT has to come first; before it
      // the buffers would be empty. Replacing the vectors ends the life of earlier mappings, and
      // the queue is cleared because its indices belonged to the old buffers.
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(Arg);
        Buffers.assign(r->count, std::vector<uint8_t>(Width * Height * 2));
        Queued.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(Arg);
        if (b->index >= Buffers.size()) return errno = EINVAL, -1;
        b->length = static_cast<uint32_t>(Buffers[b->index].size());
        // Must stay the inverse of the division in Mmap. The 4096 only separates the indices and
        // says nothing about the size of a buffer.
        b->m.offset = b->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF: Queued.push_back(static_cast<v4l2_buffer*>(Arg)->index); return 0;
      case VIDIOC_DQBUF: {
        if (Queued.empty()) return errno = EAGAIN, -1;
        auto* b = static_cast<v4l2_buffer*>(Arg);
        b->index = Queued.front();
        Queued.pop_front();
        // Stamps the frame with its number, reduced to a byte, so frame 256 carries 0 again.
        Buffers[b->index][0] = static_cast<uint8_t>(Sequence++);
        b->bytesused = static_cast<uint32_t>(Buffers[b->index].size());
        return 0;
      }
      case VIDIOC_STREAMON: Streaming = true; return 0;
      case VIDIOC_STREAMOFF: Streaming = false; return 0;
      default: return errno = ENOTTY, -1;
    }
  }
};
TFakeV4L2* TFakeV4L2::Self = nullptr;

using TSystemCalls = v4l2::TSystemCalls;

// Puts the simulated device in place of the system calls for one test and restores the former ones
// afterwards. Devices opened in a test body are destroyed before TearDown runs, so their closing
// calls still reach the fake.
class V4L2Engine : public testing::Test {
 protected:
  void SetUp() override {
    TFakeV4L2::Self = &Fake;
    const TSystemCalls calls{TFakeV4L2::ListNodes, TFakeV4L2::Open,  TFakeV4L2::Close,       TFakeV4L2::Ioctl,
                             TFakeV4L2::Mmap,      TFakeV4L2::Munmap, TFakeV4L2::WaitReadable};
    Saved = v4l2::SetSystemCalls(&calls);
  }
  void TearDown() override { v4l2::SetSystemCalls(&Saved); }
  TFakeV4L2 Fake;
  v4l2::TSystemCalls Saved{};
};

}  // namespace

TEST(V4L2Tables, PixelFormatsAndControls) {
  struct TCase {
    uint32_t Fourcc;
    TGUID SubType;
  };
  // Two pixel formats, BGR32 and XBGR32, share the subtype RGB32. GUID_NULL is the answer for a
  // format without a subtype, here H264.
  for (const TCase& c : {TCase{V4L2_PIX_FMT_YUYV, MEDIASUBTYPE_YUY2}, TCase{V4L2_PIX_FMT_UYVY, MEDIASUBTYPE_UYVY},
                         TCase{V4L2_PIX_FMT_YVYU, MEDIASUBTYPE_YVYU}, TCase{V4L2_PIX_FMT_NV12, MEDIASUBTYPE_NV12},
                         TCase{V4L2_PIX_FMT_YUV420, MEDIASUBTYPE_I420}, TCase{V4L2_PIX_FMT_YVU420, MEDIASUBTYPE_YV12},
                         TCase{V4L2_PIX_FMT_MJPEG, MEDIASUBTYPE_MJPG}, TCase{V4L2_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24},
                         TCase{V4L2_PIX_FMT_BGR32, MEDIASUBTYPE_RGB32}, TCase{V4L2_PIX_FMT_XBGR32, MEDIASUBTYPE_RGB32},
                         TCase{V4L2_PIX_FMT_RGB565, MEDIASUBTYPE_RGB565}, TCase{V4L2_PIX_FMT_RGB555, MEDIASUBTYPE_RGB555},
                         TCase{V4L2_PIX_FMT_H264, vcl::GUID_NULL}})
    EXPECT_EQ(v4l2::SubTypeOfPixelFormat(c.Fourcc), c.SubType) << std::hex << c.Fourcc;
  TControlGroup g;
  int32_t p;
  ASSERT_TRUE(v4l2::PropertyOfControl(V4L2_CID_TILT_ABSOLUTE, g, p));
  EXPECT_EQ(g, cgCameraControl);
  EXPECT_EQ(p, 1);
  ASSERT_TRUE(v4l2::PropertyOfControl(V4L2_CID_GAIN, g, p));
  EXPECT_EQ(g, cgVideoProcAmp);
  EXPECT_EQ(p, 9);
  // Auto gain is no property of its own; it appears as the auto flag of gain, property 9, in the
  // enumeration test below.
  EXPECT_FALSE(v4l2::PropertyOfControl(V4L2_CID_AUTOGAIN, g, p));
}

TEST(V4L2Tables, AnEmptySystemListsNoDevice) {
  // Only the listing function is set. With no nodes to look at, enumeration has no reason to call
  // the others, and calling one would fail on the null entry.
  const TSystemCalls none{[] { return std::vector<std::string>{}; }, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const TSystemCalls saved = v4l2::SetSystemCalls(&none);
  // Other engines may still list devices, so the test only refuses paths that start with /dev/
  // instead of expecting an empty list.
  for (const TCaptureDeviceInfo& d : EnumerateCaptureDevices()) EXPECT_NE(d.DevicePath.rfind("/dev/", 0), 0u);
  v4l2::SetSystemCalls(&saved);
}

TEST_F(V4L2Engine, EnumeratesFormatsIntervalsAndControls) {
  const std::vector<TCaptureDeviceInfo> devices = EnumerateCaptureDevices();
  auto it = std::find_if(devices.begin(), devices.end(), [](const TCaptureDeviceInfo& d) { return d.DevicePath == "/dev/video7"; });
  ASSERT_NE(it, devices.end());
  EXPECT_EQ(it->FriendlyName, "Simulated Camera");
  // Listing has to open the node to read its name; equal counts show that it closed it again. The
  // failed open of /dev/video8 counts on neither side.
  EXPECT_EQ(Fake.Opens, Fake.Closes);

  std::unique_ptr<ICaptureDevice> dev = OpenCaptureDevice("/dev/video7");
  ASSERT_TRUE(dev);
  const std::vector<TCaptureFormat> formats = dev->Formats();
  ASSERT_EQ(formats.size(), 4u);  // H264 has no subtype
  // Formats come in the device's order, with the sizes inside each: 0 and 1 are YUY2, 2 and 3 are
  // MJPG, at 640x480 and 1280x720.
  EXPECT_EQ(formats[0].SubType, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(formats[1].Width, 1280);
  EXPECT_EQ(formats[2].SubType, MEDIASUBTYPE_MJPG);
  // Intervals are in units of 100 ns: 10000000 / 30 gives 333333 and 10000000 / 15 gives 666666,
  // both cut to whole units.
  EXPECT_EQ(formats[0].DefaultInterval, 333333);
  EXPECT_EQ(formats[0].MaxInterval, 666666);

  ASSERT_EQ(dev->SetFormat(1, 666666), S_OK);
  EXPECT_EQ(Fake.Width, 1280u);
  // Compares the quotient and not the two numbers, since 1/15 and 666666/10000000 are equally good
  // ways to pass the interval.
  EXPECT_EQ(Fake.IntervalNum * 10000000ull / Fake.IntervalDen, 666666u);

  EXPECT_TRUE(dev->HasControls(cgVideoProcAmp));
  EXPECT_FALSE(dev->HasControls(cgCameraControl));
  TControlRange r;
  ASSERT_EQ(dev->GetRange(cgVideoProcAmp, 9, r), S_OK);
  EXPECT_EQ(r.Step, 5);
  // Gain offers both modes because the device has an auto gain control; brightness has no such
  // partner and stays manual only.
  EXPECT_EQ(r.Flags, cPropFlagsAuto | cPropFlagsManual);
  ASSERT_EQ(dev->GetRange(cgVideoProcAmp, 0, r), S_OK);
  EXPECT_EQ(r.Flags, cPropFlagsManual);
  EXPECT_EQ(r.Default, 128);
  int32_t v = 0, flags = 0;
  ASSERT_EQ(dev->Get(cgVideoProcAmp, 9, v, flags), S_OK);
  EXPECT_EQ(flags, cPropFlagsAuto);
  // A manual value has to switch auto gain off as well as write the gain, so both controls are
  // checked.
  ASSERT_EQ(dev->Set(cgVideoProcAmp, 9, 40, cPropFlagsManual), S_OK);
  EXPECT_EQ(Fake.Controls[V4L2_CID_AUTOGAIN], 0);
  EXPECT_EQ(Fake.Controls[V4L2_CID_GAIN], 40);
  EXPECT_EQ(dev->Set(cgVideoProcAmp, 0, 10, cPropFlagsAuto), E_INVALIDARG);  // brightness has no auto
  EXPECT_NE(dev->GetRange(cgCameraControl, 0, r), S_OK);
}

TEST_F(V4L2Engine, StreamsMappedBuffersInOrder) {
  std::unique_ptr<ICaptureDevice> dev = OpenCaptureDevice("/dev/video7");
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->SetFormat(0, 333333), S_OK);
  std::mutex lock;
  std::vector<uint8_t> firsts;
  size_t size = 0;
  ASSERT_EQ(dev->Start(
                [&](const uint8_t* Data, size_t Size, int64_t) {
                  // The test body reads these variables while frames may still be arriving, so
                  // both sides take the lock.
                  std::lock_guard<std::mutex> l(lock);
                  firsts.push_back(Data[0]);
                  size = Size;
                },
                nullptr),
            S_OK);
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> l(lock);
    return firsts.size() >= 6;
  }));
  EXPECT_EQ(dev->Stop(), S_OK);
  // Taken only after Stop, so a delivery still in progress can get the lock and finish.
  std::lock_guard<std::mutex> l(lock);
  // The fake is new for each test and counts from 0, so a frame lost, repeated or out of order
  // breaks the match between position and first byte.
  for (size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], static_cast<uint8_t>(i));
  EXPECT_EQ(size, 640u * 480u * 2u);
  EXPECT_FALSE(Fake.Streaming);
}

TEST(GStreamerEngine, TestSourceDeliversFramesOfTheSelectedFormat) {
  if (!gst::Available()) GTEST_SKIP() << "GStreamer is not installed";
  // Replaces the list of sources with one entry, which "gst:0" then opens by its index.
  gst::SetSources({{"Test pattern", "videotestsrc pattern=smpte", {}}});
  std::unique_ptr<ICaptureDevice> dev = OpenCaptureDevice("gst:0");
  ASSERT_TRUE(dev);
  const std::vector<TCaptureFormat> formats = dev->Formats();
  ASSERT_EQ(formats.size(), 10u);
  struct TCase {
    size_t Index;
    size_t Bytes;
  };
  // The sizes follow from the bytes per pixel: 2 gives 614400 at 640x480, 3/2 gives 1382400 at
  // 1280x720, and 3 gives 921600 at 640x480. The same device is started and stopped for each, so
  // changing the format after a stop is covered too.
  for (const TCase& c : {TCase{0, 640u * 480 * 2}, TCase{3, 1280u * 720 * 3 / 2}, TCase{6, 640u * 480 * 3}}) {
    ASSERT_EQ(dev->SetFormat(c.Index, 333333), S_OK);
    std::atomic<size_t> size{0};
    std::atomic<int> frames{0};
    ASSERT_EQ(dev->Start(
                  [&](const uint8_t*, size_t Size, int64_t) {
                    // Stored before the count goes up, so once two frames are counted the size is
                    // known to be set.
                    size = Size;
                    ++frames;
                  },
                  nullptr),
              S_OK);
    EXPECT_TRUE(PumpUntil([&] { return frames.load() >= 2; }, 20000)) << c.Index;
    EXPECT_EQ(dev->Stop(), S_OK);
    EXPECT_EQ(size.load(), c.Bytes) << c.Index;
  }
  // Clears the list so that later tests do not find this source.
  gst::SetSources({});
}
