#pragma once
// The microphone's behaviour, apart from the capture device: its settings, the WAV-file source,
// the processing of every block (noise reduction by the built-in spectral gate or RNNoise,
// silence suppression, the level, pitch and gain) and the hand-off to a data thread, which fans
// each block out to OnGetAudio, the senders, the recorders and the audio output.
//
// Threads. Setters run on the main thread. Blocks of the capture device are processed on the
// device's thread, those of a WAV file on the main thread (a timer of the main loop); both hand
// them to the data thread, which delivers them. The settings a block reads are atomics. Each
// block keeps its own format on the way to the data thread: blocks queued under different
// formats (around a restart) are never delivered as one.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "devices/ZNUAudioSourceEx.h"
#include "devices/ZNURNNoise.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"

// The RNNoise denoisers of a microphone: one state per channel while in use (use-counted), and
// the float frames they work on.
struct TZNRNNoiseData {
  int32_t UseCount = 0;
  std::vector<PDenoiseState> States;
  std::vector<float> BufferIn;
  std::vector<float> BufferOut;
};

class TCustomZNMicrophone : public TZNAudioSourceWithOutput {
 public:
  // Inactive, 8000 Hz, 8 bits, mono, 1000 ms blocks; the data thread is created suspended.
  explicit TCustomZNMicrophone(vcl::TComponent* AOwner);
  // Deactivates, then stops and frees the data thread and the timer.
  ~TCustomZNMicrophone() override;
  // Shuts down before any destructor runs, so no block is delivered through a half-destroyed
  // microphone.
  void BeforeDestruction() override;

  // Opens the capture device or the WAV file (Active reads True only when that succeeded), or
  // stops and closes it. While loading or when unchanged only the flag is stored.
  void SetActive(bool Value) override;

  // The capture device: opened by InitMicrophone (base: none, False), closed by DeinitMicrophone.
  virtual bool InitMicrophone();
  virtual void DeinitMicrophone();
  virtual int32_t GetAudioInputDeviceIndex();
  // Limited to −1 … count − 1 (−1 is the system's default device); restarts when changed.
  virtual void SetAudioInputDeviceIndex(int32_t Value);
  virtual int32_t GetAudioInputDeviceCount();
  virtual std::string GetAudioInputDeviceList(int32_t Index);

  // Deactivates and activates again when active.
  void Reset();

  // Settings that restart an active microphone when they change.
  TZNSoundSourceType GetSourceType() const { return FSourceType.load(); }
  void SetSourceType(TZNSoundSourceType Value);
  TZNSamplesPerSec GetSamplesPerSec() const { return FSamplesPerSec.load(); }
  void SetSamplesPerSec(TZNSamplesPerSec Value);
  TZNBitsPerSample GetBitsPerSample() const { return FBitsPerSample.load(); }
  void SetBitsPerSample(TZNBitsPerSample Value);
  int32_t GetChannels() const { return FChannels.load(); }
  // 1 or 2 channels.
  void SetChannels(int32_t Value);
  uint16_t GetBufferDuration() const { return FBufferDuration.load(); }
  // Milliseconds of sound per block; 0 is stored as 1.
  void SetBufferDuration(uint16_t Value);
  uint32_t GetAudioBufferSize() const { return FAudioBufferSize; }
  // Read-ahead bytes of a WAV file (0: the whole file); restarts a playing file when changed.
  void SetAudioBufferSize(uint32_t Value);

  // Settings that take effect with the next block.
  bool GetMute() const { return FMute.load(); }
  void SetMute(bool Value) { FMute.store(Value); }
  double GetVolumeMultiplier() const { return FVolumeMultiplier.load(); }
  // Limited to 0.001 … 9999.0.
  void SetVolumeMultiplier(double Value);
  uint8_t GetSoundMinLevel() const { return FSoundMinLevel.load(); }
  void SetSoundMinLevel(uint8_t Value) { FSoundMinLevel.store(Value); }
  uint8_t GetSoundIgnoreInterval() const { return FSoundIgnoreInterval.load(); }
  void SetSoundIgnoreInterval(uint8_t Value) { FSoundIgnoreInterval.store(Value); }
  bool GetNoiseReduction() const { return FNoiseReduction.load(); }
  void SetNoiseReduction(bool Value) { FNoiseReduction.store(Value); }
  int32_t GetNoiseReductionLevel() const { return FNoiseReductionLevel.load(); }
  void SetNoiseReductionLevel(int32_t Value) { FNoiseReductionLevel.store(Value); }
  int8_t GetPitch() const { return FPitch.load(); }
  void SetPitch(int8_t Value) { FPitch.store(Value); }
  bool GetUseRNNoise() const { return FUseRNNoise.load(); }
  void SetUseRNNoise(bool Value) { FUseRNNoise.store(Value); }

  // The WAV source (read when a file opens).
  const std::string& GetWavFileName() const { return FWavFileName; }
  void SetWavFileName(const std::string& Value) { FWavFileName = Value; }
  bool GetWavUseOptions() const { return FWavUseOptions; }
  void SetWavUseOptions(bool Value) { FWavUseOptions = Value; }
  bool GetWavUseMonoChannels() const { return FWavUseMonoChannels; }
  void SetWavUseMonoChannels(bool Value) { FWavUseMonoChannels = Value; }
  bool GetWavRepeat() const { return FWavRepeat; }
  void SetWavRepeat(bool Value) { FWavRepeat = Value; }

