#pragma once
// The links between the sound components and what they work with, so that the audio player and
// the camera sound need nothing of the engines or the camera:
//   - IZNAudioEncoder: sound-only recording into one output, made by the factory that the FFmpeg
//     engine installs when the library loads (none: recording through the engine is not possible);
//   - IZNCamSound: the camera sound as a play's sound sink; the camera binds an engine's sound
//     events to it;
//   - IZNCamSoundHost: what the camera sound asks of the camera it is linked to.

#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/Strings.h"

class TZNAudioSource;

// ---------------------------------------------------------------------------------------------
// Sound-only recording
// ---------------------------------------------------------------------------------------------

// One output (a file name or a URL) that interleaved PCM blocks of any format are encoded into.
// Open, Write and Close may run on different threads but never at once: the caller serialises
// them.
class IZNAudioEncoder {
 public:
  virtual ~IZNAudioEncoder() = default;

  // The most channels a recording takes.
  virtual int32_t MaxChannels() const = 0;
  // Opens the encoder and its output; False (reported through the error event) when it cannot,
  // in which case no file is left behind.
  virtual bool Open(const std::string& URL, int32_t Bitrate, int32_t SampleRate, int32_t Channels,
                    TZNSampleFormat SampleFormat, TZNAudioCodec Codec, const std::string& CodecName) = 0;
  // True while no output is open, or after a failed open.
  virtual bool Failed() const = 0;
  // Converts Size bytes of Data into the encoder's format and encodes every whole encoder frame;
  // the rest waits for the next block. A block that cannot be converted is left out.
  virtual void Write(const void* Data, int32_t Size, int32_t SamplesPerSec, TZNBitsPerSample Bits,
                     int32_t Channels) = 0;
  // Encodes what is left as a last, shorter frame, drains the encoder, writes the trailer and
  // closes the output.
  virtual void Close() = 0;
  // The sample rates the encoder for Codec and Format takes.
  virtual void GetSampleRates(TZNAudioCodec Codec, TZNSampleFormat Format, vcl::TStrings* List) = 0;
};

// Makes an encoder whose errors go to OnError with Owner as Sender; null when none can be made.
using TZNAudioEncoderFactory = std::unique_ptr<IZNAudioEncoder> (*)(vcl::TObject* Owner, TZNCamErrorEvent OnError);

// The factory in use (null: none installed). Installed and removed while the library loads and
// unloads.
void ZNSetAudioEncoderFactory(TZNAudioEncoderFactory Factory);
// An encoder of the installed factory; null without one or when it makes none.
std::unique_ptr<IZNAudioEncoder> ZNCreateAudioEncoder(vcl::TObject* Owner, TZNCamErrorEvent OnError);

// ---------------------------------------------------------------------------------------------
// The camera sound
// ---------------------------------------------------------------------------------------------

// What the camera sound component implements: the camera links it (SetCamSound) and binds the
// sound of every engine it plays through to it. The calls come on the engine's play thread.
class IZNCamSound {
 public:
  // One decoded block of the play (the engine's sound event).
  virtual void DoGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* Stream, int32_t& Size, uint16_t AudioIndex,
                          int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                          int32_t& Channels) = 0;
  // The play ended after an abort.
  virtual void DoAborted(vcl::TObject* Sender) = 0;
  // How many samples of the play's sound have been played; negative: unknown.
  virtual void DoGetPosition(vcl::TObject* Sender, int64_t& Position) = 0;
  // The handler that chooses the audio stream, as it is when a play is bound.
  virtual TZNGetMediaStreamIndexEvent GetOnGetAudioStreamIndex() const = 0;

 protected:
  ~IZNCamSound() = default;
};

// What the camera sound asks of its camera (the camera implements it). Main thread.
class IZNCamSoundHost {
 public:
  // Stops what plays, without waiting.
  virtual void Abort() = 0;
  // Blocks, servicing the main thread, until the stream threads have ended.
  virtual void WaitForVideoStream() = 0;
  // Links a camera sound (nullptr unlinks); EZNMediaError while another one is linked.
  virtual void SetCamSound(TZNAudioSource* Value) = 0;
  // The camera as a component, for free notifications.
  virtual vcl::TComponent* SoundHostComponent() = 0;

 protected:
  ~IZNCamSoundHost() = default;
};
