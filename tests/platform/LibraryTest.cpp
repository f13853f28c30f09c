/*
 * Tests the Windows-style library calls on top of the Linux loader: how DLL names turn into Linux
 * names, how loads and frees are counted, and what errors are left behind. libjpeg serves as the
 * real library, first the system's own and then a copy in a private folder. Using the loader
 * directly, the tests check which file a symbol came from and whether the copy is still in memory.
 * Handles are freed as often as they were loaded, because the final checks depend on the count
 * reaching zero.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNU_libJPEG_IO.h"
#include "platform/win/Files.h"
#include "platform/win/Library.h"

namespace {

namespace fs = std::filesystem;

// Where this system keeps libjpeg.so.62, found through the loader rather than written down.
std::string SystemLibJpegPath() {
  void* h = dlopen("libjpeg.so.62", RTLD_NOW | RTLD_LOCAL);
  if (!h) return "";
  Dl_info info{};
  std::string path;
  // dladdr names the file that holds the symbol, and canonical resolves its symbolic links. The
  // path is copied before dlclose, since dli_fname belongs to the loaded library.
  if (void* sym = dlsym(h, "jpeg_std_error"); sym && dladdr(sym, &info) && info.dli_fname)
    path = fs::canonical(info.dli_fname).string();
  dlclose(h);
  return path;
}

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the library is already in memory, but that handle adds a
  // reference, so it has to be closed again to leave the count unchanged.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

std::string CurrentDirectory() {
  std::error_code ec;
  return fs::current_path(ec).string();
}

TEST(LibraryMap, WindowsNamesToLinuxNames) {
  struct Case {
    const char* Name;
    const char* Mapped;
  };
  // An empty result means that there is no Linux name to try. Library names match in any letter
  // case but must match in full, and the version must be digits only: "avformats-59" and
  // "avformat-5x" are both refused. A folder in front is kept, Linux names pass unchanged, and
  // ".so" inside "foo.solution.dll" doesn't make it one.
  const Case cases[] = {
      {"jpeg62.dll", "libjpeg.so.62"},
      {"JPEG62_32.DLL", "libjpeg.so.62"},
      {"avformat-59.dll", "libavformat.so.59"},
      {"AVCodec-61.DLL", "libavcodec.so.61"},
      {"avutil-57.dll", "libavutil.so.57"},
      {"swscale-6.dll", "libswscale.so.6"},
      {"swresample-4.dll", "libswresample.so.4"},
      {"avdevice-59.dll", "libavdevice.so.59"},
      {"avformat-0.dll", "libavformat.so.0"},
      {"avformat--ffmpeg61.dll", ""},
      {"avformat-.dll", ""},
      {"avformat-5x.dll", ""},
      {"avformats-59.dll", ""},
      {"libgstreamer-1.0-0.dll", "libgstreamer-1.0.so.0"},
      {"libgstapp-1.0-0.dll", "libgstapp-1.0.so.0"},
      {"libgstvideo-1.0-0.dll", "libgstvideo-1.0.so.0"},
      {"libglib-2.0-0.dll", "libglib-2.0.so.0"},
      {"libgobject-2.0-0.dll", "libgobject-2.0.so.0"},
      {"libgstreamer-0.10-0.dll", ""},
      {"libgstinterfaces-0.10-0.dll", ""},
      {"libglib-1.0-0.dll", ""},
      {"librnnoise-windows-x86.dll", "librnnoise.so.0"},
      {"ddraw.dll", ""},
      {"uxtheme.dll", ""},
      {"quartz.dll", ""},
      {"wininet.dll", ""},
      {"IJL15.DLL", ""},
      {"/opt/ff/avformat-59.dll", "/opt/ff/libavformat.so.59"},
      {"/opt/ff/JPEG62.dll", "/opt/ff/libjpeg.so.62"},
      {"/opt/ff/ddraw.dll", ""},
      {"libjpeg.so.62", "libjpeg.so.62"},
      {"/opt/x/libfoo.so", "/opt/x/libfoo.so"},
      {"foo.solution.dll", ""},
      {"", ""},
      {"/opt/ff/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(win::MapLibraryName(c.Name), c.Mapped) << c.Name;
}

TEST(Library, LoadsUnderItsWindowsNamesAndCounts) {
  // The runtime library's libjpeg binding holds the library from its start: let it go for the count.
  ZNU_libJPEG_IO::ZNU_libJPEG_IOFinalization();
  // The destructor restores the binding on every way out of the test, including the early return
  // of a failed ASSERT.
  struct TRebind {
    ~TRebind() { ZNU_libJPEG_IO::ZNU_libJPEG_IOInitialization(); }
  } rebind;
  const std::string real = SystemLibJpegPath();
  ASSERT_FALSE(real.empty());
  const std::string cwd = CurrentDirectory();

  win::HMODULE h = win::LoadLibrary("jpeg62.dll");
  ASSERT_NE(h, nullptr) << win::GetLastLoadError();
  void* sym = win::GetProcAddress(h, "jpeg_std_error");
  ASSERT_NE(sym, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(sym, &info), 0);
  // The loader may report a path through symbolic links, so it is resolved before being compared
  // with the resolved path.
  EXPECT_EQ(fs::canonical(info.dli_fname).string(), real);

  // Each successful load adds a reference even though the handle is the same, so three are held
  // after the next line.
  EXPECT_EQ(win::LoadLibrary("JPEG62_32.DLL"), h);  // one library under any of its names
  EXPECT_EQ(win::LoadLibrary("libjpeg.so.62"), h);
  EXPECT_TRUE(win::FreeLibrary(h));
  EXPECT_TRUE(win::FreeLibrary(h));
  EXPECT_NE(win::GetProcAddress(h, "jpeg_std_error"), nullptr);  // still one reference
  EXPECT_TRUE(win::FreeLibrary(h));
  // The fourth free has no load to match, so it must be refused, and the old handle no longer
  // resolves symbols.
  EXPECT_FALSE(win::FreeLibrary(h));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::GetProcAddress(h, "jpeg_std_error"), nullptr);
  EXPECT_EQ(CurrentDirectory(), cwd);
}

TEST(Library, FailuresNameTheLibraryOrSymbol) {
  for (const char* name : {"ddraw.dll", "uxtheme.dll", "quartz.dll", "wininet.dll", "IJL15.DLL",
                           "libgstreamer-0.10-0.dll", "avformat-3.dll", "libnothing-here.so.1"}) {
    // Clears the code left by the previous name, so that each pass proves its own failure.
    win::SetLastError(win::ERROR_SUCCESS);
    EXPECT_EQ(win::LoadLibrary(name), nullptr) << name;
    EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND) << name;
    EXPECT_NE(win::GetLastLoadError().find(name), std::string::npos) << win::GetLastLoadError();
  }
  EXPECT_NE(win::GetLastLoadError().find("libnothing-here.so.1"), std::string::npos);
  win::LoadLibrary("avformat-3.dll");
  // The message also gives the mapped name, which tells a reader what was really looked for.
  EXPECT_NE(win::GetLastLoadError().find("libavformat.so.3"), std::string::npos)
      << win::GetLastLoadError();

  win::HMODULE h = win::LoadLibrary("jpeg62.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(win::GetProcAddress(h, "no_such_entry_point"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_NE(win::GetLastLoadError().find("no_such_entry_point"), std::string::npos);
  // A null symbol name and, below, a null library handle both give a null result.
  EXPECT_EQ(win::GetProcAddress(h, nullptr), nullptr);
  EXPECT_TRUE(win::FreeLibrary(h));
  EXPECT_EQ(win::GetProcAddress(nullptr, "jpeg_std_error"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::FreeLibrary(nullptr));

  // The error state is the calling thread's own.
  std::string other;
  // The calling thread has just gone through several failures, yet a new thread must start with an
  // empty text. The join comes before other is read.
  std::thread([&] { other = win::GetLastLoadError(); }).join();
  EXPECT_EQ(other, "");
}

// A copy of libjpeg in a private folder, loaded from there by path.
class LibraryFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string real = SystemLibJpegPath();
    ASSERT_FALSE(real.empty());
    // The returned path ends in a slash, as the file name is appended to it directly.
    Folder = win::CreatePrivateTempFolder("zentrio-lib-");
    ASSERT_FALSE(Folder.empty());
    Copy = Folder + "libjpeg.so.62";
    fs::copy_file(real, Copy);
  }
  void TearDown() override {
    std::error_code ec;
    // SetUp can stop before a folder exists, and TearDown still runs then, hence the check for an
    // empty name.
    if (!Folder.empty()) fs::remove_all(Folder, ec);
  }
  std::string Folder, Copy;
};

TEST_F(LibraryFolderTest, LoadsFromTheGivenFolderOnly) {
  const std::string cwd = CurrentDirectory();
  win::HMODULE h = win::LoadLibrary(Folder + "jpeg62.dll");
  ASSERT_NE(h, nullptr) << win::GetLastLoadError();
  Dl_info info{};
  ASSERT_NE(dladdr(win::GetProcAddress(h, "jpeg_std_error"), &info), 0);
  // The system's libjpeg may be in memory at the same time, so the symbol's file is compared with
  // the copy itself.
  EXPECT_EQ(std::string(info.dli_fname), Copy);
  EXPECT_EQ(win::LoadLibrary(Folder + "JPEG62_32.DLL"), h);
  EXPECT_EQ(win::LoadLibrary(Copy), h);

  EXPECT_TRUE(win::FreeLibrary(h));
  EXPECT_TRUE(win::FreeLibrary(h));
  // Three loads and two frees leave one reference, which must keep the copy in memory.
  EXPECT_TRUE(IsLoaded(Copy));
  EXPECT_TRUE(win::FreeLibrary(h));
  EXPECT_FALSE(IsLoaded(Copy));  // closed with the last reference
  EXPECT_EQ(CurrentDirectory(), cwd);

  // A folder without the library fails, whatever the system has elsewhere.
  const std::string empty = win::CreatePrivateTempFolder("zentrio-lib-");
  ASSERT_FALSE(empty.empty());
  // The system does have a libjpeg, so a fallback to the usual search would succeed here and fail
  // the check.
  EXPECT_EQ(win::LoadLibrary(empty + "jpeg62.dll"), nullptr);
  EXPECT_NE(win::GetLastLoadError().find(empty + "libjpeg.so.62"), std::string::npos)
      << win::GetLastLoadError();
  fs::remove(empty);
}

TEST_F(LibraryFolderTest, MappingForAStandInLibrary) {
  EXPECT_EQ(win::LoadLibrary("IJL15.DLL"), nullptr);
  EXPECT_NE(win::GetLastLoadError().find("IJL15.DLL"), std::string::npos);

  win::SetLibraryMapping("IJL15.DLL", Copy);
  // The mapping was set in capitals and is found in lower case.
  win::HMODULE h = win::LoadLibrary("ijl15.dll");
  ASSERT_NE(h, nullptr) << win::GetLastLoadError();
  EXPECT_NE(win::GetProcAddress(h, "jpeg_std_error"), nullptr);
  EXPECT_TRUE(win::FreeLibrary(h));
  EXPECT_FALSE(IsLoaded(Copy));

  win::SetLibraryMapping("ijl15.dll", "libjpeg.so.62");  // a soname is looked for in a folder
  EXPECT_EQ(win::MapLibraryName("/opt/x/IJL15.DLL"), "/opt/x/libjpeg.so.62");
  // An empty target removes the mapping. The table outlives this test, and others expect this name
  // to have no mapping.
  win::SetLibraryMapping("IJL15.DLL", "");
  EXPECT_EQ(win::MapLibraryName("IJL15.DLL"), "");
  EXPECT_EQ(win::LoadLibrary("IJL15.DLL"), nullptr);
}

TEST_F(LibraryFolderTest, ConcurrentLoadAndFree) {
  const std::string name = Folder + "jpeg62.dll";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads make 400 load and free pairs on one file, so its count may drop to zero and
      // rise again while another thread is loading.
      for (int i = 0; i < 100; ++i) {
        win::HMODULE h = win::LoadLibrary(name);
        // A failure at any step is only counted here and checked after the join.
        if (!h || !win::GetProcAddress(h, "jpeg_std_error") || !win::FreeLibrary(h)) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Balanced pairs must end at zero references, so a lost or doubled count would leave the copy in
  // memory or show up as a failure above.
  EXPECT_FALSE(IsLoaded(Copy));
}

}  // namespace
