// The version layer: per-family constants and codec ids, option dictionaries, sample formats and
// channels, negotiation against the installed encoders, the list fillers and stream selection.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FFmpegTestSupport.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegLists.h"
#include "engines/ZNUFFmpegSW.h"
#include "platform/vcl/Strings.h"

namespace ff = ZNUFFMpeg;

namespace {

// The family is a process-wide variable that the functions under test read, so each test has to
// leave it at FFmpeg 5 for the next one.
class FFmpegVersionLayer : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can call FFmpeg
  // routines without checking that the libraries are there.
  void SetUp() override { ASSERT_TRUE(IsSupportedFFmpeg()) << libFFMPEG_dynamic_dll_error; }
  void TearDown() override { znFFMPEG = znffmpeg_Ver5; }
};

// Sets the family for the life of the object (the maps by family need no libraries of it).
struct TFamily {
  explicit TFamily(TZNVER_FFMPEG Family) { znFFMPEG = Family; }
  // Goes back to FFmpeg 5, not to the value found at construction, so an inner object would not
  // restore the family of an outer one.
  ~TFamily() { znFFMPEG = znffmpeg_Ver5; }
};

// Null when the installed FFmpeg has no encoder of that name; the tests assert the result before
// they read through it.
const AVCodec* Encoder(const char* Name) { return ff::avcodec_find_encoder_by_name(Name); }

// As a vector the list compares in one EXPECT_EQ, which checks order and length as well as the
// texts.
std::vector<std::string> Lines(const vcl::TStrings& List) {
  std::vector<std::string> lines;
  for (int i = 0; i < List.Count(); ++i) lines.push_back(List[i]);
  return lines;
}

}  // namespace

TEST_F(FFmpegVersionLayer, PixelFormatsAndCodecIdsByFamily) {
  struct TCase {
    TZNVER_FFMPEG Family;
    int32_t Rgba, Bgra, Mpeg4, H264, Hevc, Mjpeg, Opus, G723, Speex;
  };
  // The numbering shifts at family 4: RGBA goes from 28 to 26, MPEG-4 from 13 to 12 and H.264 from
  // 28 to 27. HEVC is 0 for families 1 and 2, which means no id, then 174 and finally 173.
  // Families 4, 5 and 7 share one set of values.
  const TCase cases[] = {
      {znffmpeg_Ver1, 28, 30, 13, 28, 0, 8, 0x4F505553, 0x15035, 0x15024},
      {znffmpeg_Ver2, 28, 30, 13, 28, 0, 8, 0x4F505553, 0x15035, 0x15024},
      {znffmpeg_Ver3, 28, 30, 13, 28, 174, 8, 0x1503D, 0x15035, 0x15024},
      {znffmpeg_Ver4, 26, 28, 12, 27, 173, 7, 0x1503C, 0x15034, 0x15023},
      {znffmpeg_Ver5, 26, 28, 12, 27, 173, 7, 0x1503C, 0x15034, 0x15023},
      {znffmpeg_Ver7, 26, 28, 12, 27, 173, 7, 0x1503C, 0x15034, 0x15023},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Family));
    // Lives for one pass of the loop, so the family is FFmpeg 5 again when the checks after the
    // loop compare with the installed headers.
    TFamily family(c.Family);
    EXPECT_EQ(GetAV_PIX_FMT_YUV420P(), 0);
    EXPECT_EQ(GetAV_PIX_FMT_YUVJ420P(), 12);
    EXPECT_EQ(GetAV_PIX_FMT_RGBA(), c.Rgba);
    EXPECT_EQ(GetAV_PIX_FMT_BGRA(), c.Bgra);
    EXPECT_EQ(GetAV_PIX_FMT_NONE(), -1);
    EXPECT_EQ(GetFFmpegVideoCodecID(znvcMPEG4), c.Mpeg4);
    EXPECT_EQ(GetFFmpegVideoCodecID(znvcH264), c.H264);
    EXPECT_EQ(GetFFmpegVideoCodecID(znvcHEVC), c.Hevc);
    EXPECT_EQ(GetFFmpegVideoCodecID(znvcMJPEG), c.Mjpeg);
    // 0 is FFmpeg's "no codec" id. The default choice and the out-of-place value 200 must both
    // give it, not the id of some real codec.
    EXPECT_EQ(GetFFmpegVideoCodecID(znvcDefault), 0);
    EXPECT_EQ(GetFFmpegVideoCodecID(static_cast<TZNVideoCodec>(200)), 0);
    EXPECT_EQ(GetFFmpegAudioCodecID(znacOpus, znsf16), c.Opus);
    EXPECT_EQ(GetFFmpegAudioCodecID(znacG723_1, znsf16), c.G723);
    EXPECT_EQ(GetFFmpegAudioCodecID(znacSpeex, znsf16), c.Speex);
    EXPECT_EQ(GetFFmpegAudioCodecID(znacDefault, znsf16), 0);
  }
  // The FFmpeg 5 column is the installed headers' numbering.
  EXPECT_EQ(GetAV_PIX_FMT_BGRA(), AV_PIX_FMT_BGRA);
  EXPECT_EQ(GetAV_PIX_FMT_RGBA(), AV_PIX_FMT_RGBA);
  // Compared with the enum of the headers, so these pairs hold only while the family is FFmpeg 5.
  // The stream insertion prints the codec's number, since a failure would otherwise not tell which
  // pair broke.
  const std::pair<TZNVideoCodec, AVCodecID> video[] = {
      {znvcMPEG1, AV_CODEC_ID_MPEG1VIDEO}, {znvcMPEG2, AV_CODEC_ID_MPEG2VIDEO}, {znvcMPEG4, AV_CODEC_ID_MPEG4},
      {znvcH263P, AV_CODEC_ID_H263P},      {znvcH264, AV_CODEC_ID_H264},        {znvcMJPEG, AV_CODEC_ID_MJPEG},
      {znvcWMV1, AV_CODEC_ID_WMV1},        {znvcWMV2, AV_CODEC_ID_WMV2},        {znvcFLV1, AV_CODEC_ID_FLV1},
      {znvcRV1, AV_CODEC_ID_RV10},         {znvcRV2, AV_CODEC_ID_RV20},         {znvcHEVC, AV_CODEC_ID_HEVC}};
  for (const auto& [codec, id] : video) EXPECT_EQ(GetFFmpegVideoCodecID(codec), id) << static_cast<int>(codec);
  const std::pair<TZNAudioCodec, AVCodecID> audio[] = {
      {znacMP2, AV_CODEC_ID_MP2},       {znacMP3, AV_CODEC_ID_MP3},         {znacAC3, AV_CODEC_ID_AC3},
      {znacVorbis, AV_CODEC_ID_VORBIS}, {znacFLAC, AV_CODEC_ID_FLAC},       {znacOpus, AV_CODEC_ID_OPUS},
      {znacWMAv1, AV_CODEC_ID_WMAV1},   {znacWMAv2, AV_CODEC_ID_WMAV2},     {znacAAC, AV_CODEC_ID_AAC},
      {znacRA1, AV_CODEC_ID_RA_144},    {znacG723_1, AV_CODEC_ID_G723_1},   {znacSpeex, AV_CODEC_ID_SPEEX},
      {znacWavPack, AV_CODEC_ID_WAVPACK}, {znacALAC, AV_CODEC_ID_ALAC},     {znacAMR, AV_CODEC_ID_AMR_NB}};
  for (const auto& [codec, id] : audio) EXPECT_EQ(GetFFmpegAudioCodecID(codec, znsf16), id) << static_cast<int>(codec);
  // For WAV the sample format picks the codec: 8 bits are unsigned PCM and 16 bits signed little
  // endian. The three wider formats, floating point included, share 32-bit integer PCM.
  EXPECT_EQ(GetFFmpegAudioCodecID(znacWAV, znsf8), AV_CODEC_ID_PCM_U8);
  EXPECT_EQ(GetFFmpegAudioCodecID(znacWAV, znsf16), AV_CODEC_ID_PCM_S16LE);
  for (TZNSampleFormat f : {znsf32, znsfFloat, znsfDouble})
    EXPECT_EQ(GetFFmpegAudioCodecID(znacWAV, f), AV_CODEC_ID_PCM_S32LE);
}

