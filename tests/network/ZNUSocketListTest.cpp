/*
 * Feeds the per-socket receive item and the list holding such items with bytes written straight
 * into their streams, so no connection is opened. Append and Frame build the input. The unpacking
 * tests set DataLen themselves, rewind RecvStream and call UnPackPackage, which gathers unpacked
 * bytes in tmp and counts them in LoadData. The list tests cover lookup by socket and GUID, the
 * cap on items and the destroy hook.
 */
#include "network/ZNUSocketList.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "NetTestSupport.h"

using nettest::Bytes;
using nettest::Pattern;

namespace {

// Seeking first makes the result independent of where the last read stopped, but leaves the
// position at the end, so callers rewind before unpacking. The split-point loop passes an empty
// piece at its first and last cut.
void Append(vcl::TMemoryStream& S, const void* P, size_t N) {
  S.Seek(0, vcl::soEnd);
  if (N) S.WriteBuffer(P, static_cast<int64_t>(N));
}
void Append(vcl::TMemoryStream& S, const std::vector<uint8_t>& V) { Append(S, V.data(), V.size()); }

// The sign of the length tells the two kinds apart: 1000 raw bytes give -1000, which is 0xFC18 and
// is stored as 18 FC, while a compressed chunk stores its positive deflated size.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& Chunk, bool Compress) {
  std::vector<uint8_t> out{'m', 'c', 'B', 'D', 0, 0};
  std::vector<uint8_t> data = Chunk;
  int16_t len = static_cast<int16_t>(-static_cast<int>(Chunk.size()));
  if (Compress) {
    uLongf n = compressBound(static_cast<uLong>(Chunk.size()));
    data.resize(n);
    compress2(data.data(), &n, Chunk.data(), static_cast<uLong>(Chunk.size()), 9);
    data.resize(n);
    len = static_cast<int16_t>(n);
  }
  out[4] = static_cast<uint8_t>(len);
  out[5] = static_cast<uint8_t>(static_cast<uint16_t>(len) >> 8);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), {'m', 'c', 'E', 'D'});
  return out;
}

}  // namespace

TEST(ZNUSocketList, ClearCutsOnlyLeadingKeepAlives) {
  TZNSocketItem item(5);
  EXPECT_EQ(item.MinIndex, -1);
  EXPECT_EQ(item.MaxIndex, -1);
  Append(item.RecvStream, "CON_NULLCON_NULLdataCON_NULL", 28);
  item.DataLen = 10;
  item.TypeCompression = zntcParts;
  // Of the 28 bytes, the two leading keep-alives (16 bytes) go and 12 stay; the trailing one
  // survives because "data" stands before it.
  item.Clear(false);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item.RecvStream.Memory()), 12), "dataCON_NULL");
  EXPECT_EQ(item.DataLen, 0);
  EXPECT_EQ(item.TypeCompression, zntcNone);
  item.Clear(false);
  EXPECT_EQ(item.RecvStream.GetSize(), 12);
  item.Clear(true);
  EXPECT_EQ(item.RecvStream.GetSize(), 0);
}

TEST(ZNUSocketList, AddFindDeleteAndCap) {
  TZNSocketList list;
  vcl::TMemoryStream s;
  Append(s, "abc", 3);
  s.SetPosition(3);
  EXPECT_EQ(list.AddData(1, s), nullptr);  // nothing after the position
  EXPECT_EQ(list.Count(), 0);
  // AddData takes the bytes from the stream's position to its end: "bc" from position 1, then
  // "abc" from 0, joined in the same item as "bcabc".
  s.SetPosition(1);
  TZNSocketItem* a = list.AddData(1, s);
  ASSERT_NE(a, nullptr);
  s.SetPosition(0);
  EXPECT_EQ(list.AddData(1, s), a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a->RecvStream.Memory()), 5), "bcabc");

  const vcl::TGUID g1{1, 0, 0, {}}, g2{2, 0, 0, {}};
  s.SetPosition(0);
  TZNSocketItem* b1 = list.AddDataGUID(7, g1, s);
  TZNSocketItem* b2 = list.CreateGUID(7, g2);
  EXPECT_EQ(list.CreateGUID(7, g1), b1);
  EXPECT_EQ(list.GetSocketGUID(7, g2), b2);
  EXPECT_EQ(b2->RecvStream.GetSize(), 0);
  list.DeleteSocket(7);  // every sender GUID of the socket
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetSocket(7), nullptr);

  // One item is left at this point, so 9998 more make 9999, with the oldest still at index 0. The
  // next insertion drops that one and the count stays put.
  for (int i = 0; i < 9998; ++i) list.AddSocket(100 + i, nullptr);
  EXPECT_EQ(list.Count(), 9999);
  EXPECT_EQ(list.Item(0), a);
  list.AddSocket(50000, nullptr);  // the 10 000th item pushes the oldest out
  EXPECT_EQ(list.Count(), 9999);
  EXPECT_EQ(list.GetSocket(1), nullptr);
  EXPECT_NE(list.GetSocket(50000), nullptr);
}

