/*
 * Wraps FFmpeg's structures and entry points in plain functions that hide which library family is
 * in use. The global znFFMPEG selects numeric ids and decides which fields may be read; some entry
 * points are tested for null before the call. For reading, MakeFormatContext installs the
 * interrupt callback, GetFormatContextMediaStream picks a stream and InitInputCodecContext
 * prepares its decoder. For writing, AllocOutputContextForURL chooses the container, the setters
 * fill the codec context, and OpenOutputCodec opens it and passes its parameters to the stream.
 * Contexts made by InitCodecContext end in DoneCodecContext.
 */
#include "engines/ZNUFFmpegSW.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "core/ZNUStr.h"
#include "platform/vcl/SysUtils.h"
#include "core/ZNUStrFuncs.h"

// The fields of the older channel API (channels, channel_layout, channel_layouts) are the ones of
// the FFmpeg 5 family; the headers mark them deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ff = ZNUFFMpeg;

namespace {

bool OldestFamily() { return znFFMPEG == znffmpeg_Ver1; }
bool NewestFamily() { return znFFMPEG == znffmpeg_Ver7; }

}  // namespace

// Throws and so never returns; callers use it as a guard in front of fields they must not touch in
// the oldest family.
void RaiseTooOldFFmpeg() { throw EZNMediaError(LoadResString(_znumsgErrorTooOldFFmpeg)); }

// ---------------------------------------------------------------------------------------------
// Per-family constants
// ---------------------------------------------------------------------------------------------

int32_t GetAV_PIX_FMT_YUV420P() { return 0; }
int32_t GetAV_PIX_FMT_YUVJ420P() { return 12; }
// The numbers depend on the family: 28 means RGBA up to znffmpeg_Ver3 but BGRA after it. A value
// must therefore come from these functions at run time and not be kept across families.
int32_t GetAV_PIX_FMT_RGBA() { return znFFMPEG <= znffmpeg_Ver3 ? 28 : 26; }
int32_t GetAV_PIX_FMT_BGRA() { return znFFMPEG <= znffmpeg_Ver3 ? 30 : 28; }
int32_t GetAV_PIX_FMT_NONE() { return -1; }
int32_t GetAV_CODEC_ID_NONE() { return 0; }

// Looks the codec up by its enumeration value and picks the column for the family in use.
// znvcHEVC, for example, gives 174 with znffmpeg_Ver3, 173 with later families, and 0, the "none"
// id, with the two oldest.
int32_t GetFFmpegVideoCodecID(TZNVideoCodec Codec) {
  // Columns: FFmpeg 1 and 2, FFmpeg 3, FFmpeg 4 and later.
  struct TIds {
    int32_t Old, V3, New;
  };
  // Rows are indexed by the TZNVideoCodec value, so their order must follow the enumeration. A
  // codec inserted in the middle of one needs its row at the same place in the other.
  static constexpr TIds kIds[] = {
      {0, 0, 0},        // znvcDefault
      {1, 1, 1},        // znvcMPEG1
      {2, 2, 2},        // znvcMPEG2
      {13, 13, 12},     // znvcMPEG4
      {20, 20, 19},     // znvcH263P
      {28, 28, 27},     // znvcH264
      {8, 8, 7},        // znvcMJPEG
      {18, 18, 17},     // znvcWMV1
      {19, 19, 18},     // znvcWMV2
      {22, 22, 21},     // znvcFLV1
      {6, 6, 5},        // znvcRV1
      {7, 7, 6},        // znvcRV2
      {0, 174, 173},    // znvcHEVC
  };
  // A value beyond the table yields the "none" id instead of a read past its end.
  if (Codec >= std::size(kIds)) return GetAV_CODEC_ID_NONE();
  const TIds& ids = kIds[Codec];
  if (znFFMPEG <= znffmpeg_Ver2) return ids.Old;
  if (znFFMPEG == znffmpeg_Ver3) return ids.V3;
  return ids.New;
}

