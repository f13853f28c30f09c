// Fuzzes the receiver's video decoders: the first byte picks the encoding (full-frame JPEG, HWL,
// BMP, PNG or a change encoding) and the colour and corrupted-frame settings; the rest is fed in
// two hand-overs, as a decode thread gets a source's pending bytes, to one decoder and one
// source state.
#include <cstddef>
#include <cstdint>

#include "network/ZNUReceivedVideo.h"

namespace {

class TSink : public IZNDecodedFrameSink {
 public:
  void DrawImages(int32_t Count, const TZNDecodeData* Slots) override {
    for (int32_t i = 0; i < Count; ++i) Pixels += Slots[i].Image ? Slots[i].Image->GetWidth() : 0;
  }
  void Draw(const TZNHeaderPack&, TZNXBitmap* Image, int32_t, int64_t, int64_t, uint16_t) override {
    Pixels += Image->GetWidth();
  }
  uint32_t GetVideoLatency() const override { return Latency; }
  bool HasConsumers() const override { return true; }
  uint32_t Latency = 0;
  int64_t Pixels = 0;
};

const TZNEncodingType kEncodings[] = {znetJPEG,       znetHWL,       znetBMP,       znetPNG,
                                      znetJPEGChange, znetHWLChange, znetBMPChange, znetPNGChange};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t pick = Data[0];
  ++Data;
  --Size;
  TSink sink;
  sink.Latency = (pick & 0x40) ? 1000 : 0;
  TZNReceivedVideoDecoder decoder(sink);
  decoder.Color = (pick & 0x10) ? vcl::clRed : vcl::clNone;
  decoder.IgnoreCorruptedFrames = (pick & 0x20) != 0;
  decoder.MaxPictureWidth = decoder.MaxPictureHeight = 1024;
  TZNHeaderPack header{};
  TZNDataItem item(1, header);
  auto* video = static_cast<TZNVideoDataItem*>(item.GetDataByMediaIndex(0, true));
  video->VideoInfo.Encoding = kEncodings[pick % 8];
  const size_t half = Size / 2;
  for (const auto& part : {std::pair<size_t, size_t>{0, half}, {half, Size - half}}) {
    video->Data.SetPosition(video->Data.GetSize());
    if (part.second > 0) video->Data.WriteBuffer(Data + part.first, static_cast<int64_t>(part.second));
    decoder.DecodeVideo(item, *video);
  }
  return 0;
}
