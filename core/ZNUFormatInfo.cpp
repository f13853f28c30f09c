/*
 * Turns the codec, sample-format, sample-rate and picture-size enums into names, file extensions
 * and numbers, and turns plain numbers back into enum values. The enum-to-value lookups mostly go
 * through constant tables indexed by the enum's own value, with RowOf as the shared bounds check
 * and a fallback in each caller. The number-to-enum functions always answer some enum value, so a
 * caller cannot tell an exact match from a substitute. Nothing here changes shared state, so the
 * functions can be called in any order.
 */
#include "core/ZNUFormatInfo.h"

#include <iterator>

namespace {

// Exts may hold several extensions, separated by single spaces and without dots, as in "mp4 avi
// mov"; a caller that needs one has to split it.
struct TVideoCodecRow {
  const char* Name;
  const char* Exts;
};

// Indexed by TZNVideoCodec.
constexpr TVideoCodecRow VideoCodecs[] = {
    {"?", "?"},                                          // znvcDefault
    {"MPEG-1", "mpeg"},                                  // znvcMPEG1
    {"MPEG-2", "mpeg"},                                  // znvcMPEG2
    {"MPEG-4", "mp4 3gp"},                               // znvcMPEG4
    {"H.263+", "avi"},                                   // znvcH263P
    {"H.264", "mp4 avi mov"},                            // znvcH264
    {"MJPEG", "mjpeg"},                                  // znvcMJPEG
    {"Windows Media Video 7", "avi"},                    // znvcWMV1
    {"Windows Media Video 8", "avi"},                    // znvcWMV2
    {"FLV (Sorenson Spark)", "flv"},                     // znvcFLV1
    {"RV10 (RealVideo 1)", "rm"},                        // znvcRV1
    {"RV20 (RealVideo 2)", "rm"},                        // znvcRV2
    {"H.265 (High Efficiency Video Coding)", "mp4 mkv"},  // znvcHEVC
};
// Stops the build when the row count and the last enumerator disagree. It cannot see two rows
// swapped, so a new row must go at its enumerator's position.
static_assert(std::size(VideoCodecs) == znvcHEVC + 1);

struct TAudioCodecRow {
  const char* Name;
  const char* Ext;
};

// Indexed by TZNAudioCodec.
constexpr TAudioCodecRow AudioCodecs[] = {
    {"?", "?"},                                       // znacDefault
    {"WAV (Waveform Audio)", "wav"},                  // znacWAV
    {"MP2 (MPEG-1 Audio Layer II)", "mp2"},           // znacMP2
    {"MP3 (MPEG-1 Audio Layer III)", "mp3"},          // znacMP3
    {"AC3 (Dolby Audio Codec 3)", "ac3"},             // znacAC3
    {"Vorbis", "ogg"},                                // znacVorbis
    {"FLAC (Free Lossless Audio Codec)", "flac"},     // znacFLAC
    {"Opus", "opus"},                                 // znacOpus
    {"WMA (Windows Media Audio) v.1", "wma"},         // znacWMAv1
    {"WMA (Windows Media Audio) v.2", "wma"},         // znacWMAv2
    {"AAC (Advanced Audio Coding)", "m4a"},           // znacAAC
    {"RealAudio 1", "ra"},                            // znacRA1
    {"G.723.1", "wav"},                               // znacG723_1
    {"Speex", "spx"},                                 // znacSpeex
    {"WavPack", "wv"},                                // znacWavPack
    {"ALAC (Apple Lossless Audio Codec)", "m4a"},     // znacALAC
    {"AMR (Adaptive Multi-Rate audio codec)", "amr"},  // znacAMR
};
static_assert(std::size(AudioCodecs) == znacAMR + 1);

// Bits is the size of one sample; "32 bits" and "float" both have 32, so the size alone does not
// identify the format.
struct TSampleFormatRow {
  const char* Name;
  int32_t Bits;
};

// Indexed by TZNSampleFormat.
constexpr TSampleFormatRow SampleFormats[] = {
    {"8 bits", 8}, {"16 bits", 16}, {"32 bits", 32}, {"float", 32}, {"double float", 64},
};
static_assert(std::size(SampleFormats) == znsfDouble + 1);

// Indexed by TZNSamplesPerSec.
constexpr int32_t SampleRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000};
static_assert(std::size(SampleRates) == znsps192000 + 1);

