/*
 * Turns captured sound or a WAV file into blocks that are delivered on a separate data thread.
 * GetAudio notes a block's format in FSegments and copies its bytes into DataThread; DoGetData, on
 * that thread, cuts the joined bytes up again by format and passes them to OutputSound. The WAV
 * source is driven by a timer, whose handler calls ReadWavFile whenever the clock says a block is
 * due. Changes to the format, the device or the buffer go through Reset, which closes and reopens
 * a running source. Opening a capture device is left to InitMicrophone, which does nothing here.
 */
#include "devices/ZNUCustomMic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ZNUFormatInfo.h"
#include "devices/ZNUAudioFuncs.h"
#include "devices/ZNUWavFile.h"
#include "platform/win/Windows.h"

namespace {

// A silent block is still delivered while fewer than this many came in a row.
constexpr int32_t kSilentBlocksPassed = 3;
// The rate RNNoise works at. While it is in use, DoNoiseReduction passes blocks of another rate
// through unchanged.
constexpr int32_t kRNNoiseRate = 48000;

}  // namespace

TCustomZNMicrophone::TCustomZNMicrophone(vcl::TComponent* AOwner) : TZNAudioSourceWithOutput(AOwner) {
  DataThread = std::make_unique<TZNDataThread>(true);
  DataThread->OnGetData = [this](vcl::TObject* Sender, vcl::TMemoryStream* Stream, int32_t Size) {
    DoGetData(Sender, Stream, Size);
  };
  // At design time there is no timer, which is why the timer methods test for null.
  if (!ComponentState().Contains(vcl::csDesigning)) {
    FWavTimer = std::make_unique<vcl::TTimer>(nullptr);
    FWavTimer->SetEnabled(false);
    FWavTimer->OnTimer = [this](vcl::TObject* Sender) { DoOnWavTimer(Sender); };
  }
}

TCustomZNMicrophone::~TCustomZNMicrophone() {
  Shutdown();
  FWavTimer.reset();
}

// Runs before the derived destructors, so DeinitMicrophone can still reach a derived class's
// version; in the base destructor that part of the object is already gone. The destructor's own
// Shutdown then finds the source already stopped.
void TCustomZNMicrophone::BeforeDestruction() {
  TZNAudioSourceWithOutput::BeforeDestruction();
  Shutdown();
}

void TCustomZNMicrophone::Shutdown() {
  SetActive(false);
  CloseWavFile();
  // The thread goes last, after the source that queues into it has been stopped.
  if (DataThread) ZNXFreeThread(DataThread);
}

// ---- Activation ----

void TCustomZNMicrophone::SetActive(bool Value) {
  SilenceCount.store(0);
  const auto& state = ComponentState();
  // While designing or loading only the flag is stored; Loaded opens the source later. An
  // unchanged value takes the same path and opens or closes nothing.
  if (state.Contains(vcl::csDesigning) || state.Contains(vcl::csLoading) || Value == GetActive()) {
    TZNAudioSourceWithOutput::SetActive(Value);
    return;
  }
  DoSetActive(Value);
}

void TCustomZNMicrophone::DoSetActive(bool Value) {
  if (ComponentState().Contains(vcl::csDesigning)) return;
  if (Value) {
    // Active is not set here: OpenWavFile sets it itself once the file is open, so a failed open
    // leaves it False.
    const bool ok = GetSourceType() == znsstWav ? OpenWavFile() : InitMicrophone();
    // The thread is started by the first successful activation and keeps running through later
    // stops and starts; the flag prevents a second Run.
    if (ok && DataThread && !FDataThreadRunning) {
      DataThread->Run();
      FDataThreadRunning = true;
    }
  } else {
    // Cleared before the close, so an OnCloseWavFile handler already sees an inactive source.
    TZNAudioSourceWithOutput::SetActive(false);
    if (GetSourceType() == znsstWav)
      CloseWavFile();
    else
      DeinitMicrophone();
  }
}

