/*
 * Checks GUID handling three ways: fixed field and byte pairs are converted in both directions,
 * equality is tried on values that differ by one bit, and generated GUIDs are tested for
 * uniqueness and for their version and variant bits. The table of pairs also feeds the comparison
 * test. Some generated GUIDs go to Python on a command line, so their byte order is judged by an
 * independent reader.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>

#include "platform/vcl/Guid.h"

namespace {

using vcl::TGUID;

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  // Two hex digits and the terminating null that snprintf writes.
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    s += buf;
  }
  return s;
}

// Fields of a GUID and its bytes as Python's uuid.UUID(text).bytes_le gives them.
struct BytesCase {
  TGUID Guid;
  const char* BytesLe;
};

const BytesCase kBytesCases[] = {
    {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "00000000000000000000000000000000"},
    {{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
     "33221100554477668899aabbccddeeff"},
    {{0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
     "ffffffffffffffffffffffffffffffff"},
    {{0x6ba7b810, 0x9dad, 0x11d1, {0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}},
     "10b8a76bad9dd11180b400c04fd430c8"},
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}},
     "0403020106050807090a0b0c0d0e0f10"},
};

TEST(Guid, BytesAreTheWindowsLayout) {
  for (const BytesCase& c : kBytesCases) {
    uint8_t bytes[16];
    vcl::GUIDToBytes(c.Guid, bytes);
    EXPECT_EQ(Hex(bytes, 16), c.BytesLe);
    EXPECT_EQ(vcl::GUIDFromBytes(bytes), c.Guid);
  }
}

TEST(Guid, Comparison) {
  TGUID a = kBytesCases[1].Guid;
  TGUID b = a;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(vcl::IsEqualGUID(a, b));
  // Flips one bit in the last byte, 0xff to 0xfe, so a comparison that stopped short of the end
  // would still report equality and fail here.
  b.D4[7] ^= 1;
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(vcl::IsEqualGUID(a, b));
  EXPECT_EQ(vcl::GUID_NULL, kBytesCases[0].Guid);
  EXPECT_NE(vcl::GUID_NULL, a);
}

TEST(Guid, CreateGivesDistinctVersion4Guids) {
  std::set<std::tuple<uint32_t, uint16_t, uint16_t, std::string>> seen;
  std::string hexList;
  for (int i = 0; i < 200; ++i) {
    const TGUID g = vcl::CreateGUID();
    EXPECT_EQ(g.D3 >> 12, 4);
    // The top two bits must be binary 10, which allows first bytes from 0x80 to 0xbf.
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    // emplace reports false in second when the same tuple is already in the set, so a repeated
    // GUID fails here.
    EXPECT_TRUE(seen.emplace(g.D1, g.D2, g.D3, Hex(g.D4, 8)).second);
    // Twenty GUIDs of 32 digits and a space add only 660 characters to the command line.
    if (i < 20) {
      uint8_t bytes[16];
      vcl::GUIDToBytes(g, bytes);
      hexList += Hex(bytes, 16) + " ";
    }
  }
  // Python reads the bytes as a Windows-layout GUID and must see a version-4 RFC 4122 UUID.
  const std::string command =
      "/usr/bin/python3 -c \"import sys,uuid; print(all(u.version == 4 and u.variant == "
      "uuid.RFC_4122 for u in (uuid.UUID(bytes_le=bytes.fromhex(h)) for h in sys.argv[1:])))\" " +
      hexList;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = "";
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  // The pipe is closed before the assertion below can return from the test, and a nonzero exit
  // status from Python fails here.
  EXPECT_EQ(pclose(p), 0);
  ASSERT_TRUE(got);
  EXPECT_STREQ(line, "True\n");
}

}  // namespace
