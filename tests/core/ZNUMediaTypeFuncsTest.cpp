// Data-type bits, media types and the choice of destination GUIDs.
#include <gtest/gtest.h>

#include "core/ZNUMediaTypeFuncs.h"

namespace {

// Only D1 differs and the other fields are zero, so G(1) to G(9) compare unequal to each other and
// to the null GUID.
vcl::TGUID G(uint32_t d1) {
  vcl::TGUID g{};
  g.D1 = d1;
  return g;
}

}  // namespace

TEST(ZNUMediaTypeFuncs, DataTypesAndMediaTypesConvertBothWays) {
  const struct {
    TZNMediaType Type;
    uint16_t Bit;
    const char* Name;
  } table[] = {{znmtVideo, 1, "Video"},
               {znmtAudio, 2, "Audio"},
               {znmtUserData, 4, "UserData"},
               {znmtFileData, 16, "FileData"},
               {znmtCmdData, 8, "CmdData"}};
  for (const auto& row : table) {
    EXPECT_EQ(ConvertToDataType(row.Type), row.Bit);
    EXPECT_EQ(ConvertToMediaType(row.Bit), row.Type);
    EXPECT_EQ(ConvertToMediaTypes(row.Bit), TZNMediaTypes{row.Type});
    EXPECT_EQ(ConvertMediaTypeToStr(row.Type), row.Name);
    // Flags above the low five bits do not change the set.
    EXPECT_EQ(ConvertToMediaTypes(row.Bit | 0x0F00), TZNMediaTypes{row.Type});
  }
}

TEST(ZNUMediaTypeFuncs, ValuesThatAreNotOneDataType) {
  // 3, 5, 17 and 31 have several of the low five bits, 32 and 0x100 have none, and -1 has them
  // all. ConvertToMediaType answers znmtVideo here just as it does for bit 1, so that result alone
  // does not prove video; the empty set from ConvertToMediaTypes tells the cases apart.
  for (int32_t v : {0, 3, 5, 17, 31, 32, 0x100, -1}) {
    EXPECT_EQ(ConvertToMediaType(v), znmtVideo) << v;
    EXPECT_TRUE(ConvertToMediaTypes(v).Empty()) << v;
  }
}

TEST(ZNUMediaTypeFuncs, SetsReadInTheirOrder) {
  EXPECT_EQ(ConvertSetToMediaType({}), znmtVideo);
  // The order of the braces does not matter: command data wins over user data, which wins over
  // file data.
  EXPECT_EQ(ConvertSetToMediaType({znmtFileData, znmtUserData, znmtCmdData}), znmtCmdData);
  EXPECT_EQ(ConvertSetToMediaType({znmtFileData, znmtUserData}), znmtUserData);
  EXPECT_EQ(ConvertSetToMediaType({znmtAudio, znmtFileData}), znmtAudio);

  EXPECT_EQ(ConvertMediaTypesToStr({}), "");
  EXPECT_EQ(ConvertMediaTypesToStr({znmtFileData, znmtCmdData, znmtVideo}),
            "Video / CmdData / FileData");
  EXPECT_EQ(ConvertMediaTypesToStr({znmtUserData, znmtAudio, znmtCmdData, znmtFileData, znmtVideo}),
            "Video / Audio / CmdData / UserData / FileData");
}

TEST(ZNUMediaTypeFuncs, GetGUIDsPicksThePairOfTheDataType) {
  const vcl::TGUID from = G(1), vTo = G(2), vGr = G(3), uTo = G(4), uGr = G(5), fTo = G(6),
                   fGr = G(7), cTo = G(8), cGr = G(9);
  const struct {
    uint16_t DataType;
    vcl::TGUID To, Group;
  } table[] = {{1, vTo, vGr}, {2, vTo, vGr}, {4, uTo, uGr}, {16, fTo, fGr}, {8, cTo, cGr}};
  for (const auto& row : table) {
    uint16_t dt = row.DataType;
    vcl::TGUID to, group;
    // The length is 16 bytes for each GUID flagged in dt: from, to and group set 0x0100, 0x0200
    // and 0x0400, together 0x0700, so 3 * 16 = 48.
    EXPECT_EQ(GetGUIDs(dt, true, from, vTo, vGr, uTo, uGr, fTo, fGr, cTo, cGr, to, group), 48);
    EXPECT_EQ(to, row.To);
    EXPECT_EQ(group, row.Group);
    EXPECT_EQ(dt, row.DataType | 0x0700);

    dt = row.DataType;
    // With false no flag is added and the length is 0, yet the pair is still chosen.
    EXPECT_EQ(GetGUIDs(dt, false, from, vTo, vGr, uTo, uGr, fTo, fGr, cTo, cGr, to, group), 0);
    EXPECT_EQ(dt, row.DataType);
    EXPECT_EQ(to, row.To);
  }
}

TEST(ZNUMediaTypeFuncs, GetGUIDsFlagsOnlyWhatIsSet) {
  const vcl::TGUID null{};
  uint16_t dt = 2;
  vcl::TGUID to, group;
  EXPECT_EQ(GetGUIDs(dt, true, null, G(5), null, null, null, null, null, null, null, to, group), 16);
  EXPECT_EQ(dt, 2 | 0x0200);
  // Flags already set count as well, so the length always matches the word.
  dt = 4 | 0x0100;
  // G(1) sets 0x0100 again, the null destination adds nothing and the group G(7) adds 0x0400: two
  // flags, so 32 bytes.
  EXPECT_EQ(GetGUIDs(dt, true, G(1), null, null, null, G(7), null, null, null, null, to, group), 32);
  EXPECT_EQ(dt, 4 | 0x0100 | 0x0400);
}