TEST(ZNUSocketList, DestroyHookRunsOnceWithDestroyingSet) {
  TZNSocketList list;
  int calls = 0;
  TZNSocketItem* item = list.AddSocket(3, nullptr);
  item->OnDestroy = [&](TZNSocketItem* It) {
    ++calls;
    EXPECT_TRUE(It->FDestroying);
  };
  // Deleting here, before the scope ends, matters: the hook refers to calls, which is destroyed
  // before the list.
  list.DeleteSocketGUID(3, vcl::TGUID{});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ZNUSocketList, UnPackPackageAssemblesCompleteFramesAndKeepsThePartialOne) {
  const std::vector<uint8_t> payload = Pattern(3000);
  std::vector<uint8_t> chunks[3] = {{payload.begin(), payload.begin() + 1000},
                                    {payload.begin() + 1000, payload.begin() + 2000},
                                    {payload.begin() + 2000, payload.end()}};
  // The middle part is replaced by zeros that deflate well, so the cuts fall inside both raw and
  // compressed frames while the block still totals 3000 bytes.
  std::vector<uint8_t> zeros(1000, 0);
  std::vector<uint8_t> wire;
  for (const auto& f : {Frame(chunks[0], false), Frame(zeros, true), Frame(chunks[2], false)})
    wire.insert(wire.end(), f.begin(), f.end());
  std::vector<uint8_t> expected = chunks[0];
  expected.insert(expected.end(), zeros.begin(), zeros.end());
  expected.insert(expected.end(), chunks[2].begin(), chunks[2].end());

  // Every split point: the first part, then the rest.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    TZNSocketItem item(1);
    item.DataLen = 3000;
    Append(item.RecvStream, wire.data(), cut);
    item.RecvStream.SetPosition(0);
    EXPECT_TRUE(item.UnPackPackage());
    EXPECT_LE(item.RecvStream.GetSize(), static_cast<int64_t>(1010));  // only the partial frame stays
    Append(item.RecvStream, wire.data() + cut, wire.size() - cut);
    item.RecvStream.SetPosition(0);
    EXPECT_TRUE(item.UnPackPackage());
    EXPECT_EQ(item.LoadData, 3000);
    EXPECT_EQ(Bytes(item.tmp), expected);
    EXPECT_EQ(item.RecvStream.GetSize(), 0);
  }
}

TEST(ZNUSocketList, UnPackPackageRawFramesMisplacedEndsAndBadFrames) {
  TZNSocketItem item(1);
  // "hello", the raw "mcED" and the later "end" make 12. The garbage adds nothing: FC FF is -4, so
  // an end marker is due after "xmcE", where a lone "D" stands.
  item.DataLen = 5 + 4 + 3;
  // -5: the 5 bytes after the length field unchanged.
  Append(item.RecvStream, Frame({'h', 'e', 'l', 'l', 'o'}, false));
  // Garbage that looks like a frame whose end marker is misplaced: skipped.
  Append(item.RecvStream, std::vector<uint8_t>{'m', 'c', 'B', 'D', 0xFC, 0xFF, 'x', 'm', 'c', 'E', 'D'});
  // A frame whose raw data holds the markers' bytes is still one frame.
  Append(item.RecvStream, Frame({'m', 'c', 'E', 'D'}, false));
  // A compressed frame that does not inflate is skipped and the result is False ...
  Append(item.RecvStream, std::vector<uint8_t>{'m', 'c', 'B', 'D', 3, 0, 1, 2, 3, 'm', 'c', 'E', 'D'});
  item.RecvStream.SetPosition(0);
  EXPECT_FALSE(item.UnPackPackage());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item.tmp.Memory()), 9), "hellomcED");
  // ... until a later good frame.
  Append(item.RecvStream, Frame({'e', 'n', 'd'}, true));
  item.RecvStream.SetPosition(0);
  EXPECT_TRUE(item.UnPackPackage());
  EXPECT_EQ(item.LoadData, 12);
}

TEST(ZNUSocketList, InflationIsBoundedByTheBlock) {
  // A zlib bomb: 32 KiB of frame inflating to many MiB; the block promised 1000 bytes.
  std::vector<uint8_t> big(16u << 20, 0);
  uLongf n = compressBound(static_cast<uLong>(big.size()));
  std::vector<uint8_t> z(n);
  compress2(z.data(), &n, big.data(), static_cast<uLong>(big.size()), 9);
  // The length field is a signed 16-bit number, so a larger size would turn negative and announce
  // a raw frame instead.
  ASSERT_LT(n, 32767u);
  z.resize(n);
  std::vector<uint8_t> frame{'m', 'c', 'B', 'D', static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  frame.insert(frame.end(), z.begin(), z.end());
  frame.insert(frame.end(), {'m', 'c', 'E', 'D'});
  TZNSocketItem item(1);
  item.DataLen = 1000;
  Append(item.RecvStream, frame);
  item.RecvStream.SetPosition(0);
  EXPECT_FALSE(item.UnPackPackage());
  EXPECT_EQ(item.tmp.GetSize(), 0);
  // A raw frame larger than what the block still needs is refused the same way.
  Append(item.RecvStream, Frame(std::vector<uint8_t>(1001, 1), false));
  item.RecvStream.SetPosition(0);
  EXPECT_FALSE(item.UnPackPackage());
  EXPECT_EQ(item.tmp.GetSize(), 0);

  // Whole-block inflation stops at the item's bound.
  TZNSocketItem whole(1);
  // 1 MiB is too little for the 16 MiB of zeros. The refused call leaves the compressed bytes in
  // RecvStream, which lets the second call, with a 32 MiB bound, unpack the same data.
  whole.MaxUnpackSize = 1 << 20;
  Append(whole.RecvStream, z);
  EXPECT_FALSE(whole.UnPack(0, static_cast<int64_t>(z.size())));
  EXPECT_EQ(whole.RecvStream.GetSize(), static_cast<int64_t>(z.size()));
  whole.MaxUnpackSize = 32u << 20;
  EXPECT_TRUE(whole.UnPack(0, static_cast<int64_t>(z.size())));
  EXPECT_EQ(whole.LoadData, static_cast<int64_t>(big.size()));
}
