/*
 * Runs the capture-graph classes against virtual video devices, from the small helper routines up
 * to a playing graph. Helpers, media types and memory blocks are checked first on plain values and
 * in-memory streams. The graph tests then register a device, hand its moniker to a filter, attach
 * the filter to a graph and activate the graph, which creates the graph filters. Rendering a
 * stream needs those filters, so it comes after activation, and playing comes after rendering.
 * Samples arrive on a streaming thread and graph events through the message pump, so the playing
 * tests share atomics with callbacks and wait by pumping.
 */
#include "devices/ZNUDSGrabber.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/ZNUType.h"
#include "platform/dshow/Capture.h"
#include "devices/CaptureFormats.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/System.h"
#include "platform/win/Library.h"
#include "support/Pump.h"

using namespace dshow;

namespace {


// A virtual device for the lifetime of a test.
struct TVirtualCam {
  // Registration lasts as long as the object does. The path is kept because removal goes by path.
  // In the two tests that play, the camera is declared before the graph and so is destroyed after
  // it.
  explicit TVirtualCam(virt::TVirtualDevice Device) : Path(Device.DevicePath) { virt::AddDevice(Device); }
  ~TVirtualCam() { virt::RemoveDevice(Path); }
  std::string Path;
};

// One YUY2 format of 64 x 48. YUY2 takes 2 bytes a pixel, so a frame is 6144 bytes, the size the
// streaming test expects.
virt::TVirtualDevice SimpleDevice(const std::string& Path) {
  virt::TVirtualDevice d;
  d.FriendlyName = "Test camera";
  d.DevicePath = Path;
  d.Formats = {TestFormat(MEDIASUBTYPE_YUY2, 64, 48)};
  return d;
}

}  // namespace

// A code with the top bit clear is a success and comes back unchanged; one with the bit set raises
// EZNMediaError. The message is the system text followed by the code as eight hex digits.
TEST(DSGrabberRoutines, CheckDSErrorPassesSuccessAndRaisesTheCodeInHex) {
  EXPECT_EQ(CheckDSError(S_FALSE), S_FALSE);
  EXPECT_EQ(CheckDSError(0x40000), 0x40000);
  struct TCase {
    HRESULT Code;
    const char* Ending;
  };
  // The cast is needed because HRESULT is signed: 0x8000000A does not fit, and inside braces the
  // implicit conversion would be a narrowing error.
  for (const TCase& c : {TCase{E_FAIL, " ($80004005)."}, TCase{VFW_E_NOT_CONNECTED, " ($80040209)."},
                         TCase{static_cast<HRESULT>(0x8000000A), " ($8000000A)."}}) {
    try {
      CheckDSError(c.Code);
      // Reached only when the call above did not throw.
      ADD_FAILURE() << c.Ending;
    } catch (const EZNMediaError& e) {
      const std::string m = e.Message();
      // Must hold before the subtraction below: the sizes are unsigned, so a message shorter than
      // the ending would wrap to a huge position.
      ASSERT_GE(m.size(), std::strlen(c.Ending));
      EXPECT_EQ(m.substr(m.size() - std::strlen(c.Ending)), c.Ending);
      EXPECT_EQ(m.substr(0, m.size() - std::strlen(c.Ending)), GetErrorString(c.Code));
    }
  }
  // A code without a text: the message begins with the blank.
  try {
    CheckDSError(static_cast<HRESULT>(0x8000000A));
  } catch (const EZNMediaError& e) {
    EXPECT_EQ(e.Message(), " ($8000000A).");
  }
}

