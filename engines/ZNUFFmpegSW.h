#pragma once
// The version layer: the one place besides the binding that touches FFmpeg's structures.
//
// One accessor per structure field the library reads or writes, each deciding by the loaded
// version family (znFFMPEG); per-family constants and codec-id maps; packet, frame, codec-context
// and format-context routines; the scaler and resampler wrappers. Every FFmpeg call goes through
// the binding's procedure variables.
//
// The structure layouts available to this build are those of the FFmpeg 5 family; the binding
// refuses every other family, so the accessors read the FFmpeg 5 layout and apply the rules by
// family that the library defines (a field an old family lacks raises "Too old version of
// FFmpeg", a field of a newer family reads as nil).
//
// Getters of frames, format contexts and the codec-context fields that are read before a context
// exists accept nil and answer 0 or nil (the time-base getters 0/0); the others expect a valid
// pointer.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUType.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/vcl/Classes.h"

// Raises EZNMediaError "Too old version of FFmpeg".
[[noreturn]] void RaiseTooOldFFmpeg();

// ---- Per-family constants ----------------------------------------------------------------

int32_t GetAV_PIX_FMT_YUV420P();
int32_t GetAV_PIX_FMT_YUVJ420P();
int32_t GetAV_PIX_FMT_RGBA();
int32_t GetAV_PIX_FMT_BGRA();
int32_t GetAV_PIX_FMT_NONE();
int32_t GetAV_CODEC_ID_NONE();
// FFmpeg's codec id of a video codec in the loaded family; the none id for znvcDefault and values
// out of range.
int32_t GetFFmpegVideoCodecID(TZNVideoCodec Codec);
// FFmpeg's codec id of an audio codec; the sample format selects the PCM variant of znacWAV.
int32_t GetFFmpegAudioCodecID(TZNAudioCodec Codec, TZNSampleFormat SampleFormat);

// ---- Packets -----------------------------------------------------------------------------

// A zero-filled packet of the family's size, allocated by the library (not by FFmpeg).
AVPacket* AllocPacket();
// Frees a packet from AllocPacket (its data must have been released) and sets Packet to nil.
void FreePacket(AVPacket*& Packet);

// ---- Stream ------------------------------------------------------------------------------

AVRational GetAVStreamTimeBase(const AVStream* Stream);
int32_t GetAVStreamIndex(const AVStream* Stream);
void SetAVStreamId(AVStream* Stream, int32_t Id);
// time_base := 1/Den.
void SetAVStreamTimeBase(AVStream* Stream, int32_t Den);
// The stream's own codec context: nil from the FFmpeg 5 family on.
AVCodecContext* GetAVStreamCodecContext(const AVStream* Stream);
// The stream's codec parameters: nil before the FFmpeg 4 family.
AVCodecParameters* GetAVStreamCodecPar(const AVStream* Stream);

// ---- Frame -------------------------------------------------------------------------------

int64_t GetFramePts(const AVFrame* Frame);
int64_t GetFrameBestEffortTimestamp(const AVFrame* Frame);
int32_t GetFrameRepeatPict(const AVFrame* Frame);
void SetFramePts(AVFrame* Frame, int64_t Pts);
uint8_t* GetFrameFirstData(const AVFrame* Frame);
// The address of the frame's array of data planes.
uint8_t** GetFrameData(AVFrame* Frame);
// A decoded picture's size and pixel format (0, 0 and -1 for nil).
int32_t GetFrameWidth(const AVFrame* Frame);
int32_t GetFrameHeight(const AVFrame* Frame);
int32_t GetFrameFormat(const AVFrame* Frame);
// A decoded sound frame's channel count (0 for nil).
int32_t GetFrameChannels(const AVFrame* Frame);
// These raise "Too old version of FFmpeg" with the oldest family.
int32_t GetFrameNbSamples(const AVFrame* Frame);
void SetFrameNbSamples(AVFrame* Frame, int32_t Count);
int32_t GetFrameSampleRate(const AVFrame* Frame);
void SetFrameVideoSize(AVFrame* Frame, int32_t Width, int32_t Height);
void SetFrameVideoInfo(AVFrame* Frame, int32_t Width, int32_t Height, int32_t Format);
// Format, channels, sample count, sample rate, then the channel layout: a record (newest family
// only, may be nil) or a 64-bit mask.
void SetFrameAudioInfo(AVFrame* Frame, int32_t Format, int32_t Channels, int32_t NbSamples, int32_t SampleRate,
                       const AVChannelLayout* ChLayout, uint64_t Layout);

