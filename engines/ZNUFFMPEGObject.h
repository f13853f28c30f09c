#pragma once
// The FFmpeg engine object: one object plays (decodes) one input on its caller's thread.
//
// Its users create it, write its option fields and events, and call PlayVideo on a worker thread
// of their own; PlayVideo blocks until the play ends (end of input, Abort, an error, or OnNewImage
// answering False). Abort, IsPlaying and the state may be used from any thread.
//
// A play opens the input (with the option dictionary, the login retries and an interrupt that
// aborts a blocking call after 20 000 ms without progress or on Abort, and ends an input that
// passes the play's bounds on what comes without a picture), opens the decoders,
// decodes video into 32-bit BGRA pictures of the wanted size and sound into 8- or 16-bit PCM of at
// most two channels, keeps the pictures on time, and closes everything. Without sound the reading
// thread paces and delivers each picture itself (OnNewImage with the owner as Sender); with sound
// a presentation thread shows the pictures (OnNewImage with the engine as Sender) while the
// reading thread delivers the sound (OnGetAudio) and corrects the picture clock by the playback
// position the sound's consumer reports (OnGetAudioPlayPositon).
//
// Credentials never reach an error text or an event's URL, and the input's dump that the engine
// writes to FFmpeg's log shows them as "***".
//
// This header needs no FFmpeg headers; FFmpeg's structures are used by the implementation only.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Strings.h"
#include "platform/vcl/SyncObjs.h"

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVOutputFormat;
struct AVStream;
struct SwrContext;
struct SwsContext;
struct TAVPicture;
struct TZNFFmpegInterruptState;
class TZNFFmpegBitmapQueueThread;
struct TZNXEncodeOutput;
struct TZNXEncodeOutputDeleter {
  void operator()(TZNXEncodeOutput* Output) const;
};

// The set of protocol kinds of RTSP's transport option.
using TZNProtocolsEx = vcl::TSet<TZNProtocolEx, 8>;

enum TZNFFMState : uint8_t { znffmsNone, znffmsInit, znffmsStarting, znffmsPlaying, znffmsStopping, znffmsError };

using TZNFFMChangeStateEvent = std::function<void(vcl::TObject* Sender, TZNFFMState State)>;
// A picture, lent for the call; Pts in seconds. False stops a play without sound.
using TZNFFMNewImageEvent = std::function<bool(vcl::TObject* Sender, TZNXBitmap* img, double Pts)>;
// How many samples of the delivered sound have been played; a negative answer: unknown.
using TZNFFMGetPositionEvent = std::function<void(vcl::TObject* Sender, int64_t& Position)>;
// Encoding pulls its picture: fill Frame, a BGRA picture of the encoder's size (its rows are
// GetOutputVideoWidth() x 4 bytes apart).
using TZNXNextVideoFrameEvent = std::function<void(void* Frame)>;
// Encoding pulls its sound: copy up to NbSamples sample frames of the input format into Buffer and
// set NbSamples to the count given (0 or less: none). With AllowIncomplete False give either
// NbSamples frames or none; with it True (the end of a recording) give what is left.
using TZNXNextAudioFragmentEvent = std::function<void(void* Buffer, int32_t& NbSamples, bool AllowIncomplete)>;

// The clock of the pictures, in seconds.
struct TZNXVideoTimerInfo {
  double Pts = 0;         // of the current picture
  double LastPts = 0;
  double VideoClock = 0;
  double Timer = 0;       // when the next picture is due; 0 before the first
  double LastTime = 0;
  double LastDelay = 0;
};

// The clock of the sound, in seconds.
struct TZNXAudioTimerInfo {
  double PtsStart = 0;
  double Pts = 0;
  double PtsNext = 0;
  double TimerStart = 0;
  double Timer = 0;
  double PlaybackTimerStart = 0;
  double PlaybackTimer = 0;
};

class TZNXFFMPEG : public vcl::TObject {
 public:
  // Owner is passed as Sender to most events; Flag has no effect. The state is znffmsInit when
  // FFmpeg is supported, znffmsNone (for good) otherwise.
  TZNXFFMPEG(vcl::TObject* Owner, bool Flag);
  // A running play must have ended. With FFmpeg loaded the state becomes znffmsNone, which
  // OnChangeState still reports: its handler must outlive the object.
  ~TZNXFFMPEG() override;