  // The frame count of a block: with RNNoise in use the smallest multiple of its frame size not
  // below Count, otherwise the smallest power of two not below Count (with RoundDown the largest
  // not above it).
  int32_t GetSampleCountForNoiseReduction(int32_t Count, bool RoundDown);
  // 48 000 while RNNoise is in use, else 0.
  int32_t GetSampleRateForNoiseReduction();
  // Bytes of one device buffer: BufferDuration of frames at the rate, made a block frame count.
  int32_t CalculateBufSize(int32_t SamplesPerSec, int32_t BytesPerFrame);
  // Noise reduction of Size bytes of the block in place; the bytes processed.
  int32_t DoNoiseReduction(vcl::TMemoryStream& Stream, TZNBitsPerSample Bits, int32_t Channels,
                           int32_t SamplesPerSec, int32_t Size);
  // Creates the denoisers when noise reduction with RNNoise is on and the library is there (loads
  // it when Load); use-counted.
  void InitRNNoise(bool Load, int32_t Channels);
  void DoneRNNoise();
  bool RNNoiseInUse() const { return FNoiseData.UseCount > 0 && !FNoiseData.States.empty(); }

  // Hands a processed block to the data thread with its format.
  void GetAudio(vcl::TMemoryStream& Stream, const vcl::TGUID& GUID, int32_t SamplesPerSec,
                TZNBitsPerSample Bits, int32_t Channels, int32_t Size);

  // The WAV source's state, for its events and for inspection.
  int32_t GetWavSampleCount() const { return WavSampleCount; }
  int32_t GetCurSample() const { return CurSample; }
  int32_t GetWavOutputChannels() const;

  TZNOpenWavFileEvent OnOpenWavFile;
  TZNReadWavFileEvent OnReadWavFile;
  TZNCloseWavFileEvent OnCloseWavFile;

 protected:
  void Loaded() override;
  void DoSetActive(bool Value);
  // Deactivates, closes a WAV file and stops and frees the data thread; nothing is delivered
  // afterwards. The most derived destructor calls it first.
  void Shutdown();

  // The processing shared by the device and the WAV source after the block's level is known:
  // the silence rule, then pitch, gain (when Gain holds) and the hand-off. True when delivered.
  bool ProcessBlock(vcl::TMemoryStream& Block, int32_t Rate, TZNBitsPerSample Bits, int32_t Channels,
                    int32_t Size, bool GainAboveOneOnly);
  // The silence rule alone: whether the block is delivered.
  bool PassSilence(vcl::TMemoryStream& Block, TZNBitsPerSample Bits, int32_t Channels, int32_t Size);

  // The WAV source.
  bool OpenWavFile();
  void ReadWavFile();
  void ReadWavSamples(int32_t Count);
  void CloseWavFile();
  void StartWavTimer(uint32_t Interval);
  void StopWavTimer();
  void DoOnWavTimer(vcl::TObject* Sender);

  std::atomic<int32_t> FAudioInputDeviceIndex{-1};
  std::atomic<TZNSamplesPerSec> FSamplesPerSec{znsps8000};
  std::atomic<TZNBitsPerSample> FBitsPerSample{znbps8};
  std::atomic<int32_t> FChannels{1};
  std::atomic<uint16_t> FBufferDuration{1000};
  // Silent blocks in a row (the block path's own counter).
  std::atomic<int32_t> SilenceCount{0};
  TZNRNNoiseData FNoiseData;  // changed on the main thread while no block is processed

 private:
  void DoGetData(vcl::TObject* Sender, vcl::TMemoryStream* Stream, int32_t Size);

  // Settings.
  std::atomic<bool> FUseRNNoise{true};
  uint32_t FAudioBufferSize = 81920;
  bool FWavUseMonoChannels = false;
  bool FWavUseOptions = false;
  std::string FWavFileName;
  bool FWavRepeat = false;
  std::atomic<TZNSoundSourceType> FSourceType{znsstMicrophone};
  std::atomic<double> FVolumeMultiplier{1.0};
  std::atomic<uint8_t> FSoundMinLevel{10};
  std::atomic<uint8_t> FSoundIgnoreInterval{5};
  std::atomic<bool> FNoiseReduction{true};
  std::atomic<int32_t> FNoiseReductionLevel{20};
  std::atomic<int8_t> FPitch{0};
  std::atomic<bool> FMute{false};

  // The WAV source (main thread).
  std::unique_ptr<vcl::TTimer> FWavTimer;
  int32_t WavSampleCount = 0;
  int32_t WavSamplesPerSec = 0;
  int32_t CurSample = 0;
  int16_t WavBitsPerSample = 16;
  int16_t WavChannels = 1;
  std::unique_ptr<vcl::TStream> WavFileStream;
  int64_t WavDataStart = 0;  // file offset of the first sample
  std::vector<uint8_t> WavData;
  int32_t WavSampleSize = 0;
  int32_t WavBufferSize = 0;
  int32_t WavAccessSampleCount = 0;
  int32_t WavBufferSample = 0;
  int32_t WavReadSample = 0;
  // Pace: frames handed on since the file opened, and the clock's tick at the open.
  int64_t WavFramesSent = 0;
  uint64_t WavStartTick = 0;
  vcl::TMemoryStream WavBlock;

  // The hand-off: the data thread and the format of each block queued to it, in order.
  struct TSegment {
    vcl::TGUID GUID;
    int32_t SamplesPerSec;
    TZNBitsPerSample Bits;
    int32_t Channels;
    int32_t Size;
  };
  std::unique_ptr<TZNDataThread> DataThread;
  bool FDataThreadRunning = false;
  std::mutex FSegmentLock;  // guards FSegments; held across the append to the data thread
  std::deque<TSegment> FSegments;
  vcl::TMemoryStream FDeliverBlock;  // the data thread's
};
