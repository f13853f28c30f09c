/*
 * Tests how a video device picks among its modes and how the device list tells devices apart. Each
 * selection case adds its modes to a new device in the order given, because the answer is a
 * position in that order. The other tests fix the rules around the two containers: modes go in and
 * come out by value, devices are handed out as pointers, and an index out of range throws
 * EListError.
 */
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "core/ZNUType.h"

namespace {

TZNCamVideoMode Mode(int32_t width, int32_t height) {
  TZNCamVideoMode m;
  m.Width = width;
  m.Height = height;
  return m;
}

struct FitCase {
  const char* Name;
  std::vector<std::pair<int32_t, int32_t>> Modes;
  int32_t Width, Height;
  // Position in Modes, or -1 when the device has no modes.
  int32_t Expected;
};

class BestFit : public testing::TestWithParam<FitCase> {};

TEST_P(BestFit, ChoosesTheModeThatFitsTheRequest) {
  const FitCase& c = GetParam();
  TZNXVideoDevice device;
  for (auto [w, h] : c.Modes) device.AddVideoMode(Mode(w, h));
  EXPECT_EQ(device.FindMostAppropriateVideoMode(c.Width, c.Height), c.Expected);
}

const std::vector<std::pair<int32_t, int32_t>> ThreeModes = {{640, 480}, {320, 240}, {160, 120}};
// Big x Big is about 4.6e18, which a signed 64-bit area can still hold.
constexpr int32_t Big = std::numeric_limits<int32_t>::max();

// In the first case 640x480 exceeds 352x288, so 320x240 at position 1 is the largest that fits.
// For 100x100 nothing fits, and the areas 307200, 76800 and 19200 are compared with 10000: the
// last is nearest, so the answer is 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BestFit,
    testing::Values(
        FitCase{"LargestThatFits", ThreeModes, 352, 288, 1},
        FitCase{"NothingFitsClosestArea", ThreeModes, 100, 100, 2},
        FitCase{"ExactMatchListedLast", {{320, 240}, {160, 120}, {640, 480}}, 640, 480, 2},
        // 330x240 fits and is closer in area than the exact match that comes after it; the exact
        // match still wins.
        FitCase{"ExactMatchBeatsEarlierCloserFit", {{330, 240}, {340, 240}}, 340, 240, 1},
        FitCase{"TieGoesToTheFirst", {{200, 100}, {100, 200}}, 300, 300, 0},
        FitCase{"OneDimensionTooLargeDoesNotFit", {{700, 100}, {100, 100}}, 640, 480, 1},
        FitCase{"NoModes", {}, 640, 480, -1},
        // 65536 x 65536 is 0 in 32 bits, which would make 1 x 1 look closest; both distances are
        // also beyond the largest 32-bit value.
        FitCase{"AreasBeyond32Bits", {{1, 1}, {40000, 40000}}, 65536, 65536, 1},
        FitCase{"DistanceBeyond32BitsStillChosen", {{Big, Big}}, 1, 1, 0}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.Name); });

TEST(VideoDevice, NewDeviceHasNoModeInUse) {
  TZNXVideoDevice device;
  EXPECT_EQ(device.GetVideoModeCount(), 0);
  EXPECT_EQ(device.DeviceCurVideoMode.Width, -1);
  EXPECT_EQ(device.DeviceCurVideoMode.Height, -1);
  EXPECT_EQ(device.DeviceCurVideoMode.ColorModel, zncmOther);
}

TEST(VideoDevice, ModesAreCopiesAndDuplicatesStay) {
  TZNXVideoDevice device;
  TZNCamVideoMode m = Mode(640, 480);
  m.VideoFormat = "YUY2";
  m.subtype.D1 = 0x32595559;
  device.AddVideoMode(m);
  device.AddVideoMode(m);
  // A change to the caller's record after adding must not reach the stored modes. The copy changed
  // below checks the same in the other direction.
  m.VideoFormat = "changed";
  ASSERT_EQ(device.GetVideoModeCount(), 2);
  TZNCamVideoMode copy = device.GetVideoModeList(1);
  EXPECT_EQ(copy.VideoFormat, "YUY2");
  EXPECT_EQ(copy.subtype.D1, 0x32595559u);
  copy.VideoFormat = "mine";
  EXPECT_EQ(device.GetVideoModeList(1).VideoFormat, "YUY2");
  EXPECT_THROW(device.GetVideoModeList(2), vcl::EListError);
  EXPECT_THROW(device.GetVideoModeList(-1), vcl::EListError);
}

TEST(VideoDeviceList, NameAndIdTellDevicesApart) {
  TZNXVideoDeviceList list;
  list.AddVideoDevice("Camera", "/dev/video0");
  list.AddVideoDevice("Camera", "/dev/video0");
  EXPECT_EQ(list.GetVideoDeviceCount(), 1);
  list.AddVideoDevice("Camera", "/dev/video1");
  // The name differs only in case and still makes a third device, whereas the repeated pair above
  // added nothing.
  list.AddVideoDevice("camera", "/dev/video0");
  ASSERT_EQ(list.GetVideoDeviceCount(), 3);
  EXPECT_EQ(list.FindVideoDevice("camera", "/dev/video0"), list.GetVideoDeviceList(2));
  EXPECT_EQ(list.FindVideoDevice("CAMERA", "/dev/video0"), nullptr);
  EXPECT_EQ(list.GetVideoDeviceList(1)->DeviceId, "/dev/video1");
  EXPECT_THROW(list.GetVideoDeviceList(3), vcl::EListError);
  list.Clear();
  EXPECT_EQ(list.GetVideoDeviceCount(), 0);
}

TEST(VideoDeviceList, TheProcessListExistsOnceTheLibraryIsLoaded) {
  ASSERT_NE(VideoDevices, nullptr);
  VideoDevices->AddVideoDevice("Test camera", "test-id");
  EXPECT_NE(VideoDevices->FindVideoDevice("Test camera", "test-id"), nullptr);
  // This list is shared by the whole process, so the entry would otherwise stay visible to later
  // tests.
  VideoDevices->Clear();
}

}  // namespace
