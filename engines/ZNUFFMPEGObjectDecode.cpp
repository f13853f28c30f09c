// The FFmpeg engine object: the play itself. Opening the decoders, reading packets, decoding video
// into BGRA pictures and sound into PCM, the picture and sound clocks, presentation, and the close.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUType.h"
#include "core/ZNU_libJPEG_IO.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFmpegErrors.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegQueues.h"
#include "engines/ZNUFFmpegSW.h"
#include "platform/vcl/Streams.h"

namespace ff = ZNUFFMpeg;

namespace {

// The library's clock in seconds: the pictures are paced by it.
double NowSeconds() { return static_cast<double>(ZNXGetTickCount()) / 1000.0; }

// What a picture handler asks of the decoding loop.
enum TPictureResult { kNextPicture, kSkipPacket, kEndPlay };

// A full-range JPEG pixel format as its plain format (FullRange set); any other as it is.
AVPixelFormat PlainPixelFormat(AVPixelFormat Format, bool& FullRange) {
  // Assumes the full-range case before the switch, so only the default branch has to take it back.
  // YUVJ420P comes out as YUV420P with FullRange true; NV12 comes out as NV12 with FullRange
  // false.
  FullRange = true;
  switch (Format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default:
      FullRange = false;
      return Format;
  }
}

// A scaler from Width x Height pictures of Format (FullRange: of the full colour range) to BGRA of
// OutWidth x OutHeight; nil when FFmpeg refuses. Without the set-up entries the range stays
// FFmpeg's default.
SwsContext* MakeScaler(int32_t Width, int32_t Height, AVPixelFormat Format, bool FullRange, int32_t OutWidth,
                       int32_t OutHeight, int32_t Flags) {
  // The one-call set-up has no argument for the colour range, so FullRange is lost on this path.
  if (ff::sws_alloc_context == nullptr || ff::sws_init_context == nullptr)
    return ff::sws_getContext(Width, Height, Format, OutWidth, OutHeight, AV_PIX_FMT_BGRA, Flags, nullptr, nullptr,
                              nullptr);
  SwsContext* context = ff::sws_alloc_context();
  if (context == nullptr) return nullptr;
  // The option calls return 0 or a negative error code. Or-ing them keeps the sign bit, so one
  // failure is enough to make the sum negative, and a single test after the last call covers the
  // whole set.
  int result = ff::av_opt_set_int(context, "srcw", Width, 0);
  result |= ff::av_opt_set_int(context, "srch", Height, 0);
  result |= ff::av_opt_set_int(context, "src_format", Format, 0);
  result |= ff::av_opt_set_int(context, "src_range", FullRange ? 1 : 0, 0);
  result |= ff::av_opt_set_int(context, "dstw", OutWidth, 0);
  result |= ff::av_opt_set_int(context, "dsth", OutHeight, 0);
  result |= ff::av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGRA, 0);
  result |= ff::av_opt_set_int(context, "sws_flags", Flags, 0);
  if (result < 0 || ff::sws_init_context(context, nullptr, nullptr) < 0) {
    // The context belongs to this function until it is returned, so a failed set-up has to free it
    // here.
    ff::sws_freeContext(context);
    return nullptr;
  }
  return context;
}

// A packet's bytes as a memory stream, read where they lie.
class TPacketStream : public vcl::TCustomMemoryStream {
 public:
  // The const is cast away only to fit SetPointer. The bytes are not copied, so the packet must
  // outlive the stream and must not be unreferenced while it is being read.
  TPacketStream(const uint8_t* Data, int64_t Size) { SetPointer(const_cast<uint8_t*>(Data), Size); }
};

