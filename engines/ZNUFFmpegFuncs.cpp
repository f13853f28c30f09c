/*
 * Translates the library's own settings into FFmpeg's options and constants, and fits wanted audio
 * parameters to what an encoder supports. The fixed dictionary keys go through SetDictValue and
 * the context options through SetContextInt or SetContextText, which answer False when the FFmpeg
 * procedure is not bound. The negotiation functions share one pattern: Check tells whether a value
 * is accepted, GetBest picks the richest one on offer and GetSimilar the nearest to a wish. Each
 * reads the encoder's capability list up to its end marker, and without a list falls back to fixed
 * rules, some of them special to a codec. No state is kept between calls.
 */
#include "engines/ZNUFFmpegFuncs.h"

#include <bit>
#include <cstdlib>

#include "core/ZNUStr.h"
#include "core/ZNUStrFuncs.h"
#include "engines/ZNUFFmpegSW.h"

// The older channel API (channel_layouts, av_get_channel_layout_nb_channels) is the one of the
// FFmpeg 5 family; the headers mark it deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ff = ZNUFFMpeg;

// ---------------------------------------------------------------------------------------------
// Option dictionary
// ---------------------------------------------------------------------------------------------

namespace {

// av_dict_set stores its own copies of key and text, so a temporary Value is fine. It creates the
// dictionary when *Dict is null and may change the pointer, hence the double pointer; the caller
// stays its owner. With flags 0 a later call for the same key replaces the earlier value.
bool SetDictValue(AVDictionary** Dict, const char* Key, const std::string& Value) {
  if (ff::av_dict_set == nullptr) return false;
  return ff::av_dict_set(Dict, Key, Value.c_str(), 0) >= 0;
}

// Numbers travel as decimal text, since a dictionary holds only strings; FFmpeg parses them when
// it applies the options.
bool SetDictInt(AVDictionary** Dict, const char* Key, int64_t Value) {
  return SetDictValue(Dict, Key, std::to_string(Value));
}

// The names of the members of a set, joined by "+"; "none" for the empty set.
template <class Enum, size_t Count, size_t N>
std::string JoinMembers(const vcl::TSet<Enum, Count>& Set, const char* const (&Names)[N]) {
  // The enum value is the index into Names, so the names must stand in the order of the
  // enumerators. A set holding values 0 and 2 of the transport names gives "tcp+http". Members
  // with a value of N or more are passed over.
  std::string text;
  for (size_t i = 0; i < N; ++i) {
    if (!Set.Contains(static_cast<Enum>(i))) continue;
    if (!text.empty()) text += "+";
    text += Names[i];
  }
  return text.empty() ? "none" : text;
}

}  // namespace

bool SetDictHTTPProxy(AVDictionary** Dict, const std::string& Host, int32_t Port) {
  if (znFFMPEG < znffmpeg_Ver3) return false;
  std::string value = StringToUtf8(Host);
  // The port is added only to a host that is present; otherwise an empty host with port 8080 would
  // become ":8080", no longer count as empty in the next step, and miss the "none" case.
  if (!value.empty() && Port > 0) value.append(1, ':').append(std::to_string(Port));
  value = value.empty() ? "none" : "http://" + value;
  return SetDictValue(Dict, "http_proxy", value);
}

bool SetDictRTSPTransport(AVDictionary** Dict, TZNProtocolsEx Transport) {
  // The order must follow the values of TZNProtocolEx, because JoinMembers indexes by them. The
  // "+" form is how FFmpeg writes several flags in one option.
  static const char* const kNames[] = {"tcp", "udp", "http", "udp_multicast"};
  return SetDictValue(Dict, "rtsp_transport", JoinMembers(Transport, kNames));
}

bool SetDictRTSPFlags(AVDictionary** Dict, TZNRTSPFlags Flags) {
  // The order must follow the enumerators held in TZNRTSPFlags, for the same indexing reason.
  static const char* const kNames[] = {"prefer_tcp", "listen", "filter_src"};
  return SetDictValue(Dict, "rtsp_flags", JoinMembers(Flags, kNames));
}

