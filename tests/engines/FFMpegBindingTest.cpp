// The FFmpeg binding: discovery, loading, binding, the version decision, registration and the
// small helpers, against the installed FFmpeg and against folders of libraries put together for
// each case (links to the installed libraries under other version numbers, and stand-in
// libraries of older API generations).

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "FFmpegTestSupport.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegSW.h"
#include "platform/win/Files.h"
#include "support/ManualClock.h"

namespace ff = ZNUFFMpeg;
namespace fs = std::filesystem;

namespace {

std::string LibraryOf(const void* Address) {
  Dl_info info{};
  if (Address == nullptr || dladdr(Address, &info) == 0 || info.dli_fname == nullptr) return {};
  return fs::canonical(info.dli_fname).string();
}

const std::string kStubDir = std::string(ZENTRIO_TEST_BINARY_DIR) + "/peers/ffmpegstub/";

// A private folder of libraries, removed at the end.
class TLibraryFolder {
 public:
  TLibraryFolder() : FPath(win::CreatePrivateTempFolder("zn_fflibs_")) {}
  ~TLibraryFolder() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  // The folder with its trailing delimiter, as the loader takes it.
  const std::string& Path() const { return FPath; }
  // Puts Target into the folder under the Linux name of Lib (e.g. "avformat") and major N.
  void Add(const std::string& Lib, int N, const std::string& Target) const {
    fs::create_symlink(Target, FPath + "lib" + Lib + ".so." + std::to_string(N));
  }

 private:
  std::string FPath;
};

class FFMpegBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedPath = win::GetEnvironmentVariable("PATH");
    ASSERT_TRUE(IsSupportedFFmpeg()) << libFFMPEG_dynamic_dll_error;
    FReal["avutil"] = LibraryOf(reinterpret_cast<void*>(ff::av_malloc));
    FReal["avcodec"] = LibraryOf(reinterpret_cast<void*>(ff::avcodec_find_decoder));
    FReal["avformat"] = LibraryOf(reinterpret_cast<void*>(ff::avformat_open_input));
    FReal["swscale"] = LibraryOf(reinterpret_cast<void*>(ff::sws_scale));
    FReal["swresample"] = LibraryOf(reinterpret_cast<void*>(ff::swr_alloc));
    FReal["avdevice"] = LibraryOf(reinterpret_cast<void*>(ff::avdevice_register_all));
    for (const auto& [lib, path] : FReal) ASSERT_FALSE(path.empty()) << lib;
    // The loads and frees of the cases below never unload the installed libraries.
    fftest::PinInstalledFFmpeg();
  }
  void TearDown() override {
    FFMpegDirectory.clear();
    LoadFFMpegLibraries("");
    EXPECT_TRUE(IsSupportedFFmpeg());
    win::SetEnvironmentVariable("PATH", FSavedPath);
  }

  // A folder holding the installed libraries under the given majors (-1: left out).
  void AddReal(const TLibraryFolder& Folder, int Format, int Codec, int Util, int Scale, int Resample,
               int Device) {
    const std::pair<const char*, int> libs[] = {{"avformat", Format}, {"avcodec", Codec},   {"avutil", Util},
                                                {"swscale", Scale},   {"swresample", Resample}, {"avdevice", Device}};
    for (const auto& [lib, n] : libs)
      if (n >= 0) Folder.Add(lib, n, FReal[lib]);
  }

  std::map<std::string, std::string> FReal;
  std::string FSavedPath;
};

}  // namespace

TEST_F(FFMpegBinding, InstalledFFmpegIsTheFFmpeg5Family) {
  EXPECT_TRUE(init_ffmpeg);
  EXPECT_EQ(znFFMPEG, znffmpeg_Ver5);
  EXPECT_EQ(znFFmpegLibAVFormatVersionMajor, 59);
  EXPECT_EQ(dll_av_format, "avformat-59.dll");
  EXPECT_EQ(dll_av_codec, "avcodec-59.dll");
  EXPECT_EQ(dll_av_util, "avutil-57.dll");
  EXPECT_EQ(dll_sws_lib, "swscale-6.dll");
  EXPECT_EQ(dll_swr_lib, "swresample-4.dll");
  EXPECT_EQ(dll_av_device, "avdevice-59.dll");
  // The frame allocator came from avutil, which is what makes the decision by avformat's number.
  EXPECT_EQ(reinterpret_cast<void*>(ff::avcodec_alloc_frame), reinterpret_cast<void*>(ff::av_frame_alloc));
  EXPECT_EQ(reinterpret_cast<void*>(ff::avcodec_free_frame), reinterpret_cast<void*>(ff::av_frame_free));
  EXPECT_NE(ff::avcodec_send_packet, nullptr);
  EXPECT_NE(ff::avcodec_receive_frame, nullptr);
  EXPECT_NE(ff::av_image_fill_arrays, nullptr);
  // Entries of older generations are absent and stay nil.
  EXPECT_EQ(ff::avcodec_decode_video2, nullptr);
  EXPECT_EQ(ff::avpicture_fill, nullptr);
  EXPECT_EQ(ff::av_lockmgr_register, nullptr);
  // Every missing entry writes the text, optional ones too.
  EXPECT_EQ(libFFMPEG_dynamic_dll_error.rfind("Procedure \"", 0), 0u) << libFFMPEG_dynamic_dll_error;
  EXPECT_NE(libFFMPEG_dynamic_dll_error.find("\" not found!"), std::string::npos);
}

