/*
 * Exercises the file and environment helpers against the real file system: environment variables,
 * the temporary path, new private files and folders, and file sizes. The fixture gives each of its
 * tests a folder of its own and deletes it afterwards. Two tests redirect TMPDIR into that folder
 * for a while and put the former value back, since the environment is shared by the whole process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/Files.h"

namespace {

namespace fs = std::filesystem;

// A private folder for one test, removed with everything in it afterwards.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    Folder = win::CreatePrivateTempFolder("zentrio-files-");
    ASSERT_FALSE(Folder.empty());
  }
  void TearDown() override {
    std::error_code ec;
    // Folder is empty when SetUp failed, and then there is nothing to remove. The error code keeps
    // a failed removal from throwing.
    if (!Folder.empty()) fs::remove_all(Folder, ec);
  }
  std::string Folder;  // ends in '/'
};

// Uses lstat so that a symbolic link reports its own mode and not that of its target.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(Environment, SetAndGet) {
  const std::string name = "ZENTRIO_FILES_TEST_VARIABLE";
  EXPECT_EQ(win::GetEnvironmentVariable(name), "");
  EXPECT_TRUE(win::SetEnvironmentVariable(name, "a;b c"));
  EXPECT_EQ(win::GetEnvironmentVariable(name), "a;b c");
  EXPECT_TRUE(win::SetEnvironmentVariable(name, "x"));
  EXPECT_EQ(win::GetEnvironmentVariable(name), "x");
  EXPECT_FALSE(win::SetEnvironmentVariable("", "x"));
  EXPECT_FALSE(win::SetEnvironmentVariable("A=B", "x"));
  unsetenv(name.c_str());
}

TEST_F(FilesTest, TempPathFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // Copied at once, because changing the variable may invalidate the pointer; afterwards old only
  // tells whether it was set at all.
  const std::string saved = old ? old : "";
  // Without its final slash, to show that GetTempPath adds one.
  const std::string noSlash = Folder.substr(0, Folder.size() - 1);
  ASSERT_TRUE(win::SetEnvironmentVariable("TMPDIR", noSlash));
  EXPECT_EQ(win::GetTempPath(), Folder);
  ASSERT_TRUE(win::SetEnvironmentVariable("TMPDIR", ""));
  EXPECT_EQ(win::GetTempPath(), "/tmp/");
  if (old)
    win::SetEnvironmentVariable("TMPDIR", saved);
  else
    unsetenv("TMPDIR");
}

TEST_F(FilesTest, TempFilesAreNewPrivateAndUnpredictable) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ASSERT_TRUE(win::SetEnvironmentVariable("TMPDIR", Folder));

  std::string a, b;
  const int fa = win::CreateTempFile("ZNbuf", a);
  const int fb = win::CreateTempFile("ZNbuf", b);
  // Restored before the assertions below, which would leave the test early and keep TMPDIR
  // changed.
  if (old)
    win::SetEnvironmentVariable("TMPDIR", saved);
  else
    unsetenv("TMPDIR");
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    EXPECT_EQ(name.rfind(Folder + "ZNbuf", 0), 0u) << name;
    // The 5 is the length of "ZNbuf"; what remains of the name must be digits only.
    const std::string number = name.substr(Folder.size() + 5);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_TRUE(S_ISREG(ModeOf(name)));
    EXPECT_EQ(ModeOf(name) & 07777, 0600u);
  }
  EXPECT_EQ(write(fa, "abc", 3), 3);
  EXPECT_EQ(win::GetFileSize64(a), 3);
  EXPECT_NE(fcntl(fa, F_GETFD) & FD_CLOEXEC, 0);
  close(fa);
  close(fb);

  std::string bad = "x";
  // A prefix with a path in it could lead out of the temporary folder. It is refused with EINVAL,
  // and the name passed in is cleared.
  EXPECT_EQ(win::CreateTempFile("../ZNbuf", bad), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(bad, "");
}

TEST_F(FilesTest, ExclusiveCreationRefusesWhatExists) {
  const std::string target = Folder + "target";
  std::ofstream(target) << "keep";
  const std::string link = Folder + "link";
  const std::string dangling = Folder + "dangling";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink((Folder + "nothing").c_str(), dangling.c_str()), 0);

  // A link counts as existing even when it points to nothing, so creation must not follow it.
  for (const std::string& path : {target, link, dangling}) {
    errno = 0;
    EXPECT_EQ(win::CreateFileExclusive(path), -1) << path;
    EXPECT_EQ(errno, EEXIST) << path;
  }
  EXPECT_FALSE(fs::exists(Folder + "nothing"));  // the link's target was not created
  EXPECT_EQ(win::GetFileSize64(target), 4);       // nor the existing file touched

  const int fd = win::CreateFileExclusive(Folder + "new");
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ModeOf(Folder + "new") & 07777, 0600u);
}

TEST_F(FilesTest, PrivateFolder) {
  EXPECT_EQ(Folder.back(), '/');
  EXPECT_TRUE(S_ISDIR(ModeOf(Folder)));
  EXPECT_EQ(ModeOf(Folder) & 07777, 0700u);
  EXPECT_EQ(Folder.rfind(win::GetTempPath() + "zentrio-files-", 0), 0u);
  const std::string other = win::CreatePrivateTempFolder("zentrio-files-");
  ASSERT_FALSE(other.empty());
  EXPECT_NE(other, Folder);
  // This folder lies outside the fixture's own, so TearDown would not remove it.
  fs::remove(other);
}

TEST_F(FilesTest, FileSize) {
  EXPECT_EQ(win::GetFileSize64(Folder + "missing"), -1);
  EXPECT_EQ(win::GetFileSize64(Folder), 0);
  const std::string big = Folder + "big";
  {
    // Creates an empty file; the inner scope closes it before it is resized.
    std::ofstream out(big, std::ios::binary);
  }
  // Gives 5368709127 bytes; a size cut to 32 bits would read 1073741831.
  fs::resize_file(big, (int64_t{5} << 30) + 7);  // sparse, past 32 bits
  EXPECT_EQ(win::GetFileSize64(big), (int64_t{5} << 30) + 7);
}

}  // namespace