bool SetDictAllowedMediaTypes(AVDictionary** Dict, bool Video, bool Audio) {
  const char* value = Video && Audio ? "video+audio" : Video ? "video" : Audio ? "audio" : "none";
  return SetDictValue(Dict, "allowed_media_types", value);
}

bool SetDictMaxDelay(AVDictionary** Dict, int32_t Value) { return SetDictInt(Dict, "max_delay", Value); }
bool SetDictSTimeout(AVDictionary** Dict, int32_t Value) { return SetDictInt(Dict, "stimeout", Value); }
bool SetDictBufferSize(AVDictionary** Dict, int32_t Value) { return SetDictInt(Dict, "buffer_size", Value); }
bool SetDictTimeout(AVDictionary** Dict, int32_t Value) { return SetDictInt(Dict, "timeout", Value); }
bool SetDictThreads(AVDictionary** Dict, int32_t Value) { return SetDictInt(Dict, "threads", Value); }
bool SetDictRecvBufferSize(AVDictionary** Dict, int32_t Value) {
  return SetDictInt(Dict, "recv_buffer_size", Value);
}
bool SetDictTcpNodelay(AVDictionary** Dict, bool Value) { return SetDictValue(Dict, "tcp_nodelay", Value ? "1" : "0"); }
bool SetDictBitrate(AVDictionary** Dict, int32_t Value) { return SetDictInt(Dict, "bitrate", Value); }
bool SetDictBurstBits(AVDictionary** Dict, int32_t Value) { return SetDictInt(Dict, "burst_bits", Value); }
bool SetDictPktSize(AVDictionary** Dict, int32_t Value) { return SetDictInt(Dict, "pkt_size", Value); }
bool SetDictOverrunNonfatal(AVDictionary** Dict, bool Value) {
  return SetDictValue(Dict, "overrun_nonfatal", Value ? "1" : "0");
}
bool SetDictProbeSize(AVDictionary** Dict, int64_t Value) {
  // FFmpeg's own lower bound for this option is 32, so smaller values are raised instead of being
  // refused: 10 is sent as 32, 5000 stays 5000.
  return SetDictInt(Dict, "probesize", Value < 32 ? 32 : Value);
}

// Name and value both come from the caller as library strings and are converted to UTF-8 here,
// unlike the fixed ASCII keys above. The converted temporaries live until the call returns, which
// is long enough because the dictionary copies them.
bool SetDictProperty(AVDictionary** Dict, const std::string& Name, const std::string& Value) {
  if (ff::av_dict_set == nullptr) return false;
  return ff::av_dict_set(Dict, StringToUtf8(Name).c_str(), StringToUtf8(Value).c_str(), 0) >= 0;
}

bool SetDictProperties(AVDictionary** Dict, const vcl::TStrings* Lines) {
  if (Lines == nullptr) return true;
  bool all = true;
  // SetDictProperty stands to the left of && on purpose: with the operands swapped, the first
  // refused line would short-circuit the rest and later options would not be set. One refusal
  // therefore makes the result False but still lets the remaining lines through.
  for (int i = 0; i < Lines->Count(); ++i)
    all = SetDictProperty(Dict, Lines->Names(i), Lines->ValueFromIndex(i)) && all;
  return all;
}

// ---------------------------------------------------------------------------------------------
// Options of an open format context
// ---------------------------------------------------------------------------------------------

namespace {

// The search flag makes FFmpeg look into the context's child objects as well, where options
// private to a demuxer are kept. An option name found nowhere yields a negative code and so False,
// leaving the context as it was.
bool SetContextInt(AVFormatContext* Context, const char* Name, int64_t Value) {
  if (Context == nullptr || ff::av_opt_set_int == nullptr) return false;
  return ff::av_opt_set_int(Context, Name, Value, AV_OPT_SEARCH_CHILDREN) >= 0;
}

bool SetContextText(AVFormatContext* Context, const char* Name, const char* Value) {
  if (Context == nullptr || ff::av_opt_set == nullptr) return false;
  return ff::av_opt_set(Context, Name, Value, AV_OPT_SEARCH_CHILDREN) >= 0;
}

}  // namespace