// Small conversions with fixed results, followed by the video memory query when DirectDraw cannot
// be created.
TEST(DSGrabberRoutines, LineSizesLastErrorsAndTheRotName) {
  struct TLine {
    int32_t Bits, Width, Bytes;
  };
  // A line is its bits rounded up to whole 4-byte units. 24 bits by 3 pixels is 9 bytes and
  // becomes 12; 16 bits by 3 is 6 and becomes 8; 32 bits by 10 is 40 and stays.
  for (const TLine& c : {TLine{15, 1, 4}, TLine{24, 3, 12}, TLine{24, 1, 4}, TLine{32, 10, 40}, TLine{16, 3, 8}})
    EXPECT_EQ(GetDIBLineSize(c.Bits, c.Width), c.Bytes) << c.Bits << " " << c.Width;
  // A Win32 error code is placed in the low word under 0x8007, so 2 becomes 0x80070002.
  win::SetLastError(2);
  EXPECT_EQ(static_cast<uint32_t>(AmGetLastErrorToHResult()), 0x80070002u);
  // With no last error set the result is still a failure code, so a caller that asks after a
  // failed call does not read success.
  win::SetLastError(0);
  EXPECT_EQ(AmGetLastErrorToHResult(), E_FAIL);
  // The address is padded to eight hex digits, the process id is not: 500 is 1F4.
  EXPECT_EQ(RotItemName(0x01A2B3C4, 500), "FilterGraph 01A2B3C4 pid 1F4");
  TComPtr<IDirectDraw> dd;
  EXPECT_EQ(DirectDrawCreate(nullptr, dd, nullptr), 1);
  // Both start nonzero so that the check below shows the failing call clearing them.
  uint32_t total = 7, free = 7;
  EXPECT_FALSE(GetAvailableVidMem(total, free));
  EXPECT_EQ(total + free, 0u);
}

// A copy has a format block of its own, with equal bytes at another address, so each of the two is
// freed separately.
TEST(DSGrabberRoutines, MediaTypeCopiesOwnTheirFormatBlock) {
  TAMMediaType a = MakeMediaType(TestFormat(MEDIASUBTYPE_RGB24, 8, 4), 333333);
  PAMMediaType b = CreateMediaType(&a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->pbFormat, a.pbFormat);
  EXPECT_EQ(b->cbFormat, a.cbFormat);
  EXPECT_EQ(std::memcmp(b->pbFormat, a.pbFormat, a.cbFormat), 0);
  // Source and target must differ: an object cannot be copied onto itself.
  EXPECT_THROW(CopyMediaType(b, b), vcl::EAssertionFailed);
  EXPECT_THROW(CreateMediaType(nullptr), vcl::EAssertionFailed);
  // A length of 4 without a block behind it is refused before anything is copied from it.
  TAMMediaType broken;
  broken.cbFormat = 4;
  EXPECT_THROW(CopyMediaType(b, &broken), vcl::EAssertionFailed);
  // Frees the block and clears the fields but leaves the structure, which is a local here. The
  // structure made by CreateMediaType goes through DeleteMediaType, which also accepts null.
  FreeMediaType(&a);
  EXPECT_EQ(a.cbFormat, 0u);
  EXPECT_EQ(a.pbFormat, nullptr);
  DeleteMediaType(b);
  DeleteMediaType(nullptr);
}

// Without a source type the wanted depth picks the RGB subtype; with one, the source decides and
// the default is ignored, as the RGB32 case with a default of 8 shows. Depths between the standard
// ones go to a neighbour: 3 gives RGB4, and 40 gives RGB32.
TEST(DSGrabberRoutines, BitmapCompatibleSubtypes) {
  // One grabber serves all cases, so every call also has to replace what the case before it left.
  TZNSampleGrabber grabber(nullptr);
  struct TCase {
    const char* Name;
    bool WithSource;
    TGUID SourceSub;
    uint16_t SourceBits;
    uint32_t SetDefault;
    TGUID Expected;
  };
  const TCase cases[] = {
      {"no source, 0", false, {}, 0, 0, MEDIASUBTYPE_RGB24},
      {"no source, 16", false, {}, 0, 16, MEDIASUBTYPE_RGB555},
      {"no source, 40", false, {}, 0, 40, MEDIASUBTYPE_RGB32},
      {"no source, 1", false, {}, 0, 1, MEDIASUBTYPE_RGB1},
      {"no source, 3", false, {}, 0, 3, MEDIASUBTYPE_RGB4},
      {"no source, 8", false, {}, 0, 8, MEDIASUBTYPE_RGB8},
      {"YUY2 at 16 bits", true, MEDIASUBTYPE_YUY2, 16, 0, MEDIASUBTYPE_RGB555},
      {"RGB32 keeps itself", true, MEDIASUBTYPE_RGB32, 32, 8, MEDIASUBTYPE_RGB32},
  };
  for (const TCase& c : cases) {
    TAMMediaType src;
    if (c.WithSource) {
      TCaptureFormat f = TestFormat(c.SourceSub, 4, 4);
      f.BitCount = c.SourceBits;
      src = MakeMediaType(f, 333333);
    }
    grabber.SetBMPCompatible(c.WithSource ? &src : nullptr, c.SetDefault);
    EXPECT_EQ(grabber.GetMediaType()->GetSubType(), c.Expected) << c.Name;
    EXPECT_EQ(grabber.GetMediaType()->GetFormatType(), FORMAT_VideoInfo) << c.Name;
    EXPECT_EQ(grabber.GetMediaType()->GetMajorType(), MEDIATYPE_Video) << c.Name;
    FreeMediaTypeFields(src);
  }
}