void TCustomZNMicrophone::Loaded() {
  TZNAudioSourceWithOutput::Loaded();
  if (GetActive()) {
    // The loaded flag only says what was wanted. It is taken back first, so it stays False when
    // the source cannot be opened.
    TZNAudioSourceWithOutput::SetActive(false);
    DoSetActive(true);
  }
}

void TCustomZNMicrophone::Reset() {
  // While inactive nothing is reopened; a changed setting takes effect at the next activation.
  if (!GetActive()) return;
  DoSetActive(false);
  DoSetActive(true);
}

bool TCustomZNMicrophone::InitMicrophone() { return false; }
void TCustomZNMicrophone::DeinitMicrophone() {}
int32_t TCustomZNMicrophone::GetAudioInputDeviceIndex() { return FAudioInputDeviceIndex.load(); }

void TCustomZNMicrophone::SetAudioInputDeviceIndex(int32_t Value) {
  const int32_t count = GetAudioInputDeviceCount();
  // The inner max keeps the range valid without devices: the upper bound is then −1, not below the
  // lower one. With 2 devices, 5 becomes 1.
  Value = std::clamp(Value, -1, std::max(-1, count - 1));
  if (Value == FAudioInputDeviceIndex.load()) return;
  FAudioInputDeviceIndex.store(Value);
  Reset();
}

int32_t TCustomZNMicrophone::GetAudioInputDeviceCount() { return 0; }
std::string TCustomZNMicrophone::GetAudioInputDeviceList(int32_t) { return ""; }

// ---- Settings ----

void TCustomZNMicrophone::SetSourceType(TZNSoundSourceType Value) {
  if (Value == FSourceType.load()) return;
  // The running source is stopped under its own type, the new one started.
  const bool active = GetActive();
  if (active) DoSetActive(false);
  FSourceType.store(Value);
  if (active) DoSetActive(true);
}

void TCustomZNMicrophone::SetSamplesPerSec(TZNSamplesPerSec Value) {
  if (Value == FSamplesPerSec.load()) return;
  FSamplesPerSec.store(Value);
  Reset();
}

void TCustomZNMicrophone::SetBitsPerSample(TZNBitsPerSample Value) {
  if (Value == FBitsPerSample.load()) return;
  FBitsPerSample.store(Value);
  Reset();
}

void TCustomZNMicrophone::SetChannels(int32_t Value) {
  Value = std::clamp(Value, 1, 2);
  if (Value == FChannels.load()) return;
  FChannels.store(Value);
  Reset();
}

void TCustomZNMicrophone::SetBufferDuration(uint16_t Value) {
  if (Value == 0) Value = 1;
  if (Value == FBufferDuration.load()) return;
  FBufferDuration.store(Value);
  Reset();
}

void TCustomZNMicrophone::SetAudioBufferSize(uint32_t Value) {
  if (Value == FAudioBufferSize) return;
  FAudioBufferSize = Value;
  // Only OpenWavFile uses this size, so only an open WAV source is reopened. It then starts again
  // from its first frame.
  if (GetSourceType() == znsstWav && !WavData.empty()) Reset();
}

void TCustomZNMicrophone::SetVolumeMultiplier(double Value) {
  if (!(Value >= 0.001)) Value = 0.001;  // also a value that is not a number
  if (Value > 9999.0) Value = 9999.0;
  FVolumeMultiplier.store(Value);
}

// ---- Noise reduction ----

int32_t TCustomZNMicrophone::GetSampleCountForNoiseReduction(int32_t Count, bool RoundDown) {
  // With RNNoise the count becomes a multiple of its frame size. With frames of 480, 1000 samples
  // become 1440 rounded up or 960 rounded down. Rounding up gives at least one frame, even for 0;
  // rounding down can give 0. Without RNNoise the result comes from GetMaxPower2.
  if (GetSampleRateForNoiseReduction() != 0 && rnnoise_get_frame_size) {
    const int32_t f = rnnoise_get_frame_size();
    if (f > 0) {
      const int32_t k = RoundDown ? Count / f : (Count + f - 1) / f;
      return std::max(RoundDown ? 0 : 1, k) * f;
    }
  }
  return GetMaxPower2(Count, RoundDown);
}