// ---- Packet fields -----------------------------------------------------------------------

int32_t GetPacketStreamIndex(const AVPacket* Packet);
void SetPacketStreamIndex(AVPacket* Packet, int32_t Index);
void SetPacketData(AVPacket* Packet, uint8_t* Data, int32_t Size);
int64_t GetPacketPts(const AVPacket* Packet);
int64_t GetPacketDts(const AVPacket* Packet);
// Sets pts and dts.
void SetPacketPts(AVPacket* Packet, int64_t Pts);
bool IsKeyFramePacket(const AVPacket* Packet);

// ---- Format context ----------------------------------------------------------------------

const AVOutputFormat* GetFormatContextOutputFormat(const AVFormatContext* Context);
uint32_t GetFormatContextNbStreams(const AVFormatContext* Context);
// The input's duration in AV_TIME_BASE units; AV_NOPTS_VALUE when it is not known (a live stream).
int64_t GetFormatContextDuration(const AVFormatContext* Context);
int32_t GetFormatContextOutputFormatFlags(const AVFormatContext* Context);

// ---- Codec -------------------------------------------------------------------------------

int32_t GetAVCodecId(const AVCodec* Codec);
// Short and long name (either may be empty).
void GetAVCodecName(const AVCodec* Codec, std::string& Name, std::string& LongName);
int32_t GetCodecType(const AVCodec* Codec);
int32_t GetCodecCapabilities(const AVCodec* Codec);
// 0-terminated; nil when the codec lists none.
const int* GetCodecSupportedSamplerates(const AVCodec* Codec);
// Ended by AV_SAMPLE_FMT_NONE; nil when the codec lists none.
const AVSampleFormat* GetCodecSampleFormats(const AVCodec* Codec);
// The list of 64-bit layout masks, 0-terminated: nil in the newest family.
const uint64_t* GetCodecChannelLayouts_Old(const AVCodec* Codec);
// The list of channel-layout records, ended by one with 0 channels: nil before the newest family.
const AVChannelLayout* GetCodecChannelLayouts_New(const AVCodec* Codec);

// ---- Codec parameters --------------------------------------------------------------------

// -1 before the FFmpeg 4 family.
int32_t GetAVCodecParCodecId(const AVCodecParameters* Par);
void SetAVCodecParCodecTag(AVCodecParameters* Par, uint32_t Tag);

// ---- Codec context -----------------------------------------------------------------------

int32_t GetCodecContextCodecId(const AVCodecContext* Context);  // the none id for nil
int32_t GetCodecContextCodecType(const AVCodecContext* Context);
int32_t GetCodecContextVideoWidth(const AVCodecContext* Context);
int32_t GetCodecContextVideoHeight(const AVCodecContext* Context);
int32_t GetCodecContextSampleRate(const AVCodecContext* Context);
int32_t GetCodecContextCapabilities(const AVCodecContext* Context);  // of its codec
int32_t GetCodecContextChannels(const AVCodecContext* Context);
int32_t GetCodecContextSampleFormat(const AVCodecContext* Context);
int32_t GetCodecContextFrameSize(const AVCodecContext* Context);
int32_t GetCodecContextPixelFormat(const AVCodecContext* Context);
void* GetCodecContextVideoPrivData(const AVCodecContext* Context);
int32_t GetCodecContextFlags(const AVCodecContext* Context);
AVRational GetCodecContextTimeBase(const AVCodecContext* Context);
// The 64-bit layout mask (in the newest family the mask of a native-order record, else 0).
uint64_t GetCodecContextChannelLayout(const AVCodecContext* Context);
// The channel-layout record in the newest family; nil before.
const AVChannelLayout* GetCodecContextChLayout(const AVCodecContext* Context);