// SampleFormat matters for znacWAV alone, because each PCM width is a codec of its own in FFmpeg;
// the other codecs ignore it.
int32_t GetFFmpegAudioCodecID(TZNAudioCodec Codec, TZNSampleFormat SampleFormat) {
  const bool old = znFFMPEG <= znffmpeg_Ver2;
  const bool v3 = znFFMPEG == znffmpeg_Ver3;
  switch (Codec) {
    case znacWAV:
      if (SampleFormat == znsf8) return 0x10005;
      if (SampleFormat == znsf16) return 0x10000;
      // Reached by each format other than znsf8 and znsf16.
      return 0x10008;
    case znacMP2: return 0x15000;
    case znacMP3: return 0x15001;
    case znacAC3: return 0x15003;
    case znacVorbis: return 0x15005;
    case znacFLAC: return 0x1500C;
    // Three different ids: one for the two oldest families, one for znffmpeg_Ver3, one for the
    // rest. The nested conditional tests the oldest first.
    case znacOpus: return old ? 0x4F505553 : v3 ? 0x1503D : 0x1503C;
    case znacWMAv1: return 0x15007;
    case znacWMAv2: return 0x15008;
    case znacAAC: return 0x15002;
    case znacRA1: return 0x13000;
    case znacG723_1: return old || v3 ? 0x15035 : 0x15034;
    case znacSpeex: return old || v3 ? 0x15024 : 0x15023;
    case znacWavPack: return 0x15019;
    case znacALAC: return 0x15010;
    case znacAMR: return 0x12000;
    default: return GetAV_CODEC_ID_NONE();
  }
}

// ---------------------------------------------------------------------------------------------
// Packets
// ---------------------------------------------------------------------------------------------

AVPacket* AllocPacket() { return static_cast<AVPacket*>(std::calloc(1, sizeof(AVPacket))); }