int32_t TCustomZNMicrophone::GetSampleRateForNoiseReduction() {
  // 0 means RNNoise is not at work; GetSampleCountForNoiseReduction uses that as its test.
  return GetNoiseReduction() && GetUseRNNoise() && RNNoiseInUse() ? kRNNoiseRate : 0;
}

int32_t TCustomZNMicrophone::CalculateBufSize(int32_t SamplesPerSec, int32_t BytesPerFrame) {
  // At 48000 samples per second and 100 ms this is 4800, already ten RNNoise frames of 480; in
  // 16-bit mono the buffer is then 9600 bytes.
  const int32_t n = int32_t(std::nearbyint(double(SamplesPerSec) * GetBufferDuration() / 1000.0));
  return GetSampleCountForNoiseReduction(n, false) * BytesPerFrame;
}

int32_t TCustomZNMicrophone::DoNoiseReduction(vcl::TMemoryStream& Stream, TZNBitsPerSample Bits,
                                              int32_t Channels, int32_t SamplesPerSec, int32_t Size) {
  if (!GetNoiseReduction()) return Size;
  // The RNNoise functions are pointers that stay null until the library is loaded; without them
  // the other noise reduction does the work.
  if (!RNNoiseInUse() || !rnnoise_get_frame_size || !rnnoise_process_frame) {
    NoiseReduction(Stream, Bits, Channels, SamplesPerSec, GetNoiseReductionLevel(), Size);
    return Size;
  }
  if (SamplesPerSec != kRNNoiseRate || Channels < 1) return Size;
  Size = int32_t(std::min<int64_t>(Size, Stream.GetSize()));
  const int32_t f = rnnoise_get_frame_size();
  const int32_t bytes = Bits == znbps8 ? 1 : 2;
  const int32_t framesPerChannel = Size / (bytes * Channels);
  const int32_t k = f > 0 ? framesPerChannel / f : 0;
  FNoiseData.BufferIn.resize(size_t(std::max(f, 0)));
  FNoiseData.BufferOut.resize(size_t(std::max(f, 0)));
  // RNNoise carries history from frame to frame, so each channel needs a state of its own.
  // Channels beyond the states that could be created stay unfiltered.
  const int32_t c = std::min<int32_t>(int32_t(FNoiseData.States.size()), Channels);
  uint8_t* mem = Stream.Memory();
  for (int32_t ch = 0; ch < c; ++ch)
    for (int32_t j = 0; j < k; ++j) {
      // Index of this channel's first sample in the interleaved block. For frame 1 of the second
      // stereo channel, with frames of 480, it is 1 * 480 * 2 + 1 = 961; the converters get
      // Channels as their step.
      const int32_t offset = j * f * Channels + ch;
      // RNNoise takes floats scaled like 16-bit samples, not −1 … 1, so both widths are converted
      // to that range and back.
      if (Bits == znbps8)
        ConvertU8ToFloat_S16Range(mem, FNoiseData.BufferIn.data(), offset, f, Channels);
      else
        ConvertS16ToFloat_S16Range(reinterpret_cast<const int16_t*>(mem), FNoiseData.BufferIn.data(), offset, f,
                                   Channels);
      rnnoise_process_frame(FNoiseData.States[size_t(ch)], FNoiseData.BufferOut.data(), FNoiseData.BufferIn.data());
      if (Bits == znbps8)
        ConvertFloatToU8_S16Range(FNoiseData.BufferOut.data(), mem, offset, f, Channels);
      else
        ConvertFloatToS16_S16Range(FNoiseData.BufferOut.data(), reinterpret_cast<int16_t*>(mem), offset, f,
                                   Channels);
    }
  // Only whole frames count as processed. Of 2000 bytes in 16-bit mono, 1000 samples, two frames
  // of 480 are filtered and 1920 is returned; the last 80 bytes are left as they were.
  return f * bytes * Channels * k;
}