void SetCodecContextCodecId(AVCodecContext* Context, int32_t Id);
void SetCodecContextVideoSize(AVCodecContext* Context, int32_t Width, int32_t Height);
void SetCodecContextTimeBase(AVCodecContext* Context, int32_t Den);
void SetCodecContextTimeBase(AVCodecContext* Context, AVRational TimeBase);
void SetCodecContextVideoSpecInfo(AVCodecContext* Context, int32_t GopSize, int32_t MaxBFrames);
void SetCodecContextGopSize(AVCodecContext* Context, int32_t GopSize);
void SetCodecContextMaxBFrames(AVCodecContext* Context, int32_t MaxBFrames);
void SetCodecContextRefFrames(AVCodecContext* Context, int32_t Refs);
void SetCodecContextMbDecision(AVCodecContext* Context, int32_t MbDecision);
void SetCodecContextBitrate(AVCodecContext* Context, int64_t Bitrate);
void SetCodecContextSampleFormat(AVCodecContext* Context, int32_t Format);
void SetCodecContextPixelFormat(AVCodecContext* Context, int32_t Format);
void SetCodecContextFlags(AVCodecContext* Context, int32_t Flags);
// Sample rate, channels, then the layout as a record (newest family only, may be nil) or a mask.
void SetCodecContextAudioInfo(AVCodecContext* Context, int32_t SampleRate, int32_t Channels,
                              const AVChannelLayout* ChLayout, uint64_t Layout);

// ---- Pictures and the scaler -------------------------------------------------------------

// The first three plane pointers and line sizes of a frame.
void SetAVPictureData(TAVPicture& Picture, const AVFrame* Frame);
// Plane 0 := Buffer with line size Width x 4; planes 1 and 2 := nil with line size 0.
void SetFrameVideoData(AVFrame* Frame, uint8_t* Buffer, int32_t Width);
// Copies the frame's plane 0 into the bitmap's pixels (the bitmap keeps its size): in one move when
// the bitmap's row length equals the frame's line size, otherwise row by row; never more rows than
// the frame has. A bitmap row longer than the line size is a programming error (EAssertionFailed).
void SetFrameImg(const AVFrame* Frame, TZNXBitmap* Bitmap);
// sws_scale of the source's Height rows into the destination; True when Height rows came out.
bool SwsScale(SwsContext* Context, const AVFrame* Source, const TAVPicture& Dest, int32_t Height);

// ---- The resampler -----------------------------------------------------------------------

// swr_convert with the arguments in this order: output planes and capacity, input planes and
// count. The result is swr_convert's: samples per channel written, or a negative error.
int32_t SwrConvert(SwrContext* Context, uint8_t** Out, int32_t OutCount, const uint8_t** In, int32_t InCount);
int32_t SwrConvertFromBuffer(SwrContext* Context, uint8_t** Out, int32_t OutCount, const uint8_t* In,
                             int32_t InCount);
int32_t SwrConvertToBuffer(SwrContext* Context, uint8_t* Out, int32_t OutCount, const uint8_t** In,
                           int32_t InCount);
// The resampler's input or output channels: the channel count and the layout mask (the newest
// family: the layout record). The OR of the option results; 0 is success.
int32_t SetInputChannelsSWR(SwrContext* Context, int32_t Channels, uint64_t Layout);
int32_t SetOutputChannelsSWR(SwrContext* Context, int32_t Channels, const AVChannelLayout* ChLayout,
                             uint64_t Layout);

// ---- Format contexts, packets, codec contexts --------------------------------------------