// The record has fixed offsets: major type 0, subtype 16, fixed-size flag 32, compression flag 36,
// sample size 40, format type 44, a pointer slot 60, block length 64, a pointer slot 68, and the
// block itself from 72. Pointer slots are 4 bytes wide whatever the host's pointer size.
TEST(DSGrabberMediaType, StoredFormIsThe72ByteRecordAndRoundTrips) {
  ZNUDSGrabber::TZNMediaType t(MEDIATYPE_Video);
  EXPECT_EQ(t.AMMediaType()->bFixedSizeSamples, 0xFFFFFFFFu);
  EXPECT_EQ(t.AMMediaType()->lSampleSize, 1u);
  t.SetSubType(MEDIASUBTYPE_YUY2);
  t.SetFormatType(FORMAT_VideoInfo);
  t.AMMediaType()->bTemporalCompression = 0;
  t.AMMediaType()->lSampleSize = 614400;
  uint8_t* block = t.AllocFormatBuffer(5);
  std::memcpy(block, "\x01\x02\x03\x04\x05", 5);

  vcl::TMemoryStream s;
  t.WriteData(&s);
  // 72 bytes of record and 5 of format block.
  ASSERT_EQ(s.GetSize(), 77);
  const auto* b = static_cast<const uint8_t*>(s.Memory());
  uint8_t guid[16];
  vcl::GUIDToBytes(MEDIATYPE_Video, guid);
  EXPECT_EQ(std::memcmp(b + 0, guid, 16), 0);
  vcl::GUIDToBytes(MEDIASUBTYPE_YUY2, guid);
  EXPECT_EQ(std::memcmp(b + 16, guid, 16), 0);
  EXPECT_EQ(std::memcmp(b + 32, "\xFF\xFF\xFF\xFF", 4), 0);
  EXPECT_EQ(std::memcmp(b + 36, "\0\0\0\0", 4), 0);
  // 614400 is 0x00096000, stored low byte first.
  EXPECT_EQ(std::memcmp(b + 40, "\x00\x60\x09\x00", 4), 0);  // 614400
  vcl::GUIDToBytes(FORMAT_VideoInfo, guid);
  EXPECT_EQ(std::memcmp(b + 44, guid, 16), 0);
  EXPECT_EQ(std::memcmp(b + 64, "\x05\0\0\0", 4), 0);
  EXPECT_EQ(std::memcmp(b + 72, "\x01\x02\x03\x04\x05", 5), 0);

  // Pointer fields in a stored record are never taken.
  std::vector<uint8_t> stored(b, b + 77);
  // Offsets 60 and 68 are the two pointer slots. Filling them with junk shows that reading ignores
  // them, and writing the object again gives the first 77 bytes back.
  std::memset(&stored[60], 0xAB, 4);
  std::memset(&stored[68], 0xCD, 4);
  vcl::TMemoryStream in;
  in.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
  // Writing leaves the position at the end, so the stream is rewound before it is read.
  in.SetPosition(0);
  ZNUDSGrabber::TZNMediaType r;
  r.ReadData(&in);
  EXPECT_TRUE(r.Equal(&t));
  EXPECT_EQ(r.AMMediaType()->pUnk, nullptr);
  EXPECT_EQ(r.AMMediaType()->lSampleSize, 614400u);
  vcl::TMemoryStream again;
  r.WriteData(&again);
  ASSERT_EQ(again.GetSize(), 77);
  EXPECT_EQ(std::memcmp(again.Memory(), b, 77), 0);

  // A stored length beyond the stream is refused and leaves the object as it was.
  stored[64] = 0xFF;
  // The length field now reads 0xFFFF, which is 65535, while 5 bytes follow the record.
  stored[65] = 0xFF;
  vcl::TMemoryStream bad;
  bad.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
  bad.SetPosition(0);
  EXPECT_THROW(r.ReadData(&bad), vcl::EReadError);
  EXPECT_TRUE(r.Equal(&t));
  vcl::TMemoryStream shortRecord;
  // 40 bytes end inside the fixed record, before the length field is reached.
  shortRecord.WriteBuffer(stored.data(), 40);
  shortRecord.SetPosition(0);
  EXPECT_THROW(r.ReadData(&shortRecord), vcl::EReadError);
}