void TCustomZNMicrophone::InitRNNoise(bool Load, int32_t Channels) {
  // Later users share the existing states, whatever channel count they ask for, and each needs its
  // own DoneRNNoise. A failed first call leaves the count at 0, and DoneRNNoise then does nothing.
  if (FNoiseData.UseCount > 0) {
    ++FNoiseData.UseCount;
    return;
  }
  if (!GetNoiseReduction() || !GetUseRNNoise()) return;
  if (!(Load ? LoadRNNoise("", "") : IsRNNoiseLoaded())) return;
  for (int32_t i = 0; i < std::max(Channels, 1); ++i) {
    PDenoiseState st = RnnoiseCreate();
    if (!st) break;
    FNoiseData.States.push_back(st);
  }
  if (FNoiseData.States.empty()) return;
  FNoiseData.UseCount = 1;
}

void TCustomZNMicrophone::DoneRNNoise() {
  if (FNoiseData.UseCount <= 0) return;
  if (--FNoiseData.UseCount > 0) return;
  for (PDenoiseState st : FNoiseData.States)
    if (st && rnnoise_destroy) rnnoise_destroy(st);
  FNoiseData.States.clear();
  FNoiseData.BufferIn.clear();
  FNoiseData.BufferOut.clear();
}

// ---- Block processing ----

bool TCustomZNMicrophone::PassSilence(vcl::TMemoryStream& Block, TZNBitsPerSample Bits, int32_t Channels,
                                      int32_t Size) {
  const uint8_t minLevel = GetSoundMinLevel(), delta = GetSoundIgnoreInterval();
  // With both thresholds at 0 the check is off and every block counts as sound.
  const bool sound = (minLevel == 0 && delta == 0) || !Silence(Block, minLevel, delta, Bits, Channels, Size);
  if (sound) {
    SilenceCount.store(0);
    return true;
  }
  const int32_t count = SilenceCount.load();
  if (count < kSilentBlocksPassed) SilenceCount.store(count + 1);  // stays at the limit
  // The block itself is counted: the first silent one gives 1 < 3 and the second 2 < 3, so both
  // pass. The third gives 3 < 3 and is held back, like those after it, until sound resets the
  // count.
  return count + 1 < kSilentBlocksPassed;
}

bool TCustomZNMicrophone::ProcessBlock(vcl::TMemoryStream& Block, int32_t Rate, TZNBitsPerSample Bits,
                                       int32_t Channels, int32_t Size, bool GainAboveOneOnly) {
  const int8_t pitch = GetPitch();
  if (pitch != 0) VoiceChange(Block, pitch, Bits, Channels, Size);
  const double gain = GetVolumeMultiplier();
  // With GainAboveOneOnly a gain of 0.5 leaves the block as it is; without it, the gain is
  // applied.
  if (GainAboveOneOnly ? gain > 1.0 : gain != 1.0) MulAmplitude(Block, gain, Bits, Channels, Size);
  GetAudio(Block, vcl::TGUID{}, Rate, Bits, Channels, Size);
  return true;
}

void TCustomZNMicrophone::GetAudio(vcl::TMemoryStream& Stream, const vcl::TGUID& GUID, int32_t SamplesPerSec,
                                   TZNBitsPerSample Bits, int32_t Channels, int32_t Size) {
  Size = int32_t(std::min<int64_t>(Size, Stream.GetSize()));
  if (Size <= 0 || !DataThread) return;
  // One lock covers the format entry and the bytes, so both queues keep the same order when
  // several threads deliver. Otherwise a block could go out under another block's format.
  std::lock_guard<std::mutex> g(FSegmentLock);
  // Checked before the entry is added, so no segment is left without its bytes.
  if (DataThread->Terminated()) return;
  FSegments.push_back({GUID, SamplesPerSec, Bits, Channels, Size});
  Stream.SetPosition(0);
  DataThread->CopyFrom(&Stream, Size);
}

