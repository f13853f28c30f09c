// The FFmpeg engine object's sound links: sound-only recording as the audio player uses it, and the
// binding of a play's sound to a camera sound.

#include <algorithm>
#include <array>
#include <memory>

#include "core/ZNUSoundLink.h"
#include "core/ZNUTypesThreads.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegLists.h"
#include "engines/ZNUFFmpegSW.h"

namespace {

// A sound-only recording through one engine object: converted sound waits in a planar track until
// it fills a whole encoder frame.
class TZNXAudioEncoder final : public IZNAudioEncoder {
 public:
  TZNXAudioEncoder(vcl::TObject* Owner, TZNCamErrorEvent OnError) : FEngine(Owner, true) {
    FEngine.OnError = std::move(OnError);
  }
  ~TZNXAudioEncoder() override { Close(); }

  int32_t MaxChannels() const override { return znFFMPEG == znffmpeg_Ver1 ? 4 : 8; }

  bool Open(const std::string& URL, int32_t Bitrate, int32_t SampleRate, int32_t Channels,
            TZNSampleFormat SampleFormat, TZNAudioCodec Codec, const std::string& CodecName) override {
    if (!FEngine.AudioEncodeInit(URL, Bitrate, SampleRate, Channels, SampleFormat,
                                 GetFFmpegAudioCodecID(Codec, SampleFormat), CodecName))
      return false;
    FTrack = std::make_unique<TZNXTrack>(std::clamp(FEngine.AudioEncodeGetOutputBufferCount(), 1, 8));
    return true;
  }

  bool Failed() const override { return FEngine.GetErrInit(); }

  void Write(const void* Data, int32_t Size, int32_t SamplesPerSec, TZNBitsPerSample Bits,
             int32_t Channels) override {
    if (!FTrack || Size <= 0 || Channels < 1) return;
    const int32_t frameBytes = (Bits == znbps8 ? 1 : 2) * Channels;
    const int32_t whole = Size - Size % frameBytes;
    if (whole <= 0) return;
    FEngine.Lock();
    try {
      if (!FEngine.GetErrInit()) {
        FLastFormat = {SamplesPerSec, Bits, Channels, true};
        Convert(Data, whole);
      }
    } catch (...) {
      FEngine.Unlock();
      throw;
    }
    FEngine.Unlock();
  }

  void Close() override {
    if (FTrack) {
      FEngine.Lock();
      try {
        // The resampler's last samples, then what is left as a shorter frame.
        if (FLastFormat.Set && !FEngine.GetErrInit()) Convert(nullptr, 0);
        const int32_t left = FTrack->DataSize;
        if (left > 0 && left < FEngine.OutAudioBufferSizeForWriting && !FEngine.GetErrInit())
          EncodeFromTrack(left, left);
      } catch (...) {
        // A last frame that cannot be encoded is left out; the output is still closed.
      }
      FEngine.Unlock();
      FTrack.reset();
    }
    FEngine.AudioEncodeDeinit();
  }

  void GetSampleRates(TZNAudioCodec Codec, TZNSampleFormat Format, vcl::TStrings* List) override {
    GetListOfAvailableSampleRates(Codec, Format, List);
  }

 private:
  // Moves Bytes of every plane into the encoder's input frame and encodes it (Size as
  // AudioEncodeFrame takes it). Under the engine's lock.
  bool EncodeFromTrack(int32_t Bytes, int32_t Size) {
    uint8_t** out = FEngine.AudioEncodeGetOutputBuffers();
    if (out == nullptr) return false;
    TZNAudioBufferArray dest{};
    const int32_t count = FEngine.AudioEncodeGetOutputBufferCount();
    for (int32_t i = 0; i < count && i < 8; ++i) dest[static_cast<size_t>(i)] = out[i];
    if (!FTrack->ExtractDataToBuffers(dest, Bytes)) return false;
    FEngine.AudioEncodeFrame(Size);
    return true;
  }

  // Converts Size bytes (nil: drains the resampler) into the track and encodes every whole frame.
  // Under the engine's lock.
  void Convert(const void* Data, int32_t Size) {
    uint8_t** planes = nullptr;
    int32_t converted = 0;
    if (!FEngine.ConvertAudioStream(Data, Size, planes, converted, GetFFmpegSampleFormat(FLastFormat.Bits),
                                    FLastFormat.Channels, ChannelsToChannelLayout(FLastFormat.Channels),
                                    FLastFormat.SamplesPerSec))
      return;
    if (planes == nullptr || converted <= 0) return;
    TZNAudioConstBufferArray in{};
    const int32_t count = FEngine.AudioEncodeGetOutputBufferCount();
    for (int32_t i = 0; i < count && i < 8; ++i) in[static_cast<size_t>(i)] = planes[i];
    FTrack->AddAllDataFromBuffers(in, converted);
    const int32_t frame = FEngine.OutAudioBufferSizeForWriting;
    while (frame > 0 && FTrack->DataSize >= frame)
      if (!EncodeFromTrack(frame, 0)) return;
  }

  struct TFormat {
    int32_t SamplesPerSec = 0;
    TZNBitsPerSample Bits = znbps16;
    int32_t Channels = 0;
    bool Set = false;
  };

  TZNXFFMPEG FEngine;
  std::unique_ptr<TZNXTrack> FTrack;  // while an output is open
  TFormat FLastFormat;                // of the last block written
};

std::unique_ptr<IZNAudioEncoder> CreateAudioEncoder(vcl::TObject* Owner, TZNCamErrorEvent OnError) {
  if (!IsSupportedFFmpeg()) return nullptr;
  return std::make_unique<TZNXAudioEncoder>(Owner, std::move(OnError));
}

}  // namespace

void BindCamSoundFFmpegObject(TZNXFFMPEG& Engine, IZNCamSound& Sound) {
  IZNCamSound* sound = &Sound;
  Engine.OnGetAudioStreamIndex = Sound.GetOnGetAudioStreamIndex();
  Engine.OnGetAudio = [sound](vcl::TObject* Sender, vcl::TMemoryStream* Stream, int32_t& Size, uint16_t AudioIndex,
                              int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                              int32_t& Channels) {
    sound->DoGetAudio(Sender, Stream, Size, AudioIndex, StartTime, Duration, SamplesPerSec, Bits, Channels);
  };
  Engine.OnAborted = [sound](vcl::TObject* Sender) { sound->DoAborted(Sender); };
  Engine.OnGetAudioPlayPositon = [sound](vcl::TObject* Sender, int64_t& Position) {
    sound->DoGetPosition(Sender, Position);
  };
}

void ZNUFFMPEGObjectSoundInitialization() { ZNSetAudioEncoderFactory(CreateAudioEncoder); }

void ZNUFFMPEGObjectSoundFinalization() { ZNSetAudioEncoderFactory(nullptr); }