  // Plays URL (a file name or a URL) until the play ends; only from znffmsInit with FFmpeg
  // supported. An exception raised inside the play leaves after the play was closed, with the
  // state left at znffmsStopping.
  void PlayVideo(const std::string& URL);
  // Every blocking FFmpeg call of the object returns at its next interrupt check and the play
  // stops before the next packet; OnAborted fires when it has ended. Never undone.
  void Abort();
  bool IsPlaying() const { return GetState() == znffmsPlaying; }
  bool IsStart() const { return GetState() == znffmsStarting; }
  vcl::TObject* GetOwner() const { return FOwner; }
  TZNFFMState GetState() const { return FState.load(); }
  // The last critical error code (2000 + n); 0 at each start of PlayVideo.
  int32_t GetErrCode() const { return FErrCode.load(); }
  bool Terminated() const;
  // Library-clock tick at which the current blocking FFmpeg call began.
  int64_t GetDecCurTime() const;

  // Copies the name=value lines into the object's own list (made on first use).
  void SetCustomProperties(const vcl::TStrings* Lines);
  const vcl::TStringList* GetCustomProperties() const { return FCustomProperties.get(); }

  // The object's lock (SafeEnter): taken by the stream-copy outputs and the encoder, and by users
  // around their own calls of the encoding operations.
  void Lock() ZN_ACQUIRE(FLock);
  void Unlock() ZN_RELEASE(FLock);

  // The two stream-copy (remux) slots, index 0 and 1. A slot copies the compressed packets of the
  // play, without decoding, into an output: a file (its container guessed from the name) or a URL
  // (udp:// and srt:// as MPEG-TS, rtmp:// as FLV, rtsp:// through the RTSP muxer); a name that
  // names no container falls back to MPEG program stream. Each output's timestamps start at 0 with
  // its first packet, its streams keeping their offsets to each other.
  // SetRemuxing stores a slot before a play (no lock). ChangeRemuxing may come at any time from
  // any thread (under the object's lock): during a play a changed slot (another name, or switched
  // on or off) keeps writing its old output until the next video key frame, then closes it with
  // its trailer and, when on, opens the new one there, so every output begins with a key frame.
  // An enabled slot with an empty name prevents the play silently; a slot that cannot be set up
  // at the start prevents the play, at a key frame ends it (errors 2016, 2017, 2033 to 2036, 2046;
  // an audio stream that cannot be added (2040, 2041) leaves the output video-only unless the
  // handler makes it critical). Video packets are copied in both play modes, audio packets when
  // the sound is decoded and delivered.
  void SetRemuxing(bool Enabled, const std::string& FileName, int32_t Index);
  void ChangeRemuxing(bool Enabled, const std::string& FileName, int32_t Index);

  // The URL as it is opened: the port (RTSPPort for rtsp://, else HTTPPort) when the URL has none,
  // and UserName:UserPassword@ (percent-encoded) when UserName is set. Credentials in the URL
  // overwrite UserName and UserPassword; a numeric port in it is kept. A text without "://"
  // (a file name) is left as it is.
  std::string MakeURL(const std::string& URL);
  // The options an input is opened with (nothing unless UseFFMpegProperty), added to Dict; the
  // caller frees the dictionary.
  void FillOptionDictionary(AVDictionary** Dict) const;
  // The text of an error code 1..51 of the engine; "" for others.
  static std::string GetErrorCodeString(int32_t Code);

  // Used by whoever presents the pictures (the reading thread, or the presentation thread).
  // Seconds until the picture with Pts is due (negative: late), advancing the picture clock.
  double ComputeVideoFrameDelay(double Pts);
  // Whether a picture that is Delay seconds from due is dropped; a late one that is kept waits
  // 10 ms (Delay := 0.01) unless it is the first, or is shown at once (Delay := 0) when the input
  // is live.
  bool ShouldDropFrame(double& Delay, bool First) const;
  // Counts drops in a row: True while the drop is allowed (at most 5 in a row).
  bool DoOnDropFrame(bool Drop);
  // OnNewImage for a picture of the presentation thread (Sender: the engine).
  void PresentFrame(TZNXBitmap* Bitmap, double Pts);

