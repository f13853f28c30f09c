#pragma once
// The recorder component: records the video of one media source and the sound of one media source
// into one output (a file name or a network URL) through an encoder thread and its FFmpeg engine.
//
// It registers as a recorder with its sources, which hand it every frame (RecorderGetImage) and
// sound block (RecorderGetAudio) on their own threads. Setting Active starts a recording: a start
// that cannot record (no FFmpeg, a frame rate outside 1..1000, an encoder or output that cannot be
// opened) leaves Active False and no file; the engine's error goes to OnError. Most settings stop
// an active recording when they change (Active reads False after). A restart (a new frame size
// with VideoAutoSize, a new sound format, a new source) opens the same output again from its
// start: what was recorded before is overwritten.
//
// Frames: a frame whose even-rounded size is the recording size is recorded as it is (its odd
// column or row dropped); with VideoAutoSize another size restarts the recording at that size
// (the frame itself is not recorded); otherwise it is scaled into the recording size.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUMediaSource.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/ThreadSafety.h"

class TZNCamRecorder;
class TZNFFMpegEncode;

// The counts handed to the video encoder at each start; a negative count keeps the encoder's own.
class TZNVideoEncodingParameters : public vcl::TPersistent {
 public:
  explicit TZNVideoEncodingParameters(TZNCamRecorder* Owner) : FOwner(Owner) {}
  // From another TZNVideoEncodingParameters: the three counts; otherwise the framework's rule.
  void Assign(vcl::TPersistent* Source) override;
  // The recorder that holds it.
  vcl::TPersistent* GetOwner() const override;

  int32_t GetReferenceFrameCount() const { return FReferenceFrameCount; }
  void SetReferenceFrameCount(int32_t Value) { FReferenceFrameCount = Value; }
  int32_t GetMaxBFrameCount() const { return FMaxBFrameCount; }
  void SetMaxBFrameCount(int32_t Value) { FMaxBFrameCount = Value; }
  int32_t GetGroupOfPicturesSize() const { return FGroupOfPicturesSize; }
  void SetGroupOfPicturesSize(int32_t Value) { FGroupOfPicturesSize = Value; }

 private:
  TZNCamRecorder* FOwner;  // not owned
  int32_t FReferenceFrameCount = -1;
  int32_t FMaxBFrameCount = -1;
  int32_t FGroupOfPicturesSize = 12;
};

class TZNCamRecorder : public vcl::TComponent, public IZNCamRecorder {
 public:
  explicit TZNCamRecorder(vcl::TComponent* AOwner);
  ~TZNCamRecorder() override;