void TCustomZNMicrophone::DoGetData(vcl::TObject*, vcl::TMemoryStream* Stream, int32_t Size) {
  // The batch holds whole blocks in the order they were queued: each goes out with its own
  // format, consecutive blocks of one format together.
  int64_t at = 0;
  while (at < Size) {
    TSegment seg{};
    int64_t length = 0;
    {
      // Held only while segments are taken, not during OutputSound, so a slow handler does not
      // hold up GetAudio.
      std::lock_guard<std::mutex> g(FSegmentLock);
      if (FSegments.empty()) break;
      seg = FSegments.front();
      FSegments.pop_front();
      length = seg.Size;
      // Blocks queued after this batch was taken already have entries here; stopping at Size
      // leaves them for the next batch.
      while (!FSegments.empty() && at + length < Size) {
        const TSegment& next = FSegments.front();
        if (next.SamplesPerSec != seg.SamplesPerSec || next.Bits != seg.Bits || next.Channels != seg.Channels ||
            next.GUID != seg.GUID)
          break;
        length += next.Size;
        FSegments.pop_front();
      }
    }
    length = std::min<int64_t>(length, Size - at);
    vcl::TMemoryStream* block = Stream;
    // A batch of one format goes out in place. Otherwise each run is copied, so that its stream
    // starts with its own first byte.
    if (at != 0 || length != Size) {
      FDeliverBlock.SetSize(0);
      FDeliverBlock.WriteBuffer(Stream->Memory() + at, length);
      block = &FDeliverBlock;
    }
    block->SetPosition(0);
    // Copies, because handlers may change size and format; the position in the batch advances by
    // the untouched length.
    int32_t size = int32_t(length), rate = seg.SamplesPerSec, channels = seg.Channels;
    TZNBitsPerSample bits = seg.Bits;
    OutputSound(block, size, seg.GUID, rate, bits, channels);
    at += length;
  }
}

// ---- The WAV source ----

int32_t TCustomZNMicrophone::GetWavOutputChannels() const { return FWavUseMonoChannels ? 1 : WavChannels; }