// The text tells of the last load only.
TEST_F(FFMpegBinding, NothingFoundLeavesNoTextAndIsNotRetried) {
  TLibraryFolder folder;
  LoadFFMpegLibraries(folder.Path());
  EXPECT_FALSE(init_ffmpeg);
  EXPECT_EQ(libFFMPEG_dynamic_dll_error, "");
  EXPECT_EQ(dll_av_format, "");
  EXPECT_EQ(dll_av_device, "");
  EXPECT_EQ(ff::avformat_open_input, nullptr);
  // Libraries that appear later are not looked for again by IsSupportedFFmpeg.
  AddReal(folder, 59, 59, 57, 6, 4, 59);
  FFMpegDirectory = folder.Path();
  EXPECT_FALSE(IsSupportedFFmpeg());
  EXPECT_FALSE(IsSupportedFFmpeg());
  EXPECT_EQ(dll_av_format, "");
}

TEST_F(FFMpegBinding, RequiredLibraryMissingIsNotSupported) {
  TLibraryFolder folder;
  AddReal(folder, 59, 59, 57, -1, 4, 59);  // no swscale
  LoadFFMpegLibraries(folder.Path());
  EXPECT_FALSE(init_ffmpeg);
  EXPECT_EQ(libFFMPEG_dynamic_dll_error, "");
  EXPECT_EQ(dll_sws_lib, "");
  EXPECT_EQ(dll_av_format, folder.Path() + "avformat-59.dll");
}

TEST_F(FFMpegBinding, PrivateFolderLoadsAndBecomesFFMpegDirectory) {
  TLibraryFolder folder;
  AddReal(folder, 59, 59, 57, 6, 4, 59);
  LoadFFMpegLibraries(folder.Path());
  EXPECT_TRUE(init_ffmpeg) << libFFMPEG_dynamic_dll_error;
  EXPECT_EQ(znFFMPEG, znffmpeg_Ver5);
  EXPECT_EQ(FFMpegDirectory, folder.Path());
  EXPECT_EQ(dll_av_format, folder.Path() + "avformat-59.dll");
  EXPECT_EQ(dll_swr_lib, folder.Path() + "swresample-4.dll");
  EXPECT_NE(ff::swr_convert, nullptr);
}

TEST_F(FFMpegBinding, FolderGoesInFrontOfPathOnceAndTheCurrentDirectoryStays) {
  TLibraryFolder folder;
  AddReal(folder, 59, 59, 57, 6, 4, 59);
  const std::string cwd = fs::current_path().string();
  LoadFFMpegLibraries(folder.Path());
  LoadFFMpegLibraries(folder.Path());
  TLibraryFolder empty;
  LoadFFMpegLibraries(empty.Path());  // a failed load
  EXPECT_EQ(fs::current_path().string(), cwd);
  const std::string path = win::GetEnvironmentVariable("PATH");
  std::string entry = folder.Path();
  entry.pop_back();
  EXPECT_EQ(path.rfind(empty.Path().substr(0, empty.Path().size() - 1) + ":" + entry + ":", 0), 0u) << path;
  size_t count = 0;
  for (size_t p = path.find(entry); p != std::string::npos; p = path.find(entry, p + 1)) ++count;
  EXPECT_EQ(count, 1u) << path;
}

TEST_F(FFMpegBinding, AvDevice60IsNeverTried) {
  TLibraryFolder folder;
  AddReal(folder, 59, 59, 57, 6, 4, -1);
  folder.Add("avdevice", 60, FReal["avdevice"]);
  LoadFFMpegLibraries(folder.Path());
  EXPECT_TRUE(init_ffmpeg) << libFFMPEG_dynamic_dll_error;
  EXPECT_EQ(dll_av_device, "");
  EXPECT_EQ(ff::avdevice_register_all, nullptr);
  EXPECT_EQ(ff::av_input_video_device_next, nullptr);
  EXPECT_EQ(ff::av_input_audio_device_next, nullptr);
}