// Assign makes a deep copy and Equal compares block contents, not addresses.
TEST(DSGrabberMediaType, AssignEqualAndFormatBuffers) {
  ZNUDSGrabber::TZNMediaType a(MEDIATYPE_Video), b;
  a.SetSubType(MEDIASUBTYPE_NV12);
  uint8_t* block = a.AllocFormatBuffer(8);
  std::memset(block, 7, 8);
  EXPECT_EQ(a.AllocFormatBuffer(8), block);  // the same length keeps the block
  b.Assign(&a);
  EXPECT_TRUE(b.Equal(&a));
  EXPECT_NE(b.AMMediaType()->pbFormat, a.AMMediaType()->pbFormat);
  // A change of one byte in the copy must leave the source alone and make the two differ.
  b.AMMediaType()->pbFormat[3] = 1;
  EXPECT_FALSE(b.Equal(&a));
  // Assigning an object to itself must not lose its block.
  a.Assign(&a);
  EXPECT_EQ(a.FormatLength(), 8u);
  a.ResetFormatBuffer();
  EXPECT_EQ(a.FormatLength(), 0u);
  // A length of 0 is refused; ResetFormatBuffer is the call that empties the block.
  EXPECT_THROW(a.AllocFormatBuffer(0), vcl::EAssertionFailed);
}

// The stored form is a 4-byte length, low byte first, and then the bytes: 3 bytes are stored as 7.
TEST(DSGrabberPersistentMemory, EqualityAndStoredForm) {
  TZNPersistentMemory a, b;
  EXPECT_FALSE(a.Equal(&b));  // two empty blocks
  a.AllocateMemory(3);
  b.AllocateMemory(3);
  // Nothing was written to either block, so equality also needs new memory to start with the same
  // contents; the stored bytes 0, 9, 0 below show zeros.
  EXPECT_TRUE(a.Equal(&b));
  a.GetData()[1] = 9;
  EXPECT_FALSE(a.Equal(&b));
  vcl::TMemoryStream s;
  a.WriteData(&s);
  ASSERT_EQ(s.GetSize(), 7);
  EXPECT_EQ(std::memcmp(s.Memory(), "\x03\0\0\0\0\x09\0", 7), 0);
  s.SetPosition(0);
  b.ReadData(&s);
  EXPECT_TRUE(b.Equal(&a));
  vcl::TMemoryStream bad;
  // A length of 0x7FFFFFFF with a single byte behind it. The read fails and the old contents
  // remain.
  bad.WriteBuffer("\xFF\xFF\xFF\x7F\x01", 5);
  bad.SetPosition(0);
  EXPECT_THROW(b.ReadData(&bad), vcl::EReadError);
  EXPECT_TRUE(b.Equal(&a));
}