// Frees just the structure and clears the caller's pointer. Data the packet refers to must be
// released with UnrefPacket beforehand, since std::free knows nothing of it.
void FreePacket(AVPacket*& Packet) {
  std::free(Packet);
  Packet = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Stream
// ---------------------------------------------------------------------------------------------

AVRational GetAVStreamTimeBase(const AVStream* Stream) { return Stream ? Stream->time_base : AVRational{0, 0}; }
int32_t GetAVStreamIndex(const AVStream* Stream) { return Stream->index; }
void SetAVStreamId(AVStream* Stream, int32_t Id) { Stream->id = Id; }
// Den is ticks per second: 90000 makes one tick 1/90000 s.
void SetAVStreamTimeBase(AVStream* Stream, int32_t Den) { Stream->time_base = AVRational{1, Den}; }
AVCodecContext* GetAVStreamCodecContext(const AVStream*) {
  // Streams of the FFmpeg 5 family and later have no codec context of their own.
  return nullptr;
}
// Gives null up to znffmpeg_Ver3, where the field is not read, so callers must be ready for a
// stream without parameters, as InitInputCodecContext is.
AVCodecParameters* GetAVStreamCodecPar(const AVStream* Stream) {
  if (Stream == nullptr || znFFMPEG <= znffmpeg_Ver3) return nullptr;
  return Stream->codecpar;
}

// ---------------------------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------------------------

int64_t GetFramePts(const AVFrame* Frame) { return Frame ? Frame->pts : 0; }
int64_t GetFrameBestEffortTimestamp(const AVFrame* Frame) { return Frame ? Frame->best_effort_timestamp : 0; }
int32_t GetFrameRepeatPict(const AVFrame* Frame) { return Frame ? Frame->repeat_pict : 0; }
// Needs a real frame, whereas the getters answer a null one with a neutral value.
void SetFramePts(AVFrame* Frame, int64_t Pts) { Frame->pts = Pts; }
uint8_t* GetFrameFirstData(const AVFrame* Frame) { return Frame ? Frame->data[0] : nullptr; }
uint8_t** GetFrameData(AVFrame* Frame) { return Frame ? Frame->data : nullptr; }

int32_t GetFrameWidth(const AVFrame* Frame) { return Frame ? Frame->width : 0; }
int32_t GetFrameHeight(const AVFrame* Frame) { return Frame ? Frame->height : 0; }
// -1 is the "none" value of both pixel and sample formats, so it fits video and audio frames
// alike.
int32_t GetFrameFormat(const AVFrame* Frame) { return Frame ? Frame->format : -1; }
int32_t GetFrameChannels(const AVFrame* Frame) { return Frame ? Frame->channels : 0; }

// The family is tested before the pointer: in the oldest family even a null Frame raises,
// elsewhere it gives 0.
int32_t GetFrameNbSamples(const AVFrame* Frame) {
  if (OldestFamily()) RaiseTooOldFFmpeg();
  return Frame ? Frame->nb_samples : 0;
}

void SetFrameNbSamples(AVFrame* Frame, int32_t Count) {
  if (OldestFamily()) RaiseTooOldFFmpeg();
  Frame->nb_samples = Count;
}

int32_t GetFrameSampleRate(const AVFrame* Frame) {
  if (OldestFamily()) RaiseTooOldFFmpeg();
  return Frame ? Frame->sample_rate : 0;
}

void SetFrameVideoSize(AVFrame* Frame, int32_t Width, int32_t Height) {
  if (OldestFamily()) RaiseTooOldFFmpeg();
  Frame->width = Width;
  Frame->height = Height;
}

// The family check sits in SetFrameVideoSize, which runs first, so nothing is written to the frame
// when it raises.
void SetFrameVideoInfo(AVFrame* Frame, int32_t Width, int32_t Height, int32_t Format) {
  SetFrameVideoSize(Frame, Width, Height);
  Frame->format = Format;
}

// Describes the samples without allocating room for them. Layout should have as many bits set as
// Channels says, for example 0x3 for two channels; the record parameter is ignored.
void SetFrameAudioInfo(AVFrame* Frame, int32_t Format, int32_t Channels, int32_t NbSamples, int32_t SampleRate,
                       const AVChannelLayout*, uint64_t Layout) {
  if (OldestFamily()) RaiseTooOldFFmpeg();
  Frame->format = Format;
  Frame->nb_samples = NbSamples;
  Frame->sample_rate = SampleRate;
  // Before the newest family: the channel count and the 64-bit mask.
  Frame->channels = Channels;
  Frame->channel_layout = Layout;
}

// ---------------------------------------------------------------------------------------------
// Packet fields
// ---------------------------------------------------------------------------------------------

int32_t GetPacketStreamIndex(const AVPacket* Packet) { return Packet->stream_index; }
void SetPacketStreamIndex(AVPacket* Packet, int32_t Index) { Packet->stream_index = Index; }
// Stores the pointer without copying or taking ownership, so Data must stay valid for as long as
// the packet is used.
void SetPacketData(AVPacket* Packet, uint8_t* Data, int32_t Size) {
  Packet->data = Data;
  Packet->size = Size;
}
int64_t GetPacketPts(const AVPacket* Packet) { return Packet->pts; }
int64_t GetPacketDts(const AVPacket* Packet) { return Packet->dts; }
// Gives the dts the same value, which fits packets whose decoding order is their display order.
void SetPacketPts(AVPacket* Packet, int64_t Pts) {
  Packet->pts = Pts;
  Packet->dts = Pts;
}
bool IsKeyFramePacket(const AVPacket* Packet) { return (Packet->flags & AV_PKT_FLAG_KEY) != 0; }

// ---------------------------------------------------------------------------------------------
// Format context
// ---------------------------------------------------------------------------------------------

const AVOutputFormat* GetFormatContextOutputFormat(const AVFormatContext* Context) {
  return Context ? Context->oformat : nullptr;
}
uint32_t GetFormatContextNbStreams(const AVFormatContext* Context) { return Context ? Context->nb_streams : 0; }
// Without a context the answer is "unknown", which a caller can tell apart from a duration of 0.
int64_t GetFormatContextDuration(const AVFormatContext* Context) {
  return Context ? Context->duration : AV_NOPTS_VALUE;
}
// oformat is tested too because FFmpeg sets it for writing; a context opened for reading has none.
int32_t GetFormatContextOutputFormatFlags(const AVFormatContext* Context) {
  return Context && Context->oformat ? Context->oformat->flags : 0;
}

// ---------------------------------------------------------------------------------------------
// Codec
// ---------------------------------------------------------------------------------------------

int32_t GetAVCodecId(const AVCodec* Codec) { return Codec->id; }
// FFmpeg may leave either name null, and building a std::string from null is undefined, so a
// missing name becomes an empty text.
void GetAVCodecName(const AVCodec* Codec, std::string& Name, std::string& LongName) {
  Name = Codec->name ? ZNUtf8ToString(Codec->name) : std::string();
  LongName = Codec->long_name ? ZNUtf8ToString(Codec->long_name) : std::string();
}
int32_t GetCodecType(const AVCodec* Codec) { return Codec->type; }
int32_t GetCodecCapabilities(const AVCodec* Codec) { return Codec->capabilities; }
// The list ends with a 0 entry and may itself be null when the codec states no rates; test the
// pointer before walking it.
const int* GetCodecSupportedSamplerates(const AVCodec* Codec) { return Codec->supported_samplerates; }
// Ends with AV_SAMPLE_FMT_NONE, and may be null like the list of rates.
const AVSampleFormat* GetCodecSampleFormats(const AVCodec* Codec) { return Codec->sample_fmts; }
// The newest family gets null instead of a read of the old field; callers must take null as "no
// list".
const uint64_t* GetCodecChannelLayouts_Old(const AVCodec* Codec) {
  return NewestFamily() ? nullptr : Codec->channel_layouts;
}
const AVChannelLayout* GetCodecChannelLayouts_New(const AVCodec*) {
  // Only the newest family (FFmpeg 7) reads the record list.
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Codec parameters
// ---------------------------------------------------------------------------------------------

int32_t GetAVCodecParCodecId(const AVCodecParameters* Par) {
  if (znFFMPEG <= znffmpeg_Ver3) return -1;
  return Par->codec_id;
}
void SetAVCodecParCodecTag(AVCodecParameters* Par, uint32_t Tag) { Par->codec_tag = Tag; }

// ---------------------------------------------------------------------------------------------
// Codec context
// ---------------------------------------------------------------------------------------------

int32_t GetCodecContextCodecId(const AVCodecContext* Context) {
  return Context ? Context->codec_id : GetAV_CODEC_ID_NONE();
}
int32_t GetCodecContextCodecType(const AVCodecContext* Context) {
  return Context ? Context->codec_type : AVMEDIA_TYPE_UNKNOWN;
}
int32_t GetCodecContextVideoWidth(const AVCodecContext* Context) { return Context ? Context->width : 0; }
int32_t GetCodecContextVideoHeight(const AVCodecContext* Context) { return Context ? Context->height : 0; }
int32_t GetCodecContextSampleRate(const AVCodecContext* Context) { return Context ? Context->sample_rate : 0; }
// The capabilities belong to the codec, so a context that has no codec attached gives 0, as a null
// one does.
int32_t GetCodecContextCapabilities(const AVCodecContext* Context) {
  return Context && Context->codec ? Context->codec->capabilities : 0;
}
int32_t GetCodecContextChannels(const AVCodecContext* Context) { return Context ? Context->channels : 0; }
int32_t GetCodecContextSampleFormat(const AVCodecContext* Context) {
  return Context ? Context->sample_fmt : AV_SAMPLE_FMT_NONE;
}
int32_t GetCodecContextFrameSize(const AVCodecContext* Context) { return Context ? Context->frame_size : 0; }
int32_t GetCodecContextPixelFormat(const AVCodecContext* Context) {
  return Context ? Context->pix_fmt : GetAV_PIX_FMT_NONE();
}
void* GetCodecContextVideoPrivData(const AVCodecContext* Context) { return Context ? Context->priv_data : nullptr; }
int32_t GetCodecContextFlags(const AVCodecContext* Context) { return Context ? Context->flags : 0; }
AVRational GetCodecContextTimeBase(const AVCodecContext* Context) {
  return Context ? Context->time_base : AVRational{0, 0};
}
uint64_t GetCodecContextChannelLayout(const AVCodecContext* Context) { return Context ? Context->channel_layout : 0; }
const AVChannelLayout* GetCodecContextChLayout(const AVCodecContext*) {
  // The record is read in the newest family only.
  return nullptr;
}

// This setter and those after it need an allocated context. Values meant for the encoder must be
// set before OpenOutputCodec, because avcodec_open2 configures the codec from them.
void SetCodecContextCodecId(AVCodecContext* Context, int32_t Id) { Context->codec_id = static_cast<AVCodecID>(Id); }
void SetCodecContextVideoSize(AVCodecContext* Context, int32_t Width, int32_t Height) {
  Context->width = Width;
  Context->height = Height;
}
// One tick lasts 1/Den second, so 25 gives 1/25. The overload taking an AVRational is for rates
// that are not whole, such as 1001/30000.
void SetCodecContextTimeBase(AVCodecContext* Context, int32_t Den) { Context->time_base = AVRational{1, Den}; }
void SetCodecContextTimeBase(AVCodecContext* Context, AVRational TimeBase) { Context->time_base = TimeBase; }
void SetCodecContextVideoSpecInfo(AVCodecContext* Context, int32_t GopSize, int32_t MaxBFrames) {
  Context->gop_size = GopSize;
  Context->max_b_frames = MaxBFrames;
}
void SetCodecContextGopSize(AVCodecContext* Context, int32_t GopSize) { Context->gop_size = GopSize; }
void SetCodecContextMaxBFrames(AVCodecContext* Context, int32_t MaxBFrames) { Context->max_b_frames = MaxBFrames; }
void SetCodecContextRefFrames(AVCodecContext* Context, int32_t Refs) { Context->refs = Refs; }
void SetCodecContextMbDecision(AVCodecContext* Context, int32_t MbDecision) { Context->mb_decision = MbDecision; }
void SetCodecContextBitrate(AVCodecContext* Context, int64_t Bitrate) { Context->bit_rate = Bitrate; }
void SetCodecContextSampleFormat(AVCodecContext* Context, int32_t Format) {
  Context->sample_fmt = static_cast<AVSampleFormat>(Format);
}
void SetCodecContextPixelFormat(AVCodecContext* Context, int32_t Format) {
  Context->pix_fmt = static_cast<AVPixelFormat>(Format);
}
void SetCodecContextFlags(AVCodecContext* Context, int32_t Flags) { Context->flags = Flags; }
void SetCodecContextAudioInfo(AVCodecContext* Context, int32_t SampleRate, int32_t Channels,
                              const AVChannelLayout*, uint64_t Layout) {
  Context->sample_rate = SampleRate;
  Context->channels = Channels;
  Context->channel_layout = Layout;
}

// ---------------------------------------------------------------------------------------------
// Pictures and the scaler
// ---------------------------------------------------------------------------------------------

void SetAVPictureData(TAVPicture& Picture, const AVFrame* Frame) {
  // Copies plane pointers and line sizes, not pixels: the picture shares the frame's memory and is
  // valid only while that memory is. A fourth plane is not carried over.
  for (int i = 0; i < 3; ++i) {
    Picture.data[i] = Frame->data[i];
    Picture.linesize[i] = Frame->linesize[i];
  }
}

// Describes Buffer as one packed plane of 4 bytes per pixel without padding: a width of 640 gives
// lines of 2560 bytes. The frame does not own Buffer, which must outlive its use. The next two
// planes are cleared so that none of an earlier picture remains there.
void SetFrameVideoData(AVFrame* Frame, uint8_t* Buffer, int32_t Width) {
  Frame->data[0] = Buffer;
  Frame->linesize[0] = Width * 4;
  Frame->data[1] = nullptr;
  Frame->linesize[1] = 0;
  Frame->data[2] = nullptr;
  Frame->linesize[2] = 0;
}

// Copies the first plane into the bitmap, which must already have its size and the frame's pixel
// layout. The smaller of the two heights limits the copy, so neither side is overrun vertically.
void SetFrameImg(const AVFrame* Frame, TZNXBitmap* Bitmap) {
  const int32_t rowBytes = Bitmap->GetBytesPerLine();
  const int32_t lineSize = Frame->linesize[0];
  const int32_t rows = std::min(Bitmap->GetHeight(), Frame->height);
  if (rows <= 0 || rowBytes <= 0) return;
  // Equal row lengths let the rows go over as one block. Otherwise the frame's lines carry
  // padding: with 20-byte bitmap rows and 32-byte lines, row 2 is read from offset 64 and its last
  // 12 bytes are skipped.
  if (rowBytes == lineSize) {
    std::memcpy(Bitmap->Bytes(), Frame->data[0], static_cast<size_t>(rowBytes) * rows);
  } else {
    // A shorter frame line would make the row copy read into the next line and, at the last row,
    // past the plane.
    vcl::Assert(rowBytes <= lineSize, "picture row longer than the frame's line");
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(Bitmap->ScanLine(y), Frame->data[0] + static_cast<ptrdiff_t>(y) * lineSize, rowBytes);
  }
  // Reached after a copy; the early return for an empty size leaves the flag as it was.
  Bitmap->ModifiedData = true;
}

// Height is the number of source rows passed in, while sws_scale returns the rows it wrote. True
// thus means that as many rows came out as went in, which suits conversions that keep the height.
bool SwsScale(SwsContext* Context, const AVFrame* Source, const TAVPicture& Dest, int32_t Height) {
  const int rows = ff::sws_scale(Context, Source->data, Source->linesize, 0, Height, Dest.data, Dest.linesize);
  return rows == Height;
}

// ---------------------------------------------------------------------------------------------
// The resampler
// ---------------------------------------------------------------------------------------------

int32_t SwrConvert(SwrContext* Context, uint8_t** Out, int32_t OutCount, const uint8_t** In, int32_t InCount) {
  return ff::swr_convert(Context, Out, OutCount, In, InCount);
}

// swr_convert expects an array with one pointer per plane. The single entry here is enough for
// interleaved samples; a planar format with several channels would need more. Counts are samples
// per channel, not bytes, and a negative result is an error.
int32_t SwrConvertFromBuffer(SwrContext* Context, uint8_t** Out, int32_t OutCount, const uint8_t* In,
                             int32_t InCount) {
  const uint8_t* in[1] = {In};
  return ff::swr_convert(Context, Out, OutCount, in, InCount);
}

// The mirror case: Out must be an interleaved format and hold OutCount samples for each channel.
int32_t SwrConvertToBuffer(SwrContext* Context, uint8_t* Out, int32_t OutCount, const uint8_t** In,
                           int32_t InCount) {
  uint8_t* out[1] = {Out};
  return ff::swr_convert(Context, out, OutCount, In, InCount);
}

namespace {

// Prefix "in" or "out" forms the option names, such as in_channel_count. The results are combined
// with OR: 0 means both options were accepted, and one negative code keeps the total negative.
// After two failures the value need not be a real FFmpeg error code, so test just its sign.
int32_t SetChannelsSWR(SwrContext* Context, const std::string& Prefix, int32_t Channels, uint64_t Layout) {
  // Before the newest family: the count and the 64-bit layout.
  int32_t result = ff::av_opt_set_int(Context, (Prefix + "_channel_count").c_str(), Channels, 0);
  if (ff::av_opt_set_channel_layout)
    result |= ff::av_opt_set_channel_layout(Context, (Prefix + "_channel_layout").c_str(),
                                            static_cast<int64_t>(Layout), 0);
  else
    result |= AVERROR(ENOSYS);
  return result;
}

}  // namespace

// The channel options have to be set before the resampler is initialised, as swr_init reads them.
int32_t SetInputChannelsSWR(SwrContext* Context, int32_t Channels, uint64_t Layout) {
  return SetChannelsSWR(Context, "in", Channels, Layout);
}

int32_t SetOutputChannelsSWR(SwrContext* Context, int32_t Channels, const AVChannelLayout*, uint64_t Layout) {
  return SetChannelsSWR(Context, "out", Channels, Layout);
}

// ---------------------------------------------------------------------------------------------
// Format contexts, packets, codec contexts
// ---------------------------------------------------------------------------------------------

namespace {

// Lowers just the text, so Prefix must be given in lower case. A text shorter than Prefix compares
// unequal.
bool StartsWithNoCase(const std::string& S, const char* Prefix) {
  return vcl::LowerCase(S.substr(0, std::strlen(Prefix))) == Prefix;
}

// These protocols have no file extension from which FFmpeg could guess the container, so it is
// named here. Null leaves the guess to FFmpeg.
const char* ContainerForURL(const std::string& URL) {
  if (StartsWithNoCase(URL, "udp://") || StartsWithNoCase(URL, "srt://")) return "mpegts";
  if (StartsWithNoCase(URL, "rtmp://")) return "flv";
  if (StartsWithNoCase(URL, "rtsp://")) return "rtsp";
  return nullptr;
}

}  // namespace

// With ByContainerRule, an rtmp address gets "flv", a name ending in .mp4 is left to FFmpeg's
// guess, and a name with an unknown extension falls back to "mpeg". Without the rule a failed
// guess returns null. The caller owns the context.
AVFormatContext* AllocOutputContextForURL(const std::string& URL, bool ByContainerRule) {
  if (ff::avformat_alloc_output_context2 == nullptr) return nullptr;
  const std::string url = StringToUtf8(URL);
  AVFormatContext* context = nullptr;
  ff::avformat_alloc_output_context2(&context, nullptr, ByContainerRule ? ContainerForURL(URL) : nullptr, url.c_str());
  if (context == nullptr && ByContainerRule) ff::avformat_alloc_output_context2(&context, nullptr, "mpeg", url.c_str());
  return context;
}

// A text counts as a local file when it has no "://" or starts with "file:". Path is written only
// when the result is True.
bool IsLocalOutputFile(const std::string& URL, std::string& Path) {
  if (URL.find("://") == std::string::npos && !StartsWithNoCase(URL, "file:")) {
    Path = URL;
    return true;
  }
  if (StartsWithNoCase(URL, "file:")) {
    Path = URL.substr(5);
    // Removes the empty host part: ///tmp/a.mp4 becomes /tmp/a.mp4, while a.mp4 directly after
    // "file:" stays as it is.
    if (Path.rfind("//", 0) == 0) Path = Path.substr(2);
    return true;
  }
  return false;
}

// On success Context->pb holds the opened output, to be closed with AVCloseFile; a negative result
// is FFmpeg's error code.
int32_t AVOpenFile(AVFormatContext* Context, const std::string& URL) {
  return ff::avio_open(&Context->pb, URL.c_str(), AVIO_FLAG_WRITE);
}

void AVCloseFile(AVFormatContext* Context) {
  ff::avio_close(Context->pb);
  // Cleared so that no later code uses the closed output; FFmpegInputBytesRead then answers 0.
  Context->pb = nullptr;
}

int64_t FFmpegInputBytesRead(const AVFormatContext* Context) {
  return Context != nullptr && Context->pb != nullptr ? Context->pb->bytes_read : 0;
}

// FFmpeg polls this during blocking input and output, and a result other than 0 aborts the
// operation. It may run while other threads change the state, hence the atomic loads. A null state
// never interrupts.
int FFmpegInterruptCallback(void* Opaque) {
  auto* state = static_cast<TZNFFmpegInterruptState*>(Opaque);
  if (state == nullptr) return 0;
  // Once a bound has been hit, each later call aborts too, until Bound is set back to znfibNone.
  if (state->Terminated.load() || state->Bound.load() != znfibNone) return 1;
  const int64_t now = ZNXGetTickCount();
  // Time since the last recorded progress. Bound is left alone here, so this abort cannot be
  // recognised from it.
  if (now - state->DecCurTime.load() > ZNFFmpegInterruptTimeoutMs) return 1;
  const int64_t maxBytes = state->MaxBytes.load();
  // Bytes are counted from the mark in PictureBytes: with a mark of 5000000 and MaxBytes 1000000,
  // a total of 6000000 still passes and 6000001 aborts. A limit of 0 or less switches the check
  // off.
  if (maxBytes > 0 && FFmpegInputBytesRead(state->Context.load()) - state->PictureBytes.load() > maxBytes) {
    state->Bound = znfibBytes;
    return 1;
  }
  const int64_t maxTime = state->MaxTime.load();
  // The same scheme in milliseconds, measured from PictureTime.
  if (maxTime > 0 && now - state->PictureTime.load() > maxTime) {
    state->Bound = znfibTime;
    return 1;
  }
  return 0;
}

// The callback is installed before anything is opened, since opening can block as well. Owner is
// stored as a bare pointer and must outlive the context. Its Context field is not filled here;
// while that is null, the byte check counts 0 bytes read.
AVFormatContext* MakeFormatContext(TZNFFmpegInterruptState* Owner) {
  if (ff::avformat_alloc_context == nullptr) return nullptr;
  AVFormatContext* context = ff::avformat_alloc_context();
  if (context == nullptr) return nullptr;
  context->interrupt_callback.callback = FFmpegInterruptCallback;
  context->interrupt_callback.opaque = Owner;
  return context;
}

// The packet carries the address of the TAVPicture structure itself, not its pixels, so Picture
// must live until the packet has been consumed. Flags are added to those present, so the packet
// must start zeroed, as AllocPacket leaves it.
void InitPacket(AVPacket* Packet, TAVPicture* Picture, int32_t StreamIndex) {
  Packet->flags |= AV_PKT_FLAG_KEY;
  Packet->stream_index = StreamIndex;
  Packet->data = reinterpret_cast<uint8_t*>(Picture);
  Packet->size = sizeof(TAVPicture);
}

// Uses the current entry point when it is loaded, else the older one. Either releases the data,
// not the structure, which remains for reuse or FreePacket.
void UnrefPacket(AVPacket* Packet) {
  if (ff::av_packet_unref)
    ff::av_packet_unref(Packet);
  else if (ff::av_free_packet)
    ff::av_free_packet(Packet);
}

// Takes the first time that is not 0 from the frame's packet dts, the packet's pts and its dts. A
// frame without a dts and a packet pts of 3600 give 3600. The result is in stream time base units,
// not seconds.
int64_t GetPts(const AVFrame* Frame, const AVPacket* Packet) {
  // From the FFmpeg 5 family on the frame carries the dts of its packet.
  int64_t pts = Frame->pkt_dts;
  if (pts == AV_NOPTS_VALUE) pts = 0;
  if (pts == 0) pts = Packet->pts;
  if (pts == 0) pts = Packet->dts;
  return pts;
}

// A null Codec is allowed and gives a context with general defaults. The result is null when the
// entry point is not loaded or memory runs out.
AVCodecContext* InitCodecContext(const AVCodec* Codec, AVStream*) {
  return ff::avcodec_alloc_context3 ? ff::avcodec_alloc_context3(Codec) : nullptr;
}

// A decoder asked for by name wins; an empty or unknown name falls back to the decoder for the
// stream's codec id. Codec can still be null afterwards, even though Context was created, so
// callers must check both.
void InitInputCodecContext(AVStream* Stream, const std::string& DecoderName, AVCodecContext*& Context,
                           const AVCodec*& Codec) {
  Codec = nullptr;
  if (!DecoderName.empty() && ff::avcodec_find_decoder_by_name)
    Codec = ff::avcodec_find_decoder_by_name(StringToUtf8(DecoderName).c_str());
  AVCodecParameters* par = GetAVStreamCodecPar(Stream);
  if (Codec == nullptr && par != nullptr) Codec = ff::avcodec_find_decoder(par->codec_id);
  Context = InitCodecContext(Codec, Stream);
  // The parameters bring what the decoder cannot work without, such as picture size and extradata,
  // so they must be copied before the codec is opened.
  if (Context != nullptr && par != nullptr && ff::avcodec_parameters_to_context)
    ff::avcodec_parameters_to_context(Context, par);
}

void DoneCodecContext(AVCodecContext*& Context, AVStream*) {
  if (Context == nullptr) return;
  if (ff::avcodec_free_context) ff::avcodec_free_context(&Context);
  // Covers the case where the free function is not loaded; a second call then returns at once.
  Context = nullptr;
}

int32_t OpenOutputCodec(AVCodecContext* Context, const AVCodec* Codec, AVStream* Stream, AVDictionary* Options) {
  AVDictionary* options = nullptr;
  // avcodec_open2 removes the entries it recognises from the dictionary it is given. Working on a
  // copy keeps the caller's Options complete for another open.
  ff::av_dict_copy(&options, Options, 0);
  const int32_t result = ff::avcodec_open2(Context, Codec, &options);
  ff::av_dict_free(&options);
  if (result < 0) return result;
  // Must follow the open, because the encoder fills in values such as extradata and frame size
  // there. The muxer takes the stream's description from codecpar. A failed copy is returned as a
  // negative result, like a failed open.
  if (ff::avcodec_parameters_from_context && Stream != nullptr)
    return ff::avcodec_parameters_from_context(Stream->codecpar, Context);
  return result;
}

// Counts the streams of MediaType, lets the event choose among them, then turns that ordinal into
// an index over all streams. StreamIndex -1 with a null Stream means that none was found.
void GetFormatContextMediaStream(const AVFormatContext* Context, int32_t& StreamIndex, AVStream*& Stream,
                                 vcl::TObject* Sender, const TZNGetMediaStreamIndexEvent& Event,
                                 AVMediaType MediaType) {
  StreamIndex = -1;
  Stream = nullptr;
  if (Context == nullptr) return;
  int32_t count = 0;
  for (uint32_t i = 0; i < Context->nb_streams; ++i)
    if (Context->streams[i]->codecpar->codec_type == MediaType) ++count;
  // Without an event the first matching stream is taken.
  int32_t wanted = 0;
  if (Event) {
    Event(Sender, count, wanted);
    // The inner max keeps the upper limit at 0 when there are no matches, as std::clamp requires
    // limits in order. With two matches, an answer of 5 becomes 1.
    wanted = std::clamp(wanted, 0, std::max(count - 1, 0));
  }
  int32_t seen = 0;
  for (uint32_t i = 0; i < Context->nb_streams; ++i) {
    if (Context->streams[i]->codecpar->codec_type != MediaType) continue;
    // seen counts matching streams only: with audio at indexes 1 and 3 and wanted 1, index 1 is
    // passed over and 3 returned.
    if (seen++ == wanted) {
      Stream = Context->streams[i];
      StreamIndex = static_cast<int32_t>(i);
      return;
    }
  }
}