struct TSize {
  int32_t Width;
  int32_t Height;
};

// Indexed by TZNVideoResolution.
constexpr TSize Resolutions[] = {{0, 0},     {160, 120},  {320, 240},  {640, 480},
                                 {1024, 768}, {1280, 720}, {1900, 1280}};
static_assert(std::size(Resolutions) == zn1900_1280 + 1);

// The row for an enum value, or nullptr when the table has none. The pointer is into a constant
// table, so it stays valid.
template <typename Row, std::size_t N, typename Enum>
const Row* RowOf(const Row (&table)[N], Enum value) {
  // A negative value becomes a huge unsigned one here, so the single comparison below rejects both
  // ends of the range.
  const auto i = static_cast<std::size_t>(value);
  return i < N ? &table[i] : nullptr;
}

}  // namespace

std::string GetVideoCodecName(TZNVideoCodec Codec) {
  const auto* row = RowOf(VideoCodecs, Codec);
  return row ? row->Name : "?";
}

std::string GetVideoCodecFileExts(TZNVideoCodec Codec) {
  const auto* row = RowOf(VideoCodecs, Codec);
  return row ? row->Exts : "?";
}

std::string GetAudioCodecName(TZNAudioCodec Codec) {
  const auto* row = RowOf(AudioCodecs, Codec);
  return row ? row->Name : "?";
}

std::string GetAudioCodecFileExt(TZNAudioCodec Codec) {
  const auto* row = RowOf(AudioCodecs, Codec);
  return row ? row->Ext : "?";
}

std::string GetSampleFormatName(TZNSampleFormat Format) {
  const auto* row = RowOf(SampleFormats, Format);
  return row ? row->Name : "?";
}

// Every value other than znbps16 counts as 8 bits.
int32_t GetBitsPerSample(TZNBitsPerSample Bits) { return Bits == znbps16 ? 16 : 8; }

int32_t GetBitsPerSample(TZNSampleFormat Format) {
  const auto* row = RowOf(SampleFormats, Format);
  return row ? row->Bits : 8;
}

// A value outside the table gives 44100.
int32_t GetSamplesPerSec(TZNSamplesPerSec Rate) {
  const auto* row = RowOf(SampleRates, Rate);
  return row ? *row : 44100;
}

// Only exact rates find their own entry. Others get an end of the table: 7999 gives znsps8000,
// 32000 gives znsps192000.
TZNSamplesPerSec ConvertSamplesPerSec(int32_t Rate) {
  for (std::size_t i = 0; i < std::size(SampleRates); ++i)
    if (SampleRates[i] == Rate) return static_cast<TZNSamplesPerSec>(i);
  return Rate < 8000 ? znsps8000 : znsps192000;
}

// Rounds to the two depths on offer: 24 gives znbps16, 8 and below give znbps8.
TZNBitsPerSample ConvertBitsPerSample(int32_t Bits) { return Bits > 8 ? znbps16 : znbps8; }

// Both outputs are written in every case; 0 x 0 comes from the first entry as well as from a value
// outside the table.
void GetSizeFromResolution(TZNVideoResolution Resolution, int32_t& Width, int32_t& Height) {
  const auto* row = RowOf(Resolutions, Resolution);
  Width = row ? row->Width : 0;
  Height = row ? row->Height : 0;
}

// Tests run from large to small, and both sides must exceed a step's limits, so the order matters
// and the shorter side can decide: 800 x 600 gives zn1024_768, but 1920 x 400 only zn640_480.
// Anything small, even 0 x 0, ends at zn160_120.
TZNVideoResolution GetVideoResolutionFromSize(int32_t Width, int32_t Height) {
  if (Width > 1280 && Height > 720) return zn1900_1280;
  if (Width > 1024 && Height > 768) return zn1280_720;
  if (Width > 640 && Height > 480) return zn1024_768;
  if (Width > 320 && Height > 240) return zn640_480;
  if (Width > 160 && Height > 120) return zn320_240;
  return zn160_120;
}
