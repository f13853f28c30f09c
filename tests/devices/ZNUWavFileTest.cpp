// The WAV header writer and reader: the records written, the files a common writer (ffmpeg, sox)
// makes read back to the same samples, the library's files accepted by ffprobe and sox, and the
// checks on headers from outside.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ZNUType.h"
#include "devices/ZNUWavFile.h"
#include "platform/vcl/Streams.h"

namespace {

namespace fs = std::filesystem;

// Only EZNMediaError is turned into text. An exception of another type passes through and fails
// the test that called this.
std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EZNMediaError& e) {
    return e.Message();
  }
  return "";
}

// Runs a shell command; its standard output and its exit status.
int Shell(const std::string& Command, std::string* Out = nullptr) {
  // The redirection is appended to the text, so it binds to the last command in Command. The
  // commands used here are single ones, so their error output stays out of Out.
  FILE* pipe = popen((Command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  // pclose waits for the child and returns a wait status, not the bare exit code: on Linux an exit
  // code of 1 arrives as 256. Callers should compare the result with 0 only.
  int status = pclose(pipe);
  if (Out) *Out = text;
  return status;
}

bool Have(const char* Tool) { return Shell(std::string("command -v ") + Tool + " >/dev/null") == 0; }

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const fs::path& P) {
  std::ifstream f(P, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The header read from bytes: its values and the samples it stands at.
struct Read {
  // count is in sample frames, one sample for each channel, so the byte size of samples also
  // depends on bits and channels.
  int32_t count = 0, rate = 0;
  int16_t bits = 0, channels = 0;
  std::vector<uint8_t> samples;
};
// Relies on ReadWaveHeader leaving the stream at the first sample, because the samples are read
// from there without another seek. Its exceptions pass to the caller, which lets ErrorOf wrap this
// function.
Read ReadWav(const std::vector<uint8_t>& Bytes) {
  vcl::TMemoryStream s;
  if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  // Writing left the position at the end, so the reader would find nothing without this rewind.
  s.SetPosition(0);
  Read r;
  ReadWaveHeader(s, r.count, r.rate, r.bits, r.channels);
  // For 4000 frames of 16-bit stereo this is 4000 * 2 * 2 = 16000 bytes.
  r.samples.resize(size_t(r.count) * size_t(r.bits / 8) * size_t(r.channels));
  if (!r.samples.empty()) s.ReadBuffer(r.samples.data(), int64_t(r.samples.size()));
  return r;
}


class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/zn_wav_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

// A PCM header built field by field, for the checks on headers from outside.
std::vector<uint8_t> Header(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits,
                            uint32_t InfoLen = 16) {
  // The result is 36 bytes long: 12 for the RIFF head, 8 for the format chunk's id and length, and
  // 16 for its fields. Data and other chunks are appended by the caller.
  std::vector<uint8_t> b;
  auto put = [&](const void* p, size_t n) {
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  // Values are copied in the host's byte order, which matches the little-endian WAV layout only on
  // a little-endian machine.
  auto u32 = [&](uint32_t v) { put(&v, 4); };
  auto u16 = [&](uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  // The RIFF length stays 0 even in headers the tests expect to be accepted, so the reader must
  // not depend on it.
  u32(0);
  put("WAVEfmt ", 8);
  // InfoLen is only stated, never acted on: 16 bytes of fields follow whatever it says. A caller
  // passing 18 has to append the two extra bytes itself.
  u32(InfoLen);
  u16(Tag);
  u16(Channels);
  u32(Rate);
  // The product is computed in 32 bits and can wrap: a rate of 0x80000000 with one 8-bit channel
  // stores 0 here.
  u32(Rate * Channels * Bits / 8);
  u16(uint16_t(Channels * Bits / 8));
  u16(Bits);
  return b;
}

// Len is the length the chunk claims and Bytes is how many fill bytes really follow, so the two
// can disagree to imitate a truncated or streamed file. No pad byte is added after an odd length.
void Chunk(std::vector<uint8_t>& B, const char* Id, uint32_t Len, size_t Bytes, uint8_t Fill = 7) {
  B.insert(B.end(), Id, Id + 4);
  B.insert(B.end(), reinterpret_cast<uint8_t*>(&Len), reinterpret_cast<uint8_t*>(&Len) + 4);
  B.insert(B.end(), Bytes, Fill);
}

TEST(WavHeader, RecordsAsWritten) {
  TWaveHeader w{};
  TDataHeader d{};
  CreateWaveHeader(1000, 8000, 16, 1, w, d);
  EXPECT_EQ(std::string(w.idRiff, 4), "RIFF");
  EXPECT_EQ(std::string(w.idWave, 4), "WAVE");
  EXPECT_EQ(std::string(w.idFmt, 4), "fmt ");
  EXPECT_EQ(std::string(d.idData, 4), "data");
  // 1000 samples of 2 bytes make 2000 data bytes, and the RIFF length adds the 44 header bytes
  // less the first 8: 2000 + 36 = 2036.
  EXPECT_EQ(w.RiffLen, 2036u);
  EXPECT_EQ(w.InfoLen, 16u);
  EXPECT_EQ(w.WaveType, 1);
  EXPECT_EQ(w.Channels, 1);
  EXPECT_EQ(w.Freq, 8000u);
  EXPECT_EQ(w.BytesPerSec, 16000u);
  EXPECT_EQ(w.align, 2);
  EXPECT_EQ(w.Bits, 16);
  EXPECT_EQ(d.DataLen, 2000u);

  // The same records are reused, so values left from the first call would show up here. With no
  // samples the RIFF length is just the 36 header bytes.
  CreateWaveHeader(0, 44100, 8, 2, w, d);
  EXPECT_EQ(d.DataLen, 0u);
  EXPECT_EQ(w.RiffLen, 36u);
  EXPECT_EQ(w.BytesPerSec, 88200u);
  EXPECT_EQ(w.align, 2);
}

TEST(WavHeader, WrongParameters) {
  struct Case {
    int32_t count, rate;
    int16_t bits, channels;
  } cases[] = {{100, 8000, 24, 1}, {100, 8000, 32, 1}, {100, 8000, 16, 3}, {100, 8000, 16, 0},
               {-1, 8000, 16, 1},  {100, 0, 16, 1},    {100, -5, 8, 1},
               // more data than the 32-bit RIFF length can hold
               {0x7FFFFFFF, 8000, 16, 2}};
  // In the last case 0x7FFFFFFF frames of 4 bytes come to 8589934588 bytes, above the 32-bit limit
  // of 4294967295.
  for (const Case& c : cases) {
    TWaveHeader w{};
    TDataHeader d{};
    EXPECT_EQ(ErrorOf([&] { CreateWaveHeader(c.count, c.rate, c.bits, c.channels, w, d); }),
              "Wrong parameters")
        << c.count << " " << c.rate << " " << c.bits << " " << c.channels;
  }
  vcl::TMemoryStream s;
  EXPECT_EQ(ErrorOf([&] { SaveSound(s, 10, 8000, 24, 1, [](int16_t, int32_t, void*) {}); }),
            "Wrong parameters");
  // The parameters must be refused before anything is written, so a failed save leaves the stream
  // empty.
  EXPECT_EQ(s.GetSize(), 0);
}

TEST_F(WavFiles, SavedFileReadsBackAndPassesOtherReaders) {
  // Stereo 16-bit: channel 0 counts up, channel 1 down, so the interleaving shows.
  const int32_t n = 4000;
  vcl::TMemoryStream s;
  std::vector<int> asked;
  SaveSound(s, n, 16000, 16, 2, [&](int16_t ch, int32_t i, void* v) {
    // Records the call order for the first two frames as channel * 100 + index. The expected 0,
    // 100, 1, 101 means both channels of one frame are asked for before the next frame.
    if (i < 2) asked.push_back(ch * 100 + i);
    int16_t x = int16_t(ch == 0 ? i : -i);
    std::memcpy(v, &x, 2);
  });
  EXPECT_EQ((std::vector<int>{0, 100, 1, 101}), asked);
  ASSERT_EQ(s.GetSize(), 44 + n * 4);
  std::vector<uint8_t> bytes(s.Memory(), s.Memory() + s.GetSize());
  Read r = ReadWav(bytes);
  EXPECT_EQ(r.count, n);
  EXPECT_EQ(r.rate, 16000);
  EXPECT_EQ(r.bits, 16);
  EXPECT_EQ(r.channels, 2);
  // Steps through frames 0, 997, 1994, 2991 and 3988. A stereo 16-bit frame takes 4 bytes, so
  // frame 997 has channel 0 at byte 3988 and channel 1 at byte 3990.
  for (int32_t i = 0; i < n; i += 997) {
    int16_t a, b;
    std::memcpy(&a, &r.samples[size_t(i) * 4], 2);
    std::memcpy(&b, &r.samples[size_t(i) * 4 + 2], 2);
    EXPECT_EQ(a, i);
    EXPECT_EQ(b, -i);
  }

  // Mono 8-bit: the callback is asked for channel 0 only.
  vcl::TMemoryStream m;
  SaveSound(m, 3, 8000, 8, 1, [](int16_t ch, int32_t i, void* v) {
    EXPECT_EQ(ch, 0);
    *static_cast<uint8_t*>(v) = uint8_t(128 + i);
  });
  // 44 header bytes plus 3 samples: no pad byte follows the odd data length.
  ASSERT_EQ(m.GetSize(), 47);
  EXPECT_EQ(m.Memory()[44], 128);
  EXPECT_EQ(m.Memory()[46], 130);

  const fs::path file = dir / "saved.wav";
  s.SaveToFile(file.string());
  // These cross-checks are left out when the tool is absent, while FilesOfOtherWritersRead fails
  // in that situation.
  if (Have("ffprobe")) {
    std::string out;
    ASSERT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts"
                  " -of default=nw=1 " + file.string(), &out), 0);
    EXPECT_NE(out.find("codec_name=pcm_s16le"), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=16000"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=2"), std::string::npos) << out;
    // For this stream the duration is counted in units of 1/16000 s, so it equals the number of
    // frames.
    EXPECT_NE(out.find("duration_ts=4000"), std::string::npos) << out;
  }
  if (Have("sox")) {
    std::string out;
    ASSERT_EQ(Shell("sox --i " + file.string(), &out), 0);
    EXPECT_NE(out.find("Channels       : 2"), std::string::npos) << out;
    EXPECT_NE(out.find("Sample Rate    : 16000"), std::string::npos) << out;
    EXPECT_NE(out.find("4000 samples"), std::string::npos) << out;
    EXPECT_NE(out.find("16-bit Signed Integer PCM"), std::string::npos) << out;
  }
}

TEST_F(WavFiles, FilesOfOtherWritersRead) {
  // Each writer makes a WAV file and the raw samples of the same sound: the reader must find the
  // layout and stand at exactly those samples.
  struct Case {
    const char* tool;
    std::string wav, raw;
    int32_t rate;
    int16_t bits, channels;
    int32_t count;
  };
  // All the cases share these two paths, so each case must be made, read and compared before the
  // next one overwrites them.
  const std::string w = (dir / "in.wav").string(), raw = (dir / "in.raw").string();
  const std::string lavfi = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=";
  // The expected count is rate times duration, whatever the channel count: 22050 * 0.5 = 11025 and
  // 11025 * 0.2 = 2205.
  Case cases[] = {
      // ffmpeg puts a LIST (INFO ISFT) chunk between "fmt " and "data"
      {"ffmpeg", lavfi + "22050:duration=0.5 -ac 2 -c:a pcm_s16le " + w,
       "ffmpeg -v error -y -i " + w + " -f s16le -c:a pcm_s16le " + raw, 22050, 16, 2, 11025},
      {"ffmpeg", lavfi + "8000:duration=0.25 -c:a pcm_u8 " + w,
       "ffmpeg -v error -y -i " + w + " -f u8 -c:a pcm_u8 " + raw, 8000, 8, 1, 2000},
      {"sox", "sox -n -r 11025 -c 2 -b 16 " + w + " synth 0.2 sine 300 sine 500",
       "sox " + w + " -t raw " + raw, 11025, 16, 2, 2205},
      {"sox", "sox -n -r 8000 -c 1 -b 8 " + w + " synth 0.1 sine 300", "sox " + w + " -t raw " + raw,
       8000, 8, 1, 800},
  };
  for (const Case& c : cases) {
    if (!Have(c.tool)) {
      ADD_FAILURE() << c.tool << " is not installed (scripts/deps installs it)";
      continue;
    }
    ASSERT_EQ(Shell(c.wav), 0) << c.wav;
    // The raw file is converted from the WAV file just made, so this command has to run second.
    ASSERT_EQ(Shell(c.raw), 0) << c.raw;
    std::vector<uint8_t> file = ReadFile(w);
    // Makes sure the file really holds a chunk to skip; otherwise the case would pass without
    // testing that.
    if (std::string(c.tool) == "ffmpeg") {
      EXPECT_NE(std::string(file.begin(), file.end()).find("LIST"), std::string::npos);
    }
    Read r = ReadWav(file);
    EXPECT_EQ(r.rate, c.rate) << c.wav;
    EXPECT_EQ(r.bits, c.bits) << c.wav;
    EXPECT_EQ(r.channels, c.channels) << c.wav;
    EXPECT_EQ(r.count, c.count) << c.wav;
    // Comparing all the bytes also catches a reader that stops a few bytes before or after the
    // first sample.
    EXPECT_TRUE(r.samples == ReadFile(raw)) << c.wav;
  }
}

// The reader takes widths that CreateWaveHeader refuses to write, so these files are built by
// hand.
TEST_F(WavFiles, WideSamplesReadOrRefused) {
  // 24- and 32-bit PCM with format tag 1: whole three- and four-byte samples.
  for (uint16_t bits : {24, 32}) {
    std::vector<uint8_t> b = Header(1, 2, 48000, bits);
    // Ten stereo frames: 10 * 2 * 24 / 8 = 60 bytes, or 80 bytes at 32 bits.
    Chunk(b, "data", 10 * 2 * bits / 8, 10 * 2 * bits / 8);
    Read r = ReadWav(b);
    EXPECT_EQ(r.count, 10);
    EXPECT_EQ(r.bits, int16_t(bits));
  }
  // ffmpeg writes 24-bit as an extensible format (tag 0xFFFE): refused, not misread.
  if (Have("ffmpeg")) {
    const std::string w = (dir / "s24.wav").string();
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=duration=0.1 -c:a pcm_s24le " + w), 0);
    EXPECT_EQ(ErrorOf([&] { ReadWav(ReadFile(w)); }), "Unknown WAV format");
  }
}

// Each input breaks one thing, and the expected message shows which check stopped it. A head cut
// off at 30 bytes is reported like an empty file, as a wrong RIFF id, although its first four
// bytes are right.
TEST(WavHeaderRead, HeadersFromOutside) {
  auto withData = [](std::vector<uint8_t> b, uint32_t len = 8, size_t bytes = 8) {
    Chunk(b, "data", len, bytes);
    return b;
  };
  std::vector<uint8_t> good = withData(Header(1, 1, 8000, 16));
  // Overwrites a four-character id in a copy of the good file: offset 0 is the RIFF id, 8 the WAVE
  // id and 12 the format chunk id.
  auto mutate = [&](size_t at, const char* text) {
    std::vector<uint8_t> b = good;
    std::memcpy(&b[at], text, 4);
    return b;
  };
  // The two extra format bytes are present here, but the file ends right after them, so the search
  // for data finds nothing.
  std::vector<uint8_t> extra = Header(1, 1, 8000, 16, 18);
  extra.insert(extra.end(), {0, 0});
  std::vector<uint8_t> shortFmt = withData(Header(1, 1, 8000, 16, 14));
  std::vector<uint8_t> hugeFmt = withData(Header(1, 1, 8000, 16, 0xFFFFFFF0u));
  // The LIST chunk claims far more than the file holds. The valid data chunk behind it lies within
  // that claimed length and must not be found.
  std::vector<uint8_t> beyond = Header(1, 1, 8000, 16);
  Chunk(beyond, "LIST", 0xFFFFFFF0u, 4);
  Chunk(beyond, "data", 8, 8);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"empty", {}, "Wrong idRIFF"},
      {"truncated head", std::vector<uint8_t>(good.begin(), good.begin() + 30), "Wrong idRIFF"},
      {"RIFX", mutate(0, "RIFX"), "Wrong idRIFF"},
      {"AVI ", mutate(8, "AVI "), "Wrong idWAVE"},
      {"fmt chunk missing", mutate(12, "LIST"), "Wrong idFmt"},
      {"format chunk shorter than PCM", shortFmt, "Wrong idFmt"},
      {"float", withData(Header(3, 1, 8000, 32)), "Unknown WAV format"},
      {"extensible", withData(Header(0xFFFE, 2, 8000, 16)), "Unknown WAV format"},
      {"no channels", withData(Header(1, 0, 8000, 16)), "Unknown WAV format"},
      {"three channels", withData(Header(1, 3, 8000, 16)), "Unknown WAV format"},
      {"4 bits", withData(Header(1, 1, 8000, 4)), "Unknown WAV format"},
      {"12 bits", withData(Header(1, 1, 8000, 12)), "Unknown WAV format"},
      {"rate 0", withData(Header(1, 1, 0, 16)), "Unknown WAV format"},
      {"rate above 2^31", withData(Header(1, 1, 0x80000000u, 8)), "Unknown WAV format"},
      {"no data chunk", Header(1, 1, 8000, 16), "Wrong idData"},
      {"extra format bytes beyond the end", hugeFmt, "Wrong idData"},
      {"chunk longer than the file", beyond, "Wrong idData"},
      {"extra format bytes, no data", extra, "Wrong idData"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { ReadWav(c.bytes); }), c.error)
        << c.what;
}

