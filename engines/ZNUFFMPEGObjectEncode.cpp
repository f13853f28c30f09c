// The FFmpeg engine object: encoding into one output (video with sound on a frame clock, or sound
// only).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ZNUStrFuncs.h"
#include "core/ZNUType.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFmpegErrors.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegSW.h"
#include "platform/vcl/SysUtils.h"

namespace ff = ZNUFFMpeg;

namespace {

// A native-order layout holds just a bit mask and owns no memory, so it can be returned by value
// and dropped without av_channel_layout_uninit.
AVChannelLayout MaskLayout(uint64_t Mask) {
  AVChannelLayout layout{};
  layout.order = AV_CHANNEL_ORDER_NATIVE;
  layout.nb_channels = GetNumberOfChannels(Mask);
  layout.u.mask = Mask;
  return layout;
}

// The mask member of the union has this meaning under native order; a custom order keeps a pointer
// there. Other orders therefore give 0, which callers treat as "no mask known".
uint64_t LayoutMask(const AVChannelLayout& Layout) {
  return Layout.order == AV_CHANNEL_ORDER_NATIVE ? Layout.u.mask : 0;
}

// A picture frame with its buffers; BGRA pictures get rows of exactly Width x 4 bytes.
AVFrame* AllocVideoFrame(int32_t Format, int32_t Width, int32_t Height) {
  AVFrame* frame = ff::av_frame_alloc();
  if (frame == nullptr) return nullptr;
  frame->format = Format;
  frame->width = Width;
  frame->height = Height;
  // av_frame_free also sets the pointer to null, so a failed buffer allocation reaches the caller
  // as nullptr, the same as a failed frame. Other formats get line alignment of 32 for the scaler
  // and encoder, so their rows may be longer than the picture.
  if (ff::av_frame_get_buffer(frame, Format == AV_PIX_FMT_BGRA ? 1 : 32) < 0) ff::av_frame_free(&frame);
  return frame;
}

}  // namespace

// One output stream: its encoder and the frames, scaler and resampler that feed it.
struct TAVOutputStream {
  AVStream* Stream = nullptr;
  AVCodecContext* Enc = nullptr;
  const AVCodec* Codec = nullptr;
  // The pts of the next picture, in frames. For sound this counter belongs to AudioEncodeFrame and
  // counts samples; the callback-driven path uses SamplesCount instead, so one recording must not
  // mix the two.
  int64_t NextPts = 0;
  int64_t SamplesCount = 0;  // samples sent to the encoder: the next audio frame's pts
  AVFrame* Frame = nullptr;  // the encoder's input
  AVFrame* TmpFrame = nullptr;  // the user's format
  SwsContext* Sws = nullptr;
  SwrContext* Swr = nullptr;
  // Between calls this stays below OutNbSamples, because ResampleAndSend sends a full frame at
  // once and starts again from 0.
  int32_t Filled = 0;  // samples already resampled into Frame
};

// The state of one recording, owned by the engine through FEncode. Calls must follow this order:
// AllocOutput, AddStream for each stream, OpenVideo or OpenAudio, OpenFile, and then ErrInit is
// cleared and frames may be sent. At the end the encoders are flushed, the trailer is written and
// Release frees what was made, even after an open that stopped halfway.
struct TZNXEncodeOutput {
  TZNXFFMPEG& E;
  TAVOutputStream Video;
  TAVOutputStream Audio;
  AVFormatContext* Oc = nullptr;
  // Borrowed from Oc, so it must not be used once Oc is freed.
  const AVOutputFormat* Fmt = nullptr;
  AVDictionary* Opt = nullptr;
  AVPacket* Pkt = nullptr;
  bool HasVideoStream = false, HasAudioStream = false;
  // The Has flags say that a stream exists in the file and stay set. The Encode flags are cleared
  // when encoding that stream fails, which stops its frames while the other stream goes on.
  bool EncodeVideo = false, EncodeAudio = false;
  // True until the output is completely open. It blocks the frame methods and the trailer, neither
  // of which may run on a half-opened file.
  bool ErrInit = true;
  // The input samples, at the input rate, needed for about one encoder frame; this is the capacity
  // of Audio.TmpFrame.
  int32_t InputSamples = 0;
  // The sound-only conversion: its frame and the input format the resampler is set for.
  AVFrame* ConvFrame = nullptr;
  int32_t ConvCapacity = 0;
  // Sample format, channels, layout mask and rate, in that order. The -1 values mark the resampler
  // as not set up, so the next conversion configures it.
  int64_t ConvFormat[4] = {-1, -1, -1, -1};

  explicit TZNXEncodeOutput(TZNXFFMPEG& Engine) : E(Engine) {}
  ~TZNXEncodeOutput() { Release(); }
  // The destructor frees raw FFmpeg pointers, so a copy would free them twice.
  TZNXEncodeOutput(const TZNXEncodeOutput&) = delete;
  TZNXEncodeOutput& operator=(const TZNXEncodeOutput&) = delete;

  // Callers write "return !Error(...)" to report and fail in one step, which relies on ShowError
  // returning true.
  bool Error(int32_t Code) { return E.ShowError(Code, true); }
  bool ErrorText(int32_t Code, int Err) { return E.ShowErrorEx(Code, {ff::av_err2str(Err)}, true); }