// A new output context for URL (UTF-8 is made here). With ByContainerRule: MPEG-TS for udp:// and
// srt://, FLV for rtmp://, RTSP for rtsp:// (without regard to case), otherwise guessed from the
// name, and MPEG program stream when that gives none; without it only guessed. Nil when none.
AVFormatContext* AllocOutputContextForURL(const std::string& URL, bool ByContainerRule);
// True for an output on this machine's file system (a name without a protocol, or file:), with
// its path.
bool IsLocalOutputFile(const std::string& URL, std::string& Path);
// Opens the context's I/O for writing; avio_open's result.
int32_t AVOpenFile(AVFormatContext* Context, const std::string& URL);
void AVCloseFile(AVFormatContext* Context);
// Which bound on what an input delivers without a picture ended it.
enum TZNFFmpegInputBound : int32_t { znfibNone, znfibBytes, znfibTime };
// What the interrupt callback of an input reads: the library-clock tick at which the current
// blocking FFmpeg call began, and the abort flag. Owned by the engine object; written by the
// thread that plays and by whoever aborts, read on FFmpeg's calling thread.
//
// A play may also bound what its input delivers without a picture: at most MaxBytes bytes read
// from the input's I/O context (Context's pb) since PictureBytes, and at most MaxTime ms since
// PictureTime (0: no bound). The play marks its packets and pictures; the callback ends the input
// when a bound is passed and records which one in Bound.
struct TZNFFmpegInterruptState {
  std::atomic<int64_t> DecCurTime{0};
  std::atomic<bool> Terminated{false};
  std::atomic<AVFormatContext*> Context{nullptr};
  std::atomic<int64_t> MaxBytes{0};
  std::atomic<int64_t> MaxTime{0};
  std::atomic<int64_t> PictureBytes{0};
  std::atomic<int64_t> PictureTime{0};
  std::atomic<int32_t> Bound{znfibNone};
};
// A blocking input call that makes no progress for longer than this is aborted.
inline constexpr int64_t ZNFFmpegInterruptTimeoutMs = 20000;
// Bytes read so far from the input of Context (its I/O context's count); 0 without one.
int64_t FFmpegInputBytesRead(const AVFormatContext* Context);
// 1 (abort the blocking call) when Terminated is set, more than ZNFFmpegInterruptTimeoutMs have
// passed since DecCurTime, or a bound on what the input delivers without a picture is passed (and
// then Bound tells which); else 0. Opaque is a TZNFFmpegInterruptState.
int FFmpegInterruptCallback(void* Opaque);
// A new format context whose interrupt callback is FFmpegInterruptCallback with Owner as its
// opaque pointer; nil when avformat_alloc_context is not bound or fails.
AVFormatContext* MakeFormatContext(TZNFFmpegInterruptState* Owner);
// A packet for muxers that take raw pictures: key frame, the stream, data := the picture record.
void InitPacket(AVPacket* Packet, TAVPicture* Picture, int32_t StreamIndex);
// av_packet_unref, or av_free_packet where that is missing.
void UnrefPacket(AVPacket* Packet);
// The time of a decoded frame in the stream's units (see the library's rules by family).
int64_t GetPts(const AVFrame* Frame, const AVPacket* Packet);
AVCodecContext* InitCodecContext(const AVCodec* Codec, AVStream* Stream);
// The decoder for a stream (DecoderName first, when given and known) and its context with the
// stream's codec parameters; either may come back nil.
void InitInputCodecContext(AVStream* Stream, const std::string& DecoderName, AVCodecContext*& Context,
                           const AVCodec*& Codec);
// Releases a context from InitInputCodecContext or InitCodecContext; Context := nil.
void DoneCodecContext(AVCodecContext*& Context, AVStream* Stream);
int32_t OpenOutputCodec(AVCodecContext* Context, const AVCodec* Codec, AVStream* Stream, AVDictionary* Options);
// The Index-th stream of a media type (Event, when assigned, chooses Index among their count;
// the answer is clamped). Stream and StreamIndex (its position among all streams): nil and -1
// when there is none.
void GetFormatContextMediaStream(const AVFormatContext* Context, int32_t& StreamIndex, AVStream*& Stream,
                                 vcl::TObject* Sender, const TZNGetMediaStreamIndexEvent& Event,
                                 AVMediaType MediaType);
