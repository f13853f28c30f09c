/*
 * Checks the memory and file streams: reading, writing, seeking, resizing, copying from one to
 * another, and the exceptions with their texts. Pattern makes content in which a wrong offset
 * shows, and Content takes a memory stream's whole buffer for comparison, wherever its position
 * is. The file tests work in a TempFolder, which must outlive the names it hands out, and they
 * read back through a stream what another one wrote, or what the same one wrote earlier.
 */
#include "platform/vcl/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using namespace vcl;

namespace {

// A private folder for one test, removed with its files afterwards.
class TempFolder {
 public:
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
  // zero. Without a folder no file test can go on, hence the abort.
  TempFolder() {
    std::string tmpl = testing::TempDir() + "streams-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    FPath = buf.data();
  }
  // rmdir removes only an empty folder, so the files go first. That works for names obtained
  // through File; a file created under another name would keep the folder on disk.
  ~TempFolder() {
    for (auto& f : FFiles) ::unlink(f.c_str());
    ::rmdir(FPath.c_str());
  }
  // Notes the name for removal but creates nothing. It returns a copy, so a later call that makes
  // the list grow can't spoil a name handed out before.
  std::string File(const std::string& Name) {
    FFiles.push_back(FPath + "/" + Name);
    return FFiles.back();
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  std::vector<std::string> FFiles;
};

// 31 * 256 is a multiple of 256, so i * 31 alone would repeat every 256 bytes. The added i >> 8
// shifts each block: byte 0 is 0 and byte 256 is 1, and a copy off by a whole block is noticed.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  return v;
}

std::vector<uint8_t> Content(TCustomMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

// Follows one stream through its life. Each step starts from the size and position the last one
// left, so steps can't be reordered without changing the numbers.
TEST(MemoryStream, WriteReadSeekAndSize) {
  TMemoryStream s;
  auto data = Pattern(1000);
  s.WriteBuffer(data.data(), 1000);
  EXPECT_EQ(s.GetSize(), 1000);
  EXPECT_EQ(s.GetPosition(), 1000);
  EXPECT_EQ(Content(s), data);

  s.SetPosition(10);
  uint8_t out[20];
  EXPECT_EQ(s.Read(out, 20), 20);
  EXPECT_EQ(std::memcmp(out, data.data() + 10, 20), 0);
  EXPECT_EQ(s.Seek(-5, soEnd), 995);
  EXPECT_EQ(s.Read(out, 20), 5);  // a short read at the end
  EXPECT_EQ(s.Read(out, 20), 0);

  // Writing past the end leaves zeros in the gap.
  s.Seek(10, soEnd);
  uint8_t x = 0xAB;
  s.WriteBuffer(&x, 1);
  ASSERT_EQ(s.GetSize(), 1011);
  for (int i = 1000; i < 1010; ++i) EXPECT_EQ(s.Memory()[i], 0) << i;
  EXPECT_EQ(s.Memory()[1010], 0xAB);

  // SetSize keeps the content; growing reads zeros; the position follows a shrink.
  s.SetSize(100);
  EXPECT_EQ(s.GetPosition(), 100);
  EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + 100), std::vector<uint8_t>(data.begin(), data.begin() + 100));
  // Bytes 100 to 199 held pattern data before the shrink, and they must not reappear when the
  // stream grows again. The position stays at 100 this time.
  s.SetSize(200);
  for (int i = 100; i < 200; ++i) ASSERT_EQ(s.Memory()[i], 0) << i;
  EXPECT_EQ(s.GetPosition(), 100);

  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

// Writes 100000 single bytes and counts how often the capacity changes, so that many small writes
// don't each copy the whole buffer.
TEST(MemoryStream, CapacityDoubles) {
  TMemoryStream s;
  int growths = 0;
  int64_t last = 0;
  uint8_t b = 1;
  for (int i = 0; i < 100000; ++i) {
    s.WriteBuffer(&b, 1);
    if (s.GetCapacity() != last) {
      ++growths;
      EXPECT_GE(s.GetCapacity(), 2 * last);
      last = s.GetCapacity();
    }
  }
  // Doubling from as little as one byte reaches 131072 after 17 steps, so 20 growths are enough
  // for 100000 bytes, while growth by a fixed small block would go far beyond that.
  EXPECT_LE(growths, 20);
  EXPECT_EQ(s.GetSize(), 100000);
  // A large shrink gives the memory back.
  s.SetSize(10);
  EXPECT_LT(s.GetCapacity(), 1000);
}

// Read and Write report a shortfall through their count, while ReadBuffer and WriteBuffer throw
// when they can't move every byte.
TEST(MemoryStream, ReadAndWriteErrors) {
  TMemoryStream s;
  uint8_t buf[8] = {};
  s.WriteBuffer(buf, 4);
  s.SetPosition(0);
  try {
    s.ReadBuffer(buf, 5);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  // A negative position reads and writes nothing.
  s.Seek(-3, soBeginning);
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Write(buf, 1), 0);
  EXPECT_THROW(s.SetSize(-1), EWriteError);

  // A memory stream over memory it doesn't own can't be written.
  struct TView : TCustomMemoryStream {
    TView(void* p, int64_t n) { SetPointer(p, n); }
  } view(buf, sizeof buf);
  try {
    view.WriteBuffer(buf, 1);
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  EXPECT_EQ(view.GetSize(), 8);
  // All 8 bytes still come, so the failed write didn't move the position.
  EXPECT_EQ(view.Read(buf, 100), 8);
}

TEST(Stream, CopyFrom) {
  auto data = Pattern(5000);
  TMemoryStream source;
  source.WriteBuffer(data.data(), 5000);

  // Count 0: the whole source from its start, whatever its position.
  source.SetPosition(4000);
  TMemoryStream all;
  EXPECT_EQ(all.CopyFrom(&source, 0), 5000);
  EXPECT_EQ(Content(all), data);
  EXPECT_EQ(source.GetPosition(), 5000);

  // Count n: from the current position.
  source.SetPosition(100);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(&source, 50), 50);
  EXPECT_EQ(Content(part), std::vector<uint8_t>(data.begin() + 100, data.begin() + 150));
  EXPECT_EQ(source.GetPosition(), 150);

  // More than the source holds from its position.
  source.SetPosition(4990);
  // Only 10 bytes are left from 4990 to 5000, so asking for 11 throws instead of copying less.
  EXPECT_THROW(part.CopyFrom(&source, 11), EReadError);
  EXPECT_THROW(part.CopyFrom(&source, -1), EReadError);
}

// Each block closes its streams before the next one opens the file again, so later steps read what
// really reached the disk.
TEST(FileStream, RoundTripAndCopyThroughFiles) {
  TempFolder dir;
  std::string name = dir.File("data.bin");
  auto data = Pattern(700 * 1024);  // more than one copy buffer
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(f.GetSize(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(f.GetFileName(), name);
  }
  {
    TFileStream f(name, fmOpenRead | fmShareDenyWrite);
    TMemoryStream m;
    m.CopyFrom(&f, 0);
    EXPECT_EQ(Content(m), data);
    // And back into another file through the non-memory path.
    std::string copy = dir.File("copy.bin");
    TFileStream out(copy, fmCreate | fmShareExclusive);
    // The copy starts at an odd offset and ends at 601234, inside the 716800 bytes of the file, so
    // neither end falls on the file's own.
    f.SetPosition(1234);
    EXPECT_EQ(out.CopyFrom(&f, 600000), 600000);
    out.SetPosition(0);
    std::vector<uint8_t> back(600000);
    out.ReadBuffer(back.data(), 600000);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin() + 1234, data.begin() + 1234 + 600000));
  }
  {
    TMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(Content(m), data);
    m.SetSize(10);
    std::string small = dir.File("small.bin");
    m.SaveToFile(small);
    TFileStream f(small, fmOpenReadWrite);
    EXPECT_EQ(f.GetSize(), 10);
    // SetSize truncates or extends the file and moves the position there.
    f.SetSize(4);
    EXPECT_EQ(f.GetSize(), 4);
    EXPECT_EQ(f.GetPosition(), 4);
    // Cutting to 4 and extending to 8 must give zeros in the last four bytes, not the old data
    // that stood there.
    f.SetSize(8);
    std::vector<uint8_t> got(8);
    f.SetPosition(0);
    f.ReadBuffer(got.data(), 8);
    EXPECT_EQ(got, (std::vector<uint8_t>{data[0], data[1], data[2], data[3], 0, 0, 0, 0}));
  }
}