bool SetFormatContextMaxDelay(AVFormatContext* Context, int32_t Value) {
  return SetContextInt(Context, "max_delay", Value);
}
bool SetFormatContextSTimeout(AVFormatContext* Context, int32_t Value) {
  return SetContextInt(Context, "stimeout", Value);
}
bool SetFormatContextRecvBufferSize(AVFormatContext* Context, int32_t Value) {
  return SetContextInt(Context, "recv_buffer_size", Value);
}
bool SetFormatContextTcpNodelay(AVFormatContext* Context, bool Value) {
  return SetContextInt(Context, "tcp_nodelay", Value ? 1 : 0);
}
bool SetFormatContextBufferSize(AVFormatContext* Context, int32_t Value) {
  return SetContextInt(Context, "buffer_size", Value);
}
bool SetFormatContextBitrate(AVFormatContext* Context, int32_t Value) {
  return SetContextInt(Context, "bitrate", Value);
}
bool SetFormatContextBurstBits(AVFormatContext* Context, int32_t Value) {
  return SetContextInt(Context, "burst_bits", Value);
}
bool SetFormatContextPktSize(AVFormatContext* Context, int32_t Value) {
  return SetContextInt(Context, "pkt_size", Value);
}
bool SetFormatContextOverrunNonfatal(AVFormatContext* Context, bool Value) {
  return SetContextInt(Context, "overrun_nonfatal", Value ? 1 : 0);
}
bool SetFormatContextTimeout(AVFormatContext* Context, int32_t Value) {
  return SetContextInt(Context, "timeout", Value);
}
bool SetFormatContextThreads(AVFormatContext* Context, int32_t Value) {
  // Passed as text for av_opt_set to parse; the temporary string lives until the end of the full
  // expression, so its pointer is valid throughout the call.
  return SetContextText(Context, "threads", std::to_string(Value).c_str());
}
bool SetFormatContextRTSPTransport(AVFormatContext* Context, TZNProtocol Protocol) {
  switch (Protocol) {
    case znpTCP: return SetContextText(Context, "rtsp_transport", "tcp");
    case znpUDP: return SetContextText(Context, "rtsp_transport", "udp");
    case znpHTTP: return SetContextText(Context, "rtsp_transport", "http");
  }
  // Reached only by a value outside the three cases; the context is then not touched.
  return false;
}
bool SetFormatContextRTSPAllowedMediaTypes(AVFormatContext* Context, bool Video, bool Audio) {
  const char* value = Video && !Audio ? "video" : Audio && !Video ? "audio" : "data";
  return SetContextText(Context, "allowed_media_types", value);
}

// ---------------------------------------------------------------------------------------------
// Sample formats, channels, scaler flags
// ---------------------------------------------------------------------------------------------

int32_t GetFFmpegSampleFormat(TZNBitsPerSample Bits) { return Bits == znbps8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16; }

int32_t GetFFmpegSampleFormat(TZNSampleFormat Format) {
  switch (Format) {
    case znsf8: return AV_SAMPLE_FMT_U8;
    case znsf16: return AV_SAMPLE_FMT_S16;
    case znsf32: return AV_SAMPLE_FMT_S32;
    case znsfFloat: return AV_SAMPLE_FMT_FLT;
    case znsfDouble: return AV_SAMPLE_FMT_DBL;
  }
  // Covers a value outside the enumeration, which is treated as signed 16-bit.
  return AV_SAMPLE_FMT_S16;
}