// Control calls on an inactive graph return false and change nothing. Activation creates the graph
// filters of the attached components, and deactivation releases them while the components stay
// attached.
TEST(DSGrabberFilterGraph, ActivationOwnFiltersAndControlOnAnInactiveGraph) {
  TZNFilterGraph graph(nullptr);
  EXPECT_FALSE(graph.Play());
  EXPECT_FALSE(graph.Stop());
  EXPECT_EQ(graph.State(), State_Stopped);
  graph.SetActive(false);
  EXPECT_FALSE(graph.GetActive());

  TZNFilter noDevice(nullptr);  // no stored moniker: no graph filter
  TZNSampleGrabber grabber(nullptr);
  noDevice.SetFilterGraph(&graph);
  grabber.SetFilterGraph(&graph);
  graph.SetActive(true);
  ASSERT_TRUE(graph.GetActive());
  EXPECT_FALSE(noDevice.GetFilter());
  ASSERT_TRUE(grabber.GetFilter());
  EXPECT_EQ(graph.GetGraphBuilder()->EnumFilters().size(), 1u);
  EXPECT_TRUE(grabber.GetSampleGrabber() != nullptr && grabber.GetInPutPin() != nullptr && grabber.GetOutPutPin() != nullptr);

  // The running object table while GraphEdit is set and the graph active.
  graph.SetGraphEdit(true);
  EXPECT_GT(graph.GetGraphEditID(), 0);
  const std::vector<std::string> names = RotNames();
  // The name is built from the address of the IFilterGraph base, hence the cast: another interface
  // of the same object may have another address.
  EXPECT_NE(std::find(names.begin(), names.end(),
                      RotItemName(reinterpret_cast<uintptr_t>(static_cast<IFilterGraph*>(graph.GetGraphBuilder())),
                                  static_cast<uint32_t>(getpid()))),
            names.end());
  graph.SetGraphEdit(false);
  EXPECT_EQ(graph.GetGraphEditID(), 0);

  // ClearGraph leaves exactly the own filters.
  TComPtr<IBaseFilter> extra;
  ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, extra), S_OK);
  graph.GetGraphBuilder()->AddFilter(extra.Get(), "Extra");
  // RemoveDefault without a "Video Renderer" changes nothing.
  RemoveDefault(graph.GetGraphBuilder(), extra.Get(), grabber.GetFilter().Get());
  EXPECT_EQ(graph.GetGraphBuilder()->EnumFilters().size(), 2u);
  graph.ClearGraph();
  const auto left = graph.GetGraphBuilder()->EnumFilters();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], grabber.GetFilter());
  graph.SetActive(false);
  // The graph filter is gone, yet both components still count as the graph's own until they are
  // detached.
  EXPECT_FALSE(grabber.GetFilter());
  EXPECT_EQ(graph.OwnFilterCount(), 2);
  noDevice.SetFilterGraph(nullptr);
  EXPECT_EQ(graph.OwnFilterCount(), 1);
}

TEST(DSGrabberFilterGraph, RemoveDefaultPutsGrabberAndNullRendererInPlaceOfTheRenderer) {
  TComPtr<IFilterGraph2> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, graph), S_OK);
  TComPtr<IBaseFilter> source, renderer, grabber, nullRenderer;
  TVirtualCam cam(SimpleDevice("virtual:removedefault"));
  TComPtr<IMoniker> moniker;
  ASSERT_EQ(MonikerFromDisplayName(cam.Path, moniker), S_OK);
  ASSERT_EQ(moniker->BindToFilter(source), S_OK);
  CoCreateInstance(CLSID_NullRenderer, renderer);
  CoCreateInstance(CLSID_SampleGrabber, grabber);
  CoCreateInstance(CLSID_NullRenderer, nullRenderer);
  graph->AddFilter(source.Get(), "Source");
  graph->AddFilter(renderer.Get(), "Video Renderer");
  graph->AddFilter(grabber.Get(), "Grabber");
  graph->AddFilter(nullRenderer.Get(), "Null");
  // The renderer must be connected first, since RemoveDefault takes the source pin from that
  // connection.
  ASSERT_EQ(graph->Connect(GetPin(source.Get(), PINDIR_OUTPUT).Get(), GetPin(renderer.Get(), PINDIR_INPUT).Get()), S_OK);
  RemoveDefault(graph.Get(), nullRenderer.Get(), grabber.Get());
  TComPtr<IBaseFilter> gone;
  EXPECT_EQ(graph->FindFilterByName("Video Renderer", gone), VFW_E_NOT_FOUND);
  EXPECT_EQ(GetPin(source.Get(), PINDIR_OUTPUT)->ConnectedTo(), GetPin(grabber.Get(), PINDIR_INPUT));
  EXPECT_EQ(GetPin(grabber.Get(), PINDIR_OUTPUT)->ConnectedTo(), GetPin(nullRenderer.Get(), PINDIR_INPUT));
}

