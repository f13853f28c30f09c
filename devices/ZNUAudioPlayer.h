#pragma once
// The audio player: the sound output that audio sources and receivers are pointed at. Every block
// pushed into it is cleaned up in place (noise reduction, pitch, gain), optionally recorded into a
// file or network output through the FFmpeg engine's sound encoder, and played on a wave-output
// device through the playback engine (TZNPlaySound), each source as a stream of its own.
//
// TCustomZNAudioPlayer holds what does not depend on the device: the settings, activation, the
// device index. TZNAudioPlayer plays and records.
//
// Threads. PlayAudio runs on the producers' threads, several at once; the settings it reads are
// atomics, the playback facade is shared with the producers that use it (a facade taken away while
// a block is queued into it goes when that block is done), and the recording is serialised by its
// own lock. Activation, the device, the recording and every other setter are for the main thread.
// Recording does not depend on Active: blocks pushed into an inactive player are still processed
// and recorded.
//
// Without the engine (FFmpeg missing, or UseFFMpeg off) nothing is recorded: Recording falls back
// to False at once and no file is made.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUSoundLink.h"
#include "core/ZNUType.h"
#include "devices/ZNUAudioOutput.h"
#include "devices/ZNUSound.h"
#include "devices/ZNUWinAudioDevice.h"
#include "platform/vcl/Strings.h"
#include "platform/vcl/SyncObjs.h"

class TCustomZNAudioPlayer : public TCustomZNAudioOutput {
 public:
  explicit TCustomZNAudioPlayer(vcl::TComponent* AOwner);
  ~TCustomZNAudioPlayer() override;

  // When not loading and Value differs: the device is opened (InitDevice) or closed
  // (DeinitDevice); then the flag is stored.
  void SetActive(bool Value) override;
  // When active: deactivated and activated again.
  void Reset();

  // The device's id for AudioOutputDeviceIndex; always True.
  bool GetAudioDeviceId(int32_t& Id) override;

  virtual int32_t GetAudioOutputDeviceIndex();
  // Limited to −1 (the default device) … count − 1; then Reset.
  virtual void SetAudioOutputDeviceIndex(int32_t Value);
  // Base: 0 and "".
  virtual int32_t GetAudioOutputDeviceCount();
  virtual std::string GetAudioOutputDeviceList(int32_t Index);

  uint16_t GetBufferDuration() const { return FBufferDuration.load(); }
  // Milliseconds per device buffer; when it changes it is stored (0 as 1) and the player reset.
  void SetBufferDuration(uint16_t Value);
  double GetVolumeMultiplier() const { return FVolumeMultiplier.load(); }
  // Gain applied to every block when above 1.0; limited to 0.001 … 9999.0.
  void SetVolumeMultiplier(double Value);
  bool GetNoiseReduction() const { return FNoiseReduction.load(); }
  void SetNoiseReduction(bool Value) { FNoiseReduction.store(Value); }
  int32_t GetNoiseReductionLevel() const { return FNoiseReductionLevel.load(); }
  void SetNoiseReductionLevel(int32_t Value) { FNoiseReductionLevel.store(Value); }
  int8_t GetPitch() const { return FPitch.load(); }
  void SetPitch(int8_t Value) { FPitch.store(Value); }
  // While set, blocks still reach OnGetAudio but are neither processed, recorded nor played.
  bool GetMute() const { return FMute.load(); }
  void SetMute(bool Value) { FMute.store(Value); }

  // Every registered audio viewer that is not full screen gets Level (the library never calls it).
  void SetLevel(int32_t Level);

 protected:
  void Loaded() override;
  void DoSetActive(bool Value);
  // Base: nothing.
  virtual void InitDevice();
  virtual void DeinitDevice();
  virtual int32_t DoGetAudioDeviceId(int32_t Index) = 0;

  std::atomic<int32_t> FAudioOutputDeviceIndex{-1};

 private:
  std::atomic<uint16_t> FBufferDuration{1000};
  std::atomic<double> FVolumeMultiplier{1.0};
  std::atomic<bool> FNoiseReduction{false};
  std::atomic<int32_t> FNoiseReductionLevel{20};
  std::atomic<int8_t> FPitch{0};
  std::atomic<bool> FMute{false};
};

class TZNAudioPlayer : public TCustomZNAudioPlayer {
 public:
  explicit TZNAudioPlayer(vcl::TComponent* AOwner);
  // Inactive, then the recording closed.
  ~TZNAudioPlayer() override;