// Result is written only when the answer is True. On False it keeps whatever the caller had in it,
// so the answer must be checked before Result is used. Planar formats are among those refused.
bool ConvertFFmpegSampleFormat(int32_t Format, TZNSampleFormat& Result) {
  switch (Format) {
    case AV_SAMPLE_FMT_S16: Result = znsf16; return true;
    case AV_SAMPLE_FMT_S32: Result = znsf32; return true;
    case AV_SAMPLE_FMT_FLT: Result = znsfFloat; return true;
    case AV_SAMPLE_FMT_DBL: Result = znsfDouble; return true;
    default: return false;
  }
}

// The size is that of one sample of one channel, so packed and planar variants agree. A packed
// stereo block of 1024 s16 samples per channel therefore takes 1024 x 2 x 2 = 4096 bytes. An
// unknown format raises instead of returning 0, which would spoil any buffer size computed from
// it.
int32_t GetFFmpegSampleSize(int32_t Format) {
  switch (Format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: return 1;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return 2;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: return 4;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return 8;
    default: throw EZNMediaError(LoadResString(_znumsgErrorUnsupportedAudioFormat));
  }
}

uint64_t ChannelsToChannelLayout(int32_t Channels) {
  // Each number is a mask with one bit per speaker, so its bit count equals the channel count:
  // 1551 = 1024 + 512 + 15 has six bits, 271 = 256 + 15 has five. Mono is 4, the front centre bit,
  // not 1, which would mean front left.
  switch (Channels) {
    case 1: return 4;
    case 2: return 3;
    case 3: return 11;
    case 4: return 15;
    case 5: return 271;
    case 6: return 1551;
    case 7: return 1807;
    default: return Channels >= 8 ? 1599 : 4;
  }
}

int32_t GetNumberOfChannels(uint64_t Layout) {
  if (ff::av_get_channel_layout_nb_channels) return ff::av_get_channel_layout_nb_channels(Layout);
  // Used when the FFmpeg function is not bound. A native mask has one bit per channel, so counting
  // bits gives the same answer: 1807 gives 7.
  return std::popcount(Layout);
}

