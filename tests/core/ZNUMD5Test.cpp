// MD5 against RFC 1321's test suite and against md5sum over boundary lengths.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ZNUMD5.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"

namespace {

// A file in the temporary folder, removed when the test ends.
struct TTempFile {
  std::string Name;
  explicit TTempFile(const std::vector<uint8_t>& bytes) {
    const char* dir = std::getenv("TMPDIR");
    Name = std::string(dir && *dir ? dir : "/tmp") + "/zentrio_md5_XXXXXX";
    // mkstemp creates the file and writes the chosen letters over the XXXXXX in place, so Name
    // then holds the real path that the destructor removes.
    int fd = ::mkstemp(Name.data());
    EXPECT_GE(fd, 0);
    size_t done = 0;
    // write may take fewer bytes than it was offered, so the loop goes on from where the last call
    // stopped. An error or a zero result ends it.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ~TTempFile() { std::remove(Name.c_str()); }
};

// What md5sum says of a file.
std::string Md5Sum(const std::string& file) {
  std::string cmd = "md5sum '" + file + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  char out[33] = {};
  // md5sum prints the 32 hex digits first and the file name after them, so only 32 characters are
  // read. If the command prints nothing, the result is empty.
  size_t n = std::fread(out, 1, 32, p);
  ::pclose(p);
  return std::string(out, n);
}

// A fixed seed gives the same bytes on each run, so a failing length can be repeated.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

}  // namespace

TEST(ZNUMD5, RfcTestSuite) {
  struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    TMD5Digest d = MD5String(c.text);
    EXPECT_EQ(MD5Print(d), c.digest) << c.text;
    // MD5Print gives lower case digits and MD5DigestToStr upper case ones, so the expected text is
    // raised for the second check.
    std::string upper = c.digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(MD5DigestToStr(d), upper) << c.text;
  }
}

TEST(ZNUMD5, TextIsDigestedAsUtf8) {
  // "é" is the two bytes C3 A9.
  EXPECT_EQ(MD5String("\xC3\xA9"), MD5Buffer("\xC3\xA9", 2));
  TTempFile f({0xC3, 0xA9});
  EXPECT_EQ(MD5Print(MD5String("\xC3\xA9")), Md5Sum(f.Name));
}

TEST(ZNUMD5, MatchesMd5sumAtBoundaryLengths) {
  // MD5 works in 64-byte blocks and appends one marker byte and an 8-byte length. With 55 bytes
  // that makes exactly 64; with 56 the padding spills into another block. 119 and 120 repeat this
  // one block further on.
  for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 4095, 4096, 4097, 1 << 20}) {
    std::vector<uint8_t> data = RandomBytes(len, static_cast<unsigned>(len) + 7);
    TTempFile f(data);
    std::string expected = Md5Sum(f.Name);
    // Stops here when md5sum gave no digest, so that the checks below never compare against an
    // empty text.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(MD5Print(MD5Buffer(data.data(), static_cast<int32_t>(len))), expected) << len;
    EXPECT_EQ(MD5Print(MD5File(f.Name)), expected) << len;
    vcl::TMemoryStream ms;
    // An empty vector may return a null data pointer, so nothing is written for length 0 and the
    // stream stays empty.
    if (len) ms.WriteBuffer(data.data(), static_cast<int64_t>(len));
    EXPECT_EQ(MD5Print(MD5Stream(ms)), expected) << len;

    // Fed in uneven runs, the context gives the same digest.
    TMD5Context ctx;
    MD5Init(ctx);
    // The steps grow 1, 4, 13, 40, 121, so the runs end at 1, 5, 18, 58 and 179 and meet the
    // 64-byte blocks at varying offsets. min cuts the last run to what is left.
    size_t pos = 0, step = 1;
    while (pos < len) {
      size_t n = std::min(step, len - pos);
      MD5Update(ctx, data.data() + pos, static_cast<uint32_t>(n));
      pos += n;
      step = step * 3 + 1;
    }
    TMD5Digest d;
    MD5Final(d, ctx);
    EXPECT_EQ(MD5Print(d), expected) << len;
  }
}

TEST(ZNUMD5, FinalisingClearsTheContext) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, "secret", 6);
  TMD5Digest d;
  MD5Final(d, ctx);
  // The context is read as raw bytes, so its whole memory must be zero after MD5Final, not just
  // the fields that hold the text.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&ctx);
  for (size_t i = 0; i < sizeof(ctx); ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST(ZNUMD5, NegativeSizeDigestsNothing) {
  EXPECT_EQ(MD5Buffer("abc", -5), MD5String(""));
  EXPECT_EQ(MD5Buffer(nullptr, 0), MD5String(""));
}

TEST(ZNUMD5, Compare) {
  TMD5Digest a = MD5String("abc");
  EXPECT_TRUE(MD5DigestCompare(a, a));
  TMD5Digest b = a;
  // Only the lowest bit of the last byte differs, so a comparison that stopped short of byte 15
  // would miss it.
  b[15] ^= 1;
  EXPECT_FALSE(MD5DigestCompare(a, b));
}

TEST(ZNUMD5, StreamIsDigestedWholeAndKeepsItsPosition) {
  std::vector<uint8_t> data = RandomBytes(10000, 3);
  TTempFile f(data);
  vcl::TMemoryStream ms;
  ms.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Starting in the middle shows two things: the digest still covers all 10000 bytes, and the
  // position is put back to 4321 afterwards.
  ms.SetPosition(4321);
  EXPECT_EQ(MD5Print(MD5Stream(ms)), Md5Sum(f.Name));
  EXPECT_EQ(ms.GetPosition(), 4321);

  vcl::TFileStream fs(f.Name, vcl::fmOpenRead);
  fs.SetPosition(17);
  EXPECT_EQ(MD5Stream(fs), MD5Buffer(data.data(), static_cast<int32_t>(data.size())));
  EXPECT_EQ(fs.GetPosition(), 17);
}

TEST(ZNUMD5, MissingFileRaises) {
  EXPECT_THROW(MD5File("/nonexistent/zentrio/file"), vcl::EFOpenError);
}