TEST(FileStream, SixtyFourBitSizes) {
  TempFolder dir;
  std::string name = dir.File("big.bin");
  TFileStream f(name, fmCreate);
  // The value is 5368709123. The shift is done on an int64_t, since 5 << 30 doesn't fit a 32-bit
  // int. A size or offset cut to 32 bits anywhere would fail the checks below.
  const int64_t big = (int64_t{5} << 30) + 3;  // past 4 GiB; sparse on disk
  f.SetSize(big);
  EXPECT_EQ(f.GetSize(), big);
  EXPECT_EQ(f.Seek(-1, soEnd), big - 1);
  uint8_t b = 0x5A;
  f.WriteBuffer(&b, 1);
  EXPECT_EQ(f.GetPosition(), big);
  f.SetPosition(big - 1);
  uint8_t r = 0;
  f.ReadBuffer(&r, 1);
  EXPECT_EQ(r, 0x5A);
}

// Tries names that can't be opened or created and checks both the exception type and its full
// text, which joins the file name and the system's reason.
TEST(FileStream, OpenAndCreateErrorsAndDescriptorFlags) {
  TempFolder dir;
  std::string missing = dir.Path() + "/missing.bin";
  struct Case {
    std::string name;
    uint16_t mode;
    // Tells which exception is expected: EFCreateError when true, EFOpenError when false. Each
    // catch block checks it, so the wrong type fails even if the text fits.
    bool create;
    std::string reason;
  } cases[] = {
      {missing, fmOpenRead, false, "No such file or directory"},
      {missing, fmOpenWrite | fmShareDenyNone, false, "No such file or directory"},
      {dir.Path() + "/no/such/folder.bin", fmCreate, true, "No such file or directory"},
      {dir.Path(), fmOpenRead, false, "Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      TFileStream f(c.name, c.mode);
      ADD_FAILURE() << "opened " << c.name;
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create) << c.name;
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + c.name + "\". " + c.reason);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create) << c.name;
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.name + "\". " + c.reason);
    }
  }

  std::string name = dir.File("flags.bin");
  TFileStream f(name, fmCreate, 0600);
  int flags = ::fcntl(f.GetHandle(), F_GETFD);
  // With this flag the descriptor is closed when the process starts another program, so child
  // programs don't inherit open files.
  EXPECT_TRUE(flags & FD_CLOEXEC);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // Looks only at the bits for group and others. The umask can clear bits but not add any, so the
  // check holds under any umask.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // Read-only files refuse writes through WriteBuffer.
  TFileStream ro(name, fmOpenRead);
  uint8_t b = 1;
  EXPECT_THROW(ro.WriteBuffer(&b, 1), EWriteError);
}

}  // namespace
