#pragma once
// Level providers for the level meters' tests: a sound source fed with generated sine blocks and a
// receiver that hands levels straight to its viewers, each on the calling thread.

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/ZNUMediaSource.h"
#include "devices/ZNUAudioFuncs.h"
#include "network/ZNUCustomReceiver.h"

namespace viewstest {

class TSineSource : public TZNAudioSource {
 public:
  TSineSource() : TZNAudioSource(nullptr) {}
  // One block of 480 samples of a 1 kHz sine at 48 kHz with peak Amplitude; the level is 128
  // plus the block's largest amplitude in 8-bit units, as capture devices report it.
  void Feed(int32_t Amplitude) {
    std::vector<int16_t> block(480);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<int16_t>(std::lround(Amplitude * std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0)));
    SetLevel(128 + GetSoundLevel_S16(block.data(), static_cast<int32_t>(block.size())));
  }
};

class TTestReceiver : public TCustomZNReceiver {
 public:
  TTestReceiver() : TCustomZNReceiver(nullptr) {}
  void Abort() override {}
  // One level to every registered viewer.
  void Deliver(uint16_t Level) {
    GetAudioViewers().Deliver<IZNAudioViewer>([&](IZNAudioViewer* V) { V->GetViewerAudio(this, Level); });
  }
};

}  // namespace viewstest
