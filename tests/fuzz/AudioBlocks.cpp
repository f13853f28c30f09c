// Fuzzes the receive pipeline's sound path: the first six bytes are an audio description as a data
// header carries it, the rest a hand-over of sound blocks. Every block found is measured for the
// audio viewers and timed as the playback would time it, whatever the description says.
#include <cstddef>
#include <cstdint>

#include "core/ZNUMediaSource.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUReceivePipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 6) return 0;
  vcl::TMemoryStream head;
  head.WriteBuffer(Data, 6);
  head.SetPosition(0);
  TZNInfo info;
  uint32_t count = 0;
  const bool valid = LoadAudioInfo(info, head, count);
  const TZNAudioInfo& a = info.AudioInfo;
  // A description that did not load has no valid sample width: the blocks are timed as 16-bit.
  const TZNBitsPerSample bits = valid ? a.BitsPerSample : znbps16;
  uint64_t sum = 0;
  auto measure = [&](const TZNReceivePipeline::TAudioBlock& b) {
    sum += TZNReceivePipeline::AudioLevel(b.Bytes, static_cast<int32_t>(b.Size), bits);
    sum += static_cast<uint64_t>(GetTrackMSec(b.Size, a.SamplesPerSec, bits, a.Channels));
    sum += static_cast<uint64_t>(b.StartTime) + b.Duration;
  };
  TZNReceivePipeline::ScanAudioBlocks(Data + 6, static_cast<int64_t>(Size - 6), measure);
  return sum == 42 ? 0 : 0;
}