int32_t GetFlagFilter(TZNFFMpegFilter Filter) {
  switch (Filter) {
    case znffNone: return 0;
    case znffFastBilinear: return SWS_FAST_BILINEAR;
    case znffBilinear: return SWS_BILINEAR;
    case znffBicubic: return SWS_BICUBIC;
    case znffX: return SWS_X;
    case znffPoint: return SWS_POINT;
    case znffArea: return SWS_AREA;
    case znffBicublin: return SWS_BICUBLIN;
    case znffGauss: return SWS_GAUSS;
    case znffSinc: return SWS_SINC;
    case znffLaczos: return SWS_LANCZOS;
    case znffSpline: return SWS_SPLINE;
  }
  // Covers a value outside the enumeration: no filter flag at all, as for znffNone.
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Negotiation against an encoder
// ---------------------------------------------------------------------------------------------

namespace {

// A null codec matches no id, so the codec-specific rules below do not apply to it and the general
// ones do.
bool IsCodec(const AVCodec* Codec, AVCodecID Id) { return Codec != nullptr && Codec->id == Id; }
bool IsAMR(const AVCodec* Codec) { return IsCodec(Codec, AV_CODEC_ID_AMR_NB); }
bool IsVorbis(const AVCodec* Codec) { return IsCodec(Codec, AV_CODEC_ID_VORBIS); }
bool IsWMA(const AVCodec* Codec) {
  return IsCodec(Codec, AV_CODEC_ID_WMAV1) || IsCodec(Codec, AV_CODEC_ID_WMAV2);
}

// Channel count of a record (nil or none: 0).
int32_t RecordChannels(const AVChannelLayout* Layout) { return Layout ? Layout->nb_channels : 0; }

}  // namespace

// Rates formats by precision for GetBestSampleFormat and GetSimilarSampleFormat. Packed and planar
// share a rank because they differ only in memory arrangement, so their distance is 0. Rank 0 puts
// an unknown format below every known one.
int32_t SampleFormatRank(int32_t Format) {
  switch (Format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: return 1;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return 2;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: return 3;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: return 4;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return 5;
    default: return 0;
  }
}

// The match is exact: an encoder that lists only planar s16 refuses packed s16, so a caller for
// whom either will do must ask twice. An encoder without a list is taken to accept every format.
bool CheckSampleFormat(const AVCodec* Codec, int32_t Format) {
  const AVSampleFormat* list = GetCodecSampleFormats(Codec);
  if (list == nullptr) return true;
  for (; *list != AV_SAMPLE_FMT_NONE; ++list)
    if (*list == Format) return true;
  return false;
}

int32_t GetBestSampleFormat(const AVCodec* Codec) {
  const AVSampleFormat* list = GetCodecSampleFormats(Codec);
  if (list == nullptr) return AV_SAMPLE_FMT_U8;
  // Starting at -1 lets even a format of rank 0 win when nothing better is listed. The comparison
  // is strict, so the first of equal rank stays: for s16, fltp, flt the result is fltp.
  int32_t best = AV_SAMPLE_FMT_U8, bestRank = -1;
  for (; *list != AV_SAMPLE_FMT_NONE; ++list) {
    const int32_t rank = SampleFormatRank(*list);
    if (rank > bestRank) {
      best = *list;
      bestRank = rank;
    }
  }
  return best;
}

// Picks the listed format whose rank is nearest to the wanted one; the earlier entry wins a tie.
// Wanting s32 (3) from a list of s16 (2) and fltp (4) gives distance 1 twice, so s16 is returned.
// Without a list the result is u8, whatever was wanted.
int32_t GetSimilarSampleFormat(const AVCodec* Codec, int32_t Format) {
  const AVSampleFormat* list = GetCodecSampleFormats(Codec);
  if (list == nullptr) return AV_SAMPLE_FMT_U8;
  const int32_t wanted = SampleFormatRank(Format);
  int32_t best = AV_SAMPLE_FMT_U8, bestDistance = -1;
  for (; *list != AV_SAMPLE_FMT_NONE; ++list) {
    const int32_t distance = std::abs(SampleFormatRank(*list) - wanted);
    if (bestDistance < 0 || distance < bestDistance) {
      best = *list;
      bestDistance = distance;
    }
  }
  return best;
}

// An encoder may describe its layouts as plain masks or as AVChannelLayout records. Masks are
// consulted first, and when they exist the records are not looked at. With neither, any layout
// passes except for AMR, which takes mono only.
bool CheckChannelLayout(const AVCodec* Codec, uint64_t Layout) {
  const uint64_t* masks = GetCodecChannelLayouts_Old(Codec);
  const AVChannelLayout* records = GetCodecChannelLayouts_New(Codec);
  if (masks == nullptr && records == nullptr) return !IsAMR(Codec) || Layout == AV_CH_LAYOUT_MONO;
  if (masks != nullptr) {
    // A list that begins with its end marker names no restriction, so every layout is accepted.
    if (*masks == 0) return true;
    for (; *masks != 0; ++masks)
      if (*masks == Layout) return true;
    return false;
  }
  // Only a record in native order carries a speaker mask in u.mask; for other orders that field
  // must not be compared. A record with 0 channels ends the list.
  for (; records->nb_channels != 0; ++records)
    if (records->order == AV_CHANNEL_ORDER_NATIVE && records->u.mask == Layout) return true;
  return false;
}

// Returns the first record with exactly this many channels, or null when there is none or the
// encoder has no record list. The pointer leads into the encoder's own list, so the caller must
// not free or change it.
const AVChannelLayout* GetLayoutWithChannelCount(const AVCodec* Codec, int32_t Channels) {
  const AVChannelLayout* records = GetCodecChannelLayouts_New(Codec);
  if (records == nullptr) return nullptr;
  for (; records->nb_channels != 0; ++records)
    if (records->nb_channels == Channels) return records;
  return nullptr;
}

uint64_t GetBestChannelLayout(const AVCodec* Codec) {
  const uint64_t* masks = GetCodecChannelLayouts_Old(Codec);
  const AVChannelLayout* records = GetCodecChannelLayouts_New(Codec);
  if (masks == nullptr && records == nullptr) return AV_CH_LAYOUT_STEREO;
  uint64_t best = 0;
  int32_t bestChannels = -1;
  if (masks != nullptr) {
    for (; *masks != 0; ++masks) {
      const int32_t channels = GetNumberOfChannels(*masks);
      if (channels > bestChannels) {
        best = *masks;
        bestChannels = channels;
      }
    }
    return best;
  }
  for (; records->nb_channels != 0; ++records) {
    if (records->nb_channels > bestChannels) {
      // A record not in native order has no mask to return, so 0 stands in for it when it has the
      // most channels.
      best = records->order == AV_CHANNEL_ORDER_NATIVE ? records->u.mask : 0;
      bestChannels = records->nb_channels;
    }
  }
  return best;
}

// Finds the mask whose channel count is nearest to Channels. Six channels against mono and stereo
// give distances 5 and 4, so stereo is returned. Default is used only where the encoder sets no
// limit, that is, without any list or with an empty mask list.
uint64_t GetSimilarChannelLayout(const AVCodec* Codec, int32_t Channels, uint64_t Default) {
  const uint64_t* masks = GetCodecChannelLayouts_Old(Codec);
  const AVChannelLayout* records = GetCodecChannelLayouts_New(Codec);
  if (masks == nullptr && records == nullptr) return IsAMR(Codec) ? AV_CH_LAYOUT_MONO : Default;
  if (masks != nullptr) {
    if (*masks == 0) return Default;
    uint64_t best = Default;
    int32_t bestDistance = -1;
    for (; *masks != 0; ++masks) {
      const int32_t distance = std::abs(GetNumberOfChannels(*masks) - Channels);
      if (bestDistance < 0 || distance < bestDistance) {
        best = *masks;
        bestDistance = distance;
      }
    }
    return best;
  }
  uint64_t best = 0;
  int32_t bestDistance = -1;
  for (; records->nb_channels != 0; ++records) {
    // The result is a mask, so records that have none are skipped; if no record qualifies, 0 is
    // returned.
    if (records->order != AV_CHANNEL_ORDER_NATIVE) continue;
    const int32_t distance = std::abs(records->nb_channels - Channels);
    if (bestDistance < 0 || distance < bestDistance) {
      best = records->u.mask;
      bestDistance = distance;
    }
  }
  return best;
}

// Works like GetSimilarChannelLayout but returns the record itself, so layouts of every order can
// be chosen. For 3 channels against records of 2 and 4, the one listed first wins. The record
// belongs to the encoder's list; null means there is no record to choose.
const AVChannelLayout* GetSimilarChLayout(const AVCodec* Codec, int32_t Channels) {
  const AVChannelLayout* records = GetCodecChannelLayouts_New(Codec);
  if (records == nullptr) return nullptr;
  const AVChannelLayout* best = nullptr;
  int32_t bestDistance = -1;
  for (; records->nb_channels != 0; ++records) {
    const int32_t distance = std::abs(RecordChannels(records) - Channels);
    if (bestDistance < 0 || distance < bestDistance) {
      best = records;
      bestDistance = distance;
    }
  }
  return best;
}

bool CheckSampleRate(const AVCodec* Codec, int32_t Rate) {
  const int* list = GetCodecSupportedSamplerates(Codec);
  if (list != nullptr) {
    if (*list == 0) return true;
    for (; *list != 0; ++list)
      if (*list == Rate) return true;
    return false;
  }
  // Without a list, fixed limits apply: Vorbis from 15000, AMR exactly 8000, others from 8000,
  // with WMA also capped at 48000. GetSimilarSampleRate uses the same limits, so both must be
  // changed together.
  bool ok;
  if (IsVorbis(Codec))
    ok = Rate >= 15000;
  else if (IsAMR(Codec))
    ok = Rate == 8000;
  else
    ok = Rate >= 8000;
  if (IsWMA(Codec)) ok = ok && Rate <= 48000;
  return ok;
}

int32_t GetBestSampleRate(const AVCodec* Codec) {
  const int* list = GetCodecSupportedSamplerates(Codec);
  // Neither a missing nor an empty list offers a maximum to pick, so 44100 is assumed.
  if (list == nullptr || *list == 0) return 44100;
  int32_t best = 0;
  for (; *list != 0; ++list) best = std::max(best, *list);
  return best;
}

int32_t GetSimilarSampleRate(const AVCodec* Codec, int32_t Rate) {
  const int* list = GetCodecSupportedSamplerates(Codec);
  if (list != nullptr && *list != 0) {
    int32_t best = *list;
    int64_t bestDistance = -1;
    for (; *list != 0; ++list) {
      // Widened to 64 bits before subtracting, so that an extreme Rate cannot overflow. For 44100
      // against 48000 and 32000 the distances are 3900 and 12100, which gives 48000.
      const int64_t distance = std::llabs(static_cast<int64_t>(*list) - Rate);
      if (bestDistance < 0 || distance < bestDistance) {
        best = *list;
        bestDistance = distance;
      }
    }
    return best;
  }
  // The wish is moved to the nearest permitted rate: 11025 becomes 15000 for Vorbis, and 96000
  // becomes 48000 for WMA.
  int32_t rate;
  if (IsVorbis(Codec))
    rate = std::max(Rate, 15000);
  else if (IsAMR(Codec))
    rate = 8000;
  else
    rate = std::max(Rate, 8000);
  if (IsWMA(Codec)) rate = std::min(rate, 48000);
  return rate;
}

// Only G.723.1 is restricted, to 6300 bits per second; GetSimilarBitrate forces the same figure,
// so its result passes this check.
bool CheckBitrate(const AVCodec* Codec, int32_t Bitrate) {
  return !IsCodec(Codec, AV_CODEC_ID_G723_1) || Bitrate == 6300;
}

int32_t GetSimilarBitrate(const AVCodec* Codec, int32_t Bitrate) {
  return IsCodec(Codec, AV_CODEC_ID_G723_1) ? 6300 : Bitrate;
}

bool IsFFmpegCodecAvailable(int32_t CodecId) {
  if (ff::avcodec_find_encoder == nullptr) return false;
  return ff::avcodec_find_encoder(static_cast<AVCodecID>(CodecId)) != nullptr;
}

bool IsCodecAvailable(TZNVideoCodec Codec) {
  // Support is established first, before codec ids are looked up and the bound encoder search is
  // used.
  if (!IsSupportedFFmpeg()) return false;
  const int32_t id = GetFFmpegVideoCodecID(Codec);
  return id != GetAV_CODEC_ID_NONE() && IsFFmpegCodecAvailable(id);
}

bool IsCodecAvailable(TZNAudioCodec Codec) {
  if (!IsSupportedFFmpeg()) return false;
  // The codec id of WAV depends on the sample format, so each of the three widths is a separate
  // encoder to look for. For the other codecs one lookup with 16 bits decides.
  if (Codec == znacWAV)
    return IsFFmpegCodecAvailable(GetFFmpegAudioCodecID(znacWAV, znsf8)) &&
           IsFFmpegCodecAvailable(GetFFmpegAudioCodecID(znacWAV, znsf16)) &&
           IsFFmpegCodecAvailable(GetFFmpegAudioCodecID(znacWAV, znsf32));
  const int32_t id = GetFFmpegAudioCodecID(Codec, znsf16);
  return id != GetAV_CODEC_ID_NONE() && IsFFmpegCodecAvailable(id);
}