TEST_F(FFMpegBinding, WithoutSwresampleItsEntriesAreNil) {
  TLibraryFolder folder;
  AddReal(folder, 59, 59, 57, 6, -1, 59);
  LoadFFMpegLibraries(folder.Path());
  EXPECT_TRUE(init_ffmpeg) << libFFMPEG_dynamic_dll_error;
  EXPECT_EQ(dll_swr_lib, "");
  EXPECT_EQ(ff::swr_alloc, nullptr);
  EXPECT_EQ(ff::swr_convert, nullptr);
}

// The version decision for each family; only the FFmpeg 5 family is supported by this build.
TEST_F(FFMpegBinding, VersionFamilies) {
  struct TCase {
    const char* Name;
    int Format, Codec, Util, Scale, Resample;
    const char* StubCodec;   // stand-in avcodec, or nullptr for the installed one
    const char* StubFormat;  // stand-in avformat, or nullptr
    TZNVER_FFMPEG Family;
  };
  const TCase cases[] = {
      {"FFmpeg 7", 61, 61, 59, 8, 5, nullptr, nullptr, znffmpeg_Ver7},
      {"FFmpeg 6", 60, 60, 58, 7, 4, nullptr, nullptr, znffmpeg_Ver6},
      {"FFmpeg 5", 59, 59, 57, 6, 4, nullptr, nullptr, znffmpeg_Ver5},
      {"FFmpeg 4", 58, 58, 56, 5, 3, nullptr, nullptr, znffmpeg_Ver4},
      {"FFmpeg 3", 57, 57, 55, 4, 2, nullptr, nullptr, znffmpeg_Ver3},
      {"avcodec with its own frames", 56, 56, 54, 3, 1, "old_avcodec", nullptr, znffmpeg_Ver2},
      {"no avformat_find_stream_info", 53, 53, 51, 2, 0, "old_avcodec", "old_avformat", znffmpeg_Ver1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLibraryFolder folder;
    AddReal(folder, c.StubFormat ? -1 : c.Format, c.StubCodec ? -1 : c.Codec, c.Util, c.Scale, c.Resample, -1);
    if (c.StubCodec) folder.Add("avcodec", c.Codec, kStubDir + "libzn_ffstub_" + c.StubCodec + ".so");
    if (c.StubFormat) folder.Add("avformat", c.Format, kStubDir + "libzn_ffstub_" + c.StubFormat + ".so");
    LoadFFMpegLibraries(folder.Path());
    EXPECT_EQ(znFFmpegLibAVFormatVersionMajor, c.Format);
    EXPECT_EQ(znFFMPEG, c.Family);
    EXPECT_EQ(FFMpegDirectory, folder.Path());
    if (c.Family == znffmpeg_Ver5) {
      EXPECT_TRUE(init_ffmpeg) << libFFMPEG_dynamic_dll_error;
    } else {
      EXPECT_FALSE(init_ffmpeg);
      EXPECT_EQ(libFFMPEG_dynamic_dll_error,
                "Unsupported FFmpeg version family " + std::to_string(c.Family + 1) + " (avformat-" +
                    std::to_string(c.Format) + "): the FFmpeg 5 family (avformat-59) is required");
      // Nothing of a refused FFmpeg stays callable.
      EXPECT_EQ(ff::avformat_alloc_context, nullptr);
      EXPECT_EQ(ff::av_dict_set, nullptr);
    }
  }
}

TEST_F(FFMpegBinding, AvcodecWithoutADecodingApiIsRejected) {
  TLibraryFolder folder;
  AddReal(folder, 58, -1, 56, 5, 3, -1);
  folder.Add("avcodec", 58, kStubDir + "libzn_ffstub_no_decode_avcodec.so");
  LoadFFMpegLibraries(folder.Path());
  EXPECT_FALSE(init_ffmpeg);
  EXPECT_EQ(libFFMPEG_dynamic_dll_error, "Procedure \"avcodec_receive_frame\" not found!");
  // Binding stopped there: later entries were not bound.
  EXPECT_EQ(ff::avformat_open_input, nullptr);
}

TEST_F(FFMpegBinding, UnregisterUndoesTheNetworkSetUpOnce) {
  static int calls = 0;
  calls = 0;
  const auto realDeinit = ff::avformat_network_deinit;
  ASSERT_NE(realDeinit, nullptr);
  ff::avformat_network_deinit = [] { return ++calls; };
  UnregisterFFMPEG();
  UnregisterFFMPEG();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ff::avformat_network_deinit, nullptr);
  EXPECT_EQ(ff::avformat_network_init, nullptr);
  EXPECT_EQ(ff::avdevice_register_all, nullptr);
  realDeinit();  // balance the network set-up of the load
}