// Nearest integer, halves to even, within the range of int32_t.
int32_t RoundToInt32(double Value) {
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The range is tested before the
  // cast because casting a double that does not fit into int32_t is undefined in C++.
  const double r = std::nearbyint(Value);
  if (!(r > -2147483648.0)) return std::numeric_limits<int32_t>::min();  // also NaN
  if (r > 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open and prepare
// ---------------------------------------------------------------------------------------------

bool TZNXFFMPEG::InitDecode(const std::string& URL, const std::string& OriginalURL) {
  // Everything the play owns is nulled before the first step that can fail. An early return then
  // leaves each pointer either null or owning something, which is what DoneDecode tests for when
  // it frees them.
  FVideoStreamIndex = FAudioStreamIndex = -1;
  FVideoStream = FAudioStream = nullptr;
  FVideoCodecContext = FAudioCodecContext = nullptr;
  FVideoCodec = FAudioCodec = nullptr;
  FFrame = FFrameBGRA = nullptr;
  FSwsContext = nullptr;
  FSwrContext = nullptr;
  FrameDropCount = 0;
  FDecodeWithSound = FNeedConversion = false;
  FVideoIsJpeg = false;
  FDirectPicture = false;
  FDirectPts = 0;
  InVideoWidth = InVideoHeight = ScaledVideoWidth = ScaledVideoHeight = 0;
  InAudioSampleFormat = -1;
  InAudioSampleRate = InAudioChannels = 0;
  FVideoTimer = {};
  FAudioTimer = {};
  FAudioCorrection = 0;
  FPacket = AllocPacket();
  FPicture = std::make_unique<TAVPicture>();
  *FPicture = {};
  // The packet is allocated before the input is opened, so running out of memory here costs no
  // connection.
  if (FPacket == nullptr) {
    ShowError(znfeAllocFrame, true);
    return false;
  }

  if (!PerformOpenFile(URL, OriginalURL)) return false;
  StampDecCurTime();
  int result = -1;
  // The newer entry is taken when the loaded library has it, otherwise the older one. With
  // neither, result stays -1 and the open fails as if no stream information had been found.
  if (ff::avformat_find_stream_info)
    result = ff::avformat_find_stream_info(FFormatContext, nullptr);
  else if (ff::av_find_stream_info)
    result = ff::av_find_stream_info(FFormatContext);
  if (result < 0) {
    // The general message is shown only when ShowBoundError had nothing of its own to show.
    if (!ShowBoundError()) ShowError(znfeFindStreamInfo, true);
    return false;
  }
  // A stream that is no existing file but has a known duration (a file served over the network)
  // is paced as a file is.
  if (GetFormatContextDuration(FFormatContext) > 0) FLiveInput = false;
  if (ff::av_dump_format) {
    StampDecCurTime();
    // The URL goes through HideCredentials first because av_dump_format writes it to FFmpeg's log.
    ff::av_dump_format(FFormatContext, 0, HideCredentials(URL).c_str(), 0);
  }

  GetFormatContextMediaStream(FFormatContext, FVideoStreamIndex, FVideoStream, FOwner, OnGetVideoStreamIndex,
                              AVMEDIA_TYPE_VIDEO);
  if (FVideoStream == nullptr) {
    ShowError(znfeFindVideoStream, true);
    return false;
  }
  const AVCodecParameters* videoPar = GetAVStreamCodecPar(FVideoStream);
  // Decides for the whole play whether IsWholePicture checks packets and whether DecodeJpegPacket
  // may take them past FFmpeg's decoder.
  FVideoIsJpeg = videoPar != nullptr && videoPar->codec_id == AV_CODEC_ID_MJPEG;
  // Sound is looked for only when it is wanted and a handler is there to take it. If no stream is
  // found, the play ends only when ShowError answers true; otherwise FAudioStream stays null and
  // the sound steps below are passed over.
  if (IsAudio && OnGetAudio) {
    GetFormatContextMediaStream(FFormatContext, FAudioStreamIndex, FAudioStream, FOwner, OnGetAudioStreamIndex,
                                AVMEDIA_TYPE_AUDIO);
    if (FAudioStream == nullptr && ShowError(znfeFindAudioStream, false)) return false;
  }

  InitInputCodecContext(FVideoStream, VideoCodecName, FVideoCodecContext, FVideoCodec);
  if (FVideoCodec != nullptr && GetCodecType(FVideoCodec) != AVMEDIA_TYPE_VIDEO) {
    ShowError(znfeNotVideoCodec, true);
    return false;
  }
  // A video stream whose picture size the stream information never learned has delivered nothing
  // (a session that accepted the play and sends no media): its information is missing.
  if (FVideoCodecContext != nullptr && GetCodecContextVideoWidth(FVideoCodecContext) <= 0) {
    if (!ShowBoundError()) ShowError(znfeFindStreamInfo, true);
    return false;
  }
  if (FAudioStream != nullptr) {
    InitInputCodecContext(FAudioStream, AudioCodecName, FAudioCodecContext, FAudioCodec);
    if (FAudioCodec != nullptr && GetCodecType(FAudioCodec) != AVMEDIA_TYPE_AUDIO) {
      ShowError(znfeNotAudioCodec, true);
      return false;
    }
    // The resampler is set up from these three values, and DeliverSound compares the format and
    // channel count of the frames it gets with them.
    InAudioChannels = GetCodecContextChannels(FAudioCodecContext);
    InAudioSampleFormat = GetCodecContextSampleFormat(FAudioCodecContext);
    InAudioSampleRate = GetCodecContextSampleRate(FAudioCodecContext);
  }

  // Prefers avcodec_open2. The older avcodec_open takes no options, so a thread count is lost on
  // that path. A missing context or codec counts as a failed open, so callers need only test for a
  // negative result.
  const auto openDecoder = [](AVCodecContext* Context, const AVCodec* Codec, AVDictionary** Options) {
    if (Context == nullptr || Codec == nullptr) return -1;
    if (ff::avcodec_open2) return ff::avcodec_open2(Context, Codec, Options);
    if (ff::avcodec_open) return ff::avcodec_open(Context, Codec);
    return -1;
  };
  // The picture decoder runs with the threads asked for; 0 keeps the decoder's own default.
  AVDictionary* videoOptions = nullptr;
  if (UseFFMpegProperty && CountThreads > 0) SetDictThreads(&videoOptions, CountThreads);
  const int videoOpened = openDecoder(FVideoCodecContext, FVideoCodec, &videoOptions);
  // avcodec_open2 leaves the entries it did not use in the dictionary, which still belongs to the
  // caller, so it is freed whether or not the open succeeded.
  if (videoOptions != nullptr) ff::av_dict_free(&videoOptions);
  if (videoOpened < 0) {
    ShowError(znfeOpenVideoDecoder, true);
    return false;
  }
  if (FAudioStream != nullptr && openDecoder(FAudioCodecContext, FAudioCodec, nullptr) < 0) {
    if (ShowError(znfeOpenAudioDecoder, false)) return false;
    DoneCodecContext(FAudioCodecContext, FAudioStream);  // the play goes on without sound
    FAudioCodec = nullptr;
  }
  // Stays false when the sound decoder did not open or the conversion could not be set up.
  // ComputeVideoFrameDelay then leaves the sound correction out of the picture clock.
  FDecodeWithSound = FAudioCodecContext != nullptr && InitAudioDecodeConversion();

  // This one frame serves both decoders. What a picture or a piece of sound needs from it must be
  // taken before the next decoding call overwrites it.
  FFrame = ff::avcodec_alloc_frame();
  if (FFrame == nullptr) {
    ShowError(znfeAllocFrame, true);
    return false;
  }
  // The state changes only after the last step that can fail, so OnStartPlay is called for a play
  // whose decoders are open. DoneDecode relies on this state to decide whether to report stopping.
  StateChanged(znffmsPlaying);
  if (OnStartPlay) OnStartPlay(FOwner);
  return true;
}

bool TZNXFFMPEG::InitAudioDecodeConversion() {
  // Sets up the resampler and, last of all, starts the picture queue thread. A false return never
  // leaves a thread running, but it may leave FSwrContext allocated, which
  // DoneAudioDecodeConversion frees.
  const int32_t format = InAudioSampleFormat;
  if (InAudioChannels <= 0 || InAudioSampleRate <= 0 || format < 0) return false;
  // Packed 8-bit and 16-bit samples are delivered as decoded. Planar or floating-point ones, such
  // as FLTP, go through the resampler. The resampler is set up in either case, and the function
  // fails without it.
  FNeedConversion = !(format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_S16);
  if (ff::swr_alloc == nullptr) return false;
  FSwrContext = ff::swr_alloc();
  if (FSwrContext == nullptr) return false;
  // 8-bit sound stays 8-bit and everything else becomes 16-bit: U8P turns into U8, FLTP and S32
  // into S16.
  FAudioConvertedFormat = format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
  // Converted sound has at most two channels, so six come out as stereo and mono stays mono. Sound
  // that needs no conversion keeps its own channel count in DeliverSound.
  InAudioChannelsConverted = std::min(InAudioChannels, 2);
  InAudioBitsPerSample = FAudioConvertedFormat == AV_SAMPLE_FMT_U8 ? znbps8 : znbps16;
  int result = SetInputChannelsSWR(FSwrContext, InAudioChannels, GetCodecContextChannelLayout(FAudioCodecContext));
  result |= ff::av_opt_set_int(FSwrContext, "in_sample_rate", InAudioSampleRate, 0);
  result |= ff::av_opt_set_sample_fmt(FSwrContext, "in_sample_fmt", static_cast<AVSampleFormat>(format), 0);
  result |= SetOutputChannelsSWR(FSwrContext, InAudioChannelsConverted, nullptr,
                                 ChannelsToChannelLayout(InAudioChannelsConverted));
  result |= ff::av_opt_set_int(FSwrContext, "out_sample_rate", InAudioSampleRate, 0);
  result |= ff::av_opt_set_sample_fmt(FSwrContext, "out_sample_fmt", static_cast<AVSampleFormat>(FAudioConvertedFormat),
                                      0);
  // Stricter than the scaler's set-up: any result other than 0 counts as a failure here, not only
  // a negative one.
  if (result != 0 || ff::swr_init(FSwrContext) != 0) return false;
  FConvertBuffer.clear();
  // The event is reset before the thread that is given it starts, so a signal left from an earlier
  // play cannot reach the new thread.
  FBitmapQueueEndEvent.ResetEvent();
  FBitmapQueueThread = new TZNFFmpegBitmapQueueThread(this, &FBitmapQueueEndEvent);
  FBitmapQueueThread->Start();
  return true;
}

void TZNXFFMPEG::DoneAudioDecodeConversion() {
  // The thread goes first. It is given this object, so the converter and buffers may be freed only
  // after WaitFor has returned.
  if (FBitmapQueueThread != nullptr) {
    FBitmapQueueThread->Terminate();
    // Joined, not left to free itself: nothing of the play may be freed while it runs.
    FBitmapQueueThread->WaitFor();
    delete FBitmapQueueThread;
    FBitmapQueueThread = nullptr;
  }
  if (FSwrContext != nullptr && ff::swr_free) ff::swr_free(&FSwrContext);
  FSwrContext = nullptr;
  FConvertBuffer.clear();
  // clear alone keeps the buffer's capacity; this asks for the memory back between plays.
  FConvertBuffer.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------------------------

bool TZNXFFMPEG::InitOutputPictureForDecode() {
  if (FDirectPicture) return true;  // the JPEG decoder sized the output picture
  // The output size is chosen once, while img does not exist yet, and stays fixed for the rest of
  // the play. Later pictures of another size are scaled into it.
  if (!img) {
    InVideoWidth = GetCodecContextVideoWidth(FVideoCodecContext);
    InVideoHeight = GetCodecContextVideoHeight(FVideoCodecContext);
    if (InVideoWidth <= 0 || InVideoHeight <= 0 || GetCodecContextPixelFormat(FVideoCodecContext) < 0) {
      ShowError(znfeInvalidVideoFrame, true);
      return false;
    }
    ScaledVideoWidth = InVideoWidth;
    ScaledVideoHeight = InVideoHeight;
    // A side that is not given follows from the other so that the proportions hold. With 1920 x
    // 1080 input, VideoWidth 640 and VideoHeight 0, the height becomes 1080 * 640 / 1920 = 360.
    // With both sides given they are used as they are, even if the picture is stretched.
    if (UseVideoScale && (VideoWidth > 0 || VideoHeight > 0)) {
      ScaledVideoWidth = VideoWidth;
      ScaledVideoHeight = VideoHeight;
      if (VideoHeight <= 0)
        ScaledVideoHeight = RoundToInt32(static_cast<double>(InVideoHeight) * VideoWidth / InVideoWidth);
      else if (VideoWidth <= 0)
        ScaledVideoWidth = RoundToInt32(static_cast<double>(InVideoWidth) * VideoHeight / InVideoHeight);
    }
  }
  // The scaler follows the picture it converts: a stream may change its picture size or format
  // mid-way, and every picture is scaled from its own size into the output size.
  const int32_t width = GetFrameWidth(FFrame), height = GetFrameHeight(FFrame), format = GetFrameFormat(FFrame);
  if (width <= 0 || height <= 0 || format < 0) {
    // Only the first picture must have a size, since without one there is no output to show. Later
    // in the play the same lack costs just that picture.
    if (!img) {
      ShowError(znfeInvalidVideoFrame, true);
      return false;
    }
    return true;  // a later picture without size: ConvertPicture skips it
  }
  // The scaler takes a full-range JPEG format as its plain format with the full range set, as
  // an option of its set-up: given the JPEG format it would warn, and a cached scaler would be
  // built anew for every picture.
  bool fullRange = false;
  const AVPixelFormat source = PlainPixelFormat(static_cast<AVPixelFormat>(format), fullRange);
  // The full range may be told by the pixel format or by the frame's own colour range; either is
  // enough.
  fullRange = fullRange || FFrame->color_range == AVCOL_RANGE_JPEG;
  if (!PrepareScaler(width, height, source, fullRange)) {
    ShowError(znfeConversionContext, true);
    return false;
  }
  // Created only after the scaler is ready, so a failure above leaves img null and the size is
  // chosen anew at the next attempt.
  if (!img) img = std::make_unique<TZNXBitmap>(ScaledVideoWidth, ScaledVideoHeight);
  if (FFrameBGRA == nullptr) {
    FFrameBGRA = ff::avcodec_alloc_frame();
    if (FFrameBGRA == nullptr) {
      ShowError(znfeAllocFrame, true);
      return false;
    }
  }
  return true;
}

bool TZNXFFMPEG::PrepareScaler(int32_t Width, int32_t Height, int32_t Format, bool FullRange) {
  // The cached scaler is reused while the input size, format and range stay the same. Output size
  // and filter are not part of the comparison: the size is fixed once img exists, and a changed
  // VideoFilter takes effect only when the scaler is next rebuilt.
  const std::array<int32_t, 4> input{Width, Height, Format, FullRange ? 1 : 0};
  if (FSwsContext == nullptr || input != FSwsInput) {
    if (FSwsContext != nullptr) ff::sws_freeContext(FSwsContext);
    FSwsContext = MakeScaler(Width, Height, static_cast<AVPixelFormat>(Format), FullRange, ScaledVideoWidth, ScaledVideoHeight,
                             GetFlagFilter(VideoFilter));
    // Remembered even when MakeScaler failed. The null FSwsContext makes the next call try again,
    // so a failure is not cached.
    FSwsInput = input;
  }
  return FSwsContext != nullptr;
}

bool TZNXFFMPEG::DecodeJpegPacket(const AVPacket* Packet) {
  // False does not mean the picture is lost: DecodeVideo then gives the same packet to FFmpeg's
  // decoder. The null packet that drains the decoder at the end of input takes that way too.
  if (!DecodeJpegDirect || !FVideoIsJpeg || !ZNU_libJPEG_IO::InitDone || Packet == nullptr || Packet->size <= 0)
    return false;
  // A scaled output is FFmpeg's scaler's work.
  if (UseVideoScale && (VideoWidth > 0 || VideoHeight > 0)) return false;
  // The first picture gives the output its size; a picture of another size is decoded aside and
  // scaled into the output.
  bool aside = false;
  // Called back by the JPEG reader once it knows the picture's size, to get the memory to decode
  // into. It also records in aside which bitmap was handed out.
  const auto allocate = [&](int32_t Width, int32_t Height) -> uint8_t* {
    if (!img) {
      InVideoWidth = ScaledVideoWidth = Width;
      InVideoHeight = ScaledVideoHeight = Height;
      img = std::make_unique<TZNXBitmap>(Width, Height);
    }
    TZNXBitmap* target = img.get();
    // If the first picture was 1280 x 720 and this one is 640 x 480, it is decoded into FJpegAside
    // and scaled up to 1280 x 720 below. The side bitmap is kept for further pictures of this
    // kind.
    if (Width != ScaledVideoWidth || Height != ScaledVideoHeight) {
      if (!FJpegAside) FJpegAside = std::make_unique<TZNXBitmap>();
      target = FJpegAside.get();
      aside = true;
    }
    target->SetSize(Width, Height);
    return target->Bytes();
  };
  TPacketStream stream(Packet->data, Packet->size);
  if (!ZNU_libJPEG_IO::ReadJpegStreamBGRA(&stream, allocate, false)) return false;
  // Puts the output back to its fixed size in the aside case as well, where allocate sized only
  // the side bitmap.
  img->SetSize(ScaledVideoWidth, ScaledVideoHeight);
  if (aside) {
    const int32_t width = FJpegAside->GetWidth(), height = FJpegAside->GetHeight();
    // Shares the cached scaler with the ordinary path. The input here is BGRA, so a switch between
    // the two paths rebuilds it.
    if (!PrepareScaler(width, height, AV_PIX_FMT_BGRA, false)) return false;
    const uint8_t* source[4] = {FJpegAside->Bytes(), nullptr, nullptr, nullptr};
    // BGRA takes four bytes a pixel and the rows follow each other without padding: 640 pixels
    // make a stride of 2560. Only the first plane is used.
    const int sourceStride[4] = {width * 4, 0, 0, 0};
    uint8_t* dest[4] = {img->Bytes(), nullptr, nullptr, nullptr};
    const int destStride[4] = {ScaledVideoWidth * 4, 0, 0, 0};
    // sws_scale returns the number of rows it wrote. Anything but the full output height counts as
    // a failure, and the packet goes on to FFmpeg's decoder.
    if (ff::sws_scale(FSwsContext, source, sourceStride, 0, height, dest, destStride) != ScaledVideoHeight)
      return false;
  }
  img->ModifiedData = true;
  // The packet's decoding time stands in for a missing presentation time. If both are missing,
  // PictureTimestamp turns the value into 0.
  FDirectPts = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
  return true;
}

int64_t TZNXFFMPEG::PictureTimestamp() const {
  // FFrame holds nothing of a directly decoded picture, so its time comes from the packet. The 0
  // returned for a missing time is read by UpdateVideoClock as "no time known".
  const int64_t ts = FDirectPicture ? FDirectPts : GetFrameBestEffortTimestamp(FFrame);
  return ts == AV_NOPTS_VALUE ? 0 : ts;
}

bool TZNXFFMPEG::ConvertPicture() {
  if (FDirectPicture) return true;  // the decoder wrote the output picture itself
  // InitOutputPictureForDecode must have run for this frame before: it creates img and FFrameBGRA
  // and fits the scaler to the frame.
  if (GetFrameWidth(FFrame) <= 0 || GetFrameHeight(FFrame) <= 0 || FSwsContext == nullptr) return false;
  // The output planes are the picture's pixels (set again each time: a handler may have resized
  // the picture it was lent).
  img->SetSize(ScaledVideoWidth, ScaledVideoHeight);
  if (ff::avpicture_fill) {
    ff::avpicture_fill(FPicture.get(), img->Bytes(), AV_PIX_FMT_BGRA, ScaledVideoWidth, ScaledVideoHeight);
  } else {
    // Without avpicture_fill the planes are laid out in FFrameBGRA and then carried over to
    // FPicture, so the scaling below is the same for both ways. Alignment 1 means rows without
    // padding, as the bitmap is filled.
    ff::av_image_fill_arrays(FFrameBGRA->data, FFrameBGRA->linesize, img->Bytes(), AV_PIX_FMT_BGRA,
                             ScaledVideoWidth, ScaledVideoHeight, 1);
    SetAVPictureData(*FPicture, FFrameBGRA);
  }
  // The height passed is that of the decoded frame, not of the output: it says how many source
  // rows to convert.
  SwsScale(FSwsContext, FFrame, *FPicture, GetFrameHeight(FFrame));
  img->ModifiedData = true;
  return true;
}

void TZNXFFMPEG::UpdateVideoClock() {
  // A picture with a time sets the clock; one without takes the clock's prediction. The clock then
  // moves on by one codec time base: 1/25 gives 0.04 s, and a frame with repeat_pict 1 adds half
  // of that, 0.06 s in all. FFrame is not asked for a directly decoded picture.
  if (FVideoTimer.Pts != 0)
    FVideoTimer.VideoClock = FVideoTimer.Pts;
  else
    FVideoTimer.Pts = FVideoTimer.VideoClock;
  double frameDelay = ff::av_q2d(GetCodecContextTimeBase(FVideoCodecContext));
  if (!FDirectPicture) frameDelay += GetFrameRepeatPict(FFrame) * frameDelay * 0.5;
  FVideoTimer.VideoClock += frameDelay;
}

double TZNXFFMPEG::ComputeVideoFrameDelay(double Pts) {
  // Times of 10.00 and then 10.04 give a delay of 0.04. A step backwards, a repeated time or a
  // jump of a second or more is not believed, and the last good delay is used, so a break in the
  // timestamps does not stall the play.
  double delay = Pts - FVideoTimer.LastPts;
  if (delay <= 0 || delay >= 1.0) delay = FVideoTimer.LastDelay;
  FVideoTimer.LastPts = Pts;
  FVideoTimer.LastDelay = delay;
  double now = NowSeconds();
  // The correction is in milliseconds. Sound running 200 ms late moves now back by 0.2 s, which
  // makes the returned delay 0.2 s longer and holds the pictures back to match.
  if (FDecodeWithSound) now -= FAudioCorrection.load() / 1000.0;
  // The first picture starts the timer and so is due at once. Later ones add their delay to the
  // timer, not to now, so waiting errors do not add up. With Timer at 100.04 and now at 100.01
  // there are 0.03 s to wait; at 100.10 the picture is 0.06 s late.
  if (FVideoTimer.Timer == 0)
    FVideoTimer.Timer = now;
  else
    FVideoTimer.Timer += delay;
  return FVideoTimer.Timer - now;
}

bool TZNXFFMPEG::ShouldDropFrame(double& Delay, bool First) const {
  // Less than 10 ms left counts as late. With FrameDrop a late picture is dropped unless it is the
  // first. Without it the picture is shown: at once for a live input, after 10 ms otherwise, so
  // Delay may be changed for the caller.
  if (Delay >= 0.01) return false;
  if (FrameDrop) return !First;
  if (!First) Delay = FLiveInput ? 0 : 0.01;
  return false;
}

void TZNXFFMPEG::FollowLiveSource(double& Delay) {
  if (!FLiveInput || Delay == 0) return;
  // Delay is Timer minus now, so taking it off sets the timer to now. With Timer 100.30 and now
  // 100.00 the picture is shown at once and the next one is timed from 100.00, so a live input
  // builds up no waiting time.
  FVideoTimer.Timer -= Delay;
  Delay = 0;
}

bool TZNXFFMPEG::DoOnDropFrame(bool Drop) {
  if (!Drop) {
    FrameDropCount = 0;
    return false;
  }
  // At most five pictures in a row are dropped. The sixth is shown however late it is and starts
  // the count again, so a machine that is too slow still shows a moving picture.
  if (++FrameDropCount <= 5) return true;
  FrameDropCount = 0;
  return false;
}

void TZNXFFMPEG::PresentFrame(TZNXBitmap* Bitmap, double Pts) {
  // The handler's answer is not used here, unlike in HandleDirectPicture, where false ends the
  // play.
  if (OnNewImage) OnNewImage(this, Bitmap, Pts);
}

void TZNXFFMPEG::PacingWait(int64_t Ms) {
  // Waiting on the abort event instead of sleeping lets an abort end the wait early. The upper
  // limit stays one below 0xFFFFFFFF, which stands for an endless wait.
  if (Ms > 0) FAbortEvent.WaitFor(static_cast<uint32_t>(std::min<int64_t>(Ms, 0xFFFFFFFE)));
}

bool TZNXFFMPEG::IsWholePicture(const AVPacket* Packet) const {
  // Pictures that are not JPEG, checking switched off and the draining null packet all count as
  // whole, so they always reach the decoder.
  if (!FVideoIsJpeg || JpegIntegrity == znjiNone || Packet == nullptr) return true;
  uint64_t start = 0, size = 0;
  return CheckJpegIntegrity(Packet->data, Packet->size > 0 ? static_cast<uint64_t>(Packet->size) : 0, 0, start, size,
                            JpegIntegrity);
}

template <class F>
bool TZNXFFMPEG::DecodeVideo(AVPacket* Packet, bool& Refused, F&& Picture) {
  // Returns false when the play must end. Refused is set only when the decoder turned down a real
  // packet, so that the caller can show the error for that case alone. Picture is called once for
  // each picture to be handled and answers with a TPictureResult.
  Refused = false;
  // A picture cut short (the camera closed in its middle) never reaches the decoder.
  if (!IsWholePicture(Packet)) return true;
  if (Packet != nullptr) MarkPacket();
  if (DecodeJpegPacket(Packet)) {
    MarkPicture();
    // Set only around the handler's call. It makes the timestamp, clock, output and conversion
    // methods use img and FDirectPts instead of FFrame, and must be cleared before the next packet
    // may go to FFmpeg's decoder.
    FDirectPicture = true;
    const TPictureResult result = static_cast<TPictureResult>(Picture());
    FDirectPicture = false;
    return result != kEndPlay;
  }
  if (ff::avcodec_decode_video2) {
    // One picture per packet at most; a decoding error only means no picture.
    if (Packet == nullptr) return true;
    int got = 0;
    ff::avcodec_decode_video2(FVideoCodecContext, FFrame, &got, Packet);
    if (got != 0) MarkPicture();
    // Dropping the rest of the packet and going on to the next picture come to the same here, so
    // only kEndPlay is told apart.
    return got == 0 || Picture() != kEndPlay;
  }
  // A null packet puts the decoder into draining, and the loop below then receives the pictures it
  // still held.
  const int sent = ff::avcodec_send_packet(FVideoCodecContext, Packet);
  // A packet the decoder finds no picture in (a live stream's access unit holding only a
  // delimiter, a damaged packet) is dropped and the play goes on, as with the older decoding call;
  // any other refusal ends the play.
  if (sent == AVERROR_INVALIDDATA && Packet != nullptr) return true;
  if (sent < 0) {
    // A refused drain is no error: there is simply nothing more to show, so the function answers
    // true without setting Refused.
    Refused = Packet != nullptr;
    return Packet == nullptr;
  }
  bool skip = false;
  while (ff::avcodec_receive_frame(FVideoCodecContext, FFrame) == 0) {
    MarkPicture();
    // Skipped pictures are still received, because a decoder with unread output may refuse the
    // next packet.
    if (skip) continue;  // the rest of a packet whose picture was dropped
    const TPictureResult result = static_cast<TPictureResult>(Picture());
    if (result == kEndPlay) return false;
    skip = result == kSkipPacket;
  }
  return true;
}

int32_t TZNXFFMPEG::HandleDirectPicture() {
  // The timestamp counts in units of the stream's time base: 180000 at 1/90000 is 2 seconds.
  FVideoTimer.Pts = static_cast<double>(PictureTimestamp()) * ff::av_q2d(GetAVStreamTimeBase(FVideoStream));
  UpdateVideoClock();
  // Must be read before ComputeVideoFrameDelay, which starts the timer on the first picture.
  const bool first = FVideoTimer.Timer == 0;
  double delay = ComputeVideoFrameDelay(FVideoTimer.Pts);
  // With FrameDrop on, the live input keeps its timer, since lateness against it is what decides
  // about dropping.
  if (!FrameDrop) FollowLiveSource(delay);
  const bool drop = ShouldDropFrame(delay, first);
  // Taken after ShouldDropFrame, which may have changed the delay. A delay of 0.01 s gives 10.5,
  // which rounds to 10 ms; a delay of 0 gives 0.5, which rounds to 0 and means no wait.
  const double delayMs = std::nearbyint(delay * 1000.0 + 0.5);
  if (!InitOutputPictureForDecode()) return kEndPlay;
  // Asked even for a picture that is in time, because that resets the count of dropped ones.
  if (DoOnDropFrame(drop)) return kSkipPacket;
  if (!FNoDelayMode && delayMs > 1) PacingWait(static_cast<int64_t>(std::min(delayMs, 4.0e9)));
  // The wait may have been cut short by an abort, so this is checked before the picture is
  // converted and handed out.
  if (Terminated()) return kEndPlay;
  // A picture that cannot be converted is left out without ending the play.
  if (!ConvertPicture()) return kNextPicture;
  if (OnNewImage && !OnNewImage(FOwner, img.get(), FVideoTimer.Pts)) return kEndPlay;
  return kNextPicture;
}

int32_t TZNXFFMPEG::HandleQueuedPicture() {
  // With sound, pictures are not paced here: waiting would also hold up the sound packets read by
  // the same loop. The picture goes to the queue together with its time in seconds.
  FVideoTimer.Pts = static_cast<double>(PictureTimestamp()) * ff::av_q2d(GetAVStreamTimeBase(FVideoStream));
  UpdateVideoClock();
  if (!InitOutputPictureForDecode()) return kEndPlay;
  if (ConvertPicture()) FBitmapQueueThread->AddBitmap(img.get(), FVideoTimer.Pts);
  return kNextPicture;
}

// ---------------------------------------------------------------------------------------------
// Sound
// ---------------------------------------------------------------------------------------------

bool TZNXFFMPEG::DecodeAudio(AVPacket* Packet) {
  if (ff::avcodec_decode_audio4) {
    if (Packet == nullptr) return true;
    int got = 0;
    // A decoding error on this path costs only the packet's sound.
    if (ff::avcodec_decode_audio4(FAudioCodecContext, FFrame, &got, Packet) < 0) return true;
    if (got) {
      // The sound is delivered before the clock is updated, so the handler already has this frame
      // when UpdateAudioClock asks for the play position.
      DeliverSound();
      UpdateAudioClock();
    }
    return true;
  }
  const int sent = ff::avcodec_send_packet(FAudioCodecContext, Packet);
  if (sent == AVERROR_INVALIDDATA && Packet != nullptr) return true;  // dropped, as for pictures
  if (sent < 0) {
    if (Packet != nullptr) ShowError(znfeSendPacket, true);
    return false;
  }
  while (ff::avcodec_receive_frame(FAudioCodecContext, FFrame) == 0) {
    DeliverSound();
    UpdateAudioClock();
  }
  return true;
}

void TZNXFFMPEG::DeliverSound() {
  const int32_t samples = GetFrameNbSamples(FFrame);
  if (samples <= 0 || !OnGetAudio) return;
  // Frames of another layout than the decoder announced are not what the conversion was set up for.
  if (GetFrameFormat(FFrame) != InAudioSampleFormat || GetFrameChannels(FFrame) != InAudioChannels) return;
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t channels = 0;
  if (FNeedConversion) {
    const int32_t bytes = FAudioConvertedFormat == AV_SAMPLE_FMT_U8 ? 1 : 2;
    // The sample rate does not change, so the input's sample count is enough room. 1024 samples to
    // 16-bit stereo take 1024 * 2 * 2 = 4096 bytes. The output is packed, so one plane pointer
    // serves all channels.
    FConvertBuffer.resize(static_cast<size_t>(bytes) * samples * InAudioChannelsConverted);
    uint8_t* out[1] = {FConvertBuffer.data()};
    const int32_t converted =
        SwrConvert(FSwrContext, out, samples, const_cast<const uint8_t**>(GetFrameData(FFrame)), samples);
    if (converted <= 0) return;  // nothing (or an error): no stale bytes are delivered
    // Counted from the samples actually written, which may be fewer than the buffer has room for.
    size = converted * bytes * InAudioChannelsConverted;
    data = FConvertBuffer.data();
    channels = InAudioChannelsConverted;
  } else {
    // Alignment 1 gives the size without padding: 1024 stereo samples of 16 bits are 4096 bytes.
    size = ff::av_samples_get_buffer_size(nullptr, InAudioChannels, samples,
                                          static_cast<AVSampleFormat>(InAudioSampleFormat), 1);
    if (size <= 0) return;
    data = GetFrameFirstData(FFrame);
    channels = InAudioChannels;
  }
  // The stream lives only until this method returns, so a handler that needs the sound longer has
  // to take its own copy.
  vcl::TMemoryStream stream;
  stream.Write(data, size);
  // Writing leaves the position at the end; without this the handler would read nothing.
  stream.SetPosition(0);
  int32_t dataSize = size;
  int64_t startTime = 0;
  uint32_t duration = 0;
  int32_t samplesPerSec = InAudioSampleRate;
  TZNBitsPerSample bits = InAudioBitsPerSample;
  OnGetAudio(this, &stream, dataSize, 0, startTime, duration, samplesPerSec, bits, channels);
}

void TZNXFFMPEG::UpdateAudioClock() {
  const double now = NowSeconds();
  int64_t ts = GetFramePts(FFrame);
  if (ts == AV_NOPTS_VALUE) ts = 0;
  double p = static_cast<double>(ts) * ff::av_q2d(GetAVStreamTimeBase(FAudioStream));
  // A Pts of 0 stands for a clock that has not started, and the start values are taken then.
  // Afterwards a missing time, or one before the expected end of the last frame, is replaced by
  // that expected end.
  if (FAudioTimer.Pts == 0) {
    FAudioTimer.PtsStart = p;
    FAudioTimer.TimerStart = now;
    FAudioTimer.PtsNext = p;
  } else if (p == 0 || p < FAudioTimer.PtsNext) {
    p = FAudioTimer.PtsNext;  // the clock never runs backwards
  }
  FAudioTimer.Pts = p;
  // A negative value means that no position is known, as when there is no handler, and the
  // correction then stays as it was.
  int64_t position = -1;
  if (OnGetAudioPlayPositon) OnGetAudioPlayPositon(FOwner, position);
  if (position >= 0 && InAudioSampleRate > 0) {
    // The position counts samples: 96000 at 48000 Hz is 2 seconds played.
    FAudioTimer.PlaybackTimer = static_cast<double>(position) / InAudioSampleRate;
    // The first position only sets the starting point, since a lag needs two readings.
    if (FAudioTimer.PlaybackTimerStart == 0) {
      FAudioTimer.PlaybackTimerStart = FAudioTimer.PlaybackTimer;
    } else {
      // Time passed since the start minus sound played since the start. If 10.0 s have passed and
      // 9.8 s were played, the lag is 0.2 s and 200 ms are stored for ComputeVideoFrameDelay.
      const double lag = (now - FAudioTimer.TimerStart) - (FAudioTimer.PlaybackTimer - FAudioTimer.PlaybackTimerStart);
      FAudioCorrection.exchange(RoundToInt32(lag * 1000.0));
    }
  }
  FAudioTimer.Timer = now;
  // The expected start of the next frame: 1024 samples at 48000 Hz add about 0.0213 s.
  if (InAudioSampleRate > 0)
    FAudioTimer.PtsNext = FAudioTimer.Pts + static_cast<double>(GetFrameNbSamples(FFrame)) / InAudioSampleRate;
}

// ---------------------------------------------------------------------------------------------
// Packets
// ---------------------------------------------------------------------------------------------

bool TZNXFFMPEG::ReadAndProcessVideoFrame_NoSound() {
  // One step of the reading loop: true asks for another call, false ends the play.
  StampDecCurTime();
  const int result = ff::av_read_frame(FFormatContext, FPacket);
  bool refused = false;
  if (result < 0) {
    // At the end of the input the decoder gives up the pictures it still holds.
    if (result == AVERROR_EOF) DecodeVideo(nullptr, refused, [this] { return HandleDirectPicture(); });
    ShowBoundError();
    return false;
  }
  // A packet that was read holds a reference to its data. The paths that do not pass it to
  // RemuxPacket have to release it themselves.
  if (GetPacketStreamIndex(FPacket) != FVideoStreamIndex) {
    UnrefPacket(FPacket);
    return true;
  }
  const bool more = DecodeVideo(FPacket, refused, [this] { return HandleDirectPicture(); });
  // Tested before more, because a refused packet also makes DecodeVideo answer false and only this
  // case has an error to show.
  if (refused) {
    ShowError(znfeSendPacket, true);
    UnrefPacket(FPacket);
    return false;
  }
  if (!more) {
    UnrefPacket(FPacket);
    return false;
  }
  return RemuxPacket(FPacket, true);
}

bool TZNXFFMPEG::ReadAndProcessVideoFrame_WithSound() {
  // Nothing is read while the queue is full. The short wait followed by true lets the caller try
  // again, so reading is held to the pace at which pictures are shown.
  if (FBitmapQueueThread->IsFull()) {
    PacingWait(10);
    return true;
  }
  StampDecCurTime();
  const int result = ff::av_read_frame(FFormatContext, FPacket);
  bool refused = false;
  if (result < 0) {
    if (result == AVERROR_EOF) {
      DecodeVideo(nullptr, refused, [this] { return HandleQueuedPicture(); });
      // The sound decoder is drained after the picture decoder, as both use FFrame and each
      // handler is done with a frame before the next is received.
      if (OnGetAudio) DecodeAudio(nullptr);
      // The pictures still queued are shown in their time before the play closes.
      while (FBitmapQueueThread->PendingCount() > 0 && !Terminated()) PacingWait(10);
    }
    ShowBoundError();
    return false;
  }
  const int32_t stream = GetPacketStreamIndex(FPacket);
  if (stream == FVideoStreamIndex) {
    const bool more = DecodeVideo(FPacket, refused, [this] { return HandleQueuedPicture(); });
    if (refused) {
      ShowError(znfeSendPacket, true);
      UnrefPacket(FPacket);
      return false;
    }
    if (!more) {
      UnrefPacket(FPacket);
      return false;
    }
    return RemuxPacket(FPacket, true);
  }
  if (stream == FAudioStreamIndex) {
    // If the sound handler was taken away during the play, the first sound packet ends it.
    if (!OnGetAudio) {
      UnrefPacket(FPacket);
      return false;
    }
    // The result is not used: a refused sound packet shows its error, but the play goes on.
    DecodeAudio(FPacket);
    return RemuxPacket(FPacket, false);
  }
  UnrefPacket(FPacket);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Close
// ---------------------------------------------------------------------------------------------

void TZNXFFMPEG::DoneDecode() {
  // The queue thread is joined before anything else is released, because it works with this object
  // and its pictures.
  DoneAudioDecodeConversion();
  // The codec contexts go before the input is closed, because the streams passed along with them
  // belong to the format context and are freed with it.
  DoneCodecContext(FVideoCodecContext, FVideoStream);
  DoneCodecContext(FAudioCodecContext, FAudioStream);
  if (FFormatContext != nullptr) {
    StampDecCurTime();
    ff::avformat_close_input(&FFormatContext);
    FFormatContext = nullptr;
  }
  FInterrupt->Context = nullptr;
  // An open that failed before reaching the playing state reports no stopping.
  if (GetState() == znffmsPlaying) StateChanged(znffmsStopping);
  if (FFrame != nullptr) ff::av_frame_free(&FFrame);
  if (FFrameBGRA != nullptr) ff::av_frame_free(&FFrameBGRA);
  FFrame = FFrameBGRA = nullptr;
  if (FSwsContext != nullptr) ff::sws_freeContext(FSwsContext);
  FSwsContext = nullptr;
  if (FPacket != nullptr) {
    // The packet may still hold data from the last read, which is released before the packet
    // itself.
    UnrefPacket(FPacket);
    FreePacket(FPacket);
  }
  FPicture.reset();
  // A null img is what makes the next play choose its output size anew.
  img.reset();
  FJpegAside.reset();
  // These pointed into the closed format context, so they must not outlive it.
  FVideoStream = FAudioStream = nullptr;
  FVideoStreamIndex = FAudioStreamIndex = -1;
}