  // Source entry points (any thread).
  void RecorderGetImage(vcl::TObject* Sender, TZNXBitmap* Bitmap, const vcl::TGUID& GUID, uint16_t Index) override;
  void RecorderGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t ADataSize, const vcl::TGUID& AGUID,
                        uint16_t AAudioIndex, int64_t AStartTime, uint32_t ADuration, int32_t ASamplesPerSec,
                        TZNBitsPerSample ABitsPerSample, int32_t AChannels) override;

  // An encoder thread exists, has its engine, and the output opened.
  bool IsRecording();
  // Stop and start again (when Active).
  void Reset();
  void StopRecord();
  // The restart: the same output is opened again from its start.
  void UpdateEncode();

  bool GetActive() const { return FActive; }
  void SetActive(bool Value);
  bool GetPaused();
  // Raises EZNMediaError "Cannot pause: recording is not started" for True without a recording.
  void SetPaused(bool Value);

  bool GetUseVideo() const { return FUseVideo; }
  void SetUseVideo(bool Value) { FUseVideo = Value; }
  bool GetUseAudio() const { return FUseAudio; }
  void SetUseAudio(bool Value) { FUseAudio = Value; }
  TZNMediaSource* GetVideoSource() const { return FVideoSource; }
  void SetVideoSource(TZNMediaSource* Value);
  TZNMediaSource* GetAudioSource() const { return FAudioSource; }
  void SetAudioSource(TZNMediaSource* Value);

  // The settings below stop an active recording when they change.
  const std::string& GetOutputFileName() const { return FOutputFileName; }
  void SetOutputFileName(const std::string& Value) { SetStopping(FOutputFileName, Value); }
  TZNVideoCodec GetVideoCodec() const { return FVideoCodec; }
  void SetVideoCodec(TZNVideoCodec Value) { SetStopping(FVideoCodec, Value); }
  const std::string& GetVideoCodecName() const { return FVideoCodecName; }
  void SetVideoCodecName(const std::string& Value) { SetStopping(FVideoCodecName, Value); }
  int32_t GetVideoBitrate() const { return FVideoBitrate; }
  void SetVideoBitrate(int32_t Value) { SetStopping(FVideoBitrate, Value); }
  // Rounded down to even; not above 0 gives 0.
  int32_t GetVideoWidth() const { return FVideoWidth; }
  void SetVideoWidth(int32_t Value) { SetStopping(FVideoWidth, EvenRound(Value)); }
  int32_t GetVideoHeight() const { return FVideoHeight; }
  void SetVideoHeight(int32_t Value) { SetStopping(FVideoHeight, EvenRound(Value)); }
  int32_t GetVideoFramePerSec() const { return FVideoFramePerSec; }
  void SetVideoFramePerSec(int32_t Value) { SetStopping(FVideoFramePerSec, Value); }
  bool GetVideoAutoSize() const { return FVideoAutoSize; }
  void SetVideoAutoSize(bool Value) { SetStopping(FVideoAutoSize, Value); }
  TZNAudioCodec GetAudioCodec() const { return FAudioCodec; }
  void SetAudioCodec(TZNAudioCodec Value) { SetStopping(FAudioCodec, Value); }
  const std::string& GetAudioCodecName() const { return FAudioCodecName; }
  void SetAudioCodecName(const std::string& Value) { SetStopping(FAudioCodecName, Value); }
  TZNSampleFormat GetAudioSampleFormat() const { return FAudioSampleFormat; }
  void SetAudioSampleFormat(TZNSampleFormat Value) { SetStopping(FAudioSampleFormat, Value); }
  int32_t GetAudioBitrate() const { return FAudioBitrate; }
  void SetAudioBitrate(int32_t Value) { SetStopping(FAudioBitrate, Value); }
  int32_t GetAudioSampleRate() const { return FAudioSampleRate; }
  void SetAudioSampleRate(int32_t Value) { SetStopping(FAudioSampleRate, Value); }
  int32_t GetAudioChannels() const { return FAudioChannels; }
  void SetAudioChannels(int32_t Value) { SetStopping(FAudioChannels, Value); }

  // Filters: an empty GUID text takes every source; the index must match.
  std::string SourceVideoGUID;
  uint16_t SourceVideoIndex = 0;
  std::string SourceAudioGUID;
  uint16_t SourceAudioIndex = 0;

  TZNVideoEncodingParameters* GetVideoEncodingParameters() { return &FVideoEncodingParameters; }
  void SetVideoEncodingParameters(TZNVideoEncodingParameters* Value) { FVideoEncodingParameters.Assign(Value); }

  // The format of the sound that arrives (follows the blocks; kept over restarts).
  int32_t GetInAudioSampleFormat() const { return InAudioSampleFormat; }
  int32_t GetInAudioSampleRate() const { return InAudioSampleRate; }
  int32_t GetInAudioChannels() const { return InAudioChannels; }

  // The encoder thread of the recording (nil when none); for inspection under no lock.
  TZNFFMpegEncode* GetEncoder() const { return Encode.get(); }

  // Once per start, on the source's thread.
  vcl::TNotifyEvent OnFirstFrame;
  // The work frame of the recording size before it is recorded, on the source's thread.
  TZNImageEvent OnGetImage;
  // The engine's errors (Sender: the encoder thread), on whichever thread they happen.
  TZNCamErrorEvent OnError;

  // The even rounding of frame sizes: 721 gives 720, 1 and -3 give 0.
  static int32_t EvenRound(int32_t Value);

 protected:
  void Loaded() override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  template <class T>
  void SetStopping(T& Field, const T& Value) {
    if (Field == Value) return;
    Field = Value;
    if (!IsDesigningOrLoading() && FActive) SetActive(false);
  }
  bool IsDesigning() const;
  bool IsDesigningOrLoading() const;
  void InitMedia() ZN_REQUIRES(FEncodeCriticalSection);
  void RunMedia() ZN_REQUIRES(FEncodeCriticalSection);
  void DeinitMedia();
  void DoFirstFrame();
  void SetSource(TZNMediaSource*& Field, TZNMediaSource* Value);

  TZNCriticalSection FEncodeCriticalSection;  // re-entrant; guards Encode and ResizeImg
  std::unique_ptr<TZNFFMpegEncode> Encode;
  std::unique_ptr<TZNXBitmap> ResizeImg;
  bool FIsFirstFrameReceived = false;
  TZNVideoEncodingParameters FVideoEncodingParameters{this};
  std::string FOutputFileName, FAudioCodecName, FVideoCodecName;
  std::atomic<bool> FActive{false};  // written on the main thread and by restarts on sources' threads
  TZNMediaSource* FVideoSource = nullptr;  // not owned
  TZNMediaSource* FAudioSource = nullptr;  // not owned
  TZNVideoCodec FVideoCodec = znvcDefault;
  int32_t FVideoBitrate = 800000, FVideoWidth = 720, FVideoHeight = 576, FVideoFramePerSec = 25;
  bool FVideoAutoSize = true;
  TZNAudioCodec FAudioCodec = znacDefault;
  TZNSampleFormat FAudioSampleFormat = znsfFloat;
  int32_t FAudioBitrate = 64000, FAudioSampleRate = 44100, FAudioChannels = 1;
  bool FUseVideo = true, FUseAudio = true;
  int32_t InAudioSampleFormat = 1;  // 16-bit signed
  int32_t InAudioSampleRate = 44100;
  int32_t InAudioChannels = 1;
};