  // ---- Options of a play (written before PlayVideo) -------------------------------------
  bool UseFFMpegProperty = false;  // only then is the option dictionary filled
  int32_t CountThreads = 0;
  TZNProtocolsEx RTSPTransport{znpeTCP, znpeUDP};
  TZNRTSPFlags RTSPFlags{znfPreferTCP};
  int32_t TimeOut = -1;  // -1: not set
  int32_t MaxDelay = 0;
  int32_t STimeout = 0;
  int32_t RecvBufferSize = 65535;
  bool IsTcpNodelay = false;
  int32_t UdpFifoBufferSize = 1000000;
  int32_t BitrateValue = 8000;
  int32_t BitsValue = 32;
  int32_t PktSize = 65535;
  bool IsOverrunNonfatal = true;
  int64_t ProbeSize = 5000000;
  bool IsVideo = true;
  bool IsAudio = true;  // also: the sound is decoded and delivered
  TZNXFProxyMode ProxyMode = znxNoProxy;
  std::string ProxyHost;
  int32_t ProxyPort = 0;
  std::string ProxyUsername;  // kept; the proxy value holds host and port only
  std::string ProxyPassword;
  std::string VideoInputFormatName;  // forces FFmpeg's input format (a capture-device format)
  std::string VideoCodecName;        // decoder (or encoder) by name
  std::string AudioCodecName;
  std::string UserName;
  std::string UserPassword;
  int32_t HTTPPort = 0;  // put into the URL when it has none; 0: none
  int32_t RTSPPort = 0;
  bool UseVideoScale = false;
  int32_t VideoWidth = 0;  // 0 with the other side given: keeps the aspect ratio
  int32_t VideoHeight = 0;
  TZNFFMpegFilter VideoFilter = znffBilinear;
  bool FrameDrop = false;  // late pictures may be dropped
  bool NoDelay = false;    // no pacing for inputs that are not existing files
  int32_t MaxCountFrame = 0;  // accepted; 0 again after each play
  // Bounds on what the input may deliver without a picture: bytes read from it since the last
  // whole packet of the video stream (a bound that also caps the probe size), and milliseconds
  // since the last picture (for codecs other than Motion-JPEG: since the last packet); 0: no
  // bound. Passing one ends the play with error 2050 or 2051.
  int64_t MaxBytesWithoutPicture = 0;
  int64_t MaxTimeWithoutPicture = 0;
  // Check applied to each Motion-JPEG packet before it is decoded; a packet that fails it (a
  // picture cut short, two run together) is dropped.
  TZNJpegIntegrity JpegIntegrity = znjiNone;
  // Motion-JPEG pictures are decoded by the library's JPEG decoder straight into the output
  // picture (fast integer transform, no smooth upsampling: the pixels of the camera's own reader)
  // instead of by FFmpeg's decoder and scaler. A picture it cannot take (a scaled output, a size
  // other than the output's, a JPEG it refuses) still goes FFmpeg's way.
  bool DecodeJpegDirect = false;

  // ---- Events (all optional; set before PlayVideo) ---------------------------------------
  TZNFFMChangeStateEvent OnChangeState;  // Sender: the owner
  vcl::TNotifyEvent OnStopped;           // the state became znffmsStopping or znffmsError
  TZNCamErrorEvent OnError;              // Source zncesFFmpeg, ErrorCode 2000 + n
  vcl::TNotifyEvent OnStartPlay;         // the decoders are open
  vcl::TNotifyEvent OnAborted;           // a play ended after Abort
  TZNFFMNewImageEvent OnNewImage;
  TZNAudioEvent OnGetAudio;              // Sender: the engine
  TZNFFMGetPositionEvent OnGetAudioPlayPositon;
  TZNOnLoginEvent OnLogin;               // ARealm: the URL without credentials
  TZNOnLoginFailedEvent OnLoginFailed;   // AURL: the URL without credentials
  TZNGetMediaStreamIndexEvent OnGetVideoStreamIndex;
  TZNGetMediaStreamIndexEvent OnGetAudioStreamIndex;