TEST_F(FFmpegVersionLayer, FieldsTheOldestOrNewestFamiliesLack) {
  AVFrame* frame = ff::av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  // Filled while the family is FFmpeg 5, so the same frame can be read normally first and then
  // refused under the oldest family.
  SetFrameAudioInfo(frame, AV_SAMPLE_FMT_S16, 2, 480, 48000, nullptr, AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(GetFrameNbSamples(frame), 480);
  EXPECT_EQ(GetFrameSampleRate(frame), 48000);
  {
    // Only the family changes here, the frame does not. The accessors must throw because of the
    // family alone, whatever the frame holds.
    TFamily oldest(znffmpeg_Ver1);
    EXPECT_THROW(GetFrameNbSamples(frame), EZNMediaError);
    EXPECT_THROW(SetFrameVideoSize(frame, 2, 2), EZNMediaError);
    // EXPECT_THROW checks the type of an exception only; catching it by hand gives access to the
    // message.
    try {
      GetFrameSampleRate(frame);
    } catch (const EZNMediaError& e) {
      EXPECT_STREQ(e.what(), "Too old version of FFmpeg");
    }
  }
  // The null checks run under FFmpeg 5 again. A null object gives a neutral answer in place of a
  // crash: zero, null, the "none" codec id, or a time base with denominator 0.
  EXPECT_EQ(GetFramePts(nullptr), 0);
  EXPECT_EQ(GetFrameFirstData(nullptr), nullptr);
  EXPECT_EQ(GetCodecContextCodecId(nullptr), GetAV_CODEC_ID_NONE());
  EXPECT_EQ(GetCodecContextTimeBase(nullptr).den, 0);
  EXPECT_EQ(GetFormatContextNbStreams(nullptr), 0u);
  ff::av_frame_free(&frame);

  const AVCodec* mp2 = Encoder("mp2");
  ASSERT_NE(mp2, nullptr);
  // A codec has either the old list of layout masks or the new list of layout records, depending
  // on the family. The accessor that does not fit the family answers null, so callers can try
  // both.
  EXPECT_NE(GetCodecChannelLayouts_Old(mp2), nullptr);
  EXPECT_EQ(GetCodecChannelLayouts_New(mp2), nullptr);
  // The codec record still comes from the installed libraries. Only the old accessor is asked
  // under family 7, and it must answer null from the family alone.
  TFamily newest(znffmpeg_Ver7);
  EXPECT_EQ(GetCodecChannelLayouts_Old(mp2), nullptr);
}

TEST_F(FFmpegVersionLayer, OptionDictionary) {
  struct TCase {
    const char* Key;
    // Takes the address of the dictionary pointer because the first entry set allocates the
    // dictionary and stores it there.
    std::function<bool(AVDictionary**)> Set;
    const char* Value;
  };
  // Sets of options come out in a fixed order joined by "+", whatever order the initializer has:
  // multicast, HTTP, TCP and UDP become "tcp+udp+http+udp_multicast". An empty set is written as
  // "none". Port 0 leaves the port out of the proxy address. A probe size below 32 is raised to
  // 32, so 10 and -5 both give "32", while 5000000000 shows that the value is not cut to 32 bits.
  const TCase cases[] = {
      {"rtsp_transport", [](AVDictionary** d) { return SetDictRTSPTransport(d, TZNProtocolsEx{znpeTCP, znpeUDP}); }, "tcp+udp"},
      {"rtsp_transport", [](AVDictionary** d) { return SetDictRTSPTransport(d, TZNProtocolsEx{}); }, "none"},
      {"rtsp_transport",
       [](AVDictionary** d) { return SetDictRTSPTransport(d, TZNProtocolsEx{znpeUDPMulticast, znpeHTTP, znpeTCP, znpeUDP}); },
       "tcp+udp+http+udp_multicast"},
      {"rtsp_flags", [](AVDictionary** d) { return SetDictRTSPFlags(d, TZNRTSPFlags{znfPreferTCP}); }, "prefer_tcp"},
      {"rtsp_flags", [](AVDictionary** d) { return SetDictRTSPFlags(d, TZNRTSPFlags{znfFilterSrc, znfListen}); }, "listen+filter_src"},
      {"rtsp_flags", [](AVDictionary** d) { return SetDictRTSPFlags(d, TZNRTSPFlags{}); }, "none"},
      {"allowed_media_types", [](AVDictionary** d) { return SetDictAllowedMediaTypes(d, true, true); }, "video+audio"},
      {"allowed_media_types", [](AVDictionary** d) { return SetDictAllowedMediaTypes(d, true, false); }, "video"},
      {"allowed_media_types", [](AVDictionary** d) { return SetDictAllowedMediaTypes(d, false, true); }, "audio"},
      {"allowed_media_types", [](AVDictionary** d) { return SetDictAllowedMediaTypes(d, false, false); }, "none"},
      {"http_proxy", [](AVDictionary** d) { return SetDictHTTPProxy(d, "proxy.lan", 3128); }, "http://proxy.lan:3128"},
      {"http_proxy", [](AVDictionary** d) { return SetDictHTTPProxy(d, "proxy.lan", 0); }, "http://proxy.lan"},
      {"http_proxy", [](AVDictionary** d) { return SetDictHTTPProxy(d, "", 3128); }, "none"},
      {"probesize", [](AVDictionary** d) { return SetDictProbeSize(d, 10); }, "32"},
      {"probesize", [](AVDictionary** d) { return SetDictProbeSize(d, -5); }, "32"},
      {"probesize", [](AVDictionary** d) { return SetDictProbeSize(d, 5000000000LL); }, "5000000000"},
      {"timeout", [](AVDictionary** d) { return SetDictTimeout(d, 0); }, "0"},
      {"stimeout", [](AVDictionary** d) { return SetDictSTimeout(d, 7); }, "7"},
      {"max_delay", [](AVDictionary** d) { return SetDictMaxDelay(d, 500000); }, "500000"},
      {"buffer_size", [](AVDictionary** d) { return SetDictBufferSize(d, 1000000); }, "1000000"},
      {"threads", [](AVDictionary** d) { return SetDictThreads(d, 4); }, "4"},
      {"recv_buffer_size", [](AVDictionary** d) { return SetDictRecvBufferSize(d, 65535); }, "65535"},
      {"tcp_nodelay", [](AVDictionary** d) { return SetDictTcpNodelay(d, true); }, "1"},
      {"overrun_nonfatal", [](AVDictionary** d) { return SetDictOverrunNonfatal(d, false); }, "0"},
      {"bitrate", [](AVDictionary** d) { return SetDictBitrate(d, 8000); }, "8000"},
      {"burst_bits", [](AVDictionary** d) { return SetDictBurstBits(d, 32); }, "32"},
      {"pkt_size", [](AVDictionary** d) { return SetDictPktSize(d, -1); }, "-1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + c.Value);
    // Each case starts with no dictionary, so the count of 1 below proves that the setter wrote
    // its own key and nothing beside it.
    AVDictionary* dict = nullptr;
    EXPECT_TRUE(c.Set(&dict));
    EXPECT_EQ(fftest::DictValue(dict, c.Key), c.Value);
    EXPECT_EQ(fftest::DictCount(dict), 1);
    ff::av_dict_free(&dict);
  }
  {
    // A family without the option makes the setter return false and leave the pointer null, so
    // this block has nothing to free.
    TFamily older(znffmpeg_Ver2);
    AVDictionary* dict = nullptr;
    EXPECT_FALSE(SetDictHTTPProxy(&dict, "proxy.lan", 3128));
    EXPECT_EQ(dict, nullptr);
  }
  // Each line is split at "=" into key and value, and the value keeps its space. Both lines land
  // in the same dictionary.
  vcl::TStringList lines;
  lines.Add("user_agent=Zentrio test");
  lines.Add("reorder_queue_size=16");
  AVDictionary* dict = nullptr;
  EXPECT_TRUE(SetDictProperties(&dict, &lines));
  EXPECT_EQ(fftest::DictValue(dict, "user_agent"), "Zentrio test");
  EXPECT_EQ(fftest::DictValue(dict, "reorder_queue_size"), "16");
  ff::av_dict_free(&dict);
}

TEST_F(FFmpegVersionLayer, SampleFormatsChannelsAndFilters) {
  EXPECT_EQ(GetFFmpegSampleFormat(znbps8), AV_SAMPLE_FMT_U8);
  EXPECT_EQ(GetFFmpegSampleFormat(znbps16), AV_SAMPLE_FMT_S16);
  const std::pair<TZNSampleFormat, AVSampleFormat> formats[] = {{znsf8, AV_SAMPLE_FMT_U8},
                                                                {znsf16, AV_SAMPLE_FMT_S16},
                                                                {znsf32, AV_SAMPLE_FMT_S32},
                                                                {znsfFloat, AV_SAMPLE_FMT_FLT},
                                                                {znsfDouble, AV_SAMPLE_FMT_DBL}};
  for (const auto& [ours, theirs] : formats) {
    EXPECT_EQ(GetFFmpegSampleFormat(ours), theirs);
    // Starts as znsf8, which none of the comparisons below expects, so a match proves that the
    // conversion wrote the value.
    TZNSampleFormat back = znsf8;
    // The way back is not complete: unsigned 8-bit is reported as not convertible, although the
    // forward direction accepts it.
    EXPECT_EQ(ConvertFFmpegSampleFormat(theirs, back), ours != znsf8);
    if (ours != znsf8) {
      EXPECT_EQ(back, ours);
    }
  }
  TZNSampleFormat back = znsf8;
  // Planar float is refused as well; the conversion knows the packed layout only for this type.
  EXPECT_FALSE(ConvertFFmpegSampleFormat(AV_SAMPLE_FMT_FLTP, back));
  // Bytes of one sample of one channel, so a planar format has the same size as its packed
  // partner.
  const std::pair<AVSampleFormat, int> sizes[] = {{AV_SAMPLE_FMT_U8, 1},  {AV_SAMPLE_FMT_U8P, 1}, {AV_SAMPLE_FMT_S16, 2},
                                                  {AV_SAMPLE_FMT_S16P, 2}, {AV_SAMPLE_FMT_S32, 4}, {AV_SAMPLE_FMT_FLTP, 4},
                                                  {AV_SAMPLE_FMT_DBL, 8}, {AV_SAMPLE_FMT_DBLP, 8}};
  for (const auto& [format, size] : sizes) EXPECT_EQ(GetFFmpegSampleSize(format), size) << format;
  // A format outside the supported set throws and gives no size, even S64, which FFmpeg itself
  // knows.
  EXPECT_THROW(GetFFmpegSampleSize(AV_SAMPLE_FMT_S64), EZNMediaError);
  EXPECT_THROW(GetFFmpegSampleSize(-1), EZNMediaError);

  // Each mask has one bit for each speaker. Two channels are left 1 plus right 2, so 3; one
  // channel is the centre alone, 4. Six are 1+2+4+8+512+1024 = 1551, and eight add 16+32 for 1599.
  // Counts below 1 are taken as mono and 12 as eight channels.
  const std::pair<int, uint64_t> layouts[] = {{-1, 4}, {0, 4},    {1, 4},    {2, 3},    {3, 11},
                                              {4, 15}, {5, 271},  {6, 1551}, {7, 1807}, {8, 1599}, {12, 1599}};
  for (const auto& [channels, layout] : layouts) EXPECT_EQ(ChannelsToChannelLayout(channels), layout) << channels;
  // The count is the number of bits set: 1551 has six, and an empty mask has none.
  EXPECT_EQ(GetNumberOfChannels(1551), 6);
  EXPECT_EQ(GetNumberOfChannels(0), 0);

  // Each filter maps to one scaler flag of the FFmpeg headers, and no filter to 0.
  const std::pair<TZNFFMpegFilter, int> filters[] = {
      {znffNone, 0},         {znffFastBilinear, SWS_FAST_BILINEAR}, {znffBilinear, SWS_BILINEAR},
      {znffBicubic, SWS_BICUBIC}, {znffX, SWS_X},                   {znffPoint, SWS_POINT},
      {znffArea, SWS_AREA},  {znffBicublin, SWS_BICUBLIN},          {znffGauss, SWS_GAUSS},
      {znffSinc, SWS_SINC},  {znffLaczos, SWS_LANCZOS},             {znffSpline, SWS_SPLINE}};
  for (const auto& [filter, flag] : filters) EXPECT_EQ(GetFlagFilter(filter), flag);
}

TEST_F(FFmpegVersionLayer, NegotiationAgainstInstalledEncoders) {
  const AVCodec* mp2 = Encoder("mp2");            // s16; mono and stereo; a rate list
  const AVCodec* flac = Encoder("flac");          // s16 and s32
  const AVCodec* aac = Encoder("aac");            // planar float
  const AVCodec* wmav2 = Encoder("wmav2");        // no rate list
  const AVCodec* vorbis = Encoder("libvorbis");   // no rate list
  const AVCodec* g723 = Encoder("g723_1");
  const AVCodec* pcm = Encoder("pcm_s16le");
  // No AMR encoder is installed; its decoder carries the codec id and no lists.
  const AVCodec* amr = ff::avcodec_find_decoder(AV_CODEC_ID_AMR_NB);
  // Checked together up front, because the functions below read the codec records.
  for (const AVCodec* c : {mp2, flac, aac, wmav2, vorbis, g723, pcm, amr}) ASSERT_NE(c, nullptr);

  // Planar and packed forms of a type rank alike, so a choice by rank does not depend on the
  // memory layout. Rank 0 marks a format the ranking does not know.
  EXPECT_EQ(SampleFormatRank(AV_SAMPLE_FMT_S16P), SampleFormatRank(AV_SAMPLE_FMT_S16));
  EXPECT_EQ(SampleFormatRank(AV_SAMPLE_FMT_S64), 0);
  EXPECT_TRUE(CheckSampleFormat(pcm, AV_SAMPLE_FMT_S16));
  EXPECT_FALSE(CheckSampleFormat(pcm, AV_SAMPLE_FMT_U8));
  const AVCodec* unlisted = Encoder("mjpeg");  // lists no sample formats
  ASSERT_NE(unlisted, nullptr);
  // Without a list there is nothing to refuse, so even double passes.
  EXPECT_TRUE(CheckSampleFormat(unlisted, AV_SAMPLE_FMT_DBL));
  EXPECT_EQ(GetBestSampleFormat(flac), AV_SAMPLE_FMT_S32);
  // With no list to choose from, both the best and the similar format fall back to U8, even when
  // S16 was asked for.
  EXPECT_EQ(GetBestSampleFormat(unlisted), AV_SAMPLE_FMT_U8);
  EXPECT_EQ(GetSimilarSampleFormat(unlisted, AV_SAMPLE_FMT_S16), AV_SAMPLE_FMT_U8);
  // FLAC has S16 and S32. Float goes to S32, the larger of the two, while U8 goes only as far up
  // as S16. AAC has a single format, so S16 becomes planar float.
  EXPECT_EQ(GetSimilarSampleFormat(flac, AV_SAMPLE_FMT_FLT), AV_SAMPLE_FMT_S32);
  EXPECT_EQ(GetSimilarSampleFormat(flac, AV_SAMPLE_FMT_U8), AV_SAMPLE_FMT_S16);
  EXPECT_EQ(GetSimilarSampleFormat(aac, AV_SAMPLE_FMT_S16), AV_SAMPLE_FMT_FLTP);

  EXPECT_TRUE(CheckChannelLayout(mp2, AV_CH_LAYOUT_STEREO));
  EXPECT_FALSE(CheckChannelLayout(mp2, AV_CH_LAYOUT_5POINT1));
  // This codec record has no layout list, so the answer comes from the codec id: AMR is mono only.
  EXPECT_TRUE(CheckChannelLayout(amr, AV_CH_LAYOUT_MONO));
  EXPECT_FALSE(CheckChannelLayout(amr, AV_CH_LAYOUT_STEREO));
  EXPECT_TRUE(CheckChannelLayout(pcm, AV_CH_LAYOUT_5POINT1));  // no list
  EXPECT_EQ(GetBestChannelLayout(mp2), AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(GetBestChannelLayout(pcm), AV_CH_LAYOUT_STEREO);
  // Six channels do not fit MP2 and come down to stereo, one channel finds mono. PCM has no list,
  // so the mask passed in comes back unchanged.
  EXPECT_EQ(GetSimilarChannelLayout(mp2, 6, 0), AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(GetSimilarChannelLayout(mp2, 1, 0), AV_CH_LAYOUT_MONO);
  EXPECT_EQ(GetSimilarChannelLayout(amr, 2, 3), AV_CH_LAYOUT_MONO);
  EXPECT_EQ(GetSimilarChannelLayout(pcm, 6, 1551), 1551u);
  EXPECT_EQ(GetLayoutWithChannelCount(mp2, 2), nullptr);  // records are read by the newest family only
  EXPECT_EQ(GetSimilarChLayout(mp2, 2), nullptr);

  EXPECT_TRUE(CheckSampleRate(mp2, 44100));
  EXPECT_FALSE(CheckSampleRate(mp2, 8000));
  EXPECT_EQ(GetBestSampleRate(mp2), 48000);
  // With no rate list the preferred rate is 44100; with a list it is taken from there, 48000 for
  // MP2.
  EXPECT_EQ(GetBestSampleRate(pcm), 44100);
  // The nearest listed rate wins: 47000 is 1000 away from 48000 but 2900 from 44100, and 20000 is
  // 2050 away from 22050 but 4000 from 16000.
  EXPECT_EQ(GetSimilarSampleRate(mp2, 47000), 48000);
  EXPECT_EQ(GetSimilarSampleRate(mp2, 20000), 22050);
  // For codecs without a rate list the limits come from the codec id. A rate outside them moves to
  // the nearer limit: WMA 2 turns 4000 into 8000 and 96000 into 48000, Vorbis raises 8000 to
  // 15000, and PCM raises 7999 to 8000. AMR has the one rate 8000, and a rate within the limits
  // stays as it is.
  const struct {
    const AVCodec* Codec;
    int Rate;
    bool Ok;
    int Similar;
  } rates[] = {{wmav2, 4000, false, 8000},    {wmav2, 96000, false, 48000}, {wmav2, 44100, true, 44100},
               {vorbis, 8000, false, 15000},  {vorbis, 96000, true, 96000}, {amr, 8000, true, 8000},
               {amr, 16000, false, 8000},     {pcm, 7999, false, 8000},     {pcm, 192000, true, 192000}};
  for (const auto& r : rates) {
    SCOPED_TRACE(std::string(r.Codec->name) + " " + std::to_string(r.Rate));
    EXPECT_EQ(CheckSampleRate(r.Codec, r.Rate), r.Ok);
    EXPECT_EQ(GetSimilarSampleRate(r.Codec, r.Rate), r.Similar);
  }
  // G.723.1 accepts 6300 and any request is brought there, such as 64000. MP2 has no such rule
  // here, so the odd value 12345 passes unchanged.
  EXPECT_TRUE(CheckBitrate(g723, 6300));
  EXPECT_FALSE(CheckBitrate(g723, 8000));
  EXPECT_EQ(GetSimilarBitrate(g723, 64000), 6300);
  EXPECT_TRUE(CheckBitrate(mp2, 12345));
  EXPECT_EQ(GetSimilarBitrate(mp2, 12345), 12345);

  EXPECT_TRUE(IsCodecAvailable(znvcH264));
  EXPECT_TRUE(IsCodecAvailable(znvcMJPEG));
  EXPECT_FALSE(IsCodecAvailable(znvcDefault));
  EXPECT_TRUE(IsCodecAvailable(znacWAV));
  EXPECT_TRUE(IsCodecAvailable(znacMP2));
  // Available means that an encoder exists: the decoder found above is not enough for AMR.
  EXPECT_FALSE(IsCodecAvailable(znacAMR));
  EXPECT_TRUE(IsFFmpegCodecAvailable(AV_CODEC_ID_PCM_U8));
}

TEST_F(FFmpegVersionLayer, ListFillers) {
  vcl::TStringList list;
  // An old entry that has to be gone after the first call, since the fillers replace the content
  // of the list.
  list.Add("left over");
  GetListOfAvailableSampleRates(znacAMR, znsf16, &list);
  EXPECT_EQ(Lines(list), std::vector<std::string>{"8000"});
  GetListOfAvailableSampleRates(znacMP2, znsf16, &list);
  // The rates keep the order of the encoder's own list and are not sorted.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"44100", "48000", "32000", "22050", "24000", "16000"}));
  // The number travels in the object slot of the item, so a caller gets the rate back without
  // parsing the text.
  EXPECT_EQ(ZNEnumFromObject(list.GetObject(0)), 44100u);
  GetListOfAvailableSampleRates(znacWAV, znsf16, &list);  // the PCM encoder lists no rates
  EXPECT_EQ(list.Count(), 0);

  GetListOfAvailableFFmpegFileFormats(&list);
  // FFmpeg knows Matroska by "matroska" only.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"MP4", "AVI", "MPEG", "3GP", "FLV", "MOV", "RM", "MJPEG"}));

  GetListOfAvailableSampleFormats(znacWAV, &list);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(ZNEnumFromObject(list.GetObject(2)), static_cast<uint32_t>(znsf32));
  // The AAC encoder takes planar float only, which the list shows as the plain float format.
  GetListOfAvailableSampleFormats(znacAAC, &list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(ZNEnumFromObject(list.GetObject(0)), static_cast<uint32_t>(znsfFloat));

  GetListOfAvailableFFmpegVideoCodecs(&list, "Default", true);
  // Fatal on failure, because the checks below index into the list.
  ASSERT_GE(list.Count(), 2);
  EXPECT_EQ(list[0], "Default");
  // The default entry carries no object, which sets it apart from the codecs after it.
  EXPECT_EQ(list.GetObject(0), nullptr);
  std::set<uint32_t> codecs;
  // Starts at 1 to skip the default entry; the other texts must all have a bracketed part after
  // the name.
  for (int i = 1; i < list.Count(); ++i) {
    codecs.insert(ZNEnumFromObject(list.GetObject(i)));
    EXPECT_NE(list[i].find(" ["), std::string::npos) << list[i];
  }
  EXPECT_TRUE(codecs.count(znvcH264));
  EXPECT_TRUE(codecs.count(znvcMJPEG));
  GetListOfAvailableFFmpegAudioCodecs(&list, "");
  std::set<uint32_t> audio;
  for (int i = 0; i < list.Count(); ++i) audio.insert(ZNEnumFromObject(list.GetObject(i)));
  EXPECT_TRUE(audio.count(znacWAV));
  EXPECT_TRUE(audio.count(znacMP3));
  // AMR is left out for lack of an encoder, and no entry here stands for the default codec.
  EXPECT_FALSE(audio.count(znacAMR));
  EXPECT_FALSE(audio.count(znacDefault));

  vcl::TStringList names, longNames;
  EXPECT_TRUE(GetListOfVideoDecoders(&names, &longNames));
  // The two lists run in parallel: the long name at an index belongs to the name at the same
  // index.
  EXPECT_EQ(names.Count(), longNames.Count());
  EXPECT_GE(names.IndexOf("h264"), 0);
  // libx264 only encodes, so it must be missing among the decoders and turn up among the encoders
  // below.
  EXPECT_LT(names.IndexOf("libx264"), 0);
  // The list of long names is optional. The lists are reused from call to call, so each call must
  // also clear what the one before left.
  EXPECT_TRUE(GetListOfVideoEncoders(&names, nullptr));
  EXPECT_GE(names.IndexOf("libx264"), 0);
  EXPECT_TRUE(GetListOfAudioDecoders(&names, &longNames));
  EXPECT_GE(names.IndexOf("aac"), 0);
  // h264 was in this list after the first call, so its absence proves both the clearing and the
  // filter by media type.
  EXPECT_LT(names.IndexOf("h264"), 0);
  EXPECT_TRUE(GetListOfAudioEncoders(&names, &longNames));
  EXPECT_GE(names.IndexOf("pcm_s16le"), 0);
  EXPECT_TRUE(GetListOfVideoInputFormats(&names, &longNames));
  // FFmpeg registers this device under one name with a comma in it, so the search needs the whole
  // text.
  EXPECT_GE(names.IndexOf("video4linux2,v4l2"), 0);
  EXPECT_EQ(names.Count(), longNames.Count());
  EXPECT_TRUE(GetListOfAudioInputFormats(&names, nullptr));
  EXPECT_GE(names.IndexOf("alsa"), 0);
}

// Stream selection among several streams of a media type, against a generated file with one video
// and two sound streams.
TEST_F(FFmpegVersionLayer, StreamSelection) {
  fftest::TTempFolder folder;
  const std::string file = folder.File("three.mkv");
  // The -map options put the 8000 Hz tone first, the picture second and the 16000 Hz tone third.
  // The video stream thus has index 1, and the two sound streams, 0 and 2, are not neighbours, so
  // a position among the sound streams differs from a stream index.
  ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=8000", "-f", "lavfi", "-i",
                              "sine=frequency=880:sample_rate=16000", "-map", "1", "-map", "0", "-map", "2", "-t",
                              "0.4", "-c:v", "mjpeg", "-c:a", "pcm_s16le", file}));
  AVFormatContext* context = nullptr;
  ASSERT_EQ(ff::avformat_open_input(&context, file.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(ff::avformat_find_stream_info(context, nullptr), 0);
  ASSERT_EQ(GetFormatContextNbStreams(context), 3u);

  struct TCase {
    AVMediaType Type;
    bool WithEvent;
    int32_t Answer;
    int32_t ExpectedIndex;
    int32_t ExpectedCount;
  };
  // Without an event the first stream of the type is taken. With one, the answer is a position
  // among the streams of that type: 1 picks the second sound stream, which has index 2. Answers
  // out of range are clamped, so 5 also gives index 2 and -3 gives index 0. A type with no stream
  // gives -1, and the event is not called, so its count stays 0.
  const TCase cases[] = {
      {AVMEDIA_TYPE_VIDEO, false, 0, 1, 0},  {AVMEDIA_TYPE_AUDIO, false, 0, 0, 0},
      {AVMEDIA_TYPE_AUDIO, true, 1, 2, 2},   {AVMEDIA_TYPE_AUDIO, true, 5, 2, 2},
      {AVMEDIA_TYPE_AUDIO, true, -3, 0, 2},  {AVMEDIA_TYPE_VIDEO, true, 3, 1, 1},
      {AVMEDIA_TYPE_SUBTITLE, true, 0, -1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + " answer " + std::to_string(c.Answer));
    int32_t seenCount = 0;
    // Stays empty in the cases without an event, which tells the function to choose by itself.
    TZNGetMediaStreamIndexEvent event;
    if (c.WithEvent)
      event = [&](vcl::TObject*, int32_t Count, int32_t& Index) {
        seenCount = Count;
        Index = c.Answer;
      };
    // Both outputs start with values that cannot be right, so the checks pass only if the function
    // writes them. The false pointer is not read through, only replaced.
    int32_t index = 99;
    AVStream* stream = reinterpret_cast<AVStream*>(1);
    GetFormatContextMediaStream(context, index, stream, nullptr, event, c.Type);
    EXPECT_EQ(index, c.ExpectedIndex);
    EXPECT_EQ(seenCount, c.ExpectedCount);
    if (index >= 0) {
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(GetAVStreamIndex(stream), index);
    } else {
      EXPECT_EQ(stream, nullptr);
    }
  }
  // The decoder of the chosen stream, by name first and by the stream's codec otherwise.
  AVStream* audio = context->streams[2];
  AVCodecContext* codecContext = nullptr;
  const AVCodec* codec = nullptr;
  // An unknown decoder name is not an error: the codec id of the stream then picks the decoder.
  // The rate of 16000 below shows that the parameters came from the second sound stream.
  InitInputCodecContext(audio, "no_such_decoder", codecContext, codec);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(GetAVCodecId(codec), AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(GetCodecContextSampleRate(codecContext), 16000);
  EXPECT_EQ(GetCodecContextCodecType(codecContext), AVMEDIA_TYPE_AUDIO);
  DoneCodecContext(codecContext, audio);
  // The pointer is reset on release, so the same variable can take the next context.
  EXPECT_EQ(codecContext, nullptr);
  InitInputCodecContext(context->streams[1], "mjpeg", codecContext, codec);
  EXPECT_EQ(GetCodecContextVideoWidth(codecContext), 64);
  EXPECT_EQ(GetCodecContextVideoHeight(codecContext), 48);
  DoneCodecContext(codecContext, context->streams[1]);
  // Last, because the streams belong to the format context and the codec contexts are released
  // with their stream as an argument.
  ff::avformat_close_input(&context);
}

// A BGRA frame into a picture: one move when the rows are as long, row by row when the frame's
// lines are padded, and never more rows than the frame has.
TEST_F(FFmpegVersionLayer, FrameIntoPicture) {
  AVFrame* frame = ff::av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  frame->width = 5;
  frame->height = 3;
  frame->format = AV_PIX_FMT_BGRA;
  // Alignment 32 makes each line longer than the 5 * 4 = 20 bytes of its pixels, which forces the
  // copy row by row.
  ASSERT_EQ(ff::av_frame_get_buffer(frame, 32), 0);
  ASSERT_GT(frame->linesize[0], 5 * 4);  // padded lines
  // Each byte gets its own value from 0 to 59, so a shifted row or a copied padding byte shows up.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5 * 4; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(y * 20 + x);
  // One row taller than the frame and filled with 0xEE, which is 238 and does not occur in the
  // frame's pixels, so a write into the last row would be seen.
  TZNXBitmap picture(5, 4);
  picture.FillData(0xEE);
  SetFrameImg(frame, &picture);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5 * 4; ++x) EXPECT_EQ(picture.Bytes()[y * 20 + x], y * 20 + x) << y << "," << x;
  EXPECT_EQ(picture.Bytes()[3 * 20], 0xEE);  // the fourth row: the frame has none
  EXPECT_TRUE(picture.ModifiedData);
  // A row of 40 pixels takes 160 bytes, more than a line of the 5-pixel frame holds, so the copy
  // must refuse before it reads past the line.
  TZNXBitmap wide(40, 3);
  EXPECT_THROW(SetFrameImg(frame, &wide), vcl::EAssertionFailed);
  ff::av_frame_free(&frame);

  // Unpadded lines: one move.
  AVFrame* packed = ff::av_frame_alloc();
  packed->width = 8;
  packed->height = 2;
  packed->format = AV_PIX_FMT_BGRA;
  // Alignment 1 adds no padding: 8 * 4 = 32 bytes a line, the same as a picture row, so the 64
  // bytes of both rows lie in one piece.
  ASSERT_EQ(ff::av_frame_get_buffer(packed, 1), 0);
  ASSERT_EQ(packed->linesize[0], 32);
  for (int i = 0; i < 64; ++i) packed->data[0][i] = static_cast<uint8_t>(i);
  TZNXBitmap same(8, 2);
  SetFrameImg(packed, &same);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(same.Bytes()[i], i);
  ff::av_frame_free(&packed);
}
