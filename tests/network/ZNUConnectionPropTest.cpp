/*
 * Checks how time-outs, blocking flags and compression settings are looked up by a numeric data
 * type, and how Assign copies them between objects. The same look-up functions accept both
 * properties classes, whose default time-outs differ.
 */
#include "network/ZNUConnectionProp.h"

#include <gtest/gtest.h>

TEST(ZNUConnectionProp, DefaultsAndLookUpPerDataType) {
  TZNConnectionProperties p(nullptr);
  TZNReceiverConnectionProperties r(nullptr);
  struct Row {
    uint16_t type;
    int32_t timeout, recvTimeout;
    bool blocking;
  };
  // A type is matched as a whole number, not as a set of bits: 3 is neither 1 nor 2, and 0x8001 is
  // not 1, so both fall back to 15000 and blocking.
  for (const Row& row : {Row{1, 3000, 15000, false}, Row{2, 3000, 15000, false}, Row{4, 10000, 15000, false},
                         Row{8, 15000, 15000, true}, Row{16, 10000, 15000, true}, Row{0, 15000, 15000, true},
                         Row{3, 15000, 15000, true}, Row{0x8001, 15000, 15000, true}}) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(GetTimeOut(p, row.type), row.timeout);
    EXPECT_EQ(GetTimeOut(r, row.type), row.recvTimeout);
    EXPECT_EQ(GetUseBlocking(p, row.type), row.blocking);
    EXPECT_EQ(GetUseBlocking(r, row.type), row.blocking);
  }
  EXPECT_EQ(r.ConnectTimeout, 3000);
  EXPECT_EQ(r.VideoTimeout, 15000);
  // The connect time-out counts only with the flag.
  p.ConnectTimeout = 1234;
  EXPECT_EQ(GetConnectTimeOut(p), 0u);
  p.UseBlockingSocketsForConnect = true;
  EXPECT_EQ(GetConnectTimeOut(p), 1234u);
}

TEST(ZNUConnectionProp, AssignCopiesBetweenBothClassesAndRefusesOthers) {
  TZNReceiverConnectionProperties r(nullptr);
  r.UseBlockingSocketsForVideo = true;
  r.ConnectTimeout = 77;
  TZNConnectionProperties p(nullptr);
  p.Assign(&r);
  EXPECT_EQ(p.VideoTimeout, 15000);
  EXPECT_EQ(p.ConnectTimeout, 77);
  EXPECT_TRUE(p.UseBlockingSocketsForVideo);
  TZNCompressionOptions c(nullptr);
  EXPECT_ANY_THROW(p.Assign(&c));

  TZNCompressionOptions c2(&p);
  EXPECT_EQ(c2.GetOwner(), &p);
  c.Audio = zntcParts;
  c.FileData = zntcFully;
  c2.Assign(&c);
  EXPECT_EQ(c2.GetCompression(2), zntcParts);
  EXPECT_EQ(c2.GetCompression(16), zntcFully);
  EXPECT_EQ(c2.GetCompression(1), zntcNone);
  // Type 3 contains the bit of type 2, yet it gets zntcNone and not the zntcParts set for Audio.
  EXPECT_EQ(c2.GetCompression(3), zntcNone);
}
