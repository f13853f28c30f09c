/*
 * Checks the byte layout of a command with typed parameters, and how the reader copes with damaged
 * input. Save and Load pass commands through a memory stream, so a test can compare them with
 * literal bytes or feed in bytes of its own. Parameter values are raw bytes: the typed setters
 * write them and the typed readers interpret them.
 */
#include "network/ZNUCmd.h"

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "platform/vcl/DateUtils.h"

using nettest::Bytes;

namespace {
std::vector<uint8_t> Save(const TZNCmd& c) {
  vcl::TMemoryStream s;
  c.SaveToStream(s);
  return Bytes(s);
}
// The position goes back to 0 after the write so that reading starts at the first byte. An empty
// vector gives the reader a zero-length stream.
void Load(TZNCmd& c, const std::vector<uint8_t>& b) {
  vcl::TMemoryStream s;
  if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  s.SetPosition(0);
  c.LoadFromStream(s);
}
}  // namespace

TEST(ZNUCmd, ByteExamples) {
  TZNCmd c;
  c.Cmd = "ABC";
  EXPECT_EQ(Save(c), (std::vector<uint8_t>{0x03, 0x41, 0x42, 0x43, 0x00}));
  vcl::TMemoryStream payload;
  const uint8_t count = 1;
  payload.WriteBuffer(&count, 1);
  // Saving continues at the stream's current position, so the count byte written before stays in
  // front.
  c.SaveToStream(payload);
  EXPECT_EQ(Bytes(payload), (std::vector<uint8_t>{0x01, 0x03, 0x41, 0x42, 0x43, 0x00}));

  TZNCmd i;
  i.Cmd = "X";
  TZNCmdParamItem* p = i.GetParams().Add();
  p->Name = "N";
  p->ParamType = znptInteger;
  p->SetInteger(1);
  // After the command name come the parameter count, the parameter's name with its length, type
  // byte 2, a four-byte little-endian value length (8) and the eight value bytes: 18 bytes in all.
  EXPECT_EQ(Save(i), (std::vector<uint8_t>{0x01, 'X', 0x01, 0x01, 'N', 0x02, 0x08, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ZNUCmd, RoundTripAndLengthsModulo256) {
  TZNCmd c;
  c.Cmd = std::string(300, 'c');  // written as 44 bytes
  for (int k = 0; k < 257; ++k) {
    auto* p = c.GetParams().Add();
    p->Name = "p" + std::to_string(k);
    p->ParamType = znptString;
    p->SetString(std::string(static_cast<size_t>(k), 'v'));
  }
  TZNCmd d;
  Load(d, Save(c));
  EXPECT_EQ(d.Cmd, std::string(44, 'c'));
  ASSERT_EQ(d.GetParamCount(), 1);  // 257 mod 256
  EXPECT_EQ(d.GetParams().GetItem(0)->Name, "p0");
}

TEST(ZNUCmd, TruncatedPayloads) {
  TZNCmd c;
  c.Cmd = "NAME";
  for (const char* n : {"a", "b"}) {
    auto* p = c.GetParams().Add();
    p->Name = n;
    p->ParamType = znptInteger;
    p->SetInteger(7);
  }
  const std::vector<uint8_t> full = Save(c);
  // The full payload has 36 bytes: 5 for the name and its length, 1 for the count, and 15 per
  // parameter (2 name, 1 type, 4 length, 8 value).
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    TZNCmd d;
    d.Cmd = "OLD";
    Load(d, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));
    // The name is complete from 5 bytes on. Below that Cmd keeps its old value; from there on a
    // cut empties it.
    if (cut <= 4) {
      EXPECT_EQ(d.Cmd, "OLD");  // cut inside the name (or before it)
    } else {
      EXPECT_EQ(d.Cmd, "");  // a reader sees the payload was cut short
      // Cut inside the second parameter's value: the first parameter is whole.
      if (cut > 5 + 15) {
        ASSERT_GE(d.GetParamCount(), 1);
        EXPECT_EQ(d.GetParams().GetItem(0)->AsInteger(), 7);
      }
    }
  }
  TZNCmd whole;
  Load(whole, full);
  EXPECT_EQ(whole.Cmd, "NAME");
  EXPECT_EQ(whole.GetAsIntegerSafe("b", 0), 7);
  // A huge value length is refused before anything is allocated.
  std::vector<uint8_t> huge{1, 'A', 1, 1, 'v', 5, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
  TZNCmd h;
  // The length claims 0xFFFFFFFF bytes where two are left. The parameter stays in the list with an
  // empty value, and Cmd is emptied as for a cut payload.
  Load(h, huge);
  EXPECT_EQ(h.Cmd, "");
  ASSERT_EQ(h.GetParamCount(), 1);
  EXPECT_EQ(h.GetParams().GetItem(0)->GetValueSize(), 0u);
}

TEST(ZNUCmd, ReadersBySizeAndType) {
  TZNCmdParamItem p;
  struct Row {
    std::vector<uint8_t> bytes;
    int64_t integer;
    bool boolean;
  };
  for (const Row& r : {Row{{0xFF}, -1, true}, Row{{1, 2, 3}, 0, false}, Row{{0xFE, 0xFF}, -2, false},
                       Row{{0, 0, 0, 0x80}, INT32_MIN, false}, Row{{0}, 0, false}, Row{{}, 0, false}}) {
    // AsInteger goes by the stored size and extends the sign: FE FF gives -2, while three bytes or
    // none give 0. FE FF is not true as a boolean, although its integer is non-zero.
    p.WriteValue(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()));
    EXPECT_EQ(p.AsInteger(), r.integer);
    EXPECT_EQ(p.AsBoolean(), r.boolean);
  }
  p.ParamType = znptBin;
  EXPECT_EQ(p.AsString(), "[Binary data]");
  p.ParamType = znptNone;
  EXPECT_EQ(p.AsString(), "Unknown");
  p.ParamType = znptInteger;
  p.SetInteger(0x100000005LL);  // the text shows the low 32 bits
  EXPECT_EQ(p.AsString(), "5");
  p.SetInteger(-3);
  EXPECT_EQ(p.AsString(), "-3");
  p.ParamType = znptFloat;
  p.SetFloat(2.5);
  EXPECT_DOUBLE_EQ(p.AsFloat(), 2.5);
  EXPECT_EQ(p.AsString(), "2.5");  // the process's settings, not the C library's locale
  const float f = 1.5f;
  p.WriteValue(&f, 4);
  EXPECT_DOUBLE_EQ(p.AsFloat(), 1.5);
  p.ParamType = znptBoolean;
  p.SetBoolean(true);
  EXPECT_EQ(p.AsString(), "True");
  p.ParamType = znptDateTime;
  p.SetDateTime(2.75);  // 1900-01-01 18:00
  EXPECT_DOUBLE_EQ(p.AsDateTime(), 2.75);
  EXPECT_EQ(p.AsString(), vcl::DateToStr(2.0));
  p.ParamType = znptString;
  p.SetString("abc");
  uint8_t buf[2];
  // A buffer shorter than the value receives just its first two bytes; the stored value stays
  // whole.
  EXPECT_EQ(p.ReadValue(buf, 2), 2u);
  EXPECT_EQ(p.AsString(), "abc");
}

TEST(ZNUCmd, LookupIsCaseSensitiveAndAssignAppends) {
  TZNCmd a;
  a.Cmd = "A";
  a.SessionKey = 9;
  a.MediaIndex = 4;
  auto* p = a.GetParams().Add();
  p->Name = "Key";
  p->ParamType = znptBoolean;
  p->SetBoolean(true);
  EXPECT_EQ(a.ParamByName("key"), nullptr);
  // The fallback is false, so true can only come from the stored parameter.
  EXPECT_TRUE(a.GetAsBooleanSafe("Key", false));
  EXPECT_TRUE(a.GetAsBooleanSafe("key", true));
  EXPECT_EQ(a.GetAsStringSafe("none"), "");
  TZNCmd b;
  b.GetParams().Add()->Name = "Own";
  b.Assign(&a);
  EXPECT_EQ(b.Cmd, "A");
  EXPECT_EQ(b.SessionKey, 9u);
  EXPECT_EQ(b.MediaIndex, 0);
  ASSERT_EQ(b.GetParamCount(), 2);
  EXPECT_EQ(b.GetParams().GetItem(0)->Name, "Own");
  EXPECT_EQ(b.GetParams().GetItem(1)->Name, "Key");
  // SetParams appends too, giving 2 + 1 = 3, and b remains the owner of its list.
  b.SetParams(&a.GetParams());
  EXPECT_EQ(b.GetParamCount(), 3);
  EXPECT_EQ(b.GetParams().GetOwner(), &b);
  TZNCmdInfo info;
  EXPECT_EQ(info.Index, 0);
  EXPECT_EQ(info.Cmd, nullptr);
}