// Plays source, grabber and null renderer as one chain and checks where, how often and with how
// many bytes the sample callback runs.
TEST(DSGrabberFilterGraph, CaptureGraphDeliversSamplesOnTheStreamingThread) {
  virt::TVirtualDevice d = SimpleDevice("virtual:grabber");
  d.Frame = [](const TCaptureFormat&, uint64_t n, std::vector<uint8_t>& bytes) { bytes[0] = static_cast<uint8_t>(n); };
  TVirtualCam cam(d);

  // Written by the callback on another thread and read here. They are declared before the graph
  // and grabber, so they outlive whatever may still call back.
  std::atomic<int> samples{0};
  // Starts true and is cleared by a call on the main thread, so it means something only together
  // with the sample count below.
  std::atomic<bool> onOtherThread{true};
  std::atomic<int32_t> size{0};
  TZNFilterGraph graph(nullptr);
  TZNFilter capture(nullptr);
  TZNSampleGrabber grabber(nullptr);
  TComPtr<IMoniker> moniker;
  ASSERT_EQ(MonikerFromDisplayName(cam.Path, moniker), S_OK);
  // The moniker has to be set before activation, which creates the device's filter from it.
  capture.GetBaseFilter()->SetMoniker(moniker.Get());
  grabber.GetMediaType()->SetSubType(MEDIASUBTYPE_YUY2);
  grabber.OnSample = [&](vcl::TObject*, double, IMediaSample* s) {
    if (vcl::IsMainThread()) onOtherThread = false;
    size = s->GetActualDataLength();
    ++samples;
    return S_OK;
  };
  capture.SetFilterGraph(&graph);
  grabber.SetFilterGraph(&graph);
  graph.SetActive(true);
  ASSERT_TRUE(capture.GetFilter());
  TComPtr<IBaseFilter> nullRenderer;
  ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullRenderer), S_OK);
  graph.GetGraphBuilder()->AddFilter(nullRenderer.Get(), "NullRender");
  ASSERT_EQ(graph.GetCaptureGraph()->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, capture.GetFilter().Get(),
                                                   grabber.GetFilter().Get(), nullRenderer.Get()),
            S_OK);
  TAMMediaType connected;
  ASSERT_EQ(grabber.GetSampleGrabber()->GetConnectedMediaType(connected), S_OK);
  EXPECT_EQ(connected.subtype, MEDIASUBTYPE_YUY2);
  FreeMediaTypeFields(connected);

  EXPECT_FALSE(graph.Pause());  // a live source does not cue
  ASSERT_TRUE(graph.Play());
  EXPECT_EQ(graph.State(), State_Running);
  EXPECT_TRUE(PumpUntil([&] { return samples.load() >= 3; }, 10000));
  EXPECT_TRUE(graph.Stop());
  // Taken once Stop has returned; a late sample would raise the count during the 50 ms of pumping.
  const int after = samples.load();
  PumpFor(50);
  EXPECT_EQ(samples.load(), after);  // nothing after Stop
  EXPECT_TRUE(onOtherThread.load());
  EXPECT_EQ(size.load(), 64 * 48 * 2);
  graph.SetActive(false);
}

// The device stops after two frames, and the graph's event about it is drained by a window
// message, so the wait has to pump messages.
TEST(DSGrabberFilterGraph, StreamEndIsDrainedOnTheEventWindow) {
  virt::TVirtualDevice d = SimpleDevice("virtual:events");
  d.FrameLimit = 2;
  TVirtualCam cam(d);
  TZNFilterGraph graph(nullptr);
  TZNFilter capture(nullptr);
  TComPtr<IMoniker> moniker;
  ASSERT_EQ(MonikerFromDisplayName(cam.Path, moniker), S_OK);
  capture.GetBaseFilter()->SetMoniker(moniker.Get());
  capture.SetFilterGraph(&graph);
  graph.SetActive(true);
  TComPtr<IBaseFilter> nullRenderer;
  CoCreateInstance(CLSID_NullRenderer, nullRenderer);
  graph.GetGraphBuilder()->AddFilter(nullRenderer.Get(), "NullRender");
  ASSERT_EQ(graph.GetCaptureGraph()->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture.GetFilter().Get(),
                                                   nullptr, nullRenderer.Get()),
            S_OK);
  ASSERT_TRUE(graph.Play());
  EXPECT_TRUE(PumpUntil([&] { return graph.EventsDrained() >= 1; }, 10000));
  graph.SetActive(false);
}