bool TCustomZNMicrophone::OpenWavFile() {
  WavSampleCount = WavSamplesPerSec = CurSample = 0;
  WavAccessSampleCount = WavBufferSample = WavReadSample = 0;
  WavData.clear();
  // A missing file, a bad header or an unsupported sample width all end as False: the source stays
  // inactive and OnOpenWavFile does not fire.
  try {
    WavFileStream = std::make_unique<vcl::TFileStream>(FWavFileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
    ReadWaveHeader(*WavFileStream, WavSampleCount, WavSamplesPerSec, WavBitsPerSample, WavChannels);
    // Samples wider than 16 bits would be read as 16-bit words: refused.
    if (WavBitsPerSample != 8 && WavBitsPerSample != 16)
      throw EZNMediaError("Unknown WAV format");
  } catch (const std::exception&) {
    WavFileStream.reset();
    return false;
  }
  // Kept so that a repeat can go back to the first sample without reading the header again.
  WavDataStart = WavFileStream->GetPosition();
  // Bytes of one frame over all channels: 16-bit stereo gives 2 * 16 / 8 = 4.
  WavSampleSize = WavChannels * WavBitsPerSample / 8;
  int32_t frames = WavSampleCount;
  // By default the whole file is buffered. With a size set and the options off, the buffer holds
  // that size but at least one second: 40000 bytes of 16-bit stereo at 44100 would be 10000 frames
  // and become 44100.
  if (FAudioBufferSize != 0 && !FWavUseOptions) {
    const int32_t k = std::min<int32_t>(int32_t(FAudioBufferSize / uint32_t(WavSampleSize)), WavSampleCount);
    frames = std::max(k, WavSamplesPerSec);
  }
  WavBufferSample = frames;
  WavData.assign(size_t(frames) * size_t(WavSampleSize), 0);
  WavBufferSize = int32_t(std::min<size_t>(WavData.size(), INT32_MAX));
  ReadWavSamples(frames);

  TZNAudioSourceWithOutput::SetActive(true);
  if (OnOpenWavFile) OnOpenWavFile(this, WavSampleCount, WavSamplesPerSec, WavBitsPerSample, WavChannels);
  InitRNNoise(true, GetWavOutputChannels());
  // The clock starts after the handler and the RNNoise loading, so their time does not count as
  // playing time.
  WavFramesSent = 0;
  WavStartTick = win::GetTickCount64();
  StartWavTimer(1);
  return true;
}

void TCustomZNMicrophone::ReadWavSamples(int32_t Count) {
  // The undelivered frames move to the start; the missing ones are read behind them.
  if (WavAccessSampleCount > 0 && WavReadSample > 0)
    std::memmove(WavData.data(), WavData.data() + size_t(WavReadSample) * size_t(WavSampleSize),
                 size_t(WavAccessSampleCount) * size_t(WavSampleSize));
  WavReadSample = 0;
  // Limited to the room behind the kept frames, so the read stays inside WavData.
  Count = std::min(Count, WavBufferSample - WavAccessSampleCount);
  if (Count <= 0 || !WavFileStream) return;
  const int64_t want = int64_t(Count) * WavSampleSize;
  uint8_t* dst = WavData.data() + size_t(WavAccessSampleCount) * size_t(WavSampleSize);
  const int64_t got = WavFileStream->Read(dst, want);
  // Only whole frames count: 10 bytes read with 4-byte frames give 2.
  const int32_t frames = int32_t(std::max<int64_t>(got, 0) / WavSampleSize);
  WavAccessSampleCount += frames;
}

void TCustomZNMicrophone::ReadWavFile() {
  int32_t n = int32_t(std::nearbyint(double(WavSamplesPerSec) * GetBufferDuration() / 1000.0));
  if (FWavUseOptions) n = GetSampleCountForNoiseReduction(n, false);
  n = std::min(n, WavBufferSample);
  // The last block is cut to what remains: at frame 7500 of 8000, a block of 800 becomes 500.
  n = std::min(WavSampleCount, CurSample + n) - CurSample;
  if (n <= 0) return;
  if (OnReadWavFile) OnReadWavFile(this, CurSample, n);
  if (WavAccessSampleCount < n) ReadWavSamples(n - WavAccessSampleCount);
  n = std::min(n, WavAccessSampleCount);
  if (n <= 0) {  // the file ends early: nothing more to read
    CurSample = WavSampleCount;
    return;
  }

  const bool eight = WavBitsPerSample == 8;
  const int32_t outChannels = GetWavOutputChannels();
  const int32_t bytes = eight ? 1 : 2;
  const int32_t size = n * outChannels * bytes;
  WavBlock.SetSize(size);
  uint8_t* out = WavBlock.Memory();
  const uint8_t* in = WavData.data() + size_t(WavReadSample) * size_t(WavSampleSize);
  const double gain = GetVolumeMultiplier();
  // Kept on an 8-bit scale for both widths: an 8-bit 200 gives 72, a 16-bit −32768 gives 128. The
  // latter is capped at 127 below, so the level reported stays within 255.
  int32_t peak = 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int32_t ch = 0; ch < WavChannels; ++ch) {
      int32_t x;
      if (eight) {
        x = in[0];
        peak = std::max(peak, std::abs(x - 128));
      } else {
        x = int16_t(uint16_t(in[0] | (in[1] << 8)));
        peak = std::max(peak, std::abs(x) >> 8);
      }
      if (!FWavUseMonoChannels) {
        std::memcpy(out, in, size_t(bytes));
        out += bytes;
      }
      sum += x;
      in += bytes;
    }
    if (FWavUseMonoChannels) {
      const double mean = double(sum) / WavChannels;
      if (eight) {
        // 8-bit samples are unsigned around 128, so the gain applies to the distance from there:
        // 138 at gain 2 gives 10 * 2 + 128 = 148. Clamping keeps loud samples from wrapping round.
        const double v = std::nearbyint((mean - 128.0) * gain) + 128.0;
        *out++ = uint8_t(std::clamp(v, 0.0, 255.0));
      } else {
        const double v = std::clamp(std::nearbyint(mean * gain), -32768.0, 32767.0);
        const uint16_t u = uint16_t(int16_t(v));
        *out++ = uint8_t(u & 0xFF);
        *out++ = uint8_t(u >> 8);
      }
    }
  }
  CurSample += n;
  WavReadSample += n;
  WavAccessSampleCount -= n;
  // Counts all frames since the open for the timer's clock. Unlike CurSample, it does not go back
  // on a repeat.
  WavFramesSent += n;
  SetLevel(std::min(peak, 127) + 128);

  const TZNBitsPerSample bits = eight ? znbps8 : znbps16;
  if (FWavUseOptions) {
    DoNoiseReduction(WavBlock, bits, outChannels, WavSamplesPerSec, size);
    // A block held back as silence has already been counted as sent, so the timing runs on as if
    // it had been played.
    if (PassSilence(WavBlock, bits, outChannels, size))
      ProcessBlock(WavBlock, WavSamplesPerSec, bits, outChannels, size, false);
  } else {
    GetAudio(WavBlock, vcl::TGUID{}, WavSamplesPerSec, bits, outChannels, size);
  }
}

