#pragma once
// Helpers of the encoding tests: an encoder thread driven tick by tick on a manual clock, sound-only
// writing as the audio player does it, and reading files back with ffprobe and ffmpeg.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/ZNUFFMpegThreads.h"
#include "support/ManualClock.h"

namespace fftest {

// An encoder thread recording File at Fps on a manual clock; 16-bit mono 44100 Hz sound when
// Audio. The output opens at once; the thread starts at the first Tick, so what is handed in
// before it is in tick 0. The destructor stops it (closing the file).
class TManualEncoder {
 public:
  TManualEncoder(const std::string& File, int32_t Fps, int32_t Width, int32_t Height, bool Audio,
                 const std::string& Codec = "", int32_t PixelFormat = 0);
  ~TManualEncoder();
  // Moves the clock to tick N and waits until the thread has run it.
  bool Tick(int64_t N);
  // Hands the samples to the thread.
  void AddSound(const std::vector<int16_t>& Samples);

  ManualClock Clock;
  uint64_t Start;
  int32_t Fps;
  std::unique_ptr<TZNFFMpegEncode> Thread;
};

struct TProbe {
  int Frames = 0;
  int Width = 0;
  int Height = 0;
  std::string Rate;
  double Duration = 0;
};
// The first video stream as ffprobe counts it.
TProbe Probe(const std::string& File);
double ProbeDuration(const std::string& File);
// The first Count pictures decoded to grey, each as its mean level.
std::vector<double> DecodeGreyLevels(const std::string& File, int Count);
// The first Count pictures decoded to BGRA at Width x Height.
std::vector<uint8_t> DecodeBGRA(const std::string& File, int Width, int Height, int Count);
// The sound decoded to 16-bit mono at Rate.
std::vector<int16_t> DecodeSound(const std::string& File, int Rate);
// Samples of a sine of Hz at Rate, interleaved over Channels, at a third of full scale.
std::vector<int16_t> Tone(int32_t Samples, int32_t Rate, double Hz, int32_t Channels);
// Converts and submits interleaved 16-bit sound in blocks, as the audio player does.
void WriteSoundOnly(TZNXFFMPEG& Engine, const std::vector<int16_t>& Pcm, int32_t Channels, int32_t Rate);

}  // namespace fftest