  bool AllocOutput(const std::string& URL, bool Retry) {
    Oc = AllocOutputContextForURL(URL, Retry);
    if (Oc != nullptr) Fmt = Oc->oformat;
    return Oc != nullptr;
  }

  // Chooses an encoder, creates the stream and its context and fills in the wanted parameters; the
  // codec itself is opened later. For sound, values the codec does not support are replaced and
  // the result is written back to the engine. After a failure the parts already made stay in Os
  // until Release.
  bool AddStream(TAVOutputStream& Os, AVMediaType Type, const std::string& Name, int32_t CodecID) {
    const bool video = Type == AVMEDIA_TYPE_VIDEO;
    const AVCodec* codec = nullptr;
    // The ff functions are pointers that may be null, hence the test. A name that is not found
    // falls through to CodecID, but a named codec of the wrong kind is an error.
    if (!Name.empty() && ff::avcodec_find_encoder_by_name != nullptr) {
      codec = ff::avcodec_find_encoder_by_name(StringToUtf8(Name).c_str());
      if (codec != nullptr && codec->type != Type) return !Error(video ? znfeNotVideoCodec : znfeNotAudioCodec);
    }
    if (codec == nullptr && CodecID != AV_CODEC_ID_NONE) codec = ff::avcodec_find_encoder(static_cast<AVCodecID>(CodecID));
    if (codec == nullptr) {
      const char* name = ff::avcodec_get_name ? ff::avcodec_get_name(static_cast<AVCodecID>(CodecID)) : "";
      E.ShowErrorEx(znfeFindEncoder, {name}, true);
      return false;
    }
    if (codec->type != Type) return !Error(video ? znfeNotVideoCodec : znfeNotAudioCodec);
    Os.Stream = ff::avformat_new_stream(Oc, nullptr);
    if (Os.Stream == nullptr) return !Error(znfeAllocStream);
    // nb_streams already counts the new stream, so the first stream gets id 0 and the second id 1.
    Os.Stream->id = static_cast<int>(Oc->nb_streams) - 1;
    Os.Codec = codec;
    Os.Enc = InitCodecContext(codec, Os.Stream);
    if (Os.Enc == nullptr) return !Error(video ? znfeAllocVideoCodecContext : znfeAllocAudioCodecContext);
    AVCodecContext* c = Os.Enc;
    if (video) {
      c->codec_id = codec->id;
      c->bit_rate = E.OutVideoBitrate;
      c->width = E.OutVideoWidth;
      c->height = E.OutVideoHeight;
      // One tick is one picture: at 25 frames per second, pts 50 stands for second 2. The rate is
      // a divisor here, which is why VideoEncodeFile refuses values below 1.
      c->time_base = AVRational{1, E.OutVideoFramePerSec};
      Os.Stream->time_base = c->time_base;
      c->framerate = AVRational{E.OutVideoFramePerSec, 1};
      c->gop_size = E.OutGoPSize;
      c->pix_fmt = static_cast<AVPixelFormat>(E.OutVideoPixelFormat);
      // A negative count leaves the encoder's own default in place; 0 is a real setting.
      if (E.ReferenceFrameCount >= 0) c->refs = E.ReferenceFrameCount;
      if (E.MaxBFrameCount >= 0) c->max_b_frames = E.MaxBFrameCount;
      if (codec->id == AV_CODEC_ID_MPEG1VIDEO) c->mb_decision = 2;
    } else {
      int32_t format = E.OutAudioSampleFormat;
      if (!CheckSampleFormat(codec, format)) format = GetSimilarSampleFormat(codec, format);
      c->sample_fmt = static_cast<AVSampleFormat>(format);
      AVChannelLayout layout{};
      // The layout is settled by the first test that succeeds: the requested mask if the codec
      // takes it, a codec layout with the requested channel count, a similar mask, a similar
      // layout, and last the mask derived from the count. A requested mask of 0 skips the first
      // test and lets the channel count decide.
      if (E.OutAudioChannelLayout != 0 && CheckChannelLayout(codec, E.OutAudioChannelLayout)) {
        layout = MaskLayout(E.OutAudioChannelLayout);
      } else if (const AVChannelLayout* rec = GetLayoutWithChannelCount(codec, E.OutAudioChannels)) {
        ff::av_channel_layout_copy(&layout, rec);
      } else if (const uint64_t mask = GetSimilarChannelLayout(codec, E.OutAudioChannels, 0); mask != 0) {
        layout = MaskLayout(mask);
      } else if (const AVChannelLayout* similar = GetSimilarChLayout(codec, E.OutAudioChannels)) {
        ff::av_channel_layout_copy(&layout, similar);
      } else {
        layout = MaskLayout(ChannelsToChannelLayout(E.OutAudioChannels));
      }
      int32_t rate = E.OutAudioSampleRate;
      if (!CheckSampleRate(codec, rate)) rate = GetSimilarSampleRate(codec, rate);
      c->sample_rate = rate;
      ff::av_channel_layout_copy(&c->ch_layout, &layout);
      int32_t bitrate = E.OutAudioBitrate;
      if (!CheckBitrate(codec, bitrate)) bitrate = GetSimilarBitrate(codec, bitrate);
      c->bit_rate = bitrate;
      // One tick is one sample, so audio pts values are plain sample counts.
      c->time_base = AVRational{1, rate};
      Os.Stream->time_base = c->time_base;
      // Later buffer sizes and the caller's own sample data depend on the negotiated values, not
      // the requested ones. The layout becomes 0 when the codec's layout is not in native order.
      E.OutAudioSampleFormat = format;
      E.OutAudioChannels = c->ch_layout.nb_channels;
      E.OutAudioChannelLayout = LayoutMask(c->ch_layout);
      E.OutAudioSampleRate = rate;
      E.OutAudioBitrate = bitrate;
    }
    // Such containers keep the codec headers in the file header instead of in the packets. The
    // encoder reads this flag when it opens, so it has to be set before OpenVideo or OpenAudio.
    if (Fmt->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return true;
  }

  // Opens the encoder and allocates its input picture. A second BGRA picture is needed only when
  // the encoder takes another pixel format; otherwise the user's callback draws straight into
  // Frame.
  bool OpenVideo() {
    TAVOutputStream& os = Video;
    const int ret = OpenOutputCodec(os.Enc, os.Codec, os.Stream, Opt);
    if (ret < 0) return !ErrorText(znfeOpenVideoEncoder, ret);
    os.Frame = AllocVideoFrame(os.Enc->pix_fmt, os.Enc->width, os.Enc->height);
    if (os.Frame == nullptr) Error(znfeAllocFrameData);
    if (os.Enc->pix_fmt != AV_PIX_FMT_BGRA) {
      os.TmpFrame = AllocVideoFrame(AV_PIX_FMT_BGRA, os.Enc->width, os.Enc->height);
      if (os.TmpFrame == nullptr) Error(znfeAllocFrameData);
    }
    if (os.Frame == nullptr || (os.Enc->pix_fmt != AV_PIX_FMT_BGRA && os.TmpFrame == nullptr))
      return !Error(znfeAllocVideoFrame);
    return true;
  }

  // The caller owns the result. With Samples 0 the frame has its properties but no buffers; if the
  // buffers cannot be allocated, the frame is freed and nullptr is returned.
  AVFrame* AllocAudioFrame(int32_t Format, const AVChannelLayout& Layout, int32_t Rate, int32_t Samples) {
    AVFrame* frame = ff::av_frame_alloc();
    if (frame == nullptr) {
      Error(znfeAllocAudioFrame);
      return nullptr;
    }
    frame->format = Format;
    ff::av_channel_layout_copy(&frame->ch_layout, &Layout);
    frame->sample_rate = Rate;
    frame->nb_samples = Samples;
    if (Samples > 0 && ff::av_frame_get_buffer(frame, 0) < 0) {
      Error(znfeAllocFrameData);
      ff::av_frame_free(&frame);
    }
    return frame;
  }

  // With Convert, sound comes from the callback in the EncIn format and passes through a resampler
  // into Frame. Without it there is no resampler or TmpFrame yet, and the caller fills Frame with
  // samples already in the encoder's format.
  bool OpenAudio(bool Convert) {
    TAVOutputStream& os = Audio;
    AVCodecContext* c = os.Enc;
    const int ret = OpenOutputCodec(c, os.Codec, os.Stream, Opt);
    if (ret < 0) return !ErrorText(znfeOpenAudioEncoder, ret);
    // frame_size is known only after the encoder is open. An encoder with a fixed size, such as
    // 1024 for AAC, needs exactly that many samples in each frame but the last; one without a
    // fixed size gets frames of 10000.
    E.OutNbSamples = (os.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0
                         ? 10000
                         : c->frame_size;
    E.OutAudioPlanarFormat = ff::av_sample_fmt_is_planar(c->sample_fmt) != 0;
    if (Convert) {
      const uint64_t inLayout = ChannelsToChannelLayout(E.EncInAudioChannels);
      // The count is taken back from the layout so that the channels and the mask given to the
      // resampler agree.
      E.EncInAudioChannels = GetNumberOfChannels(inLayout);
      os.Swr = ff::swr_alloc();
      if (os.Swr == nullptr) return !Error(znfeAllocResampler);
      // The results are combined with "or", so one failing option leaves err non-zero and a single
      // test before swr_init is enough.
      int err = SetInputChannelsSWR(os.Swr, E.EncInAudioChannels, inLayout);
      err |= ff::av_opt_set_int(os.Swr, "in_sample_rate", E.EncInAudioSampleRate, 0);
      err |= ff::av_opt_set_sample_fmt(os.Swr, "in_sample_fmt", static_cast<AVSampleFormat>(E.EncInAudioSampleFormat), 0);
      err |= SetOutputChannelsSWR(os.Swr, c->ch_layout.nb_channels, &c->ch_layout, LayoutMask(c->ch_layout));
      err |= ff::av_opt_set_int(os.Swr, "out_sample_rate", c->sample_rate, 0);
      err |= ff::av_opt_set_sample_fmt(os.Swr, "out_sample_fmt", c->sample_fmt, 0);
      if (err != 0 || ff::swr_init(os.Swr) < 0) return !Error(znfeInitResampler);
    }
    // Rounded up so that a fragment covers a whole encoder frame: 1024 samples at 44100 Hz from a
    // 48000 Hz input need 1114.6, hence 1115. The max keeps the input rate from being 0.
    InputSamples = static_cast<int32_t>(
        ff::av_rescale_rnd(E.OutNbSamples, std::max(E.EncInAudioSampleRate, 1), c->sample_rate, AV_ROUND_UP));
    if (Convert) {
      const AVChannelLayout inLayout = MaskLayout(ChannelsToChannelLayout(E.EncInAudioChannels));
      os.TmpFrame = AllocAudioFrame(E.EncInAudioSampleFormat, inLayout, E.EncInAudioSampleRate, InputSamples);
      if (os.TmpFrame == nullptr) return false;
      // Bytes of one interleaved input fragment: 1115 samples of 16-bit stereo take 2 x 1115 x 2 =
      // 4460. PullAudio also uses a size above 0 as the sign that sound is to be asked for.
      E.InAudioBufferSize = GetFFmpegSampleSize(E.EncInAudioSampleFormat) * InputSamples * E.EncInAudioChannels;
    } else {
      E.InAudioBufferSize = 0;
    }
    os.Frame = AllocAudioFrame(c->sample_fmt, c->ch_layout, c->sample_rate, E.OutNbSamples);
    return os.Frame != nullptr;
  }

  bool OpenFile(const std::string& URL) { return E.OpenAVFileForEncoding(Oc, Fmt, URL, &Opt); }

  // Rescales a packet from the encoder's to the stream's time base and writes it.
  int WritePacket(const TAVOutputStream& Os) {
    // A picture lasts one tick: the muxer then knows the last one's end as well.
    if (Pkt->duration == 0 && Os.Enc->codec_type == AVMEDIA_TYPE_VIDEO) Pkt->duration = 1;
    // The muxer may choose its own stream time base when the header is written. With 1/25 for the
    // encoder and 1/12800 for the stream, pts 3 becomes 1536; without this step the timing would
    // be wrong.
    ff::av_packet_rescale_ts(Pkt, Os.Enc->time_base, Os.Stream->time_base);
    Pkt->stream_index = Os.Stream->index;
    // The interleaving call may hold packets back to order the streams by dts, so a successful
    // return does not mean that the packet is already in the file.
    return ff::av_interleaved_write_frame(Oc, Pkt);
  }

  // Sends Frame (nil: the end) and writes every packet the encoder gives; False after a failure
  // (reported).
  bool Encode(TAVOutputStream& Os, AVFrame* Frame, bool Video) {
    int ret = ff::avcodec_send_frame(Os.Enc, Frame);
    // An encoder that has already been told to end answers a second null frame with AVERROR_EOF;
    // that is not a failure.
    if (ret < 0 && !(Frame == nullptr && ret == AVERROR_EOF)) return !Error(Video ? znfeSendVideoFrame : znfeSendAudioFrame);
    for (;;) {
      ret = ff::avcodec_receive_packet(Os.Enc, Pkt);
      // EAGAIN means that the encoder wants more input, EOF that it is drained. One frame may give
      // no packet or several, since encoders can delay their output to reorder pictures.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
      if (ret < 0) return !ErrorText(Video ? znfeWriteVideoFrame : znfeWriteAudioFrame, ret);
      ret = WritePacket(Os);
      UnrefPacket(Pkt);
      if (ret < 0) return !ErrorText(Video ? znfeWriteVideoFrame : znfeWriteAudioFrame, ret);
    }
  }

  // Asks the user for one picture and encodes it. A failure clears EncodeVideo and leaves the
  // sound running.
  void WriteVideoFrame() {
    if (ErrInit || Oc == nullptr || !EncodeVideo) return;
    TAVOutputStream& os = Video;
    AVCodecContext* c = os.Enc;
    // The encoder may still hold a reference to the last picture's buffer. This gives Frame a
    // buffer of its own, so the new picture cannot overwrite one still being encoded.
    if (ff::av_frame_make_writable(os.Frame) < 0) {
      EncodeVideo = !Error(znfeWriteData);
      return;
    }
    if (c->pix_fmt == AV_PIX_FMT_BGRA) {
      if (E.OnNextVideoFrame) E.OnNextVideoFrame(os.Frame->data[0]);
    } else {
      // The cached call returns the same scaler while the parameters stay the same, so it can be
      // called for each picture. The size does not change; only the pixel format is converted.
      os.Sws = ff::sws_getCachedContext(os.Sws, c->width, c->height, AV_PIX_FMT_BGRA, c->width, c->height, c->pix_fmt,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
      if (os.Sws == nullptr) {
        EncodeVideo = !Error(znfeConversionContext);
        return;
      }
      // TmpFrame is never given to the encoder, so it needs no av_frame_make_writable. Without a
      // callback its previous contents are sent again.
      if (E.OnNextVideoFrame) E.OnNextVideoFrame(os.TmpFrame->data[0]);
      ff::sws_scale(os.Sws, os.TmpFrame->data, os.TmpFrame->linesize, 0, c->height, os.Frame->data,
                    os.Frame->linesize);
    }
    // The video clock is the number of pictures sent, not real time, so the caller has to keep to
    // the frame rate.
    os.Frame->pts = os.NextPts++;
    if (!Encode(os, os.Frame, true)) EncodeVideo = false;
  }

  // The sample planes of Frame from sample Offset on.
  void PlanesAt(const AVFrame* Frame, int32_t Offset, uint8_t** Planes) const {
    // Planar formats have one plane per channel, packed formats a single plane with the channels
    // interleaved. At offset 100, 16-bit packed stereo moves data[0] by 100 x 4 = 400 bytes, while
    // planar float moves each channel's plane by 100 x 4 = 400 bytes.
    const bool planar = ff::av_sample_fmt_is_planar(static_cast<AVSampleFormat>(Frame->format)) != 0;
    const int32_t bytes = ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(Frame->format)) *
                          (planar ? 1 : Frame->ch_layout.nb_channels);
    const int32_t planes = planar ? Frame->ch_layout.nb_channels : 1;
    for (int32_t p = 0; p < planes && p < AV_NUM_DATA_POINTERS; ++p) Planes[p] = Frame->data[p] + Offset * bytes;
  }

  // Sends the Count samples of the audio frame, stamped by the sample count.
  bool SendAudio(int32_t Count) {
    TAVOutputStream& os = Audio;
    // Count is below the frame's capacity only for the last, incomplete frame; the full size is
    // restored after the send because the frame is reused.
    os.Frame->nb_samples = Count;
    // With full frames of 1024 samples the stamps run 0, 1024, 2048 and so on.
    os.Frame->pts = os.SamplesCount;
    os.SamplesCount += Count;
    const bool ok = Encode(os, os.Frame, false);
    os.Frame->nb_samples = E.OutNbSamples;
    return ok;
  }

  // Resamples Count input samples (TmpFrame) into the encoder's frames, sending each that is full;
  // the rest stays for the next call. With Count 0 and Flush the resampler gives what it holds.
  bool ResampleAndSend(int32_t Count, bool Flush) {
    TAVOutputStream& os = Audio;
    const uint8_t** in = const_cast<const uint8_t**>(os.TmpFrame->data);
    int32_t inCount = Count;
    for (;;) {
      // Needed only at the start of a frame: the encoder may still refer to the frame sent last,
      // whereas a partly filled one has not been sent since.
      if (os.Filled == 0 && ff::av_frame_make_writable(os.Frame) < 0) return !Error(znfeWriteData);
      uint8_t* out[AV_NUM_DATA_POINTERS] = {};
      PlanesAt(os.Frame, os.Filled, out);
      // The output is limited to the room left in Frame, and the resampler keeps what does not
      // fit. A null input tells it to give up its final delayed samples; a non-null input with
      // count 0 just fetches converted samples that are waiting.
      const int got = ff::swr_convert(os.Swr, out, E.OutNbSamples - os.Filled, Flush && inCount == 0 ? nullptr : in,
                                      inCount);
      if (got < 0) return !Error(znfeConvertAudio);
      // The first call took in the whole input, so further passes must not feed it again. With
      // 1024 per frame and 1000 filled, the first pass adds 24 and sends, and the next pass
      // collects the remainder from the resampler.
      inCount = 0;
      os.Filled += got;
      // An unfilled frame waits for the next call. When flushing, the resampler is asked again
      // until it gives nothing more.
      if (os.Filled < E.OutNbSamples) return got > 0 && Flush ? ResampleAndSend(0, true) : true;
      os.Filled = 0;
      if (!SendAudio(E.OutNbSamples)) return false;
    }
  }

  // Every whole frame of sound the user can give now (at the end: all that is left).
  void PullAudio(bool AllowIncomplete) {
    // The callback is asked repeatedly until it reports no samples, so it must return a count of 0
    // when it has nothing to give, or this loop does not end.
    while (!ErrInit && EncodeAudio && E.InAudioBufferSize > 0 && E.OnNextAudioFragment) {
      // count goes in as the room in TmpFrame and comes back as the number of samples written.
      int32_t count = Audio.TmpFrame->nb_samples;
      E.OnNextAudioFragment(Audio.TmpFrame->data[0], count, AllowIncomplete);
      if (count <= 0) return;
      // A count larger than the room would make the resampler read past TmpFrame.
      count = std::min(count, Audio.TmpFrame->nb_samples);
      if (!ResampleAndSend(count, false)) EncodeAudio = false;
    }
  }

  // The order matters: first the user's remaining sound, then the resampler's delayed samples,
  // then the incomplete frame, and last the null frame that drains the encoder. After the null
  // frame the encoder accepts no more samples.
  void FlushAudio() {
    PullAudio(true);
    if (!EncodeAudio) return;
    if (!ResampleAndSend(0, true)) {
      EncodeAudio = false;
      return;
    }
    if (Audio.Filled > 0) {
      const int32_t count = Audio.Filled;
      Audio.Filled = 0;
      if (!SendAudio(count)) EncodeAudio = false;
    }
    if (EncodeAudio && !Encode(Audio, nullptr, false)) EncodeAudio = false;
  }

  void FlushVideo() {
    if (HasVideoStream && EncodeVideo && !Encode(Video, nullptr, true)) EncodeVideo = false;
  }

  // The final reset clears the pointers and counters, so a second call does not free the same
  // objects again. The AVStream itself belongs to Oc.
  static void CloseStream(TAVOutputStream& Os) {
    DoneCodecContext(Os.Enc, Os.Stream);
    if (Os.Frame) ff::av_frame_free(&Os.Frame);
    if (Os.TmpFrame) ff::av_frame_free(&Os.TmpFrame);
    if (Os.Sws) ff::sws_freeContext(Os.Sws);
    Os.Sws = nullptr;
    if (Os.Swr) ff::swr_free(&Os.Swr);
    Os = TAVOutputStream{};
  }

  // Frees everything; the trailer must have been written before.
  void Release() {
    ErrInit = true;
    // The codecs go before the format context, because freeing Oc also frees the streams that
    // CloseStream still passes on.
    CloseStream(Video);
    CloseStream(Audio);
    if (ConvFrame) ff::av_frame_free(&ConvFrame);
    if (Oc != nullptr) {
      // A format with AVFMT_NOFILE does its own input and output, so there is no file of ours to
      // close; pb is null when the open failed earlier.
      if (Fmt != nullptr && !(Fmt->flags & AVFMT_NOFILE) && Oc->pb != nullptr) AVCloseFile(Oc);
      ff::avformat_free_context(Oc);
      Oc = nullptr;
    }
    if (Opt) ff::av_dict_free(&Opt);
    FreePacket(Pkt);
  }
};

// Defined here, where TZNXEncodeOutput is a complete type, so that delete runs its destructor and
// thereby Release.
void TZNXEncodeOutputDeleter::operator()(TZNXEncodeOutput* Output) const { delete Output; }

// ---------------------------------------------------------------------------------------------
// Video recording
// ---------------------------------------------------------------------------------------------

bool TZNXFFMPEG::VideoEncodeFile(const std::string& URL) {
  // Opens a recording with video, sound or both. Once FEncode is set, a failure leaves it in place
  // with ErrInit true; VideoEncodeDeinit must then be called before a new attempt, since a set
  // FEncode is refused here.
  TZNSafeLock lock(FLock);
  if (FEncode || !IsSupportedFFmpeg()) return false;
  FEncode.reset(new TZNXEncodeOutput(*this));
  TZNXEncodeOutput& o = *FEncode;
  if (OutVideoFramePerSec < 1 && UseVideo) return !ShowError(znfeVideoOutputFormat, true);
  if (!o.AllocOutput(URL, true)) return !ShowError(znfeAllocVideoCodecContext, true);
  if (o.Fmt == nullptr) return !ShowError(znfeVideoOutputFormat, true);
  // A codec chosen by the user wins; otherwise the container's default is taken, which may be
  // none.
  const int32_t videoId = OutVideoCodecID != AV_CODEC_ID_NONE ? OutVideoCodecID : o.Fmt->video_codec;
  const int32_t audioId = OutAudioCodecID != AV_CODEC_ID_NONE ? OutAudioCodecID : o.Fmt->audio_codec;
  // A stream that was asked for and cannot be made (its error reported) ends the open: the
  // recording would lack it.
  if (UseVideo && (videoId != AV_CODEC_ID_NONE || !VideoCodecName.empty())) {
    if (!o.AddStream(o.Video, AVMEDIA_TYPE_VIDEO, VideoCodecName, videoId)) return false;
    o.HasVideoStream = o.EncodeVideo = true;
  }
  if (UseAudio && (audioId != AV_CODEC_ID_NONE || !AudioCodecName.empty())) {
    if (!o.AddStream(o.Audio, AVMEDIA_TYPE_AUDIO, AudioCodecName, audioId)) return false;
    o.HasAudioStream = o.EncodeAudio = true;
  }
  // Nothing to record: no file is made.
  if (!o.HasVideoStream && !o.HasAudioStream) return false;
  if (o.HasVideoStream && !o.OpenVideo()) return false;
  if (o.HasAudioStream && !o.OpenAudio(true)) return false;
  // The output file is opened last, so that an encoder that cannot be opened stops the recording
  // beforehand.
  o.Pkt = AllocPacket();
  if (o.Pkt == nullptr || !o.OpenFile(URL)) return false;
  o.ErrInit = false;
  return true;
}

// One call is one tick of the frame clock: a single picture, then as much sound as the callback
// will give. Sound left over from an incomplete encoder frame waits in Audio.Frame.
void TZNXFFMPEG::EncodeVideoFrameAndAudio() {
  TZNSafeLock lock(FLock);
  if (!FEncode || FEncode->ErrInit) return;
  TZNXEncodeOutput& o = *FEncode;
  if (o.HasVideoStream) o.WriteVideoFrame();
  if (o.HasAudioStream) o.PullAudio(false);
}

void TZNXFFMPEG::VideoEncodeDeinit() {
  TZNSafeLock lock(FLock);
  if (!FEncode) return;
  TZNXEncodeOutput& o = *FEncode;
  // A trailer may only follow a completed open. Both encoders are drained first because their
  // delayed packets have to be in the file before the trailer ends it.
  if (!o.ErrInit) {
    o.FlushVideo();
    if (o.HasAudioStream) o.FlushAudio();
    ff::av_write_trailer(o.Oc);
  }
  FEncode.reset();
}

// Having no recording at all also counts as not initialised.
bool TZNXFFMPEG::GetErrInit() const { return !FEncode || FEncode->ErrInit; }

int32_t TZNXFFMPEG::GetOutputVideoWidth() const {
  return FEncode && FEncode->Video.Enc ? FEncode->Video.Enc->width : 0;
}

int32_t TZNXFFMPEG::GetOutputVideoHeight() const {
  return FEncode && FEncode->Video.Enc ? FEncode->Video.Enc->height : 0;
}

int32_t TZNXFFMPEG::GetInAudioSampleSize() const { return GetFFmpegSampleSize(EncInAudioSampleFormat); }

// Copies a bitmap into the picture buffer handed to OnNextVideoFrame, which must hold width x
// height x 4 bytes without padding. The bitmap is not scaled: excess is cut off at the right and
// bottom, and missing pixels become zero. A null bitmap clears the whole picture.
void TZNXFFMPEG::SetFrameImg(void* Frame, const TZNXBitmap* Bitmap) const {
  const int32_t width = GetOutputVideoWidth();
  const int32_t height = GetOutputVideoHeight();
  auto* out = static_cast<uint8_t*>(Frame);
  const size_t row = static_cast<size_t>(width) * 4;
  const int32_t w = Bitmap ? std::min(width, Bitmap->GetWidth()) : 0;
  const int32_t h = Bitmap ? std::min(height, Bitmap->GetHeight()) : 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* dst = out + row * static_cast<size_t>(y);
    size_t copied = 0;
    if (y < h && w > 0) {
      copied = static_cast<size_t>(w) * 4;
      std::memcpy(dst, Bitmap->ScanLine(y), copied);
    }
    // For an output 640 wide and a bitmap 600 wide, 2400 bytes are copied and the other 160
    // zeroed; rows below the bitmap are zeroed completely.
    if (copied < row) std::memset(dst + copied, 0, row - copied);
  }
}

// ---------------------------------------------------------------------------------------------
// Sound-only recording
// ---------------------------------------------------------------------------------------------

bool TZNXFFMPEG::AudioEncodeInit(const std::string& URL, int32_t Bitrate, int32_t SampleRate, int32_t Channels,
                                 TZNSampleFormat SampleFormat, int32_t CodecID, const std::string& CodecName) {
  TZNSafeLock lock(FLock);
  if (FEncode || !IsSupportedFFmpeg()) return false;
  FEncode.reset(new TZNXEncodeOutput(*this));
  TZNXEncodeOutput& o = *FEncode;
  // These are requests: AddStream replaces them with what the codec accepts, so callers must read
  // the Out fields again afterwards.
  OutAudioChannelLayout = ChannelsToChannelLayout(Channels);
  OutAudioChannels = GetNumberOfChannels(OutAudioChannelLayout);
  OutAudioSampleFormat = GetFFmpegSampleFormat(SampleFormat);
  OutAudioSampleRate = SampleRate;
  OutAudioBitrate = Bitrate;
  if (!o.AllocOutput(URL, false)) return !ShowError(znfeAllocAudioCodecContext, true);
  if (o.Fmt == nullptr) return !ShowError(znfeAudioOutputFormat, true);
  if (!o.AddStream(o.Audio, AVMEDIA_TYPE_AUDIO, CodecName, CodecID)) return false;
  o.HasAudioStream = o.EncodeAudio = true;
  // No conversion is set up here: the caller either delivers samples in the negotiated format or
  // runs them through ConvertAudioStream first.
  if (!o.OpenAudio(false)) return false;
  // The frame holds the negotiated channel count.
  OutAudioBufferSize = GetFFmpegSampleSize(OutAudioSampleFormat) * OutNbSamples *
                       (OutAudioPlanarFormat ? 1 : OutAudioChannels);
  // For planar formats the size is that of one plane: 1024 planar float samples take 4096 bytes
  // per channel. Packed 16-bit stereo also gives 4096, but for both channels together.
  OutAudioBufferSizeForWriting = OutAudioBufferSize;
  InAudioBufferSize = 0;
  o.Pkt = AllocPacket();
  if (o.Pkt == nullptr || !o.OpenFile(URL)) return false;
  o.ErrInit = false;
  return true;
}

bool TZNXFFMPEG::ConvertAudioStream(const void* InBuffer, int32_t InSize, uint8_t**& OutBuffers, int32_t& OutSize,
                                    int32_t InFormat, int32_t InChannels, uint64_t InLayout, int32_t InSampleRate) {
  // Converts a packed input buffer to the encoder's format. The returned pointers lead into
  // ConvFrame, which this object owns, so they must be used before the next conversion or the end
  // of the recording.
  OutBuffers = nullptr;
  if (!FEncode || FEncode->ErrInit) return false;
  TZNXEncodeOutput& o = *FEncode;
  TAVOutputStream& os = o.Audio;
  const int64_t format[4] = {InFormat, InChannels, static_cast<int64_t>(InLayout), InSampleRate};
  // Set up again only when the input format changes, because a new setup discards the samples that
  // the resampler holds between calls.
  if (os.Swr == nullptr || !std::equal(std::begin(format), std::end(format), std::begin(o.ConvFormat))) {
    if (os.Swr == nullptr) os.Swr = ff::swr_alloc();
    if (os.Swr == nullptr) return false;
    ff::swr_close(os.Swr);
    const uint64_t layout = InLayout != 0 ? InLayout : ChannelsToChannelLayout(InChannels);
    int err = SetInputChannelsSWR(os.Swr, InChannels, layout);
    err |= ff::av_opt_set_int(os.Swr, "in_sample_rate", InSampleRate, 0);
    err |= ff::av_opt_set_sample_fmt(os.Swr, "in_sample_fmt", static_cast<AVSampleFormat>(InFormat), 0);
    err |= SetOutputChannelsSWR(os.Swr, os.Enc->ch_layout.nb_channels, &os.Enc->ch_layout, LayoutMask(os.Enc->ch_layout));
    err |= ff::av_opt_set_int(os.Swr, "out_sample_rate", os.Enc->sample_rate, 0);
    err |= ff::av_opt_set_sample_fmt(os.Swr, "out_sample_fmt", os.Enc->sample_fmt, 0);
    if (err != 0 || ff::swr_init(os.Swr) < 0) {
      // Forgets the remembered format, so that the next call sets the resampler up again instead
      // of using it half configured.
      std::fill(std::begin(o.ConvFormat), std::end(o.ConvFormat), -1);
      return false;
    }
    std::copy(std::begin(format), std::end(format), std::begin(o.ConvFormat));
  }
  const int32_t frameBytes = GetFFmpegSampleSize(InFormat) * InChannels;
  // 16-bit stereo has 4 bytes per sample frame, so 4096 bytes are 1024 samples, while 4098 bytes
  // raise the error.
  if (frameBytes <= 0 || InSize < 0 || InSize % frameBytes != 0)
    throw vcl::EAssertionFailed("Sound to convert is not a whole number of sample frames");
  const int32_t inSamples = InSize / frameBytes;
  // Where available, swr_get_out_samples gives an upper bound that includes samples held from
  // earlier calls. The fallback scales the new input by the two rates and rounds up.
  const int32_t outSamples = ff::swr_get_out_samples ? ff::swr_get_out_samples(os.Swr, inSamples)
                                                      : static_cast<int32_t>(ff::av_rescale_rnd(
                                                            inSamples, os.Enc->sample_rate, InSampleRate, AV_ROUND_UP));
  if (outSamples < 0) return false;
  // The frame only grows and is reused for smaller conversions. At least 1 sample is requested
  // because AllocAudioFrame makes no buffers for 0.
  if (o.ConvFrame == nullptr || outSamples > o.ConvCapacity) {
    if (o.ConvFrame) ff::av_frame_free(&o.ConvFrame);
    o.ConvFrame = o.AllocAudioFrame(os.Enc->sample_fmt, os.Enc->ch_layout, os.Enc->sample_rate, std::max(outSamples, 1));
    if (o.ConvFrame == nullptr) return false;
    o.ConvCapacity = std::max(outSamples, 1);
  }
  if (ff::av_frame_make_writable(o.ConvFrame) < 0) return false;
  const uint8_t* in[1] = {static_cast<const uint8_t*>(InBuffer)};
  // No input drains the samples the resampler still holds.
  const int got = ff::swr_convert(os.Swr, o.ConvFrame->data, o.ConvCapacity, InBuffer != nullptr ? in : nullptr,
                                  inSamples);
  if (got < 0) return false;
  // Computed from the samples really produced, which may be fewer than the capacity; for planar
  // output it is the size of one plane.
  OutSize = GetFFmpegSampleSize(OutAudioSampleFormat) * got * (OutAudioPlanarFormat ? 1 : OutAudioChannels);
  OutBuffers = o.ConvFrame->data;
  return true;
}

uint8_t** TZNXFFMPEG::AudioEncodeGetOutputBuffers() {
  if (!FEncode || FEncode->ErrInit || FEncode->Audio.Frame == nullptr) return nullptr;
  // The encoder may still hold the previous frame, and detaching from it can change the plane
  // pointers. Callers should fetch them anew for each frame instead of keeping them.
  if (ff::av_frame_make_writable(FEncode->Audio.Frame) < 0) return nullptr;
  return FEncode->Audio.Frame->data;
}

int32_t TZNXFFMPEG::AudioEncodeGetOutputBufferCount() const { return OutAudioPlanarFormat ? OutAudioChannels : 1; }

// Encodes what the caller put into the buffers from AudioEncodeGetOutputBuffers. Size 0 means a
// full frame; otherwise it is the byte count of a shorter last frame, per plane for planar
// formats.
void TZNXFFMPEG::AudioEncodeFrame(int32_t Size) {
  if (!FEncode || FEncode->ErrInit || !FEncode->EncodeAudio) return;
  TZNXEncodeOutput& o = *FEncode;
  int32_t samples = OutNbSamples;
  if (Size != 0) {
    const int32_t bytes = GetFFmpegSampleSize(OutAudioSampleFormat) * (OutAudioPlanarFormat ? 1 : OutAudioChannels);
    // With 1024 samples of packed 16-bit stereo, Size 400 gives 100 samples. Size 4096 is refused,
    // because a full frame has to be passed as 0.
    if (Size < 0 || Size % bytes != 0 || Size / bytes >= OutNbSamples)
      throw vcl::EAssertionFailed("A last audio frame must be a whole number of samples, fewer than a frame");
    samples = Size / bytes;
  }
  TAVOutputStream& os = o.Audio;
  os.Frame->nb_samples = samples;
  os.Frame->pts = os.NextPts;
  os.NextPts += samples;
  if (!o.Encode(os, os.Frame, false)) o.EncodeAudio = false;
  // Restores the full size, since the same frame is filled again for the next call.
  os.Frame->nb_samples = OutNbSamples;
}

void TZNXFFMPEG::AudioEncodeDeinit() {
  TZNSafeLock lock(FLock);
  if (!FEncode) return;
  TZNXEncodeOutput& o = *FEncode;
  if (!o.ErrInit) {
    // Drains the encoder before the trailer. A failure here is not acted on: the trailer is still
    // written and the output freed.
    if (o.EncodeAudio) o.Encode(o.Audio, nullptr, false);
    ff::av_write_trailer(o.Oc);
  }
  FEncode.reset();
}