void TCustomZNMicrophone::CloseWavFile() {
  // Nothing is open, so a repeated close does not fire OnCloseWavFile again.
  if (WavData.empty() && !WavFileStream) return;
  DoneRNNoise();
  StopWavTimer();
  WavFileStream.reset();
  WavData.clear();
  WavData.shrink_to_fit();
  WavAccessSampleCount = 0;
  SetLevelNoSound();
  // Fired after everything is released. CurSample and WavSampleCount keep their values, so the
  // handler can tell how far the file got.
  if (OnCloseWavFile) OnCloseWavFile(this, CurSample, WavSampleCount);
}

void TCustomZNMicrophone::StartWavTimer(uint32_t Interval) {
  if (!FWavTimer) return;
  FWavTimer->SetInterval(Interval);
  FWavTimer->SetEnabled(true);
}

void TCustomZNMicrophone::StopWavTimer() {
  if (FWavTimer) FWavTimer->SetEnabled(false);
}

void TCustomZNMicrophone::DoOnWavTimer(vcl::TObject*) {
  if (!GetActive() || WavData.empty() || WavSamplesPerSec <= 0) return;
  // Real time: the frames handed on never run ahead of the clock since the open. A block is
  // due once the sound before it has played; a late tick catches up the blocks that fell due.
  const uint32_t pollMs = std::clamp<uint32_t>(GetBufferDuration() / 10u, 1u, 50u);
  // A tenth of the block length, within 1 … 50 ms: blocks of 200 ms are polled every 20 ms, those
  // of 1000 ms every 50.
  if (FWavTimer && FWavTimer->GetInterval() != pollMs) FWavTimer->SetInterval(pollMs);
  // At most 64 blocks per tick, so a long stall is caught up over several ticks instead of in one
  // endless burst.
  for (int guard = 0; guard < 64; ++guard) {
    const uint64_t elapsed = win::GetTickCount64() - WavStartTick;
    // With 800 frames sent at 8000 per second, 800000 > elapsed * 8000 holds up to 99 ms; at 100
    // ms the next block is due. Multiplying avoids the rounding of a division.
    if (uint64_t(WavFramesSent) * 1000u > elapsed * uint64_t(WavSamplesPerSec)) return;
    ReadWavFile();
    if (CurSample >= WavSampleCount) {
      if (FWavRepeat && WavSampleCount > 0) {
        CurSample = 0;
        // Emptied first, so ReadWavSamples has the whole buffer free and refills it from the start
        // of the sound. The clock is left running, so the repeat follows without a break in the
        // timing.
        WavAccessSampleCount = WavReadSample = 0;
        WavFileStream->SetPosition(WavDataStart);
        ReadWavSamples(WavBufferSample);
      } else {
        CloseWavFile();
        return;
      }
    }
    if (!GetActive() || WavData.empty()) return;
  }
}
