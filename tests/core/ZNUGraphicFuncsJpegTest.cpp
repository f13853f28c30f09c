/*
 * Checks two ways of finding JPEG frames: a walk over the segments of a stream, which reports
 * where a frame starts and how long it is, and a counter of frame ends for data that arrives in
 * pieces. A small hand-built frame is the base for most cases, which cut, join or alter it and
 * compare the fast and full modes of the walk. Files made by cjpeg then show that real encoder
 * output passes. The counter keeps its state in variables of the caller, which must be passed on
 * unchanged from one chunk to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ZNUGraphicFuncs.h"
#include "platform/ImagePeers.h"
#include "platform/vcl/Streams.h"

using namespace imgtest;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A frame with every kind of segment the walk meets: SOI, DQT, SOF0, DHT, SOS, entropy-coded data
// with a stuffed FF 00 and a restart marker RST3, EOI.
Bytes SampleFrame() {
  const Bytes soi = {0xFF, 0xD8};
  // A segment length counts its own two bytes but not the marker: 0x43 is 67, made of 2 length
  // bytes, 1 table byte and 64 values. Changing a payload here means keeping its length in step,
  // or the walk lands in the wrong place.
  Bytes dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; ++i) dqt.push_back(uint8_t(1 + i));
  const Bytes sof = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
  // The length 0x14 is 20: 2 length bytes, 1 table byte, 16 code counts (the 1 and the 15 zeros)
  // and 1 symbol.
  Bytes dht = {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01};
  for (int i = 0; i < 15; ++i) dht.push_back(0);
  dht.push_back(0x05);
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  // FF 00 stands for a plain FF data byte and FF D3 is a restart marker; neither ends the scan, so
  // the walk must read past both. The whole frame comes to 130 bytes.
  const Bytes data = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD3, 0x78, 0x9A, 0xFF, 0x00, 0xBC};
  const Bytes eoi = {0xFF, 0xD9};
  return Cat({soi, dqt, sof, dht, sos, data, eoi});
}

struct TWalk {
  bool Result;
  uint64_t Start;
  uint64_t Size;
  int64_t Position;
};

TWalk Walk(const Bytes& b, TZNJpegIntegrity mode, int64_t from = 0) {
  vcl::TMemoryStream s;
  // An empty vector may return a null data pointer, so nothing is written for it and the walk sees
  // an empty stream.
  if (!b.empty()) s.WriteBuffer(b.data(), int64_t(b.size()));
  s.SetPosition(from);
  // Start and Size are preset to 777 so that a call that leaves them alone can be told from one
  // that writes 0.
  TWalk w{false, 777, 777, 0};
  w.Result = CheckJpegIntegrity(&s, w.Start, w.Size, mode);
  w.Position = s.GetPosition();
  return w;
}

}  // namespace

TEST(CheckJpegIntegrity, ACompleteFrameIsFoundWhole) {
  const Bytes f = SampleFrame();
  for (TZNJpegIntegrity mode : {znjiFast, znjiFull}) {
    const TWalk w = Walk(f, mode);
    EXPECT_TRUE(w.Result);
    EXPECT_EQ(w.Start, 0u);
    EXPECT_EQ(w.Size, f.size());
    // After success the stream stands right behind the end marker, ready for the next frame.
    EXPECT_EQ(w.Position, int64_t(f.size()));
  }
  // From a position inside a stream, with bytes before the frame (at an odd distance too) and after.
  for (size_t junk : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(junk);
    Bytes s(5, 0xEE);
    s.insert(s.end(), junk, 0x41);
    s.insert(s.end(), f.begin(), f.end());
    s.insert(s.end(), {0xFF, 0xD8, 0x00});
    const TWalk w = Walk(s, znjiFull, 5);
    EXPECT_TRUE(w.Result);
    // Start is counted from the beginning of the stream, not from the position where the walk
    // began: with 3 junk bytes it is 8.
    EXPECT_EQ(w.Start, 5 + junk);
    EXPECT_EQ(w.Size, f.size());
  }
  // None checks nothing and touches nothing.
  const TWalk none = Walk(f, znjiNone);
  EXPECT_FALSE(none.Result);
  EXPECT_EQ(none.Start, 777u);
  EXPECT_EQ(none.Size, 777u);
  EXPECT_EQ(none.Position, 0);
}

TEST(CheckJpegIntegrity, CutGluedAndBrokenFramesAreRefused) {
  const Bytes f = SampleFrame();
  struct Case {
    const char* Name;
    Bytes Data;
    bool Fast;
    bool Full;
  };
  Bytes cut(f.begin(), f.end() - 2);
  Bytes cutOne(f.begin(), f.end() - 1);
  // The walk must refuse at the second start marker instead of running on to the end marker of the
  // second frame.
  Bytes glued(f.begin(), f.end() - 2);
  glued.insert(glued.end(), f.begin(), f.end());
  Bytes shortLength = f;
  shortLength[4] = 0x00;
  // A length includes its own two bytes, so 2 is the smallest possible value.
  shortLength[5] = 0x01;  // DQT length 1
  Bytes longLength = f;
  // The length becomes 0x7F43, or 32579, in a frame of 130 bytes.
  longLength[4] = 0x7F;  // DQT runs past the end
  Bytes markerInPayload = f;
  // Index 6 is the first payload byte, behind two markers and the length, so it opens a pair with
  // index 7. Only the full mode looks inside payloads.
  markerInPayload[6] = 0xFF;  // FF 02 at an even place of the DQT payload
  Bytes oddMarker = f;
  oddMarker[7] = 0xFF;  // FF 03 split across two pairs: not seen by the pairwise read
  Bytes fill = f;
  fill.insert(fill.end() - 2, {0xFF, 0xFF});  // fill bytes before the EOI
  Bytes noStart(f.begin() + 2, f.end());
  const Case cases[] = {
      {"cut before the end marker", cut, false, false},
      {"cut one byte before the end", cutOne, false, false},
      {"two frames without an end between them", glued, false, false},
      {"segment length below 2", shortLength, false, false},
      {"segment longer than the data", longLength, false, false},
      {"FF and a code inside a payload", markerInPayload, true, false},
      {"FF and a code across payload pairs", oddMarker, true, true},
      {"fill bytes before a marker", fill, true, true},
      {"no start of image", noStart, false, false},
      {"nothing", {}, false, false},
      {"only a start", {0xFF, 0xD8}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Walk(c.Data, znjiFast).Result, c.Fast);
    EXPECT_EQ(Walk(c.Data, znjiFull).Result, c.Full);
  }
  const TWalk w = Walk(cutOne, znjiFast);
  // The walk fails on these 129 bytes but still reports a size.
  EXPECT_LE(w.Size, cutOne.size());
  EXPECT_GT(w.Size, 100u) << "the walk tells how far it got";
}

TEST(CheckJpegIntegrity, FramesOfTheReferenceEncoderPass) {
  ASSERT_TRUE(HaveTool("cjpeg"));
  TScratch dir;
  WritePnm(dir / "in.ppm", MakePicture(90, 70));
  // The options vary the structure: restart markers inside the scan, several scans in the
  // progressive file, and a single component in grayscale.
  for (const char* options : {"-quality 90", "-quality 75 -restart 2", "-quality 80 -progressive", "-grayscale",
                              "-quality 95 -sample 1x1 -optimize"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(Shell("cjpeg " + std::string(options) + " " + (dir / "in.ppm") + " > " + (dir / "a.jpg")), 0);
    const Bytes jpeg = ReadFile(dir / "a.jpg");
    for (TZNJpegIntegrity mode : {znjiFast, znjiFull}) {
      const TWalk w = Walk(jpeg, mode);
      EXPECT_TRUE(w.Result);
      EXPECT_EQ(w.Size, jpeg.size());
    }
  }
}

TEST(CheckJPEG, CountsFrameEndsAcrossChunks) {
  uint8_t last = 0;
  bool inFrame = false, waitStart = true;
  // The end marker is split: this chunk closes with its FF and the next opens with D9. Only the
  // remembered last byte lets the counter join them.
  const Bytes a = {0x00, 0xFF, 0xD8, 0x11, 0xFF};
  const Bytes b = {0xD9, 0x22};
  EXPECT_EQ(CheckJPEG(a.data(), int32_t(a.size()), last, inFrame, waitStart), 0);
  EXPECT_TRUE(inFrame);
  EXPECT_EQ(last, 0xFF);
  EXPECT_EQ(CheckJPEG(b.data(), int32_t(b.size()), last, inFrame, waitStart), 1);
  EXPECT_FALSE(inFrame);
  EXPECT_TRUE(waitStart);
  // An empty chunk must leave the remembered byte alone, or a marker split around it would be
  // lost.
  EXPECT_EQ(CheckJPEG(b.data(), 0, last, inFrame, waitStart), 0);
  EXPECT_EQ(last, 0x22);

  struct Case {
    Bytes Data;
    int Frames;
  };
  // In order: a second start inside a frame opens no further one, an end without a start does not
  // count, frames may follow each other directly, and a repeated FF before a code still forms a
  // marker.
  const Case cases[] = {
      {{0xFF, 0xD8, 1, 0xFF, 0xD8, 2, 0xFF, 0xD9}, 1},
      {{0xFF, 0xD9}, 0},
      {{0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9}, 2},
      {{0xFF, 0xFF, 0xD8, 0xFF, 0xFF, 0xD9}, 1},
  };
  for (const Case& c : cases) {
    uint8_t l = 0;
    bool in = false, wait = true;
    EXPECT_EQ(CheckJPEG(c.Data.data(), int32_t(c.Data.size()), l, in, wait), c.Frames);
  }

  // Three frames in chunks of every size from 1 to 9 bytes.
  Bytes stream;
  for (int i = 0; i < 3; ++i) stream = Cat({stream, SampleFrame(), {0x0D, 0x0A}});
  // A chunk of 1 byte splits every marker, while other sizes split them at varying places.
  for (size_t chunk = 1; chunk < 10; ++chunk) {
    uint8_t l = 0;
    bool in = false, wait = true;
    int total = 0;
    for (size_t i = 0; i < stream.size(); i += chunk)
      total += CheckJPEG(stream.data() + i, int32_t(std::min(chunk, stream.size() - i)), l, in, wait);
    EXPECT_EQ(total, 3) << chunk;
  }
}