  // ---- Encoding: one output (a file or a network URL) ---------------------------------------
  // Video recording: VideoEncodeFile opens the output, EncodeVideoFrameAndAudio encodes one
  // picture (pulled through OnNextVideoFrame) and every whole audio frame OnNextAudioFragment can
  // fill, VideoEncodeDeinit drains both encoders, writes the trailer and closes. Sound-only
  // recording: AudioEncodeInit, then per block ConvertAudioStream, a copy into the planes of
  // AudioEncodeGetOutputBuffers and AudioEncodeFrame, then AudioEncodeDeinit. The open, encode
  // and close calls take the object's lock; the conversion and submission calls rely on the
  // caller holding it. Failures go to OnError (codes 2005 to 2049, critical). A recording that
  // cannot start leaves no file behind. Timestamps: a picture n has pts n (1/frame rate), sound is
  // stamped by its sample count (1/sample rate), every packet is rescaled to its stream's time base.
  bool VideoEncodeFile(const std::string& URL);
  void EncodeVideoFrameAndAudio();
  void VideoEncodeDeinit();
  bool AudioEncodeInit(const std::string& URL, int32_t Bitrate, int32_t SampleRate, int32_t Channels,
                       TZNSampleFormat SampleFormat, int32_t CodecID, const std::string& CodecName);
  // Interleaved sound of any format, layout and rate into the encoder's format. OutBuffers gets
  // the array of converted planes, OutSize the bytes per plane (all channels when interleaved).
  // The resampler is set up again only when the input format changes. InSize must be a whole
  // number of sample frames (EAssertionFailed otherwise). InBuffer nil (InSize 0, the format of
  // the last call) drains what the resampler still holds, at the end of a recording.
  bool ConvertAudioStream(const void* InBuffer, int32_t InSize, uint8_t**& OutBuffers, int32_t& OutSize,
                          int32_t InFormat, int32_t InChannels, uint64_t InLayout, int32_t InSampleRate);
  // The encoder's input planes, made writable; nil without an open output.
  uint8_t** AudioEncodeGetOutputBuffers();
  // Planes to fill: the channel count for a planar encoder format, else 1.
  int32_t AudioEncodeGetOutputBufferCount() const;
  // Encodes the input frame: Size 0 a full frame (OutNbSamples), else Size bytes per plane of a
  // shorter last frame (EAssertionFailed when not whole samples or not shorter).
  void AudioEncodeFrame(int32_t Size);
  void AudioEncodeDeinit();
  // True while no output is open, or after a failed open.
  bool GetErrInit() const;
  int32_t GetOutputVideoWidth() const;
  int32_t GetOutputVideoHeight() const;
  // Bytes of one sample of InAudioSampleFormat.
  int32_t GetInAudioSampleSize() const;
  // Copies Bitmap into the encoder's BGRA picture Frame (of the output size) row by row: a
  // bitmap of another size is cut or padded with black, never sheared.
  void SetFrameImg(void* Frame, const TZNXBitmap* Bitmap) const;

  bool UseVideo = true;
  bool UseAudio = true;
  // VideoCodecName and AudioCodecName (above) choose the encoders by name too, before the ids.
  int32_t OutVideoCodecID = 0;    // 0 (none): the container's default
  int32_t OutVideoWidth = 0;
  int32_t OutVideoHeight = 0;
  int32_t OutVideoBitrate = 800000;
  int32_t OutVideoFramePerSec = 25;
  int32_t OutVideoPixelFormat = 0;  // YUV420P
  int32_t OutGoPSize = 12;
  int32_t MaxBFrameCount = -1;      // -1: the encoder's default
  int32_t ReferenceFrameCount = -1;
  int32_t OutAudioCodecID = 0;
  int32_t OutAudioBitrate = 64000;  // these five are written back as negotiated
  int32_t OutAudioSampleRate = 44100;
  int32_t OutAudioChannels = 1;
  int32_t OutAudioSampleFormat = 8;  // float planar
  uint64_t OutAudioChannelLayout = 3;
  // The sound OnNextAudioFragment supplies (video recording); apart from the format of the sound
  // a play decodes.
  int32_t EncInAudioSampleFormat = 1;  // 16-bit
  int32_t EncInAudioSampleRate = 44100;
  int32_t EncInAudioChannels = 1;
  // Results of an open.
  int32_t OutNbSamples = 0;
  bool OutAudioPlanarFormat = false;
  int32_t OutAudioBufferSize = 0;
  int32_t OutAudioBufferSizeForWriting = 0;
  int32_t InAudioBufferSize = 0;
  TZNXNextVideoFrameEvent OnNextVideoFrame;
  TZNXNextAudioFragmentEvent OnNextAudioFragment;

 private:
  void StateChanged(TZNFFMState State);
  // Reports an error; True when it is (still) critical after the handler.
  bool ShowErrorEx(int32_t Code, vcl::TVarRecs Args, bool IsCritical);
  bool ShowError(int32_t Code, bool IsCritical);
  void StampDecCurTime();
  // The bounds of the play on what the input delivers without a picture start anew with Context.
  void StartInputBounds(AVFormatContext* Context);
  // A whole packet of the video stream came: the byte bound counts from here. A picture came: the
  // time bound counts from here.
  void MarkPacket();
  void MarkPicture();
  // When a bound ended the input: reports it (critical) and answers True.
  bool ShowBoundError();
  // False for a Motion-JPEG packet that fails the integrity check.
  bool IsWholePicture(const AVPacket* Packet) const;
  // The URL with its credentials shown as "***", for FFmpeg's log.
  static std::string HideCredentials(const std::string& URL);