  // OnGetAudio; unless Mute: the block processed in place (noise reduction, pitch, gain above
  // 1.0), recorded while recording, and, while active, queued for playing with a latency of
  // 100 ms (its source's time line fixed by its first block). On the producer's thread.
  void PlayAudio(vcl::TMemoryStream* Stream, int32_t& Size, const vcl::TGUID& GUID, uint16_t AudioIndex,
                 int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                 int32_t& Channels, bool AllowUpdateTime, bool AllowDrop) override;
  // The pending bytes of the GUID's streams are dropped / its stream is freed (while active).
  void ClearBuffer(const vcl::TGUID& GUID) override;
  void DeleteGUID(const vcl::TGUID& GUID, uint16_t AudioIndex) override;
  // The volume of the output device AudioOutputDeviceIndex.
  bool SetOutputVolume(uint16_t Value) override;
  bool GetOutputVolume(uint16_t& Value) override;

  int32_t GetAudioOutputDeviceCount() override;
  std::string GetAudioOutputDeviceList(int32_t Index) override;

  // Samples played of the stream of (GUID, AudioIndex); −1 while inactive or without that stream.
  int64_t GetPosition(const vcl::TGUID& GUID, uint16_t AudioIndex);

  // ---- Recording (main thread) ----
  bool GetRecording() const { return FRecording; }
  // When it changes: stored and the output opened or closed; when it cannot be opened Recording
  // falls back to False at once (the engine reports why through OnError).
  void SetRecording(bool Value);
  // Recording is set and its output is open.
  bool IsRecording();
  // Closes the output; when recording, Recording becomes False and OnStopRecording fires.
  void Stop();
  // The sample rates the encoder of EncodeAudioCodec and EncodeSampleFormat takes (nothing
  // without the engine).
  void GetSampleRateList(vcl::TStrings* List);

  // The recording's settings: each setter stops a recording when the value changes.
  const std::string& GetOutputFileName() const { return FOutputFileName; }
  void SetOutputFileName(const std::string& Value);
  bool GetUseFFMpeg() const { return FUseFFMpeg; }
  void SetUseFFMpeg(bool Value);
  int32_t GetEncodeBitrate() const { return FEncodeBitrate; }
  void SetEncodeBitrate(int32_t Value);
  int32_t GetEncodeSampleRate() const { return FEncodeSampleRate; }
  void SetEncodeSampleRate(int32_t Value);
  int32_t GetEncodeChannels() const { return FEncodeChannels; }
  void SetEncodeChannels(int32_t Value);
  TZNAudioCodec GetEncodeAudioCodec() const { return FEncodeAudioCodec; }
  void SetEncodeAudioCodec(TZNAudioCodec Value);
  const std::string& GetEncodeAudioCodecName() const { return FEncodeAudioCodecName; }
  void SetEncodeAudioCodecName(const std::string& Value);
  TZNSampleFormat GetEncodeSampleFormat() const { return FEncodeSampleFormat; }
  void SetEncodeSampleFormat(TZNSampleFormat Value);

  // The playback facade while active (for inspection).
  std::shared_ptr<TZNPlaySound> GetPlaySound();

  vcl::TNotifyEvent OnStopRecording;
  // Errors of the recording's encoder (set it while not recording).
  TZNCamErrorEvent OnError;

 protected:
  void InitDevice() override;
  void DeinitDevice() override;
  int32_t DoGetAudioDeviceId(int32_t Index) override;

 private:
  // Closes the recording, then opens it again when Recording is set.
  void UpdateFileInfo();
  void InitAudioEncoding();
  void DeinitAudioEncoding();
  void Record(vcl::TMemoryStream* Stream, int32_t Size, int32_t SamplesPerSec, TZNBitsPerSample Bits,
              int32_t Channels);

  TZNAudioDeviceCollection FAudioDeviceCollection{0};

  // The playback facade: replaced on the main thread, used by the producers through a copy.
  vcl::TCriticalSection FPlayLock;
  std::shared_ptr<TZNPlaySound> FAudioPlayer ZN_GUARDED_BY(FPlayLock);

  // The recording's encoder: opened and closed on the main thread, written by the producers.
  vcl::TCriticalSection FRecordLock;
  std::unique_ptr<IZNAudioEncoder> FEncoder ZN_GUARDED_BY(FRecordLock);
  std::atomic<bool> FRecordingOn{false};  // Recording, as the producers read it

  // Main thread.
  bool FRecording = false;
  std::string FOutputFileName;
  std::string FEncodeAudioCodecName;
  bool FUseFFMpeg = true;
  int32_t FEncodeBitrate = 64000;
  int32_t FEncodeSampleRate = 8000;
  int32_t FEncodeChannels = 1;
  TZNAudioCodec FEncodeAudioCodec = znacWAV;
  TZNSampleFormat FEncodeSampleFormat = znsf8;
};