TEST(FFMpegLockManager, Operations) {
  EXPECT_EQ(FFmpegLockManager(nullptr, AV_LOCK_CREATE), -1);
  void* mutex = nullptr;
  EXPECT_EQ(FFmpegLockManager(&mutex, AV_LOCK_OBTAIN), 1);
  EXPECT_EQ(FFmpegLockManager(&mutex, AV_LOCK_RELEASE), 1);
  EXPECT_EQ(FFmpegLockManager(&mutex, AV_LOCK_CREATE), 0);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(FFmpegLockManager(&mutex, AV_LOCK_OBTAIN), 0);
  EXPECT_EQ(FFmpegLockManager(&mutex, AV_LOCK_OBTAIN), 0);  // re-entrant
  EXPECT_EQ(FFmpegLockManager(&mutex, AV_LOCK_RELEASE), 0);
  EXPECT_EQ(FFmpegLockManager(&mutex, AV_LOCK_RELEASE), 0);
  EXPECT_EQ(FFmpegLockManager(&mutex, static_cast<TAVLockOp>(17)), 0);
  EXPECT_EQ(FFmpegLockManager(&mutex, AV_LOCK_DESTROY), 0);
  EXPECT_EQ(mutex, nullptr);
}

TEST(FFMpegHelpers, TimestampsRationalsAndErrorTexts) {
  ASSERT_TRUE(IsSupportedFFmpeg());
  EXPECT_EQ(ff::av_ts2str(AV_NOPTS_VALUE), "NOPTS");
  EXPECT_EQ(ff::av_ts2str(-1234567890123LL), "-1234567890123");
  const AVRational tb{1, 90000};
  EXPECT_EQ(ff::av_ts2timestr(AV_NOPTS_VALUE, &tb), "NOPTS");
  EXPECT_EQ(ff::av_ts2timestr(135000, &tb), "1.5");
  EXPECT_EQ(ff::av_ts2timestr(1, &tb), "1.11111e-05");
  char buf[ff::AV_TS_MAX_STRING_SIZE];
  EXPECT_STREQ(ff::av_ts_make_string(buf, 7), "7");
  EXPECT_DOUBLE_EQ(ff::av_q2d(ff::av_make_q(1, 4)), 0.25);
  EXPECT_EQ(ff::av_q2d(AVRational{1, 0}), 0.0);  // a zero denominator is no time at all
  EXPECT_EQ(ff::AV_TIME_BASE_Q.num, 1);
  EXPECT_EQ(ff::AV_TIME_BASE_Q.den, 1000000);
  EXPECT_EQ(ff::av_err2str(AVERROR(EINVAL)), "Invalid argument");
  EXPECT_EQ(ff::av_err2str(AVERROR_HTTP_UNAUTHORIZED), "Server returned 401 Unauthorized (authorization failed)");
  char small[1];
  EXPECT_STREQ(ff::av_make_error_string(small, sizeof small, AVERROR(EINVAL)), "");
}

TEST(FFMpegInterrupt, AbortsAfterTheTimeOutOrOnTerminate) {
  ManualClock clock(1000000);
  TZNFFmpegInterruptState state;
  state.DecCurTime = 1000000;
  EXPECT_EQ(FFmpegInterruptCallback(&state), 0);
  clock.Advance(20000);
  EXPECT_EQ(FFmpegInterruptCallback(&state), 0);
  clock.Advance(1);
  EXPECT_EQ(FFmpegInterruptCallback(&state), 1);
  state.DecCurTime = 1020001;
  EXPECT_EQ(FFmpegInterruptCallback(&state), 0);
  state.Terminated = true;
  EXPECT_EQ(FFmpegInterruptCallback(&state), 1);
  EXPECT_EQ(FFmpegInterruptCallback(nullptr), 0);
}

// Every FFmpeg call goes through the bound entries: the library does not link FFmpeg, not even by
// an undefined symbol that the dynamic linker would resolve against a loaded FFmpeg.
TEST(FFMpegLinkage, TheLibraryReferencesNoFFmpegSymbol) {
  const std::string library = LibraryOf(reinterpret_cast<void*>(&IsSupportedFFmpeg));
  ASSERT_FALSE(library.empty());
  const std::string command = "nm -D --undefined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[512];
  while (fgets(line, sizeof line, pipe)) output += line;
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_NE(output.find("dlopen"), std::string::npos) << "nm gave no symbol list";
  for (const char* prefix : {" av_", " avcodec_", " avformat_", " avio_", " avdevice_", " sws_", " swr_", " swresample_"})
    EXPECT_EQ(output.find(prefix), std::string::npos) << prefix;
}