  bool PerformOpenFile(const std::string& URL, const std::string& OriginalURL);
  bool OpenFile(const std::string& URL, bool& Unauthorized);

  void DoPlayVideo(const std::string& URL, const std::string& OriginalURL);
  bool InitDecode(const std::string& URL, const std::string& OriginalURL);
  void DoneDecode();
  bool InitAudioDecodeConversion();
  void DoneAudioDecodeConversion();
  // Output size, scaler and output picture at the first picture; the scaler follows a change of
  // the input picture's size or format.
  bool InitOutputPictureForDecode();
  bool ConvertPicture();
  // The scaler from Width x Height pictures of Format into the output size, made anew when the
  // input differs from the last; False when FFmpeg refuses it.
  bool PrepareScaler(int32_t Width, int32_t Height, int32_t Format, bool FullRange);
  // Decodes a Motion-JPEG packet straight into the output picture when DecodeJpegDirect allows
  // it; False leaves the packet to FFmpeg's decoder.
  bool DecodeJpegPacket(const AVPacket* Packet);
  // The current picture's time stamp in the video stream's time base (0 when it has none).
  int64_t PictureTimestamp() const;
  // One packet of each mode: False ends the play.
  bool ReadAndProcessVideoFrame_NoSound();
  bool ReadAndProcessVideoFrame_WithSound();
  // Decodes the packet (nil: drains the decoder at the end of the input) and hands each picture
  // to Picture; False when Picture answered False or the decoder refused the packet.
  template <class F>
  bool DecodeVideo(AVPacket* Packet, bool& Refused, F&& Picture);
  // A picture of the direct mode and of the presentation queue: what the decoding loop does next.
  int32_t HandleDirectPicture();
  int32_t HandleQueuedPicture();
  bool DecodeAudio(AVPacket* Packet);
  void DeliverSound();
  void UpdateVideoClock();
  void UpdateAudioClock();
  // Waits up to Ms for Abort.
  void PacingWait(int64_t Ms);
  // A live input's picture clock follows the source: each picture is shown when it is decoded
  // (a late one is not held back, a backlog is not paced out) and its time becomes the clock's.
  void FollowLiveSource(double& Delay);

  // ---- Stream-copy outputs (ZNUFFMPEGObjectRemux.cpp) ----
  enum TZNRemuxState : uint8_t { znrsIdle, znrsWaitingForKeyFrame, znrsActive };
  struct TZNFFMPEGRemuxData {
    AVFormatContext* FormatContext = nullptr;
    std::vector<AVStream*> Streams;  // 0 video, 1 audio (when the play's sound is copied)
    std::vector<int64_t> StartPts, StartDts;
    // The output's time 0 in microseconds: the first written packet's time. Each stream starts
    // from it, so the streams keep their offsets to each other.
    int64_t StartTime = 0;
    bool HasStartTime = false;
    int32_t VideoStreamIndex = -1;
    int32_t AudioStreamIndex = -1;
    TZNRemuxState State = znrsIdle;
    bool Enabled = false;
    std::string FileName;
    const AVOutputFormat* OutputFormat = nullptr;
  };
  // Both slots to their start (outputs must have been closed); ErrInit := True.
  void ClearRemuxingData() ZN_REQUIRES(FLock);
  // At the start of a play, after the decoders: sets up slot 0, then slot 1.
  bool InitRemuxing();
  bool DoInitRemuxing(int32_t Index) ZN_REQUIRES(FLock);
  enum TRemuxSetUp { kRemuxOpened, kRemuxFailed, kRemuxVideoOnly };
  // The output context, its streams and its header; kRemuxVideoOnly when the audio stream could
  // not be added and the handler left that error not critical.
  TRemuxSetUp SetUpRemuxOutput(TZNFFMPEGRemuxData& Slot, bool WithAudio) ZN_REQUIRES(FLock);
  // Hands a packet of the play to the slots and releases it (unless a muxer took it over).
  // False ends the play.
  bool RemuxPacket(AVPacket* Packet, bool IsVideo);
  bool DoRemuxPacket(int32_t Index, AVPacket* Packet, bool IsVideo, bool& Release) ZN_REQUIRES(FLock);
  void DoneRemuxing();
  void DoDoneRemuxing(int32_t Index) ZN_REQUIRES(FLock);
  // Opens an output context's file (unless its format has none) and writes its header; a file
  // made here is removed again when the header fails (errors 2016, 2017, critical).
  bool OpenAVFileForEncoding(AVFormatContext* Context, const AVOutputFormat* Format, const std::string& URL,
                             AVDictionary** Options);
  TZNFFMPEGRemuxData FRemux[2] ZN_GUARDED_BY(FLock);
  bool FRemuxErrInit ZN_GUARDED_BY(FLock) = true;
  std::atomic<bool> FPlaying{false};  // between the decoders' open and the play's close