// Layouts the reader must accept, each with the frame count and the stream position it has to end
// at. The plain position is 44: 36 header bytes and the 8-byte head of the data chunk.
TEST(WavHeaderRead, ChunksAndLengths) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t count;
    int64_t position;  // of the first sample
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> b = Header(0, 1, 8000, 16);  // tag 0 passes
    Chunk(b, "data", 6, 6);
    cases.push_back({"tag 0", b, 3, 44});
  }
  {
    std::vector<uint8_t> b = Header(1, 2, 8000, 16, 18);
    b.insert(b.end(), {0, 0});
    Chunk(b, "fact", 4, 4);
    Chunk(b, "data", 8, 8);
    // 20 bytes up to the format fields, 18 of format, 12 for the fact chunk (8 + 4) and 8 for the
    // data head give 58. The 8 data bytes hold two 4-byte frames.
    cases.push_back({"extra format bytes and a fact chunk", b, 2, 20 + 18 + 12 + 8});
  }
  {
    // An odd chunk with its pad byte, as RIFF writers put it
    std::vector<uint8_t> b = Header(1, 1, 8000, 8);
    Chunk(b, "LIST", 5, 5);
    b.push_back(0);
    Chunk(b, "data", 4, 4);
    // The LIST chunk takes 8 + 5 + 1 = 14 bytes, so the samples start at 58.
    cases.push_back({"odd chunk padded", b, 4, 36 + 14 + 8});
  }
  {
    std::vector<uint8_t> b = Header(1, 1, 8000, 8);
    Chunk(b, "LIST", 5, 5);
    Chunk(b, "data", 4, 4);
    // Without the pad byte the data id follows at once and the samples start at 57. The reader has
    // to cope with both forms.
    cases.push_back({"odd chunk unpadded", b, 4, 36 + 13 + 8});
  }
  {
    // A streamed file: the placeholder length is clamped to the bytes there
    std::vector<uint8_t> b = Header(1, 2, 8000, 16);
    // 23 bytes are present and a frame takes 4, so 5 whole frames count and the last 3 bytes are
    // dropped.
    Chunk(b, "data", 0xFFFFFFFFu, 4 * 5 + 3);
    cases.push_back({"placeholder length", b, 5, 44});
  }
  {
    std::vector<uint8_t> b = Header(1, 1, 8000, 16);
    Chunk(b, "data", 100, 10);
    // The chunk claims 100 bytes but 10 are there, which gives 10 / 2 = 5 samples.
    cases.push_back({"truncated data", b, 5, 44});
  }
  {
    std::vector<uint8_t> b = Header(1, 1, 8000, 16);
    Chunk(b, "data", 0, 0);
    cases.push_back({"empty data", b, 0, 44});
  }
  for (const Case& c : cases) {
    vcl::TMemoryStream s;
    s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    s.SetPosition(0);
    // Starting at -1 proves that the reader itself sets the count to 0 for empty data.
    int32_t n = -1, rate = 0;
    int16_t bits = 0, ch = 0;
    ReadWaveHeader(s, n, rate, bits, ch);
    EXPECT_EQ(n, c.count) << c.what;
    EXPECT_EQ(s.GetPosition(), c.position) << c.what;
    EXPECT_EQ(rate, 8000) << c.what;
  }
}

}  // namespace