  vcl::TObject* FOwner;
  TZNCriticalSection FLock;
  std::unique_ptr<vcl::TStringList> FCustomProperties;
  std::atomic<TZNFFMState> FState{znffmsNone};
  std::atomic<int32_t> FErrCode{0};
  std::unique_ptr<TZNFFmpegInterruptState> FInterrupt;
  vcl::TEvent FAbortEvent{true, false};
  bool FNoDelayMode = false;
  // The input is a stream without end: no existing file, no duration known.
  bool FLiveInput = false;

  // ---- Decoding state of a play ----
  AVFormatContext* FFormatContext = nullptr;
  AVPacket* FPacket = nullptr;
  int32_t FVideoStreamIndex = -1;
  int32_t FAudioStreamIndex = -1;
  AVStream* FVideoStream = nullptr;
  AVStream* FAudioStream = nullptr;
  AVCodecContext* FVideoCodecContext = nullptr;
  AVCodecContext* FAudioCodecContext = nullptr;
  const AVCodec* FVideoCodec = nullptr;
  const AVCodec* FAudioCodec = nullptr;
  AVFrame* FFrame = nullptr;
  AVFrame* FFrameBGRA = nullptr;
  SwsContext* FSwsContext = nullptr;
  // What the scaler was built for: width, height, pixel format, full range.
  std::array<int32_t, 4> FSwsInput{};
  std::unique_ptr<TAVPicture> FPicture;
  std::unique_ptr<TZNXBitmap> img;
  int32_t InVideoWidth = 0;
  int32_t InVideoHeight = 0;
  int32_t ScaledVideoWidth = 0;
  int32_t ScaledVideoHeight = 0;

  int32_t InAudioSampleFormat = -1;
  int32_t InAudioSampleRate = 0;
  int32_t InAudioChannels = 0;
  int32_t FAudioConvertedFormat = 0;
  int32_t InAudioChannelsConverted = 0;
  TZNBitsPerSample InAudioBitsPerSample = znbps16;
  SwrContext* FSwrContext = nullptr;
  std::vector<uint8_t> FConvertBuffer;
  bool FDecodeWithSound = false;
  bool FVideoIsJpeg = false;
  // The current picture was decoded into img by the JPEG decoder; FDirectPts is its time stamp.
  bool FDirectPicture = false;
  int64_t FDirectPts = 0;
  // A JPEG of another size than the output, before it is scaled into img.
  std::unique_ptr<TZNXBitmap> FJpegAside;
  bool FNeedConversion = false;

  int32_t FrameDropCount = 0;
  TZNXVideoTimerInfo FVideoTimer;
  TZNXAudioTimerInfo FAudioTimer;
  std::atomic<int32_t> FAudioCorrection{0};  // ms the sound playback lags the wall clock

  TZNFFmpegBitmapQueueThread* FBitmapQueueThread = nullptr;
  vcl::TEvent FBitmapQueueEndEvent{true, false};

  // ---- Encoding state (one output) ----
  friend struct TZNXEncodeOutput;
  std::unique_ptr<TZNXEncodeOutput, TZNXEncodeOutputDeleter> FEncode;
};

// ---- Sound links ------------------------------------------------------------------------------
// Binds an engine about to play to a camera sound: the engine's stream choice becomes the sound's
// (copied now), and its sound, abort and play-position events call the sound.
class IZNCamSound;
void BindCamSoundFFmpegObject(TZNXFFMPEG& Engine, IZNCamSound& Sound);
// Start and end of the engine's sound links, run when the library loads and unloads: the factory
// of sound-only encoders that the audio player records through.
void ZNUFFMPEGObjectSoundInitialization();
void ZNUFFMPEGObjectSoundFinalization();
